// Uploads to real servers on 127.0.0.1: pyftpdlib, vsftpd, and a server that misbehaves on
// purpose for every failure the client must survive.
#include <pwd.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "ftp_fixture.h"
#include "upload/ftp_upload.h"
#include "upload/upload_task.h"

namespace vantrel::upload::test {
namespace {

const QByteArray kUser = "photographer";
const QByteArray kPassword = "s3cret pass";
const QByteArray kChineseName = "\xD5\xC5\xC8\xFD.jpg";  // 张三.jpg in GB18030

class UploadTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);  // vsftpd's user enters it
        QDir(dir_.path()).mkdir("server");
    }
    // QTemporaryDir cannot remove names that are not valid in the locale's encoding.
    void TearDown() override {
        std::filesystem::remove_all(QFile::encodeName(dir_.path()).toStdString());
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
        return {"127.0.0.1", kUser, kPassword, port, file, remote, shortTimeouts()};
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

// pyftpdlib, run as the well-behaved server.
class PyftpdlibTest : public UploadTest {
protected:
    void SetUp() override {
        UploadTest::SetUp();
        server_ = std::make_unique<ServerProcess>(
            QStringList{kPython, kSourceDir + "ftp_server.py", path("port"), path("server"),
                        QString::fromLatin1(kUser), QString::fromLatin1(kPassword)},
            path("server.log"), path("port"));
        ASSERT_TRUE(server_->ready()) << readPath(QFile::encodeName(path("server.log"))).data();
    }
    std::unique_ptr<ServerProcess> server_;
};

TEST_F(PyftpdlibTest, StoresTheFileUnderTheNamesBytes) {
    expectStoredUnderEachName([&](const QString& file, const QByteArray& name) {
        return request(server_->port(), file, name);
    });
}

TEST_F(PyftpdlibTest, EmptyFile) {
    const QString file = localFile({});
    EXPECT_EQ(uploadFile(request(server_->port(), file, "empty.jpg")), UploadOutcome::Success);
    EXPECT_EQ(readPath(serverPath("empty.jpg")), QByteArray());
}

TEST_F(PyftpdlibTest, WrongPasswordFailsAndKeepsTheLocalFile) {
    const QString file = localFile("photo");
    UploadRequest r = request(server_->port(), file, "photo.jpg");
    r.password = "wrong";
    EXPECT_EQ(uploadFile(r), UploadOutcome::Failed);
    EXPECT_EQ(readPath(QFile::encodeName(file)), "photo");
}

TEST_F(PyftpdlibTest, MissingLocalFileAfterLogin) {
    const int fds = openFdCount();
    EXPECT_EQ(uploadFile(request(server_->port(), path("gone.jpg"), "gone.jpg")),
              UploadOutcome::FileMissing);
    EXPECT_EQ(openFdCount(), fds);
}

TEST_F(PyftpdlibTest, HostNameIsLookedUpButAPortSuffixIsNoHost) {
    const QString file = localFile("photo");
    UploadRequest r = request(server_->port(), file, "photo.jpg");
    r.host = "localhost";
    EXPECT_EQ(uploadFile(r), UploadOutcome::Success);
    r.host = "127.0.0.1:" + QByteArray::number(server_->port());
    EXPECT_EQ(uploadFile(r), UploadOutcome::Failed);
}

TEST_F(PyftpdlibTest, ProgressCountsUpToTheWholeFile) {
    const QByteArray content = randomBytes(3'000'000);
    std::vector<std::pair<qint64, qint64>> calls;
    EXPECT_EQ(uploadFile(request(server_->port(), localFile(content), "big.jpg"),
                         [&](qint64 sent, qint64 total) { calls.emplace_back(sent, total); }),
              UploadOutcome::Success);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front(), std::make_pair(qint64(0), content.size()));
    EXPECT_EQ(calls.back(), std::make_pair(content.size(), content.size()));
    for (size_t i = 1; i < calls.size(); ++i) EXPECT_GT(calls[i].first, calls[i - 1].first);
}

// Files of /proc refuse sendfile(): the plain copy takes over.
TEST_F(PyftpdlibTest, AFileThatRefusesSendfileIsCopied) {
    const QByteArray content = readPath("/proc/self/limits");
    ASSERT_GT(content.size(), 100);
    EXPECT_EQ(uploadFile(request(server_->port(), "/proc/self/limits", "limits.jpg")),
              UploadOutcome::Success);
    EXPECT_EQ(readPath(serverPath("limits.jpg")), content);
}

// The task brings progress and the end back to the thread that owns it.
TEST_F(PyftpdlibTest, TaskReportsOnItsOwnersThread) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const QByteArray content = randomBytes(2'000'000);
    UploadTask task(request(server_->port(), localFile(content), "task.jpg"));
    qint64 lastSent = -1;
    int progressOffThread = 0, finished = 0;
    QEventLoop loop;
    QObject::connect(&task, &UploadTask::progress, &loop, [&](qint64 sent, qint64) {
        lastSent = sent;
        progressOffThread += QThread::currentThread() != app.thread();
    });
    QObject::connect(&task, &UploadTask::finished, &loop, [&] {
        ++finished;
        loop.quit();
    });
    QTimer::singleShot(20'000, &loop, &QEventLoop::quit);
    task.start();
    loop.exec();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(task.outcome(), UploadOutcome::Success);
    EXPECT_EQ(lastSent, content.size());
    EXPECT_EQ(progressOffThread, 0);
    EXPECT_EQ(readPath(serverPath("task.jpg")), content);
}

TEST_F(UploadTest, NothingListeningOrLineBreakInAnArgument) {
    const QString file = localFile("photo");
    EXPECT_EQ(uploadFile(request(freePort(), file, "photo.jpg")), UploadOutcome::Failed);

    // Nothing may reach the server: each of these would smuggle in a second command.
    ServerProcess server({kPython, kSourceDir + "faulty_server.py", "ok", path("port"),
                          path("commands"), path("server")},
                         path("server.log"), path("port"));
    ASSERT_TRUE(server.ready());
    for (const QByteArray& evil : {QByteArray("x\r\nDELE a.jpg"), QByteArray("x\nDELE a.jpg"),
                                   QByteArray("x\rDELE a.jpg")}) {
        UploadRequest r = request(server.port(), file, "photo.jpg");
        r.user = evil;
        EXPECT_EQ(uploadFile(r), UploadOutcome::Failed);
        r = request(server.port(), file, evil);
        EXPECT_EQ(uploadFile(r), UploadOutcome::Failed);
        r = request(server.port(), file, "photo.jpg");
        r.password = evil;
        EXPECT_EQ(uploadFile(r), UploadOutcome::Failed);
    }
    EXPECT_FALSE(QFile::exists(path("commands")));
}

// One scenario of faulty_server.py; commands lists the verbs the server must have received.
// Every scenario ends within `within`: its 1 s bounds and a margin.
struct Fault {
    const char* scenario;
    UploadOutcome expected;
    const char* commands;
    qsizetype fileSize = 20'000;
    Timeouts timeouts = shortTimeouts();
    bool localMissing = false;
    std::chrono::milliseconds within = 3500ms;
};

constexpr const char* kAll = "USER PASS TYPE SYST PORT STOR";
constexpr const char* kLogin = "USER PASS TYPE SYST";
constexpr qsizetype kPhoto = 30'000;  // fits in the socket buffers: every send succeeds at once
constexpr qsizetype kBig = 32 << 20;  // more than loopback buffers take, so sending is under way
constexpr auto S = UploadOutcome::Success;
constexpr auto F = UploadOutcome::Failed;
// A long wait for the step under test: the failure has to come from the event, not the deadline.
Timeouts longWait(std::chrono::milliseconds Timeouts::*which) {
    Timeouts t = shortTimeouts();
    t.*which = 60'000ms;
    return t;
}

class FaultyServerTest : public UploadTest, public testing::WithParamInterface<Fault> {};

TEST_P(FaultyServerTest, EndsWithTheRightOutcomeInTime) {
    const Fault& f = GetParam();
    ServerProcess server({kPython, kSourceDir + "faulty_server.py", f.scenario, path("port"),
                          path("commands"), path("server")},
                         path("server.log"), path("port"));
    ASSERT_TRUE(server.ready()) << readPath(QFile::encodeName(path("server.log"))).data();
    const QByteArray content = randomBytes(f.fileSize);
    const QString file = f.localMissing ? path("missing.jpg") : localFile(content);
    UploadRequest r = request(server.port(), file, kChineseName);
    r.timeouts = f.timeouts;

    const int fds = openFdCount();
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(uploadFile(r), f.expected);
    EXPECT_LT(clock.elapsed(), f.within.count()) << "a wait was not bounded";
    EXPECT_EQ(openFdCount(), fds);

    QList<QByteArray> verbs;
    for (const QByteArray& line : readPath(QFile::encodeName(path("commands"))).split('\n'))
        if (!line.isEmpty() && line != "<missing>") verbs.append(line.split(' ').first().trimmed());
    EXPECT_EQ(verbs.join(' '), QByteArray(f.commands));
    if (!f.localMissing) {
        EXPECT_EQ(readPath(QFile::encodeName(file)), content);
    }
    if (f.expected == S) {
        EXPECT_EQ(readPath(serverPath(kChineseName)), content);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, FaultyServerTest,
    testing::Values(
        Fault{"ok", S, kAll},
        Fault{"ok", UploadOutcome::FileMissing, kLogin, 0, shortTimeouts(), true},
        Fault{"no_greeting", F, ""}, Fault{"drip_greeting", F, ""}, Fault{"greeting_421", F, ""},
        Fault{"greeting_http", F, ""}, Fault{"greeting_odd_lines", S, kAll},
        Fault{"lf_only", S, kAll}, Fault{"single_bytes", S, kAll},
        Fault{"several_per_read", S, kAll}, Fault{"long_line_nl", F, ""},
        Fault{"long_line_no_nl", F, "", 1, longWait(&Timeouts::reply)},
        Fault{"code_letters", F, ""}, Fault{"code_two_digits", F, "USER"},
        Fault{"code_four_digits", F, "USER PASS TYPE"},
        Fault{"user_230", S, "USER TYPE SYST PORT STOR"}, Fault{"user_530", F, "USER"},
        Fault{"user_332", F, "USER"}, Fault{"pass_530", F, "USER PASS"},
        Fault{"pass_332", F, "USER PASS"}, Fault{"type_500", F, "USER PASS TYPE"},
        Fault{"syst_500", S, kAll}, Fault{"syst_502", F, kLogin},
        Fault{"port_500", F, "USER PASS TYPE SYST PORT"}, Fault{"stor_125", S, kAll},
        Fault{"stor_425", F, kAll}, Fault{"stor_550", F, kAll}, Fault{"stor_553", F, kAll},
        Fault{"no_data_connection", F, kAll}, Fault{"foreign_data_connection", F, kAll},
        Fault{"close_after_150", F, kAll, 1, longWait(&Timeouts::dataConnection)},
        Fault{"close_during_transfer", F, kAll, kBig}, Fault{"data_reset", F, kAll, kBig},
        Fault{"data_stall", F, kAll, kBig}, Fault{"final_225", S, kAll},
        Fault{"final_250", S, kAll}, Fault{"final_426_226", F, kAll},
        Fault{"final_450_226", F, kAll}, Fault{"final_426_550", F, kAll},
        Fault{"final_never", F, kAll},
        // Bytes arriving without pause never stretch a bound, nor does a reply
        // without end hold more than its size limit.
        Fault{"blank_flood", F, ""},
        Fault{"endless_reply", F, "", 1, longWait(&Timeouts::reply), false, 2000ms},
        Fault{"foreign_flood", F, kAll},
        // A photo fits in the socket buffers, so no send fails: only the server's
        // own close of the data connection, after our end, shows it read it all.
        Fault{"ok", S, kAll, kPhoto}, Fault{"final_with_150", F, kAll, kPhoto},
        Fault{"final_after_1000", F, kAll, kPhoto}, Fault{"data_reset", F, kAll, kPhoto},
        Fault{"data_stall", F, kAll, kPhoto}, Fault{"data_kept_open", F, kAll, kPhoto},
        // 6 MB at 1 MB/s: the last megabytes are still queued long after they were
        // handed over, yet the server keeps reading and stores them all.
        Fault{"slow_reader", S, kAll, 6 << 20, shortTimeouts(), false, 15'000ms}),
    [](const testing::TestParamInfo<Fault>& info) {
        const Fault& f = info.param;
        return std::string(f.scenario) + (f.localMissing ? "_local_missing" : "") +
               (f.fileSize == kPhoto ? "_photo"
                : f.fileSize == kBig ? "_big"
                                     : "");
    });

// The exact command lines of a whole conversation.
TEST_F(UploadTest, SendsExactlyTheConversation) {
    ServerProcess server({kPython, kSourceDir + "faulty_server.py", "ok", path("port"),
                          path("commands"), path("server")},
                         path("server.log"), path("port"));
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(uploadFile(request(server.port(), localFile("x"), "two words.jpg")), S);
    const QList<QByteArray> lines = readPath(QFile::encodeName(path("commands"))).split('\n');
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[0], "USER " + kUser + '\r');
    EXPECT_EQ(lines[1], "PASS " + kPassword + '\r');
    EXPECT_EQ(lines[2], "TYPE I\r");
    EXPECT_EQ(lines[3], "SYST\r");
    EXPECT_TRUE(lines[4].startsWith("PORT 127,0,0,1,")) << lines[4].data();
    EXPECT_EQ(lines[5], "STOR two words.jpg\r");
}

// vsftpd as root with the local account of setup-vsftpd-user.sh.
class VsftpdTest : public UploadTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || !::getpwnam("vantrelftp"))
            GTEST_SKIP() << "vsftpd tests need root and the account from "
                            "tests/upload/setup-vsftpd-user.sh";
        UploadTest::SetUp();
        QDir(dir_.path()).mkdir("empty");
        const passwd* account = ::getpwnam("vantrelftp");
        ::chown(QFile::encodeName(path("server")).constData(), account->pw_uid, account->pw_gid);
        port_ = freePort();
        QFile templateFile(QStringLiteral(VANTREL_SOURCE_DIR "/tests/support/vsftpd.conf.in"));
        ASSERT_TRUE(templateFile.open(QIODevice::ReadOnly));
        const QByteArray config = templateFile.readAll()
                                      .replace("@PORT@", QByteArray::number(port_))
                                      .replace("@ROOT@", QFile::encodeName(path("server")))
                                      .replace("@EMPTY@", QFile::encodeName(path("empty")))
                                      .replace("@MAX_CLIENTS@", "20");
        writePath(QFile::encodeName(path("vsftpd.conf")), config);
        server_ =
            std::make_unique<ServerProcess>(QStringList{"/usr/sbin/vsftpd", path("vsftpd.conf")},
                                            path("server.log"), QString(), port_);
        ASSERT_TRUE(readPath(QFile::encodeName(path("server.log"))).isEmpty())
            << readPath(QFile::encodeName(path("server.log"))).data();
    }
    UploadRequest vsftpdRequest(const QString& file, const QByteArray& remote) const {
        UploadRequest r = request(port_, file, remote);
        r.user = "vantrelftp";
        r.password = "vantrel-test-pass";
        r.timeouts.reply = 10'000ms;  // PAM may take its time
        return r;
    }
    quint16 port_ = 0;
    std::unique_ptr<ServerProcess> server_;
};

TEST_F(VsftpdTest, StoresTheFileUnderTheNamesBytes) {
    expectStoredUnderEachName(
        [&](const QString& file, const QByteArray& name) { return vsftpdRequest(file, name); });
}

TEST_F(VsftpdTest, WrongPasswordAndMissingFile) {
    UploadRequest r = vsftpdRequest(localFile("photo"), "photo.jpg");
    r.password = "wrong";
    EXPECT_EQ(uploadFile(r), UploadOutcome::Failed);
    EXPECT_EQ(uploadFile(vsftpdRequest(path("gone.jpg"), "gone.jpg")), UploadOutcome::FileMissing);
}

}  // namespace
}  // namespace vantrel::upload::test
