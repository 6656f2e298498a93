// SPDX-License-Identifier: MIT
#include "capture/last_source.h"

#include "capture/log.h"
#include "files/durable_file.h"

namespace vantrel::capture {
namespace {

QString filePath() { return files::stateFolder() + "/last-source"; }

// An identity is one line; anything larger is not one of ours.
constexpr qint64 kMaxSize = 64 * 1024;

}  // namespace

// A named pipe or a device there is not waited for: only a regular file is read.
QString readLastSource() {
    QString why;
    bool missing = false;
    const std::optional<QByteArray> data =
        files::readRegularFile(filePath(), kMaxSize, &why, &missing);
    if (!data) {
        if (!missing)
            qCWarning(lcCapture).noquote()
                << "cannot read the last source from" << filePath() << ":" << why;
        return {};
    }
    return QString::fromUtf8(*data);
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
