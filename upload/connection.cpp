#include "upload/connection.h"

#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

namespace vantrel::upload {

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void checkDeadline(Deadline deadline, const char* timeoutText) {
    if (Clock::now() >= deadline) throw Failure{timeoutText};
}

int pollOnce(pollfd* fds, nfds_t count, Deadline until) {
    const auto left = std::chrono::ceil<milliseconds>(until - Clock::now()).count();
    const int r =
        ::poll(fds, count, left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (r < 0 && errno != EINTR) throw Failure{"poll failed", errno};
    return std::max(r, 0);
}

void pollUntil(pollfd* fds, nfds_t count, Deadline deadline, const char* timeoutText) {
    for (;;) {
        checkDeadline(deadline, timeoutText);
        if (pollOnce(fds, count, deadline) > 0) return;
    }
}

Fd connectTo(const QByteArray& host, quint16 port, milliseconds timeout) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.constData(), nullptr, &hints, &found); rc != 0)
        throw Failure{QByteArray("host not resolved: ") + gai_strerror(rc)};
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
    const Deadline deadline = Clock::now() + timeout;
    int error = 0;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        sockaddr_in address;
        std::memcpy(&address, a->ai_addr, sizeof address);
        address.sin_port = htons(port);
        Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) throw Failure{"socket failed", errno};
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return fd;
        error = errno;
        if (error != EINPROGRESS) continue;
        pollfd p{fd.get(), POLLOUT, 0};
        pollUntil(&p, 1, deadline, "connect timed out");
        error = socketError(fd.get());
        if (error == 0) return fd;
    }
    throw Failure{"connection failed", error};
}

int unacknowledged(int fd) {
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0) throw Failure{"send queue unknown", errno};
    return queued;
}

int socketError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

qsizetype Connection::trySend(const char* data, qsizetype size, short& wait) {
    for (;;) {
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

void Connection::shutdownWrite() { ::shutdown(fd(), SHUT_WR); }

Failure Connection::failure(const char* what, int error) const {
    return {QByteArray(name_) + ": " + what, error};
}

}  // namespace vantrel::upload
