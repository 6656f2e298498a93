// SPDX-License-Identifier: MIT
#include "upload/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <QFile>
#include <cerrno>

#include "base/error.h"
#include "upload/connection.h"

namespace vantrel::upload {

namespace {

// Peeks at the newest entry of the calling thread's OpenSSL error queue without removing it; an
// empty queue gives the fixed text.
QByteArray lastError() {
    const unsigned long error = ERR_peek_last_error();
    if (!error) return "no reason given";
    char text[256];
    ERR_error_string_n(error, text, sizeof text);
    return text;
}

// Only the parse result counts; in6_addr is large enough for either family. "::1" passes the
// second call, "localhost" neither.
bool isAddress(const QByteArray& host) {
    in6_addr address;
    return ::inet_pton(AF_INET, host.constData(), &address) == 1 ||
           ::inet_pton(AF_INET6, host.constData(), &address) == 1;
}

}  // namespace

void SslFree::operator()(SSL* ssl) const { SSL_free(ssl); }
void TlsClient::Free::operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
void TlsClient::Free::operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }

TlsClient::TlsClient(const QString& caFile, const QByteArray& host)
    : context_(SSL_CTX_new(TLS_client_method())), host_(host) {
    SSL_CTX* context = context_.get();
    if (!context) throw Failure{"TLS not available: " + lastError()};
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // SSL_write may return after part of the data, and a retry may pass the same bytes from
    // another place in memory.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Nothing the client receives is data, so a peer that closes without close_notify has
    // still closed.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // The callback is invoked only with client caching on; without the internal store, session_ is
    // where sessions are kept.
    SSL_CTX_set_session_cache_mode(context,
                                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context, keepSession);
    // Lets the static keepSession find this object, whose address must therefore stay the same
    // while the context lives.
    SSL_CTX_set_app_data(context, this);
    if (caFile.isEmpty()) {
        if (SSL_CTX_set_default_verify_paths(context) != 1)
            throw Failure{"system CA store not usable: " + lastError()};
    } else {
        const QByteArray file = QFile::encodeName(caFile);
        if (SSL_CTX_load_verify_locations(context, file.constData(), nullptr) != 1)
            throw Failure{"CA file " + file + " not usable: " + lastError()};
    }
}

TlsClient::~TlsClient() = default;

SslPtr TlsClient::newSsl(int fd) {
    SslPtr ssl(SSL_new(context_.get()));
    // SSL_set_fd does not take over the descriptor: freeing the SSL leaves fd open for the caller
    // to close.
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) throw Failure{"TLS not available: " + lastError()};
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    // Names and addresses count only in subjectAltName, as browsers and curl have it: the
    // Common Name of a certificate without one is no name the server is valid for.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    // SNI carries only DNS names, so an address is set for the certificate check alone. Length 0
    // means the host is NUL-terminated.
    const bool checked = isAddress(host_)
                             ? X509_VERIFY_PARAM_set1_ip_asc(param, host_.constData()) == 1
                             : SSL_set_tlsext_host_name(ssl.get(), host_.constData()) == 1 &&
                                   X509_VERIFY_PARAM_set1_host(param, host_.constData(), 0) == 1;
    if (!checked) throw Failure{"host not usable for TLS: " + lastError()};
    // The first connection has no session yet and does a full handshake. The SSL takes its own
    // reference, so keepSession may replace session_ later.
    if (session_ && SSL_set_session(ssl.get(), session_.get()) != 1)
        throw Failure{"TLS session not resumable: " + lastError()};
    return ssl;
}

// Call it right after the failed operation, on the same thread: SSL_get_error also consults that
// thread's error queue.
QByteArray TlsClient::reason(SSL* ssl, int result) {
    // Saved first, since the calls below may change errno.
    const int error = errno;
    switch (SSL_get_error(ssl, result)) {
        case SSL_ERROR_SSL:
            // A rejected certificate also ends up here, and the verify result names the cause more
            // exactly than the queue does.
            if (const long verify = SSL_get_verify_result(ssl); verify != X509_V_OK)
                return QByteArray("certificate not accepted: ") +
                       X509_verify_cert_error_string(verify);
            return lastError();
        case SSL_ERROR_SYSCALL:
            // An errno of 0 means the stream ended without a system error.
            return error ? systemError(error).toUtf8() : QByteArray("connection closed");
        case SSL_ERROR_ZERO_RETURN:
            return "closed by the peer";
        default:
            return "unexpected TLS state";
    }
}

int TlsClient::keepSession(SSL* ssl, SSL_SESSION* session) {
    auto* self = static_cast<TlsClient*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    // Frees the session held before, so the next newSsl offers the latest one.
    self->session_.reset(session);
    return 1;  // the reference is ours now
}

}  // namespace vantrel::upload
