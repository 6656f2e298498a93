// SPDX-License-Identifier: MIT
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <QByteArray>
#include <chrono>
#include <utility>

#include "upload/tls.h"

// TCP connections for the FTP client: non-blocking sockets, every wait bounded by a deadline,
// no signal on a broken connection.
namespace vantrel::upload {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
using std::chrono::milliseconds;

// Ends the upload; the text goes to the log only.
struct Failure {
    QByteArray what;
    int error = 0;  // errno, when the system gave one
};

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset();

private:
    int fd_;
};

// A passed deadline is a failure with timeoutText.
void checkDeadline(Deadline deadline, const char* timeoutText);

// One poll() that returns by `until` at the latest; the number of descriptors with events.
// Under a WatchCancellation of this thread a cancellation ends it, and the upload, at once.
int pollOnce(pollfd* fds, nfds_t count, Deadline until);

// While it lives, every wait of this thread fails once fd (an eventfd) is readable.
class WatchCancellation {
public:
    explicit WatchCancellation(int fd);
    ~WatchCancellation();
    WatchCancellation(const WatchCancellation&) = delete;
    WatchCancellation& operator=(const WatchCancellation&) = delete;

private:
    int previous_;
};

// Waits until one of fds has an event. The deadline is checked on every turn, whatever
// arrives, so a peer that keeps sending cannot stretch the wait.
void pollUntil(pollfd* fds, nfds_t count, Deadline deadline, const char* timeoutText);

// Looks the host up (an address is used as is), for IPv4 only unless anyFamily, and connects to
// port; the attempts on all its addresses share one bound.
Fd connectTo(const QByteArray& host, quint16 port, bool anyFamily, milliseconds timeout);
Fd connectTo(sockaddr_storage address, quint16 port, milliseconds timeout);

// The socket's own address, or its peer's.
sockaddr_storage socketAddress(int fd, bool peer);

// Bytes written to fd that its peer has not yet acknowledged.
int unacknowledged(int fd);

// The pending error of a socket, as errno.
int socketError(int fd);

// One connected socket, plain or under TLS; its name prefixes its failures in the log.
class Connection {
public:
    Connection(Fd fd, const char* name) : fd_(std::move(fd)), name_(name) {}
    int fd() const { return fd_.get(); }
    bool secured() const { return ssl_ != nullptr; }

    // The TLS handshake, by the deadline; the server's certificate must be valid for the
    // client's host. Everything after it goes through TLS.
    void startTls(TlsClient& tls, Deadline deadline);

    // One attempt that does not wait: the bytes sent, or 0 with `wait` set to the poll events
    // after which to try again.
    qsizetype trySend(const char* data, qsizetype size, short& wait);
    // The bytes received, 0 at the peer's orderly close, or -1 with `wait` set.
    qsizetype tryReceive(char* buffer, qsizetype size, short& wait);

    // Sends all of data; no progress for stallBound is a failure.
    void sendAll(const char* data, qsizetype size, milliseconds stallBound);

    // Ends our direction (with close_notify under TLS); what is queued still goes out.
    void shutdownWrite();

    Failure failure(const QByteArray& what, int error = 0) const;

private:
    // After a fatal TLS error, OpenSSL allows no further operation on the connection.
    Failure tlsFailure(const char* what, int result);

    Fd fd_;
    SslPtr ssl_;  // freed before the socket is closed
    bool tlsBroken_ = false;
    const char* name_;
};

}  // namespace vantrel::upload
