// SPDX-License-Identifier: MIT
#include "error.h"

#include <cstring>

#include "base/log.h"

namespace vantrel {
namespace {
ErrorReporter g_reporter;
}  // namespace

Error::Error(QString text)
    : text_(std::move(text)), utf8_(text_.toUtf8()), address_(__builtin_return_address(0)) {}

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

void setErrorReporter(ErrorReporter reporter) { g_reporter = std::move(reporter); }

void reportError(const QString& text) {
    if (g_reporter)
        g_reporter(text);
    else
        qCWarning(base::lcBase).noquote() << "error:" << text;
}

}  // namespace vantrel
