// SPDX-License-Identifier: MIT
// Explicit FTPS against vsftpd that takes logins and data only over TLS and holds the data
// connection to the control connection's session, with certificates the test makes.
#include <QFile>
#include <QList>
#include <QMutex>

#include "certificates.h"
#include "ftp_fixture.h"
#include "upload/ftp_upload.h"

namespace vantrel::upload::test {
namespace {

// The upload's log lines while it lives.
class LogCapture {
public:
    // Qt has one message handler for the whole process, so the one replaced here is kept for the
    // destructor to put back. While a capture lives, messages go to the list and not to the former
    // handler.
    LogCapture() { previous_ = qInstallMessageHandler(&LogCapture::keep); }
    ~LogCapture() {
        // The handler goes back first, so that nothing can be appended after the list is emptied
        // for the next capture.
        qInstallMessageHandler(previous_);
        lines().clear();
    }
    static QString text() { return lines().join('\n'); }

private:
    // The handler is a plain function pointer with no object behind it, so the lines have to be
    // static. Two captures alive at once would share this list, and the first to end would empty
    // it.
    static QStringList& lines() {
        static QStringList kept;
        return kept;
    }
    static void keep(QtMsgType, const QMessageLogContext&, const QString& message) {
        lines().append(message);
    }
    QtMessageHandler previous_;
};

class VsftpdTlsTest : public VsftpdTest {
protected:
    // Makes the certificates but starts no server: each test picks its certificate and calls
    // startWith() before any upload.
    void SetUp() override {
        if (const std::string why = vsftpdUnavailable(); !why.empty()) GTEST_SKIP() << why;
        UploadTest::SetUp();
        certificates_ = std::make_unique<Certificates>(path("tls"));
        ASSERT_TRUE(certificates_->ok())
            << readPath(QFile::encodeName(certificates_->log())).data();
    }

    // vsftpd with TLS required, presenting `certificate`.
    void startWith(const QString& certificate) {
        ASSERT_FALSE(certificate.isEmpty())
            << readPath(QFile::encodeName(certificates_->log())).data();
        // The same key goes with whichever certificate is presented, so each certificate a test
        // passes in has to be issued for it. commands() later reads the log named here.
        const QByteArray settings =
            vsftpdTlsSettings(certificate, certificates_->key(), path("commands"));
        ASSERT_FALSE(settings.isEmpty());
        start(settings);
    }
    // Names both the host name and the address, because the tests connect to either and each is
    // checked against its own kind of entry.
    QString goodCertificate() {
        return certificates_->issue("localhost", "DNS:localhost,IP:127.0.0.1");
    }

    UploadRequest tlsRequest(const QString& file, const QByteArray& remote) const {
        UploadRequest r = vsftpdRequest(file, remote);
        r.tls = FtpTls::Explicit;
        r.caFile = certificates_->ca();
        return r;
    }

    // The verbs of the commands vsftpd received, in order.
    QByteArray commands() const {
        QList<QByteArray> verbs;
        for (const QByteArray& line : readPath(QFile::encodeName(path("commands"))).split('\n')) {
            // A line ending in FTP command: Client "::1", "USER anna" gives USER: the separator
            // between the two quoted parts is four characters long, chopped() drops the closing
            // quote, and the first word is the verb. Lines without the marker are passed over, so
            // a log with no commands gives an empty result.
            const qsizetype at = line.indexOf("FTP command: ");
            const qsizetype quote = line.indexOf("\", \"", at);
            if (at >= 0 && quote > at)
                verbs.append(line.mid(quote + 4).chopped(1).split(' ').first());
        }
        return verbs.join(' ');
    }

    std::unique_ptr<Certificates> certificates_;
};

TEST_F(VsftpdTlsTest, StoresTheFileUnderTheNamesBytesInBothModes) {
    startWith(goodCertificate());
    for (const FtpMode mode : {FtpMode::Active, FtpMode::Passive}) {
        for (const QByteArray& host : {QByteArray("localhost"), QByteArray("127.0.0.1")}) {
            SCOPED_TRACE((mode == FtpMode::Active ? "active, " : "passive, ") + host.toStdString());
            expectStoredUnderEachName([&](const QString& file, const QByteArray& name) {
                UploadRequest r = tlsRequest(file, name);
                r.mode = mode;
                r.host = host;
                return r;
            });
        }
    }
    // Active mode has to come first in the loop for PORT to match. The second AUTH shows that the
    // next upload logs in afresh and that nothing followed the first STOR.
    EXPECT_TRUE(commands().startsWith("AUTH USER PASS PBSZ PROT TYPE SYST PORT STOR AUTH"))
        << commands().data();
}

// A server the client cannot trust: the upload ends before the user name is sent, and the log
// says why.
struct Refusal {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // A function and not a path, since the parameters are built before SetUp() has made the
    // certificates.
    QString (*certificate)(Certificates&);
    QByteArray host;
    bool systemStore;  // no CA file: the system's CA store
    // Looked for in the log as a substring, upper and lower case included.
    const char* reason;
};

class VsftpdTlsRefusalTest : public VsftpdTlsTest, public testing::WithParamInterface<Refusal> {};

TEST_P(VsftpdTlsRefusalTest, FailsBeforeTheUserName) {
    const Refusal& c = GetParam();
    startWith(c.certificate(*certificates_));
    UploadRequest r = tlsRequest(localFile("photo"), "photo.jpg");
    r.host = c.host;
    if (c.systemStore) r.caFile.clear();
    // Begun after the server is up, and must outlive the checks below, which read its lines.
    const LogCapture log;
    EXPECT_EQ(uploadFile(r), UploadOutcome::Failed);
    // AUTH alone shows that the client gave up during the handshake, before any login data went
    // out.
    EXPECT_EQ(commands(), "AUTH");
    EXPECT_TRUE(LogCapture::text().contains(c.reason)) << LogCapture::text().toStdString();
    EXPECT_FALSE(LogCapture::text().contains(QString::fromLatin1(kVsftpdPassword)));
    // readPath() gives this text for a file that does not exist.
    EXPECT_EQ(readPath(serverPath("photo.jpg")), "<missing>");
}

QString forLocalhost(Certificates& c) { return c.issue("localhost", "DNS:localhost,IP:127.0.0.1"); }
QString forAnotherName(Certificates& c) { return c.issue("other.example", "DNS:other.example"); }
// Names and issuer are right, so only the date can cause the refusal.
QString expired(Certificates& c) {
    return c.issue("localhost", "DNS:localhost,IP:127.0.0.1", Certificates::Issuer::TrustedCa,
                   true);
}
// The host only in the Common Name: no subjectAltName at all, or one that names another host.
QString nameOnlyInTheSubject(Certificates& c) { return c.issue("localhost", ""); }
QString addressOnlyInTheSubject(Certificates& c) { return c.issue("127.0.0.1", ""); }
QString subjectAndAnotherAltName(Certificates& c) {
    return c.issue("localhost", "DNS:other.example");
}
// The names match, but the client is given the other CA's file, so only the issuer can cause the
// refusal.
QString fromAnotherCa(Certificates& c) {
    return c.issue("localhost", "DNS:localhost,IP:127.0.0.1", Certificates::Issuer::OtherCa);
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, VsftpdTlsRefusalTest,
    testing::Values(
        Refusal{"another_name", forAnotherName, "localhost", false, "hostname mismatch"},
        Refusal{"another_address", forAnotherName, "127.0.0.1", false, "IP address mismatch"},
        Refusal{"name_only_in_the_subject", nameOnlyInTheSubject, "localhost", false,
                "hostname mismatch"},
        Refusal{"address_only_in_the_subject", addressOnlyInTheSubject, "127.0.0.1", false,
                "IP address mismatch"},
        Refusal{"subject_and_another_alt_name", subjectAndAnotherAltName, "localhost", false,
                "hostname mismatch"},
        Refusal{"expired", expired, "localhost", false, "certificate has expired"},
        Refusal{"another_ca", fromAnotherCa, "localhost", false,
                "unable to get local issuer certificate"},
        Refusal{"not_in_the_system_store", forLocalhost, "localhost", true,
                "unable to get local issuer certificate"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Nothing at all is sent when the installation's CA file cannot be read.
TEST_F(VsftpdTlsTest, AnUnreadableCaFileFailsBeforeConnecting) {
    // A running server with a good certificate leaves the CA file as the only reason to fail, and
    // its empty command log shows that not even AUTH was sent.
    startWith(goodCertificate());
    UploadRequest r = tlsRequest(localFile("photo"), "photo.jpg");
    r.caFile = path("missing-ca.pem");
    const LogCapture log;
    EXPECT_EQ(uploadFile(r), UploadOutcome::Failed);
    EXPECT_EQ(commands(), "");
    EXPECT_TRUE(LogCapture::text().contains("missing-ca.pem not usable"))
        << LogCapture::text().toStdString();
}

}  // namespace
}  // namespace vantrel::upload::test
