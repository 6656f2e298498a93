// SPDX-License-Identifier: MIT
#pragma once

// Real FTP servers for the upload tests: processes started on 127.0.0.1 on ports of their own
// and stopped by their PID, plus the small file and descriptor helpers the tests share.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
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
    QRandomGenerator(quint32(size)).fillRange(words.data(), qsizetype(words.size()));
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

// Starts argv[0] with output (and descriptor 0, where vsftpd reports start-up errors) going to
// logFile; -1 when it cannot start.
inline pid_t spawn(const QStringList& argv, const QString& logFile) {
    std::vector<QByteArray> args;
    for (const QString& a : argv) args.push_back(QFile::encodeName(a));
    std::vector<char*> pointers;
    for (QByteArray& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray log = QFile::encodeName(logFile);
    posix_spawn_file_actions_addopen(&actions, 0, log.constData(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs a command to its end; true when it succeeded. Its output goes to logFile.
inline bool run(const QStringList& argv, const QString& logFile) {
    const pid_t pid = spawn(argv, logFile);
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Whether a TCP server accepts connections at the IPv4 or IPv6 address.
inline bool accepts(const char* address, quint16 port) {
    sockaddr_in6 a6{};
    sockaddr_in a4{};
    const bool v6 = ::inet_pton(AF_INET6, address, &a6.sin6_addr) == 1;
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(port);
    a4.sin_family = AF_INET;
    a4.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a4.sin_addr);
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = v6 ? ::connect(fd, reinterpret_cast<sockaddr*>(&a6), sizeof a6) == 0
                       : ::connect(fd, reinterpret_cast<sockaddr*>(&a4), sizeof a4) == 0;
    ::close(fd);
    return ok;
}

// A server started for one test and stopped by its PID.
class ServerProcess {
public:
    // A server that writes the port it listens on to portFile.
    ServerProcess(const QStringList& argv, const QString& logFile, const QString& portFile)
        : pid_(spawn(argv, logFile)) {
        for (int i = 0; i < 200 && pid_ > 0 && !port_; ++i) {
            QFile file(portFile);
            if (file.open(QIODevice::ReadOnly)) port_ = file.readAll().toUShort();
            if (!port_) QThread::msleep(50);
        }
    }
    // A server on a port of our choosing, ready once `accepting` says so.
    ServerProcess(const QStringList& argv, const QString& logFile, quint16 port,
                  const std::function<bool()>& accepting)
        : pid_(spawn(argv, logFile)) {
        for (int i = 0; i < 200 && pid_ > 0 && !port_; ++i) {
            if (accepting())
                port_ = port;
            else
                QThread::msleep(50);
        }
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
    pid_t pid_;
    quint16 port_ = 0;
};

inline const QString kSourceDir = QStringLiteral(VANTREL_SOURCE_DIR "/tests/upload/");
inline const QString kPython = QStringLiteral("/usr/bin/python3");

inline const QByteArray kUser = "photographer";
inline const QByteArray kPassword = "s3cret pass";
inline const QByteArray kChineseName = "\xD5\xC5\xC8\xFD.jpg";  // 张三.jpg in GB18030

// A test with a folder of its own: server/ for what the server stores, room for its files.
class UploadTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);  // vsftpd's user enters it
        QDir(dir_.path()).mkdir("server");
    }
    // QTemporaryDir cannot remove names that are not valid in the locale's encoding. A server's
    // session process may still be writing its log for a moment.
    void TearDown() override {
        std::error_code error;
        for (int i = 0; i < 40; ++i) {
            std::filesystem::remove_all(QFile::encodeName(dir_.path()).toStdString(), error);
            if (!error) return;
            QThread::msleep(50);
        }
        FAIL() << "test folder not removed: " << error.message();
    }

    QString path(const QString& name) const { return dir_.filePath(name); }
    QByteArray serverPath(const QByteArray& name) const {
        return QFile::encodeName(path("server")) + '/' + name;
    }
    QString localFile(const QByteArray& content) {
        const QString file = path("local.jpg");
        writePath(QFile::encodeName(file), content);
        return file;
    }
    UploadRequest request(quint16 port, const QString& file, const QByteArray& remote) const {
        UploadRequest r;
        r.host = "127.0.0.1";
        r.user = kUser;
        r.password = kPassword;
        r.port = port;
        r.localFile = file;
        r.remoteName = remote;
        r.timeouts = shortTimeouts();
        return r;
    }

    // Uploads a fresh file under each name over an older remote file of that name, which the
    // server's user owns.
    void expectStoredUnderEachName(
        const std::function<UploadRequest(const QString&, const QByteArray&)>& makeRequest) {
        struct stat server;
        ASSERT_EQ(::stat(QFile::encodeName(path("server")).constData(), &server), 0);
        for (const QByteArray& name :
             {QByteArray("photo.jpg"), QByteArray("two words.jpg"), kChineseName}) {
            SCOPED_TRACE(name.toStdString());
            const QByteArray content = randomBytes(30'000);
            const QString file = localFile(content);
            writePath(serverPath(name), "an older photo");
            ASSERT_EQ(::chown(serverPath(name).constData(), server.st_uid, server.st_gid), 0);
            const int fds = openFdCount();
            EXPECT_EQ(uploadFile(makeRequest(file, name)), UploadOutcome::Success);
            EXPECT_EQ(openFdCount(), fds);
            EXPECT_EQ(readPath(serverPath(name)), content);
            EXPECT_EQ(readPath(QFile::encodeName(file)), content);
        }
    }

    QTemporaryDir dir_;
};

// vsftpd as root, logging in the local account of setup-vsftpd-user.sh.
inline const QByteArray kVsftpdUser = "vantrelftp";
inline const QByteArray kVsftpdPassword = "vantrel-test-pass";

// Why the vsftpd tests cannot run here; empty when they can. A test skips with it from its own
// SetUp() or body: GTEST_SKIP() in a helper leaves only the helper and the test goes on.
inline std::string vsftpdUnavailable() {
    if (::geteuid() != 0) return "vsftpd tests need root: vsftpd runs its sessions as root";
    if (!::getpwnam(kVsftpdUser.constData()))
        return "vsftpd tests need the account " + kVsftpdUser.toStdString() +
               ": run tests/upload/setup-vsftpd-user.sh as root";
    return {};
}

// A vsftpd for one test in `dir`: its login folder dir/server, its log dir/server.log. Its
// configuration is tests/support/vsftpd.conf.in followed by `extra` lines, which override it
// (vsftpd takes the last value of a setting).
inline std::unique_ptr<ServerProcess> startVsftpd(const QString& dir, quint16 port,
                                                  const QByteArray& extra,
                                                  const std::function<bool()>& accepting,
                                                  const QStringList& prefix = {}) {
    QDir(dir).mkdir("empty");
    const passwd* account = ::getpwnam(kVsftpdUser.constData());
    if (!account) return nullptr;
    const QByteArray root = QFile::encodeName(dir + "/server");
    ::chown(root.constData(), account->pw_uid, account->pw_gid);
    QFile templateFile(QStringLiteral(VANTREL_SOURCE_DIR "/tests/support/vsftpd.conf.in"));
    if (!templateFile.open(QIODevice::ReadOnly)) return nullptr;
    const QByteArray config = templateFile.readAll()
                                  .replace("@PORT@", QByteArray::number(port))
                                  .replace("@ROOT@", root)
                                  .replace("@EMPTY@", QFile::encodeName(dir + "/empty"))
                                  .replace("@MAX_CLIENTS@", "20") +
                              extra;
    writePath(QFile::encodeName(dir + "/vsftpd.conf"), config);
    return std::make_unique<ServerProcess>(
        prefix + QStringList{"/usr/sbin/vsftpd", dir + "/vsftpd.conf"}, dir + "/server.log", port,
        accepting);
}

// A test against a vsftpd of its own on 127.0.0.1; the SetUp() of a subclass may start() it
// with settings of its own, after skipping where vsftpd cannot run.
class VsftpdTest : public UploadTest {
protected:
    void SetUp() override {
        if (const std::string why = vsftpdUnavailable(); !why.empty()) GTEST_SKIP() << why;
        UploadTest::SetUp();
        start({});
    }
    void start(const QByteArray& extra, const char* address = "127.0.0.1") {
        ASSERT_EQ(vsftpdUnavailable(), "") << "the test's SetUp() did not skip";
        port_ = freePort();
        server_ = startVsftpd(dir_.path(), port_, extra,
                              [this, address] { return accepts(address, port_); });
        const QByteArray log = readPath(QFile::encodeName(path("server.log")));
        ASSERT_TRUE(server_ && server_->ready() && log.isEmpty()) << log.data();
    }
    UploadRequest vsftpdRequest(const QString& file, const QByteArray& remote) const {
        UploadRequest r = request(port_, file, remote);
        r.user = kVsftpdUser;
        r.password = kVsftpdPassword;
        r.timeouts.reply = 10'000ms;  // PAM may take its time
        return r;
    }
    void TearDown() override {
        server_.reset();
        UploadTest::TearDown();
    }
    quint16 port_ = 0;
    std::unique_ptr<ServerProcess> server_;
};

}  // namespace vantrel::upload::test
