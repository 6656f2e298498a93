#pragma once

// Real FTP servers for the upload tests: processes started on 127.0.0.1 on ports of their own
// and stopped by their PID, plus the small file and descriptor helpers the tests share.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>
#include <QThread>
#include <chrono>
#include <vector>

#include "upload/ftp_upload.h"

extern char** environ;

namespace vantrel::upload::test {

using namespace std::chrono_literals;

inline int openFdCount() {
    DIR* dir = ::opendir("/proc/self/fd");
    int count = 0;
    while (::readdir(dir)) ++count;
    ::closedir(dir);
    return count;
}

inline QByteArray randomBytes(qsizetype size) {
    std::vector<quint32> words((size + 3) / 4);
    QRandomGenerator(quint32(size)).fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.data()), size);
}

// Raw byte paths: the server side stores names as the client's bytes, which need not be valid
// in the locale's encoding (QFile could not name them).
inline QByteArray readPath(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "<missing>";
    QByteArray content;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) content.append(buffer, n);
    ::close(fd);
    return content;
}

inline void writePath(const QByteArray& path, const QByteArray& content) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.constData();
    EXPECT_EQ(::write(fd, content.constData(), content.size()), content.size());
    ::close(fd);
}

// A TCP port on 127.0.0.1 that nothing listens on (for servers that need a given port).
inline quint16 freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

inline Timeouts shortTimeouts() { return {1000ms, 1000ms, 1000ms, 1000ms}; }

// A server started for one test. Its output goes to logFile; startup errors that a server
// writes to descriptor 0 (vsftpd) land there too. It is ready once portFile holds a port (or,
// without a port file, once fixedPort accepts connections).
class ServerProcess {
public:
    ServerProcess(const QStringList& argv, const QString& logFile, const QString& portFile,
                  quint16 fixedPort = 0)
        : port_(fixedPort) {
        std::vector<QByteArray> args;
        for (const QString& a : argv) args.push_back(QFile::encodeName(a));
        std::vector<char*> pointers;
        for (QByteArray& a : args) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const QByteArray log = QFile::encodeName(logFile);
        posix_spawn_file_actions_addopen(&actions, 0, log.constData(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 0, 1);
        posix_spawn_file_actions_adddup2(&actions, 0, 2);
        if (posix_spawn(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 200 && pid_ > 0 && !port_; ++i) {
            QFile file(portFile);
            if (file.open(QIODevice::ReadOnly)) port_ = file.readAll().toUShort();
            if (!port_) QThread::msleep(50);
        }
        for (int i = 0; i < 200 && fixedPort && !accepts(); ++i) QThread::msleep(50);
    }
    ~ServerProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            QThread::msleep(50);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool ready() const { return pid_ > 0 && port_; }
    quint16 port() const { return port_; }

private:
    bool accepts() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port_);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    }

    pid_t pid_ = -1;
    quint16 port_;
};

inline const QString kSourceDir = QStringLiteral(VANTREL_SOURCE_DIR "/tests/upload/");
inline const QString kPython = QStringLiteral("/usr/bin/python3");

}  // namespace vantrel::upload::test
