// SPDX-License-Identifier: MIT
#include "outbox/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <cerrno>
#include <cstdlib>

#include "files/durable_file.h"
#include "outbox/log.h"

namespace vantrel::outbox {

namespace {

const char* eventName(Event event) {
    switch (event) {
        case Event::Saved:
            return "saved";
        case Event::Uploaded:
            return "uploaded";
        case Event::UploadFailed:
            return "upload-failed";
        case Event::Queued:
            return "queued";
        case Event::Retried:
            return "retried";
        case Event::Dropped:
            return "dropped";
    }
    return "unknown";
}

// A JSON string: quotes, backslashes and control characters escaped, the rest as UTF-8.
QByteArray jsonString(const QString& text) {
    QByteArray out = "\"";
    for (const char c : text.toUtf8()) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += "\\u00" +
                   QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
        } else {
            out += c;
        }
    }
    return out + '"';
}

}  // namespace

std::optional<FileFacts> factsOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kLargestPhoto)
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    FileFacts facts;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, facts.size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        if (facts.size + n > kLargestPhoto) return std::nullopt;  // grew meanwhile
        hash.addData(QByteArrayView(buffer, n));
        facts.size += n;
    }
    facts.sha256 = hash.result().toHex();
    return facts;
}

std::optional<FileFacts> factsOf(const QString& path) {
    QString why;
    const int fd = files::openRegularFile(path, O_RDONLY, &why);
    if (fd < 0) return std::nullopt;
    std::optional<FileFacts> facts = factsOf(fd);
    ::close(fd);
    return facts;
}

QString isoWithOffset(const QDateTime& time) {
    // Qt writes "Z" for a zero offset; a reader of the journal finds the offset in one form.
    const QDateTime local = time.toLocalTime();
    const int offset = local.offsetFromUtc() / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
               .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0'));
}

Journal::Journal(QString folder) : folder_(std::move(folder)) {
    if (const auto error = files::ensurePrivateFolder(folder_))
        qCWarning(lcOutbox).noquote() << "the journal cannot be written:" << *error;
}

QString Journal::fileFor(const QDate& date) const {
    return folder_ + QStringLiteral("/journal-") + date.toString(QStringLiteral("yyyy-MM-dd")) +
           QStringLiteral(".jsonl");
}

void Journal::record(Event event, const QString& name, const QString& path, const QString& reason) {
    record(event, name, path, factsOf(path), reason);
}

void Journal::record(Event event, const QString& name, const QString& path,
                     const std::optional<FileFacts>& facts, const QString& reason) {
    record(QList<Line>{{event, name, path, facts, reason}});
}

void Journal::record(const QList<Line>& lines) {
    if (lines.isEmpty()) return;
    const QDateTime now = QDateTime::currentDateTime();
    QByteArray text;
    for (const Line& l : lines) {
        text += "{\"time\":" + jsonString(isoWithOffset(now)) + ",\"event\":\"" +
                eventName(l.event) + "\",\"name\":" + jsonString(l.name) +
                ",\"path\":" + jsonString(l.path) +
                ",\"size\":" + (l.facts ? QByteArray::number(l.facts->size) : QByteArray("null")) +
                ",\"sha256\":" + (l.facts ? '"' + l.facts->sha256 + '"' : QByteArray("null"));
        if (!l.reason.isEmpty()) text += ",\"reason\":" + jsonString(l.reason);
        text += "}\n";
    }

    const std::lock_guard lock(mutex_);
    const QString file = fileFor(now.date());
    if (const auto error = files::appendDurably(file, text, 0600)) {
        qCWarning(lcOutbox).noquote()
            << "cannot write the journal" << file << ":" << *error << "; lost:" << text.trimmed();
    }
}

}  // namespace vantrel::outbox
