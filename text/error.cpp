#include "error.h"

#include <QDebug>

namespace vantrel {
namespace {
ErrorReporter g_reporter;
}

void setErrorReporter(ErrorReporter reporter) { g_reporter = std::move(reporter); }

void reportError(const QString& text) {
    if (g_reporter)
        g_reporter(text);
    else
        qWarning().noquote() << "error:" << text;
}

}  // namespace vantrel
