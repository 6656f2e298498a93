// SPDX-License-Identifier: MIT
#pragma once

// Real parts for the outbox tests: an FTP server (ftp_server.py) that a test stops and starts
// again on one port and that records every "STOR" and every file it received whole, and the
// journal as the station wrote it.

#include <linux/fs.h>
#include <sys/ioctl.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QThread>
#include <functional>
#include <memory>

#include "outbox/journal.h"
#include "outbox/outbox.h"
#include "tests/upload/ftp_fixture.h"
#include "upload/ftp_upload.h"

namespace vantrel::outbox::test {

using namespace std::chrono_literals;

inline constexpr char kPassword[] = "s3cret-pw";

// The retries' settings for the test server on port.
inline upload::UploadRequest serverRequest(quint16 port) {
    upload::UploadRequest r;
    r.host = "127.0.0.1";
    r.user = "station";
    r.password = kPassword;
    r.port = port;
    // Long enough for the slowed server; a server that is down refuses at once.
    r.timeouts = {5000ms, 5000ms, 5000ms, 5000ms};
    return r;
}

struct ServerEvent {
    QByteArray kind;  // "stor" or "received"
    QByteArray name;
    qint64 size = -1;
    QByteArray sha256;
};

class StationServer {
public:
    explicit StationServer(const QString& folder)
        : folder_(folder), port_(upload::test::freePort()) {
        QDir().mkpath(folder_ + "/files");
        holdPort();
    }

    // The stored files keep the client's bytes as names, which QDir cannot remove.
    ~StationServer() {
        process_.reset();
        releasePort();
        const QByteArray files = QFile::encodeName(folder_ + "/files");
        if (DIR* dir = ::opendir(files.constData())) {
            while (const dirent* entry = ::readdir(dir))
                if (entry->d_type == DT_REG) ::unlinkat(::dirfd(dir), entry->d_name, 0);
            ::closedir(dir);
        }
    }
    StationServer(const StationServer&) = delete;
    StationServer& operator=(const StationServer&) = delete;

    // readLimit: bytes per second the server reads from a data connection; 0 for no limit.
    void start(int readLimit = 0) {
        releasePort();
        process_ = std::make_unique<upload::test::ServerProcess>(
            QStringList{upload::test::kPython,
                        QStringLiteral(VANTREL_SOURCE_DIR "/tests/outbox/ftp_server.py"),
                        QString::number(port_), folder_ + "/files", "station", kPassword,
                        folder_ + "/events", QString::number(readLimit)},
            folder_ + "/server.log", port_,
            [this] { return upload::test::accepts("127.0.0.1", port_); });
    }
    void stop() {
        process_.reset();
        holdPort();
    }
    bool ready() const { return process_ && process_->ready(); }

    quint16 port() const { return port_; }
    upload::UploadRequest request() const { return serverRequest(port_); }

    QList<ServerEvent> events() const {
        QFile file(folder_ + "/events");
        QList<ServerEvent> events;
        if (!file.open(QIODevice::ReadOnly)) return events;
        for (const QByteArray& line : file.readAll().split('\n')) {
            QList<QByteArray> words = line.split(' ');
            if (words.size() < 2) continue;
            ServerEvent e;
            e.kind = words.takeFirst();
            if (e.kind == "received" && words.size() >= 3) {
                e.sha256 = words.takeLast();
                e.size = words.takeLast().toLongLong();
            }
            e.name = words.join(' ');
            events.append(e);
        }
        return events;
    }
    // The names of the files stored, in the order of their "STOR" commands, from the
    // first'th event on.
    QList<QByteArray> stored(qsizetype first = 0) const {
        QList<QByteArray> names;
        const QList<ServerEvent> all = events();
        for (qsizetype i = first; i < all.size(); ++i)
            if (all[i].kind == "stor") names.append(all[i].name);
        return names;
    }
    QByteArray file(const QByteArray& name) const {
        return upload::test::readPath(QFile::encodeName(folder_ + "/files/") + name);
    }

private:
    // While the server is down its port stays bound, not listening: connections are refused as
    // by a stopped server, and no other test's server can take the port meanwhile.
    void holdPort() {
        if (placeholder_ >= 0) return;
        placeholder_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(placeholder_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port_);
        ::bind(placeholder_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    void releasePort() {
        if (placeholder_ >= 0) ::close(placeholder_);
        placeholder_ = -1;
    }

    QString folder_;
    quint16 port_;
    int placeholder_ = -1;
    std::unique_ptr<upload::test::ServerProcess> process_;
};

// A folder made immutable (chattr +i) while it lives: nothing in it can be created, renamed or
// removed, not even by root. Unavailable where the file system or the user cannot do it.
class ImmutableFolder {
public:
    explicit ImmutableFolder(const QString& folder)
        : fd_(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        available_ = fd_ >= 0 && set(true);
    }
    ~ImmutableFolder() {
        if (available_) set(false);
        if (fd_ >= 0) ::close(fd_);
    }
    ImmutableFolder(const ImmutableFolder&) = delete;
    ImmutableFolder& operator=(const ImmutableFolder&) = delete;

    bool available() const { return available_; }
    void release() {
        if (available_) set(false);
        available_ = false;
    }

private:
    bool set(bool on) {
        int flags = 0;
        if (::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return false;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        return ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
    int fd_;
    bool available_ = false;
};

// An outbox file written by hand: entries of a name, a path and a remote name, as a station (or
// anything else) may leave them.
struct WrittenEntry {
    QString name;
    QString path;
    QByteArray remoteName;
    qint64 size = -1;
};
inline void writeOutbox(const QString& folder, const QList<WrittenEntry>& entries,
                        const QStringList& folders = {}) {
    QJsonArray list;
    qint64 id = 0;
    for (const WrittenEntry& e : entries) {
        QJsonObject o{{"id", ++id},
                      {"name", e.name},
                      {"path", e.path},
                      {"remoteName", QString::fromLatin1(e.remoteName.toBase64())},
                      {"saved", "2024-05-01T09:00:00.000+08:00"},
                      {"tries", 1},
                      {"lastFailure", "connection failed"}};
        if (e.size >= 0) o.insert("size", e.size);
        list.append(o);
    }
    QJsonObject root{{"nextId", id + 1}, {"entries", list}};
    if (!folders.isEmpty()) root.insert("folders", QJsonArray::fromStringList(folders));
    QDir().mkpath(folder);
    QFile file(folder + "/outbox.json");
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

// What sha256sum says of a file.
inline QByteArray sha256sum(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("sha256sum"), {path});
    p.waitForFinished(10'000);
    return p.readAllStandardOutput().split(' ').value(0);
}

// Today's journal lines; a line that is no JSON object comes back empty.
inline QList<QJsonObject> journalLines(const QString& folder) {
    QFile file(Journal(folder).fileFor(QDate::currentDate()));
    QList<QJsonObject> lines;
    if (!file.open(QIODevice::ReadOnly)) return lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty()) lines.append(QJsonDocument::fromJson(line).object());
    return lines;
}

// Polls done() until it holds or limit has passed.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QThread::msleep(20);
    }
    return true;
}

// Holds the retries between two passes, so that the next try is the oldest entry's (a server
// back in the middle of a pass rightly gets the rest of that pass first). A pass tries its
// entries oldest first, so it is over once the last try begun, by the "retried" lines of the
// journal in journalFolder, was the newest entry's; with the hold on and no try under way none
// begins. The tries of the entries cannot tell: photos queued in different passes never have
// equal counts. Empty when not seen within limit.
inline std::unique_ptr<Outbox::Hold> holdBetweenPasses(Outbox& outbox, const QString& journalFolder,
                                                       std::chrono::milliseconds limit = 60s) {
    std::unique_ptr<Outbox::Hold> hold;
    waitUntil(
        [&] {
            hold = std::make_unique<Outbox::Hold>(outbox);
            const QList<Entry> entries = outbox.entries();
            QJsonValue lastTried;
            for (const QJsonObject& line : journalLines(journalFolder))
                if (line["event"] == QLatin1String("retried")) lastTried = line["name"];
            if (outbox.idle() && !entries.isEmpty() && lastTried == entries.last().photo.name)
                return true;
            hold.reset();
            return false;
        },
        limit);
    return hold;
}

}  // namespace vantrel::outbox::test
