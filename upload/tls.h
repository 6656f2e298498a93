// SPDX-License-Identifier: MIT
#pragma once

#include <openssl/ssl.h>

#include <QByteArray>
#include <QString>
#include <memory>

// The client side of explicit FTPS (RFC 4217) with OpenSSL: one context per upload for its
// control and data connection.
namespace vantrel::upload {

struct SslFree {
    void operator()(SSL* ssl) const;
};
using SslPtr = std::unique_ptr<SSL, SslFree>;

class TlsClient {
public:
    // caFile: PEM certificates to trust in place of the system's CA store (empty: the store).
    // host: the name or address the server's certificate must be valid for. A CA file that
    // cannot be read is a Failure.
    TlsClient(const QString& caFile, const QByteArray& host);
    ~TlsClient();
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    // A new TLS client on the connected socket fd that verifies the server's certificate and
    // host and resumes the latest session this server gave us: servers hold the data
    // connection to the control connection's session (vsftpd's require_ssl_reuse).
    SslPtr newSsl(int fd);

    // The reason OpenSSL gives for the failure of an operation on ssl that returned `result`.
    static QByteArray reason(SSL* ssl, int result);

private:
    static int keepSession(SSL* ssl, SSL_SESSION* session);

    struct Free {
        void operator()(SSL_CTX* context) const;
        void operator()(SSL_SESSION* session) const;
    };
    std::unique_ptr<SSL_CTX, Free> context_;
    std::unique_ptr<SSL_SESSION, Free> session_;
    QByteArray host_;
};

}  // namespace vantrel::upload
