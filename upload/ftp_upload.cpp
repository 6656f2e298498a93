// SPDX-License-Identifier: MIT
#include "upload/ftp_upload.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <vector>

#include "base/error.h"
#include "upload/connection.h"
#include "upload/log.h"
#include "upload/passive_reply.h"
#include "upload/reply_reader.h"
#include "upload/tls.h"

namespace vantrel::upload {

namespace {

using namespace std::chrono_literals;

constexpr size_t kFileStep = 1 << 20;       // bytes per sendfile() call
constexpr size_t kCopyBuffer = 256 * 1024;  // where the file refuses sendfile()
constexpr milliseconds kLongestQueueLook = 100ms;

// sendfile() has no MSG_NOSIGNAL: on a broken connection it raises SIGPIPE, which would end the
// program. The signal is held back for this thread while the upload runs and dropped if it came.
class SigpipeHeld {
public:
    SigpipeHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        alreadyPending_ = sigismember(&pending, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~SigpipeHeld() {
        const timespec now{0, 0};
        if (!alreadyPending_)
            while (sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
            }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

private:
    sigset_t pipe_, previous_;
    bool alreadyPending_;
};

class Control {
public:
    Control(Connection connection, const Timeouts& timeouts)
        : connection_(std::move(connection)), timeouts_(timeouts) {}
    // Closing sends no command: the sending side is shut down (under TLS after close_notify) and
    // the socket closed.
    ~Control() { connection_.shutdownWrite(); }

    int fd() const { return connection_.fd(); }

    void send(const char* verb, const QByteArray& argument = {}) {
        qCDebug(lcUpload) << "->" << verb;
        const QByteArray line = verb + argument + "\r\n";
        connection_.sendAll(line.constData(), line.size(), timeouts_.send);
    }

    // The whole reply must be there by the deadline, however many bytes keep arriving.
    Reply read(Deadline deadline) {
        Reply reply;
        for (;;) {
            switch (reader_.next(reply)) {
                case ReplyReader::Status::Ready:
                    qCDebug(lcUpload) << "<-" << reply.code;
                    return reply;
                case ReplyReader::Status::Error:
                    throw Failure{"malformed, too long or too large reply"};
                case ReplyReader::Status::NeedMore:
                    break;
            }
            checkDeadline(deadline, "reply timed out");
            if (const short wait = receive()) {
                pollfd p{fd(), wait, 0};
                pollUntil(&p, 1, deadline, "reply timed out");
            }
        }
    }
    Reply read() { return read(Clock::now() + timeouts_.reply); }

    Reply expect(std::initializer_list<int> accepted, const char* step) {
        Reply reply = read();
        for (const int c : accepted)
            if (c == reply.code) return reply;
        const QByteArray answer =
            step + QByteArray(" answered with ") + QByteArray::number(reply.code);
        qCWarning(lcUpload).noquote() << answer;
        throw Failure{"reply not accepted: " + answer};
    }

    // After the server's 234. Bytes it sent past that reply came before TLS and would be taken
    // as the server's words under it.
    void startTls(TlsClient& tls) {
        if (!reader_.idle()) throw Failure{"plain bytes after the reply to AUTH TLS"};
        connection_.startTls(tls, Clock::now() + timeouts_.connect);
    }

    // Takes, without waiting, what the server has sent meanwhile. While the file is on its way
    // the server cannot know it is whole: a reply begun, or the connection closed, is a failure.
    void expectSilence() {
        receive();
        Reply reply;
        if (reader_.next(reply) != ReplyReader::Status::NeedMore || !reader_.idle())
            throw Failure{"server answered before the whole file was sent"};
    }

private:
    // One receive into the reader; the poll events to wait for when nothing was there.
    short receive() {
        char buffer[4096];
        short wait = 0;
        const qsizetype n = connection_.tryReceive(buffer, sizeof buffer, wait);
        if (n == 0) throw Failure{"server closed the control connection"};
        if (n > 0) reader_.feed(buffer, n);
        return n > 0 ? short(0) : wait;
    }

    Connection connection_;
    Timeouts timeouts_;
    ReplyReader reader_;
};

sockaddr_in ipv4Address(int fd, bool peer) {
    const sockaddr_storage address = socketAddress(fd, peer);
    sockaddr_in ipv4;
    std::memcpy(&ipv4, &address, sizeof ipv4);
    return ipv4;
}

// Listens on the control connection's local address, port chosen by the system, and announces
// it with "PORT". Listening starts first: some servers connect as soon as they read the command.
Fd openDataPort(Control& control) {
    sockaddr_in local = ipv4Address(control.fd(), false);
    local.sin_port = 0;
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) throw Failure{"socket failed", errno};
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(listener.get(), 1) != 0)
        throw Failure{"data port not opened", errno};
    const sockaddr_in bound = ipv4Address(listener.get(), false);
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
Fd acceptData(int listener, Control& control, milliseconds timeout) {
    const in_addr server = ipv4Address(control.fd(), true).sin_addr;
    const Deadline deadline = Clock::now() + timeout;
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {control.fd(), POLLIN, 0}};
        pollUntil(fds, 2, deadline, "no data connection from the server");
        if (fds[1].revents) control.expectSilence();
        if (!fds[0].revents) continue;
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

// Asks for a passive data connection with "EPSV", or "PASV" where the server does not know it,
// and connects to the port given, always at the control connection's peer: the address of a
// 227 reply is not used, so neither the server nor anything between can point the client at a
// third host.
Fd openPassive(Control& control, milliseconds timeout) {
    control.send("EPSV");
    Reply reply = control.read();
    int port = -1;
    if (reply.code == 500 || reply.code == 502) {
        control.send("PASV");
        reply = control.expect({227}, "PASV");
        port = pasvPort(reply.lines.first());
    } else if (reply.code == 229) {
        port = epsvPort(reply.lines.first());
    } else {
        qCWarning(lcUpload) << "EPSV answered with" << reply.code;
        throw Failure{"reply not accepted"};
    }
    if (port < 0) throw Failure{"malformed " + QByteArray::number(reply.code) + " reply"};
    return connectTo(socketAddress(control.fd(), true), quint16(port), timeout);
}

// Hands the whole file to the data connection and waits until the server has taken it from
// the socket's queue. "The server stopped reading" means no progress for sendBound: neither a
// byte handed over nor the queue getting shorter, so megabytes still queued on a slow link count
// as under way. Progress reports the bytes the server took.
class FileSender {
public:
    FileSender(int file, qint64 total, Connection& data, Control& control, milliseconds sendBound,
               const Progress& progress, const Cancellation* cancellation)
        : file_(file),
          total_(total),
          data_(data),
          control_(control),
          sendBound_(sendBound),
          progress_(progress),
          cancellation_(cancellation) {
        if (data.secured()) copyInstead();  // the bytes must pass through TLS
    }

    // The bytes handed over.
    qint64 run() {
        if (progress_) progress_(0, total_);
        progressed();
        for (;;) {
            // A file the server takes as fast as it is read never waits, where a cancellation
            // would be seen: it is looked at on every step.
            if (cancellation_ && cancellation_->requested()) throw Failure{"stopped"};
            short wait = 0;
            const qsizetype n = handOver(wait);
            if (n == 0) break;
            if (n > 0) {
                handed_ += n;
                progressed();
                step_ = 1ms;
                report();
            } else {
                look(wait);
            }
        }
        while (unacknowledged(data_.fd()) > 0) look(0);
        report();
        return handed_;
    }

private:
    // One step of the file into the socket without waiting: the bytes taken, 0 at the end of
    // the file, or -1 with `wait` set to the poll events after which to try again.
    qsizetype handOver(short& wait) {
        if (viaSendfile_) {
            const ssize_t n = ::sendfile(data_.fd(), file_, nullptr, kFileStep);
            if (n >= 0) return n;
            if (errno == EINVAL || errno == ENOSYS) {
                qCDebug(lcUpload) << "sendfile() refused; copying";
                copyInstead();
            } else if (errno == EAGAIN) {
                wait = POLLOUT;
            } else if (errno != EINTR) {
                throw data_.failure("send failed", errno);
            }
            return -1;
        }
        if (start_ == end_ && !fill()) return 0;
        const qsizetype n = data_.trySend(buffer_.data() + start_, end_ - start_, wait);
        start_ += n;
        return n > 0 ? n : -1;
    }

    void copyInstead() {
        viaSendfile_ = false;
        buffer_.resize(kCopyBuffer);
    }

    bool fill() {
        for (;;) {
            const ssize_t n = ::read(file_, buffer_.data(), buffer_.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw Failure{"local file not readable", errno};
            start_ = 0;
            end_ = n;
            return n > 0;
        }
    }

    void progressed() { stall_ = Clock::now() + sendBound_; }

    // Waits for the data connection's `wait` events, the control connection, or the next look
    // at the queue: no poll() event tells that it got shorter, so it is looked at in steps that
    // grow from the last handing over, a few a second on a slow link.
    void look(short wait) {
        const int queued = unacknowledged(data_.fd());
        if (queued < queued_) {
            progressed();
            report();
        }
        queued_ = queued;
        checkDeadline(stall_, "send timed out: the server stopped reading");
        pollfd fds[2] = {{data_.fd(), wait, 0}, {control_.fd(), POLLIN, 0}};
        pollOnce(fds, 2, std::min(stall_, Clock::now() + step_));
        step_ = std::min(step_ * 2, kLongestQueueLook);
        if (fds[0].revents & (POLLERR | POLLHUP))
            throw data_.failure("connection failed", socketError(data_.fd()));
        if (fds[1].revents) control_.expectSilence();
    }

    void report() {
        const qint64 taken = std::max<qint64>(0, handed_ - unacknowledged(data_.fd()));
        if (progress_ && taken > reported_) progress_(reported_ = taken, std::max(total_, handed_));
    }

    const int file_;
    const qint64 total_;
    Connection& data_;
    Control& control_;
    const milliseconds sendBound_;
    const Progress& progress_;
    const Cancellation* const cancellation_;
    Deadline stall_;
    milliseconds step_ = 1ms;
    int queued_ = 0;
    qint64 handed_ = 0, reported_ = 0;
    bool viaSendfile_ = true;
    std::vector<char> buffer_;
    qsizetype start_ = 0, end_ = 0;
};

// After our end of the file the server closes the data connection once it has read it all; a
// reset instead means it closed with bytes unread.
void awaitClose(Connection& data, Deadline deadline) {
    for (;;) {
        checkDeadline(deadline, "the server did not close the data connection");
        char buffer[4096];
        short wait = 0;
        const qsizetype n = data.tryReceive(buffer, sizeof buffer, wait);
        if (n == 0) return;
        if (n < 0) {
            pollfd p{data.fd(), wait, 0};
            pollUntil(&p, 1, deadline, "the server did not close the data connection");
        }
    }
}

// A clean close of the data connection and a 226 do not tell that the server kept every byte:
// the server's own count of the file does.
void verifyStoredSize(Control& control, const QByteArray& remoteName, qint64 sent) {
    control.send("SIZE ", remoteName);
    const Reply reply = control.read();
    if (reply.code == 500 || reply.code == 502) {
        qCWarning(lcUpload) << "the server has no SIZE (" << reply.code
                            << "): the size of the stored file could not be confirmed";
        return;
    }
    if (reply.code != 213) {
        qCWarning(lcUpload) << "SIZE answered with" << reply.code;
        throw Failure{"size not confirmed: SIZE answered with " + QByteArray::number(reply.code)};
    }
    bool ok = false;
    const qint64 stored = reply.lines.first().mid(4).trimmed().toLongLong(&ok);
    if (!ok || stored != sent) {
        const QByteArray sizes =
            (ok ? QByteArray::number(stored) : QByteArray("an unreadable size")) + " bytes of " +
            QByteArray::number(sent);
        qCWarning(lcUpload).noquote() << "the server keeps" << sizes;
        throw Failure{"the server keeps " + sizes};
    }
}

bool safeArgument(const QByteArray& argument) {
    return !argument.contains('\r') && !argument.contains('\n') && !argument.contains('\0');
}

UploadResult upload(const UploadRequest& r, const Progress& progress) {
    // A line break would end the command and start another of the caller's choosing.
    for (const QByteArray* argument : {&r.host, &r.user, &r.password, &r.remoteName})
        if (!safeArgument(*argument)) throw Failure{"line break or NUL in an argument"};

    const bool passive = r.mode == FtpMode::Passive;
    std::optional<TlsClient> tls;
    if (r.tls == FtpTls::Explicit) tls.emplace(r.caFile, r.host);

    Control control(
        Connection(connectTo(r.host, r.port, passive, r.timeouts.connect), "control connection"),
        r.timeouts);
    control.expect({220}, "greeting");
    if (tls) {
        control.send("AUTH TLS");
        control.expect({234}, "AUTH TLS");
        control.startTls(*tls);
    }
    control.send("USER ", r.user);
    if (control.expect({230, 331}, "USER").code == 331) {
        control.send("PASS ", r.password);
        control.expect({230}, "PASS");
    }
    if (tls) {
        // The data connection under TLS too (RFC 4217: no buffer size, then private).
        control.send("PBSZ 0");
        control.expect({200}, "PBSZ");
        control.send("PROT P");
        control.expect({200}, "PROT");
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
    // Never waits in open() (a named pipe), and reads nothing but a regular file.
    const Fd file(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0)
        throw Failure{"local file not opened", errno};
    if (!S_ISREG(info.st_mode)) throw Failure{"local file is not a regular file"};

    Fd listener, passiveData;
    if (passive)
        passiveData = openPassive(control, r.timeouts.dataConnection);
    else
        listener = openDataPort(control);
    control.send("STOR ", r.remoteName);
    control.expect({125, 150}, "STOR");
    control.expectSilence();  // a final reply sent along with the 150
    Deadline finalReply;
    qint64 sent = 0;
    {
        Connection data(passive ? std::move(passiveData)
                                : acceptData(listener.get(), control, r.timeouts.dataConnection),
                        "data connection");
        listener.reset();
        if (tls) data.startTls(*tls, Clock::now() + r.timeouts.dataConnection);
        sent = FileSender(file.get(), info.st_size, data, control, r.timeouts.send, progress,
                          r.cancellation)
                   .run();
        // The server cannot know the file is whole before it sees its end: a reply until then
        // is early, whatever it says.
        control.expectSilence();
        data.shutdownWrite();
        finalReply = Clock::now() + r.timeouts.reply;
        awaitClose(data, finalReply);
    }

    const int code = control.read(finalReply).code;
    if (code == 225 || code == 226 || code == 250) {
        if (r.verifySize) verifyStoredSize(control, r.remoteName, sent);
        qCInfo(lcUpload) << "uploaded" << sent << "bytes";
        return {UploadOutcome::Success, {}};
    }
    if (code == 426 || code == 450) {
        // The closing reply is still taken, but an aborted transfer never counts as stored.
        const int closing = control.read().code;
        const QByteArray codes = QByteArray::number(code) + " then " + QByteArray::number(closing);
        qCWarning(lcUpload).noquote() << "transfer aborted:" << codes;
        throw Failure{"transfer aborted by the server: " + codes};
    }
    qCWarning(lcUpload) << "transfer answered with" << code;
    throw Failure{"transfer not accepted: " + QByteArray::number(code)};
}

}  // namespace

Cancellation::Cancellation() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw Error(QStringLiteral("eventfd: %1").arg(systemError(errno)));
}

Cancellation::~Cancellation() { ::close(fd_); }

void Cancellation::cancel() {
    const eventfd_t one = 1;
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Cancellation::clear() {
    eventfd_t count;
    while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

bool Cancellation::requested() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

UploadResult uploadFile(const UploadRequest& request, const Progress& progress) {
    const SigpipeHeld sigpipeHeld;
    const WatchCancellation watch(request.cancellation ? request.cancellation->fd() : -1);
    UploadResult failed;
    try {
        return upload(request, progress);
    } catch (const Failure& f) {
        failed.reason = QString::fromUtf8(f.what);
        if (f.error) failed.reason += QStringLiteral(": ") + systemError(f.error);
    } catch (const std::exception& e) {
        failed.reason = QString::fromLocal8Bit(e.what());
    }
    qCWarning(lcUpload).noquote() << "upload failed:" << failed.reason;
    return failed;
}

}  // namespace vantrel::upload
