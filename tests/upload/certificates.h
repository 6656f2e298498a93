// SPDX-License-Identifier: MIT
#pragma once

// Certificates for the TLS tests, made with the openssl command in the test's own folder: a CA,
// a second CA that the client does not trust, one server key, and certificates for it.

#include <QString>
#include <QStringList>

#include "ftp_fixture.h"

namespace vantrel::upload::test {

class Certificates {
public:
    enum class Issuer { TrustedCa, OtherCa };

    explicit Certificates(const QString& dir) : dir_(dir) {
        ok_ = makeCa("ca") && makeCa("other-ca") &&
              openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                       key()});
    }
    bool ok() const { return ok_; }
    QString log() const { return dir_ + "/openssl.log"; }
    QString ca() const { return dir_ + "/ca/cert.pem"; }
    QString key() const { return dir_ + "/server.key"; }

    // A certificate for the server key with subject name `name` and the subjectAltName
    // entries `altNames` ("DNS:localhost,IP:127.0.0.1"; none at all when empty), valid for a
    // week from now, or from 2020-01-01 to 2020-01-02 when `expired`. Empty on failure.
    QString issue(const QString& name, const QString& altNames, Issuer issuer = Issuer::TrustedCa,
                  bool expired = false) {
        const QString ca = dir_ + (issuer == Issuer::TrustedCa ? "/ca" : "/other-ca");
        const QString base = dir_ + "/" + name + (expired ? "-expired" : "") +
                             (issuer == Issuer::OtherCa ? "-other-ca" : "");
        QStringList dates = {"-days", "7"};
        if (expired) dates = {"-startdate", "20200101000000Z", "-enddate", "20200102000000Z"};
        QStringList request = {"req",  "-new",        "-key",  key(),
                               "-out", base + ".csr", "-subj", "/CN=" + name};
        if (!altNames.isEmpty())
            request << "-addext"
                    << "subjectAltName=" + altNames;
        const bool made = openssl(request) &&
                          openssl(QStringList{"ca", "-batch", "-notext", "-config", ca + "/ca.cnf",
                                              "-in", base + ".csr", "-out", base + ".pem"} +
                                  dates);
        return made ? base + ".pem" : QString();
    }

private:
    bool openssl(const QStringList& arguments) const {
        return run(QStringList{"/usr/bin/openssl"} + arguments, log());
    }

    // A CA in its own folder, with what "openssl ca" keeps there.
    bool makeCa(const QString& name) {
        const QString ca = dir_ + "/" + name;
        if (!QDir().mkpath(ca)) return false;
        writePath(QFile::encodeName(ca + "/index.txt"), {});
        writePath(QFile::encodeName(ca + "/serial"), "01\n");
        writePath(QFile::encodeName(ca + "/ca.cnf"),
                  "[ca]\ndefault_ca = test\n[test]\ndir = " + QFile::encodeName(ca) +
                      "\ndatabase = $dir/index.txt\nnew_certs_dir = $dir\nserial = $dir/serial\n"
                      "certificate = $dir/cert.pem\nprivate_key = $dir/key.pem\n"
                      "default_md = sha256\npolicy = anything\ncopy_extensions = copy\n"
                      "unique_subject = no\n[anything]\ncommonName = supplied\n");
        return openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "7", "-subj",
                        "/CN=Vantrel test " + name, "-keyout", ca + "/key.pem", "-out",
                        ca + "/cert.pem"});
    }

    QString dir_;
    bool ok_ = false;
};

// The lines of tests/support/vsftpd-tls.conf.in for a server with this certificate and key that
// logs the commands it receives to commandLog.
inline QByteArray vsftpdTlsSettings(const QString& certificate, const QString& key,
                                    const QString& commandLog) {
    QFile variant(QStringLiteral(VANTREL_SOURCE_DIR "/tests/support/vsftpd-tls.conf.in"));
    if (!variant.open(QIODevice::ReadOnly)) return {};
    return variant.readAll()
        .replace("@CERT@", QFile::encodeName(certificate))
        .replace("@KEY@", QFile::encodeName(key))
        .replace("@LOG@", QFile::encodeName(commandLog));
}

}  // namespace vantrel::upload::test
