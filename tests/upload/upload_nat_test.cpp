// SPDX-License-Identifier: MIT
// A station behind NAT, for real: the station and the server each in a network namespace of
// their own, joined through a third that masquerades the station's address (nftables). The
// server has no route to the station, so it can never open an active data connection. Root only;
// the namespaces are this test's own and go with it.
#include <fcntl.h>
#include <sched.h>

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <cerrno>

#include "certificates.h"
#include "ftp_fixture.h"
#include "upload/ftp_upload.h"

namespace vantrel::upload::test {
namespace {

// Uploads files from one network namespace to a vsftpd in another, to show that active mode fails
// behind NAT while passive mode stores the file, in clear and over TLS. SetUp() builds the
// network, startVsftpd() then starts the server and checks that it answers the station, and
// uploadFromStation() moves the calling thread into the station's namespace for one upload. Only
// the network is separate, so the tests read the server's files directly. TearDown() deletes the
// namespaces recorded in namespaces_.
constexpr const char* kStation = "10.77.1.2";
constexpr const char* kServer = "10.77.2.2";

// The calling thread inside a network namespace, for the lifetime of this object.
class InNamespace {
public:
    // setns() moves only the calling thread, hence thread-self. The thread's own namespace is
    // opened before it leaves, as the destructor needs that descriptor to go back.
    explicit InNamespace(const QString& name)
        : own_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
        const int target =
            ::open(QFile::encodeName("/run/netns/" + name).constData(), O_RDONLY | O_CLOEXEC);
        // Without own_ there would be no way back, so the move is tried only with both descriptors
        // open.
        entered_ = own_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        if (target >= 0) ::close(target);
    }
    ~InNamespace() {
        if (entered_) ::setns(own_, CLONE_NEWNET);
        if (own_ >= 0) ::close(own_);
    }
    InNamespace(const InNamespace&) = delete;
    InNamespace& operator=(const InNamespace&) = delete;
    bool entered() const { return entered_; }

private:
    int own_;
    bool entered_ = false;
};

// The errno of a TCP connection attempt to address:port from the current namespace, 0 when it
// was accepted.
int connectError(const char* address, quint16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // errno is read in the same expression, before close() can overwrite it.
    const int error = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

class NatTest : public UploadTest {
protected:
    void SetUp() override {
        if (const std::string why = vsftpdUnavailable(); !why.empty())
            GTEST_SKIP() << "the NAT test creates network namespaces: " << why;
        UploadTest::SetUp();
        const QString id = QStringLiteral("vantrel-%1-%2")
                               .arg(::getpid())
                               .arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
        station_ = id + "-station";
        router_ = id + "-router";
        server_ = id + "-server";
        // The first namespace tells whether the machine allows them at all: a failure here skips
        // the test, a later one fails it.
        if (!ip({"netns", "add", station_}))
            GTEST_SKIP() << "network namespaces are not available here: " << log().data();
        namespaces_.append(station_);
        for (const QString& name : {router_, server_}) {
            ASSERT_TRUE(ip({"netns", "add", name})) << log().data();
            namespaces_.append(name);
        }
        writePath(QFile::encodeName(path("nat.nft")),
                  "table ip vantrel_nat {\n"
                  "    chain postrouting {\n"
                  "        type nat hook postrouting priority srcnat; policy accept;\n"
                  "        ip saddr 10.77.1.0/24 oifname \"r1\" masquerade\n"
                  "    }\n"
                  "}\n");
        // The station's only way out is the router; the server knows only its own network.
        const QList<QStringList> steps = {
            {"-n", station_, "link", "add", "s0", "type", "veth", "peer", "name", "r0", "netns",
             router_},
            {"-n", server_, "link", "add", "v0", "type", "veth", "peer", "name", "r1", "netns",
             router_},
            {"-n", station_, "addr", "add", QString(kStation) + "/24", "dev", "s0"},
            {"-n", router_, "addr", "add", "10.77.1.1/24", "dev", "r0"},
            {"-n", router_, "addr", "add", "10.77.2.1/24", "dev", "r1"},
            {"-n", server_, "addr", "add", QString(kServer) + "/24", "dev", "v0"},
            {"-n", station_, "link", "set", "s0", "up"},
            {"-n", router_, "link", "set", "r0", "up"},
            {"-n", router_, "link", "set", "r1", "up"},
            {"-n", server_, "link", "set", "v0", "up"},
            {"-n", server_, "link", "set", "lo", "up"},
            {"-n", station_, "route", "add", "default", "via", "10.77.1.1"},
            {"netns", "exec", router_, "/usr/sbin/sysctl", "-q", "-w", "net.ipv4.ip_forward=1"},
            {"netns", "exec", router_, "/usr/sbin/nft", "-f", path("nat.nft")},
        };
        for (const QStringList& step : steps) ASSERT_TRUE(ip(step)) << log().data();
    }

    void TearDown() override {
        vsftpd_.reset();  // before its namespace goes
        for (const QString& name : namespaces_) EXPECT_TRUE(ip({"netns", "delete", name}));
        // gtest calls TearDown() after a skip too. When vsftpdUnavailable() gave a reason,
        // UploadTest::SetUp() never ran and the list is empty, so the base teardown is left out.
        if (!namespaces_.isEmpty()) UploadTest::TearDown();
    }

    bool ip(const QStringList& arguments) {
        return run(QStringList{"/usr/sbin/ip"} + arguments, path("nat.log"));
    }
    QByteArray log() const { return readPath(QFile::encodeName(path("nat.log"))); }

    // vsftpd inside the server's namespace, reached from the station's.
    void startVsftpd(const QByteArray& extra) {
        port_ = freePort();
        vsftpd_ = test::startVsftpd(dir_.path(), port_,
                                    "listen_address=" + QByteArray(kServer) + "\n" + extra,
                                    [this] {
                                        // Probed from the station, so a true result covers the
                                        // links, the route and the masquerading as well as the
                                        // server. The object lives for one probe only, which puts
                                        // the thread back afterwards.
                                        const InNamespace in(station_);
                                        return in.entered() && connectError(kServer, port_) == 0;
                                    },
                                    {"/usr/sbin/ip", "netns", "exec", server_});
        const QByteArray serverLog = readPath(QFile::encodeName(path("server.log")));
        ASSERT_TRUE(vsftpd_ && vsftpd_->ready() && serverLog.isEmpty()) << serverLog.data();
    }

    UploadRequest stationRequest(const QByteArray& content, FtpMode mode) {
        UploadRequest r = request(port_, localFile(content), "photo.jpg");
        r.host = kServer;
        r.user = kVsftpdUser;
        r.password = kVsftpdPassword;
        r.mode = mode;
        r.timeouts = Timeouts{};  // the bounds of a real station
        return r;
    }

    UploadOutcome uploadFromStation(const UploadRequest& r) {
        // A socket stays in the namespace its thread was in when it was created, so the thread
        // must be inside before uploadFile() opens one.
        const InNamespace in(station_);
        EXPECT_TRUE(in.entered());
        return uploadFile(r);
    }

    QString station_, router_, server_;
    QStringList namespaces_;
    quint16 port_ = 0;
    std::unique_ptr<ServerProcess> vsftpd_;
};

TEST_F(NatTest, ActiveModeFailsWithinItsBoundsAndPassiveModeStores) {
    {
        const InNamespace in(server_);
        ASSERT_TRUE(in.entered());
        // ENETUNREACH comes from the server's own routing table, before any packet is sent, so
        // port 9 needs no listener. ECONNREFUSED would mean that a path exists.
        EXPECT_EQ(connectError(kStation, 9), ENETUNREACH)
            << "the server must not reach the station";
    }
    startVsftpd({});
    const QByteArray content = randomBytes(30'000);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(uploadFromStation(stationRequest(content, FtpMode::Active)), UploadOutcome::Failed);
    // The limit is the data connection's timeout plus two seconds for the rest of the session. An
    // earlier failure passes too.
    EXPECT_LT(clock.elapsed(), Timeouts{}.dataConnection.count() + 2000);
    EXPECT_EQ(readPath(serverPath("photo.jpg")), "<missing>");

    EXPECT_EQ(uploadFromStation(stationRequest(content, FtpMode::Passive)), UploadOutcome::Success);
    EXPECT_EQ(readPath(serverPath("photo.jpg")), content);
}

TEST_F(NatTest, PassiveModeOverTlsStores) {
    Certificates certificates(path("tls"));
    ASSERT_TRUE(certificates.ok()) << readPath(QFile::encodeName(certificates.log())).data();
    const QString certificate = certificates.issue(kServer, QStringLiteral("IP:") + kServer);
    ASSERT_FALSE(certificate.isEmpty());
    startVsftpd(vsftpdTlsSettings(certificate, certificates.key(), path("commands")));
    const QByteArray content = randomBytes(30'000);
    UploadRequest r = stationRequest(content, FtpMode::Passive);
    r.tls = FtpTls::Explicit;
    r.caFile = certificates.ca();
    EXPECT_EQ(uploadFromStation(r), UploadOutcome::Success);
    EXPECT_EQ(readPath(serverPath("photo.jpg")), content);
}

}  // namespace
}  // namespace vantrel::upload::test
