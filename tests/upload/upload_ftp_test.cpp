// SPDX-License-Identifier: MIT
// Uploads to real servers on 127.0.0.1: pyftpdlib, vsftpd, and a server that misbehaves on
// purpose for every failure the client must survive.
#include <sched.h>
#include <sys/mount.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/error.h"
#include "ftp_fixture.h"
#include "upload/ftp_upload.h"
#include "upload/upload_task.h"

namespace vantrel::upload::test {
namespace {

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
    const UploadResult refused = uploadFile(request(freePort(), file, "photo.jpg"));
    EXPECT_EQ(refused, UploadOutcome::Failed);
    // The system's reason in the operator's words, as everywhere else.
    EXPECT_EQ(refused.reason, "connection failed: " + vantrel::systemError(ECONNREFUSED));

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
    FtpMode mode = FtpMode::Active;
    FtpTls tls = FtpTls::Off;
    bool verifySize = false;
};

Fault verified(Fault f) {
    f.verifySize = true;
    return f;
}

Fault passive(Fault f) {
    f.mode = FtpMode::Passive;
    return f;
}

Fault overTls(Fault f) {
    f.tls = FtpTls::Explicit;
    return f;
}

constexpr const char* kAll = "USER PASS TYPE SYST PORT STOR";
constexpr const char* kAllAndSize = "USER PASS TYPE SYST PORT STOR SIZE";
constexpr const char* kLogin = "USER PASS TYPE SYST";
constexpr const char* kEpsv = "USER PASS TYPE SYST EPSV STOR";
constexpr const char* kPasv = "USER PASS TYPE SYST EPSV PASV STOR";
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
    r.mode = f.mode;
    r.tls = f.tls;
    r.verifySize = f.verifySize;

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
        Fault{"slow_reader", S, kAll, 6 << 20, shortTimeouts(), false, 15'000ms},
        // Passive mode: the data connection goes to the control connection's peer, whatever
        // address a 227 names.
        passive({"ok", S, kEpsv}), passive({"ok", S, kEpsv, kPhoto}),
        passive({"epsv_500", S, kPasv}), passive({"epsv_502", S, kPasv}),
        passive({"pasv_other_host", S, kPasv}),
        passive({"epsv_550", F, "USER PASS TYPE SYST EPSV"}),
        passive({"epsv_malformed", F, "USER PASS TYPE SYST EPSV"}),
        passive({"pasv_malformed", F, "USER PASS TYPE SYST EPSV PASV"}),
        passive({"epsv_refused", F, "USER PASS TYPE SYST EPSV"}),
        passive({"final_with_150", F, kEpsv, kPhoto}),
        passive({"final_after_1000", F, kEpsv, kPhoto}), passive({"data_reset", F, kEpsv, kPhoto}),
        passive({"data_stall", F, kEpsv, kBig}),
        // Explicit TLS: nothing goes out after "AUTH TLS" unless the server took it, nor after
        // plain bytes that followed its 234.
        overTls({"auth_500", F, "AUTH"}), overTls({"auth_234_then_plain", F, "AUTH"}),
        // A server that keeps 1,000 bytes of the photo, closes cleanly and confirms: only its own
        // count of the file, "SIZE", shows it. A server without SIZE is taken at its 226.
        verified({"keeps_short", F, kAllAndSize, kPhoto}), verified({"ok", S, kAllAndSize, kPhoto}),
        verified({"ok", S, kAllAndSize, 0}), verified({"size_502", S, kAllAndSize, kPhoto}),
        verified({"size_500", S, kAllAndSize, kPhoto}),
        verified({"size_550", F, kAllAndSize, kPhoto}),
        verified({"size_garbled", F, kAllAndSize, kPhoto}), verified({"final_426_226", F, kAll}),
        verified(passive({"keeps_short", F, "USER PASS TYPE SYST EPSV STOR SIZE", kPhoto}))),
    [](const testing::TestParamInfo<Fault>& info) {
        const Fault& f = info.param;
        std::string name = f.scenario;
        if (f.localMissing) name += "_local_missing";
        if (f.fileSize == kPhoto) name += "_photo";
        if (f.fileSize == kBig) name += "_big";
        if (f.mode == FtpMode::Passive) name += "_passive";
        if (f.tls == FtpTls::Explicit) name += "_tls";
        if (f.verifySize) name += "_verified";
        if (f.fileSize == 0 && !f.localMissing) name += "_empty";
        return name;
    });

// Another thread's cancel() ends the upload at once in whichever wait it is, every bound set far
// beyond the test; cleared, the same cancellation lets the next upload through.
TEST_F(UploadTest, ACancellationEndsEveryWaitAtOnce) {
    struct Case {
        const char* scenario;
        const char* reached;  // the command after which the upload waits; none: at once
        qsizetype fileSize;
        FtpMode mode = FtpMode::Active;
    };
    const Case cases[] = {
        {"no_greeting", nullptr, kPhoto},                   // the greeting
        {"no_data_connection", "STOR", kPhoto},             // the server connecting
        {"data_stall", "STOR", kBig},                       // the server taking the file
        {"data_kept_open", "STOR", kPhoto},                 // the server closing its end
        {"final_never", "STOR", kPhoto},                    // the final reply
        {"data_stall", "STOR", kBig, FtpMode::Passive},     // passive: the same, for a
        {"final_never", "STOR", kPhoto, FtpMode::Passive},  // connection of our own
    };
    Cancellation cancellation;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        const QString dir = path(QString::number(++n));
        ASSERT_TRUE(QDir().mkpath(dir + "/server"));
        ServerProcess server({kPython, kSourceDir + "faulty_server.py", c.scenario, dir + "/port",
                              dir + "/commands", dir + "/server"},
                             dir + "/server.log", dir + "/port");
        ASSERT_TRUE(server.ready());
        UploadRequest r = request(server.port(), localFile(randomBytes(c.fileSize)), "x.jpg");
        r.timeouts = {60s, 60s, 60s, 60s};
        r.mode = c.mode;
        r.cancellation = &cancellation;
        cancellation.clear();
        const int fds = openFdCount();
        std::chrono::steady_clock::time_point cancelled;
        std::thread canceller([&] {
            for (int i = 0; c.reached && i < 200; ++i) {
                if (readPath(QFile::encodeName(dir + "/commands")).contains(c.reached)) break;
                QThread::msleep(20);
            }
            QThread::msleep(100);  // into the wait after that command
            cancelled = std::chrono::steady_clock::now();
            cancellation.cancel();
        });
        const UploadResult result = uploadFile(r);
        const auto ended = std::chrono::steady_clock::now();
        canceller.join();
        EXPECT_EQ(result.outcome, UploadOutcome::Failed);
        EXPECT_EQ(result.reason, "stopped");
        EXPECT_LT(ended - cancelled, 2s);
        EXPECT_EQ(openFdCount(), fds);
        EXPECT_TRUE(cancellation.requested());
    }

    const QString dir = path("ok");
    ASSERT_TRUE(QDir().mkpath(dir + "/server"));
    ServerProcess server(
        {kPython, kSourceDir + "faulty_server.py", "ok", dir + "/port", dir + "/commands", dir},
        dir + "/server.log", dir + "/port");
    ASSERT_TRUE(server.ready());
    cancellation.clear();
    EXPECT_FALSE(cancellation.requested());
    UploadRequest r = request(server.port(), localFile(randomBytes(kPhoto)), "x.jpg");
    r.cancellation = &cancellation;
    EXPECT_EQ(uploadFile(r), UploadOutcome::Success);
    EXPECT_EQ(readPath(QFile::encodeName(dir + "/x.jpg")), randomBytes(kPhoto));
}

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

// Without the setting a server that kept 1,000 bytes of the photo and confirmed it counts as
// having it; with it, "SIZE" goes after the confirmation, with the remote name as sent.
TEST_F(UploadTest, VerifyingTheSizeAddsOneCommandAfterTheConfirmation) {
    ServerProcess server({kPython, kSourceDir + "faulty_server.py", "keeps_short", path("port"),
                          path("commands"), path("server")},
                         path("server.log"), path("port"));
    ASSERT_TRUE(server.ready());
    UploadRequest r = request(server.port(), localFile(randomBytes(kPhoto)), "two words.jpg");
    EXPECT_EQ(uploadFile(r), S);
    EXPECT_EQ(readPath(serverPath("two words.jpg")).size(), 1000);
    r.verifySize = true;
    const UploadResult result = uploadFile(r);
    EXPECT_EQ(result.outcome, F);
    EXPECT_EQ(result.reason, "the server keeps 1000 bytes of 30000");
    const QList<QByteArray> lines = readPath(QFile::encodeName(path("commands"))).split('\n');
    ASSERT_EQ(lines.size(), 14);
    EXPECT_EQ(lines[5], "STOR two words.jpg\r");
    EXPECT_TRUE(lines[6].startsWith("USER ")) << lines[6].data();
    EXPECT_EQ(lines[11], "STOR two words.jpg\r");
    EXPECT_EQ(lines[12], "SIZE two words.jpg\r");
}

// Neither a device nor a named pipe is read, nor waited for in open().
TEST_F(UploadTest, OnlyARegularFileIsSent) {
    ServerProcess server({kPython, kSourceDir + "faulty_server.py", "ok", path("port"),
                          path("commands"), path("server")},
                         path("server.log"), path("port"));
    ASSERT_TRUE(server.ready());
    const QString fifo = path("fifo.jpg");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& file : {QStringLiteral("/dev/zero"), fifo}) {
        SCOPED_TRACE(file.toStdString());
        QElapsedTimer clock;
        clock.start();
        const UploadResult result = uploadFile(request(server.port(), file, "x.jpg"));
        EXPECT_EQ(result.outcome, F);
        EXPECT_EQ(result.reason, "local file is not a regular file");
        EXPECT_LT(clock.elapsed(), 3000);
    }
    EXPECT_FALSE(readPath(QFile::encodeName(path("commands"))).contains("STOR"));
}

TEST_F(PyftpdlibTest, VerifiesTheStoredSize) {
    for (const qsizetype size : {qsizetype(0), kPhoto, qsizetype(3'000'000)}) {
        UploadRequest r = request(server_->port(), localFile(randomBytes(size)), "sized.jpg");
        r.verifySize = true;
        EXPECT_EQ(uploadFile(r), S) << size;
        EXPECT_EQ(readPath(serverPath("sized.jpg")), randomBytes(size));
    }
}

TEST_F(VsftpdTest, VerifiesTheStoredSizeInBothModes) {
    for (const FtpMode mode : {FtpMode::Active, FtpMode::Passive}) {
        const QByteArray content = randomBytes(kPhoto);
        UploadRequest r = vsftpdRequest(localFile(content), kChineseName);
        r.mode = mode;
        r.verifySize = true;
        EXPECT_EQ(uploadFile(r), S);
        EXPECT_EQ(readPath(serverPath(kChineseName)), content);
    }
}

TEST_F(VsftpdTest, StoresTheFileUnderTheNamesBytes) {
    expectStoredUnderEachName(
        [&](const QString& file, const QByteArray& name) { return vsftpdRequest(file, name); });
}

TEST_F(VsftpdTest, PassiveStoresTheFileUnderTheNamesBytes) {
    expectStoredUnderEachName([&](const QString& file, const QByteArray& name) {
        UploadRequest r = vsftpdRequest(file, name);
        r.mode = FtpMode::Passive;
        return r;
    });
}

TEST_F(VsftpdTest, WrongPasswordAndMissingFile) {
    UploadRequest r = vsftpdRequest(localFile("photo"), "photo.jpg");
    r.password = "wrong";
    EXPECT_EQ(uploadFile(r), UploadOutcome::Failed);
    EXPECT_EQ(uploadFile(vsftpdRequest(path("gone.jpg"), "gone.jpg")), UploadOutcome::FileMissing);
}

// vsftpd on ::1 only.
class VsftpdIpv6Test : public VsftpdTest {
protected:
    void SetUp() override {
        if (const std::string why = vsftpdUnavailable(); !why.empty()) GTEST_SKIP() << why;
        UploadTest::SetUp();
        start("listen=NO\nlisten_ipv6=YES\nlisten_address6=::1\n", "::1");
    }

    // Runs f on a thread of its own that sees `hosts` as /etc/hosts: a mount namespace of that
    // thread alone, gone with it.
    void withHostsFile(const QByteArray& hosts, const std::function<void()>& f) {
        writePath(QFile::encodeName(path("hosts")), hosts);
        std::thread([&] {
            ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
            ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
            ASSERT_EQ(::mount(QFile::encodeName(path("hosts")).constData(), "/etc/hosts", nullptr,
                              MS_BIND, nullptr),
                      0)
                << std::strerror(errno);
            f();
        }).join();
    }
};

// Passive mode takes an IPv6 address or a name that resolves only to IPv6; active mode ("PORT")
// has IPv4 only and fails at once.
TEST_F(VsftpdIpv6Test, PassiveModeReachesAnIpv6OnlyServer) {
    const QByteArray content = randomBytes(kPhoto);
    UploadRequest r = vsftpdRequest(localFile(content), "photo.jpg");
    r.host = "::1";
    EXPECT_EQ(uploadFile(r), UploadOutcome::Failed);
    r.mode = FtpMode::Passive;
    EXPECT_EQ(uploadFile(r), UploadOutcome::Success);
    EXPECT_EQ(readPath(serverPath("photo.jpg")), content);

    ASSERT_EQ(::unlink(serverPath("photo.jpg").constData()), 0);
    r.host = "vantrel-ipv6-only.test";
    withHostsFile("::1 vantrel-ipv6-only.test\n",
                  [&] { EXPECT_EQ(uploadFile(r), UploadOutcome::Success); });
    EXPECT_EQ(readPath(serverPath("photo.jpg")), content);
}

}  // namespace
}  // namespace vantrel::upload::test
