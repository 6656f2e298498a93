// SPDX-License-Identifier: MIT
#include "upload/connection.h"

#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "upload/log.h"

namespace vantrel::upload {

// Opens non-blocking TCP sockets and moves bytes over them, plain or through OpenSSL. An attempt
// that cannot go on hands back the poll events it needs, and the caller waits for them with
// pollUntil, which repeats pollOnce until an event or the deadline comes. pollOnce also watches
// the cancellation descriptor of the current thread, so a cancellation ends a wait as a Failure.
// System and TLS errors leave as Failure too, apart from a failed connection attempt, which lets
// connectTo go on to the next address.
void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void checkDeadline(Deadline deadline, const char* timeoutText) {
    if (Clock::now() >= deadline) throw Failure{timeoutText};
}

namespace {
// Each upload's waits run on its own thread, so the cancellation to watch is the thread's.
thread_local int tCancellation = -1;
// Includes the slot for the cancellation descriptor, so under a watch a caller may pass at most
// three of its own.
constexpr nfds_t kMostWatched = 4;
}  // namespace

// The previous descriptor is kept so that watches can nest; they must end on the same thread, in
// reverse order. -1 turns cancellation off.
WatchCancellation::WatchCancellation(int fd) : previous_(std::exchange(tCancellation, fd)) {}
WatchCancellation::~WatchCancellation() { tCancellation = previous_; }

// Returns 0 both on a timeout and on an interrupting signal, so callers loop and check their own
// deadline. Under a watch it polls a copy, which spares callers an extra slot.
int pollOnce(pollfd* fds, nfds_t count, Deadline until) {
    pollfd watched[kMostWatched];
    const bool cancellable = tCancellation >= 0;
    if (cancellable) {
        if (count >= kMostWatched) throw Failure{"too many descriptors to watch"};
        std::copy(fds, fds + count, watched);
        watched[count] = {tCancellation, POLLIN, 0};
    }
    // Rounded up: 0.4 ms left becomes 1 ms, where 0 would make the callers spin until the
    // deadline. A passed deadline gives 0, a look without waiting; a negative value would make
    // poll() wait forever.
    const auto left = std::chrono::ceil<milliseconds>(until - Clock::now()).count();
    const int r = ::poll(cancellable ? watched : fds, cancellable ? count + 1 : count,
                         left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (r < 0 && errno != EINTR) throw Failure{"poll failed", errno};
    // With no event under a watch, revents in fds stay as the caller set them, so they must start
    // at 0.
    if (!cancellable || r <= 0) return std::max(r, 0);
    // Tested before the results are copied back, so a cancellation wins even when data is ready as
    // well.
    if (watched[count].revents) throw Failure{"stopped"};
    std::copy(watched, watched + count, fds);
    return r;
}

void pollUntil(pollfd* fds, nfds_t count, Deadline deadline, const char* timeoutText) {
    for (;;) {
        checkDeadline(deadline, timeoutText);
        if (pollOnce(fds, count, deadline) > 0) return;
    }
}

namespace {

// One connection attempt by the deadline: the socket, or an invalid one with `error` set.
Fd tryConnect(const sockaddr* address, socklen_t length, Deadline deadline, int& error) {
    Fd fd(::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) throw Failure{"socket failed", errno};
    if (::connect(fd.get(), address, length) == 0) return fd;
    error = errno;
    if (error != EINPROGRESS) return Fd();
    pollfd p{fd.get(), POLLOUT, 0};
    pollUntil(&p, 1, deadline, "connect timed out");
    // POLLOUT comes for a failed connect as well as a finished one; only the pending socket error
    // tells them apart.
    error = socketError(fd.get());
    return error ? Fd() : std::move(fd);
}

// The poll events OpenSSL waits for after `error`; none when it is a failure.
short wantedEvents(int error) {
    if (error == SSL_ERROR_WANT_READ) return POLLIN;
    if (error == SSL_ERROR_WANT_WRITE) return POLLOUT;
    return 0;
}

// The port is stored in network byte order, in a field that depends on the family; whatever is not
// IPv6 is treated as IPv4.
void setPort(sockaddr_storage& address, quint16 port) {
    if (address.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in&>(address).sin_port = htons(port);
}

}  // namespace

Fd connectTo(const QByteArray& host, quint16 port, bool anyFamily, milliseconds timeout) {
    addrinfo hints{};
    hints.ai_family = anyFamily ? AF_UNSPEC : AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // No service is passed, so the addresses found carry no port and setPort fills it in.
    if (const int rc = ::getaddrinfo(host.constData(), nullptr, &hints, &found); rc != 0)
        throw Failure{QByteArray("host not resolved: ") + gai_strerror(rc)};
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
    // The clock starts after the lookup and is not restarted per address: with a timeout of 10 s
    // and a first address refused after 3 s, the next has 7 s.
    const Deadline deadline = Clock::now() + timeout;
    int error = 0;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        sockaddr_storage address{};
        std::memcpy(&address, a->ai_addr, a->ai_addrlen);
        setPort(address, port);
        if (Fd fd =
                tryConnect(reinterpret_cast<sockaddr*>(&address), a->ai_addrlen, deadline, error);
            fd.get() >= 0)
            return fd;
    }
    // Carries the error of the last address tried.
    throw Failure{"connection failed", error};
}

Fd connectTo(sockaddr_storage address, quint16 port, milliseconds timeout) {
    setPort(address, port);
    int error = 0;
    const socklen_t length =
        address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    Fd fd = tryConnect(reinterpret_cast<const sockaddr*>(&address), length, Clock::now() + timeout,
                       error);
    if (fd.get() < 0) throw Failure{"connection failed", error};
    return fd;
}

sockaddr_storage socketAddress(int fd, bool peer) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    auto* a = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? ::getpeername(fd, a, &length) : ::getsockname(fd, a, &length)) != 0)
        throw Failure{"socket address unknown", errno};
    return address;
}

// Counts bytes still waiting to be sent as well as those sent but not acknowledged.
int unacknowledged(int fd) {
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0) throw Failure{"send queue unknown", errno};
    return queued;
}

// Reading SO_ERROR also clears it, so a second call may return 0. If the query itself fails, its
// own errno is returned.
int socketError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

void Connection::startTls(TlsClient& tls, Deadline deadline) {
    ssl_ = tls.newSsl(fd());
    for (;;) {
        checkDeadline(deadline, "TLS handshake timed out");
        // SSL_get_error also looks at this thread's OpenSSL error queue; an old entry there could
        // turn a mere wait into a failure.
        ERR_clear_error();
        const int result = SSL_connect(ssl_.get());
        if (result == 1) break;
        pollfd p{fd(), wantedEvents(SSL_get_error(ssl_.get(), result)), 0};
        if (!p.events) throw tlsFailure("TLS handshake failed", result);
        pollUntil(&p, 1, deadline, "TLS handshake timed out");
    }
    qCDebug(lcUpload).nospace() << name_ << ": " << SSL_get_version(ssl_.get())
                                << (SSL_session_reused(ssl_.get()) ? ", session resumed" : "");
}

// Under TLS `wait` may be POLLIN even for a send, so callers must poll for what it says. After a 0
// the same bytes have to be offered again.
qsizetype Connection::trySend(const char* data, qsizetype size, short& wait) {
    if (ssl_) {
        ERR_clear_error();
        const int n =
            SSL_write(ssl_.get(), data, static_cast<int>(std::min<qsizetype>(size, INT_MAX)));
        if (n > 0) return n;
        wait = wantedEvents(SSL_get_error(ssl_.get(), n));
        if (!wait) throw tlsFailure("send failed", n);
        return 0;
    }
    for (;;) {
        // Without MSG_NOSIGNAL a broken connection would raise SIGPIPE instead of returning EPIPE.
        const ssize_t n = ::send(fd(), data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (n >= 0) return n;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait = POLLOUT;
            return 0;
        }
        if (errno != EINTR) throw failure("send failed", errno);
    }
}

qsizetype Connection::tryReceive(char* buffer, qsizetype size, short& wait) {
    if (ssl_) {
        ERR_clear_error();
        const int n =
            SSL_read(ssl_.get(), buffer, static_cast<int>(std::min<qsizetype>(size, INT_MAX)));
        if (n > 0) return n;
        const int error = SSL_get_error(ssl_.get(), n);
        // Only the peer's close_notify counts as an orderly end under TLS. A connection that just
        // drops falls through to the failure below, so cut-off data is not taken for complete.
        if (error == SSL_ERROR_ZERO_RETURN) return 0;
        wait = wantedEvents(error);
        if (!wait) throw tlsFailure("receive failed", n);
        return -1;
    }
    for (;;) {
        const ssize_t n = ::recv(fd(), buffer, static_cast<size_t>(size), 0);
        if (n >= 0) return n;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait = POLLIN;
            return -1;
        }
        if (errno != EINTR) throw failure("receive failed", errno);
    }
}

// The bound restarts with each wait: at 30 s, a peer that takes some bytes every 20 s can go on
// for as long as the data lasts. When nothing was taken, data and size stay unchanged, as a TLS
// retry requires.
void Connection::sendAll(const char* data, qsizetype size, milliseconds stallBound) {
    while (size > 0) {
        short wait = 0;
        const qsizetype n = trySend(data, size, wait);
        data += n;
        size -= n;
        if (n > 0) continue;
        pollfd p{fd(), wait, 0};
        pollUntil(&p, 1, Clock::now() + stallBound, "send timed out");
    }
}

void Connection::shutdownWrite() {
    // Our close_notify, where TLS still stands; the peer's is not awaited.
    if (ssl_ && !tlsBroken_ && SSL_is_init_finished(ssl_.get())) {
        // The result of SSL_shutdown is ignored, and clearing the queue afterwards keeps its
        // errors from showing up in a later call on this thread.
        ERR_clear_error();
        SSL_shutdown(ssl_.get());
        ERR_clear_error();
    }
    ::shutdown(fd(), SHUT_WR);
}

Failure Connection::failure(const QByteArray& what, int error) const {
    return {QByteArray(name_) + ": " + what, error};
}

// Marks the connection as broken so that shutdownWrite skips SSL_shutdown, which must not follow a
// fatal error; the TCP side is still shut down.
Failure Connection::tlsFailure(const char* what, int result) {
    tlsBroken_ = true;
    return failure(QByteArray(what) + ": " + TlsClient::reason(ssl_.get(), result));
}

}  // namespace vantrel::upload
