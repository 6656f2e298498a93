// SPDX-License-Identifier: MIT
#include "capture/last_source.h"

#include <QFile>

#include "capture/log.h"
#include "files/durable_file.h"

namespace vantrel::capture {
namespace {

QString filePath() { return files::stateFolder() + "/last-source"; }

// An identity is one line; anything larger is not one of ours.
constexpr qint64 kMaxSize = 64 * 1024;

}  // namespace

QString readLastSource() {
    QFile file(filePath());
    // A missing file returns before the open, so a start with nothing kept logs no warning.
    if (!file.exists()) return {};
    // The size can only be refused above the limit: a file of exactly 65536 bytes is still read.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxSize) {
        qCWarning(lcCapture).noquote() << "cannot read the last source from" << file.fileName();
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

void rememberLastSource(const QString& identity) {
    // The folder has to be there before the file can be written into it; returning here also keeps
    // one failure to one warning.
    if (const auto error = files::ensurePrivateFolder(files::stateFolder())) {
        qCWarning(lcCapture).noquote() << "cannot keep the last source:" << *error;
        return;
    }
    if (const auto error = files::writeDurably(filePath(), identity.toUtf8(), 0600)) {
        qCWarning(lcCapture).noquote() << "cannot keep the last source:" << *error;
    }
}

}  // namespace vantrel::capture
