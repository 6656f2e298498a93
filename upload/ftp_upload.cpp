#include "upload/ftp_upload.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QLoggingCategory>
#include <cerrno>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "upload/reply_reader.h"

Q_LOGGING_CATEGORY(lcUpload, "vantrel.upload")

namespace vantrel::upload {

namespace {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
using std::chrono::milliseconds;

// Ends the upload; the text goes to the log only.
struct Failure {
    const char* what;
    int error = 0;
    QString detail = {};  // the step and the reply code, where a reply ended the upload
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
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

int pollTimeout(Deadline deadline) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

// poll() on the given descriptors until one has an event; a passed deadline is a failure.
void pollUntil(pollfd* fds, nfds_t count, Deadline deadline, const char* timeoutText) {
    for (;;) {
        const int r = ::poll(fds, count, pollTimeout(deadline));
        if (r > 0) return;
        if (r == 0 && Clock::now() >= deadline) throw Failure{timeoutText};
        if (r < 0 && errno != EINTR) throw Failure{"poll failed", errno};
    }
}

void waitFor(int fd, short events, Deadline deadline, const char* timeoutText) {
    pollfd p{fd, events, 0};
    pollUntil(&p, 1, deadline, timeoutText);
}

// Each send may wait for the receiver up to sendTimeout; any progress starts a new wait.
void sendAll(int fd, const char* data, size_t size, milliseconds sendTimeout) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitFor(fd, POLLOUT, Clock::now() + sendTimeout, "send timed out");
        } else if (n < 0 && errno != EINTR) {
            throw Failure{"send failed", errno};
        }
    }
}

Fd connectTo(const QByteArray& host, quint16 port, milliseconds timeout) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.constData(), nullptr, &hints, &found); rc != 0) {
        qCWarning(lcUpload) << "host lookup failed:" << gai_strerror(rc);
        throw Failure{"host not resolved"};
    }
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
        waitFor(fd.get(), POLLOUT, deadline, "connect timed out");
        socklen_t length = sizeof error;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error == 0) return fd;
    }
    throw Failure{"connection failed", error};
}

class Control {
public:
    Control(Fd fd, const Timeouts& timeouts) : fd_(std::move(fd)), timeouts_(timeouts) {}
    // Closing sends nothing: the sending side is shut down and the socket closed.
    ~Control() { ::shutdown(fd_.get(), SHUT_WR); }

    int fd() const { return fd_.get(); }

    void send(const char* verb, const QByteArray& argument = {}) {
        qCDebug(lcUpload) << "->" << verb;
        const QByteArray line = verb + argument + "\r\n";
        sendAll(fd(), line.constData(), line.size(), timeouts_.send);
    }

    Reply read() {
        const Deadline deadline = Clock::now() + timeouts_.reply;
        Reply reply;
        for (;;) {
            switch (reader_.next(reply)) {
                case ReplyReader::Status::Ready:
                    qCDebug(lcUpload) << "<-" << reply.code;
                    return reply;
                case ReplyReader::Status::Error:
                    throw Failure{"malformed or too long reply"};
                case ReplyReader::Status::NeedMore:
                    break;
            }
            waitFor(fd(), POLLIN, deadline, "reply timed out");
            char buffer[4096];
            const ssize_t n = ::recv(fd(), buffer, sizeof buffer, 0);
            if (n > 0) {
                reader_.feed(buffer, n);
            } else if (n == 0) {
                throw Failure{"server closed the control connection"};
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                throw Failure{"receive failed", errno};
            }
        }
    }

    int expect(std::initializer_list<int> accepted, const char* step) {
        const int code = read().code;
        for (const int c : accepted)
            if (c == code) return code;
        const QString detail =
            QStringLiteral("%1 answered with %2").arg(QLatin1String(step)).arg(code);
        qCWarning(lcUpload).noquote() << detail;
        throw Failure{"reply not accepted", 0, detail};
    }

private:
    Fd fd_;
    Timeouts timeouts_;
    ReplyReader reader_;
};

sockaddr_in socketAddress(int fd, bool peer) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    auto* a = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? ::getpeername(fd, a, &length) : ::getsockname(fd, a, &length)) != 0)
        throw Failure{"socket address unknown", errno};
    return address;
}

// Listens on the control connection's local address, port chosen by the system, and announces
// it with "PORT". Listening starts first: some servers connect as soon as they read the command.
Fd openDataPort(Control& control) {
    sockaddr_in local = socketAddress(control.fd(), false);
    local.sin_port = 0;
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) throw Failure{"socket failed", errno};
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(listener.get(), 1) != 0)
        throw Failure{"data port not opened", errno};
    const sockaddr_in bound = socketAddress(listener.get(), false);
    const quint32 host = ntohl(bound.sin_addr.s_addr);
    const quint16 port = ntohs(bound.sin_port);
    control.send("PORT ",
                 QByteArray::number(host >> 24) + ',' + QByteArray::number((host >> 16) & 0xFF) +
                     ',' + QByteArray::number((host >> 8) & 0xFF) + ',' +
                     QByteArray::number(host & 0xFF) + ',' + QByteArray::number(port / 256) + ',' +
                     QByteArray::number(port % 256));
    control.expect({200}, "PORT");
    return listener;
}

// The server's data connection, from any port of the server's own address; connections from
// elsewhere would receive the photo and are turned away. The server speaking or closing on the
// control connection instead of connecting ends the wait.
Fd acceptData(int listener, const Control& control, milliseconds timeout) {
    const in_addr server = socketAddress(control.fd(), true).sin_addr;
    const Deadline deadline = Clock::now() + timeout;
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {control.fd(), POLLIN, 0}};
        pollUntil(fds, 2, deadline, "no data connection from the server");
        if (fds[1].revents) throw Failure{"server answered instead of connecting"};
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        Fd data(::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length,
                          SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (data.get() < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
                continue;
            throw Failure{"accept failed", errno};
        }
        if (peer.sin_addr.s_addr == server.s_addr) return data;
        qCWarning(lcUpload) << "data connection from another address turned away";
    }
}

void sendFile(int file, qint64 total, int data, milliseconds sendTimeout,
              const Progress& progress) {
    std::vector<char> buffer(256 * 1024);
    qint64 sent = 0;
    if (progress) progress(0, total);
    for (;;) {
        const ssize_t n = ::read(file, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure{"local file not readable", errno};
        if (n == 0) return;
        sendAll(data, buffer.data(), static_cast<size_t>(n), sendTimeout);
        sent += n;
        if (progress) progress(sent, std::max(total, sent));
    }
}

bool safeArgument(const QByteArray& argument) {
    return !argument.contains('\r') && !argument.contains('\n') && !argument.contains('\0');
}

UploadResult upload(const UploadRequest& r, const Progress& progress) {
    // A line break would end the command and start another of the caller's choosing.
    for (const QByteArray* argument : {&r.host, &r.user, &r.password, &r.remoteName})
        if (!safeArgument(*argument)) throw Failure{"line break or NUL in an argument"};

    Control control(connectTo(r.host, r.port, r.timeouts.connect), r.timeouts);
    control.expect({220}, "greeting");
    control.send("USER ", r.user);
    if (control.expect({230, 331}, "USER") == 331) {
        control.send("PASS ", r.password);
        control.expect({230}, "PASS");
    }
    control.send("TYPE I");
    control.expect({200}, "TYPE");
    control.send("SYST");
    control.expect({200, 215, 500}, "SYST");

    const QByteArray path = QFile::encodeName(r.localFile);
    struct stat info;
    if (::stat(path.constData(), &info) != 0 || S_ISDIR(info.st_mode)) {
        const UploadResult missing{UploadOutcome::FileMissing,
                                   QStringLiteral("local file does not exist")};
        qCWarning(lcUpload).noquote() << missing.reason;
        return missing;
    }
    const Fd file(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0)
        throw Failure{"local file not opened", errno};

    Fd listener = openDataPort(control);
    control.send("STOR ", r.remoteName);
    control.expect({125, 150}, "STOR");
    {
        const Fd data = acceptData(listener.get(), control, r.timeouts.dataConnection);
        listener.reset();
        sendFile(file.get(), info.st_size, data.get(), r.timeouts.send, progress);
    }  // closing the data connection ends the file

    const int code = control.read().code;
    if (code == 225 || code == 226 || code == 250) {
        qCInfo(lcUpload) << "uploaded" << info.st_size << "bytes";
        return {UploadOutcome::Success, {}};
    }
    if (code == 426 || code == 450) {
        // The closing reply is still taken, but an aborted transfer never counts as stored.
        const int closing = control.read().code;
        const QString detail =
            QStringLiteral("transfer aborted: %1 then %2").arg(code).arg(closing);
        qCWarning(lcUpload).noquote() << detail;
        throw Failure{"transfer aborted by the server", 0, detail};
    }
    const QString detail = QStringLiteral("transfer answered with %1").arg(code);
    qCWarning(lcUpload).noquote() << detail;
    throw Failure{"transfer not accepted", 0, detail};
}

}  // namespace

UploadResult uploadFile(const UploadRequest& request, const Progress& progress) {
    UploadResult failed;
    try {
        return upload(request, progress);
    } catch (const Failure& f) {
        failed.reason = QString::fromLatin1(f.what);
        if (f.error) failed.reason += QStringLiteral(": ") + qt_error_string(f.error);
        if (!f.detail.isEmpty()) failed.reason += QStringLiteral(": ") + f.detail;
    } catch (const std::exception& e) {
        failed.reason = QString::fromLocal8Bit(e.what());
    }
    qCWarning(lcUpload).noquote() << "upload failed:" << failed.reason;
    return failed;
}

}  // namespace vantrel::upload
