// SPDX-License-Identifier: MIT
#include "network_camera.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <algorithm>

namespace {

// Plays a network camera on the loopback interface, for pipelines that read raw I420 over TCP. The
// constructor opens a listener on a port the kernel picks, and source() puts that port into a
// pipeline description. A streaming camera then runs serve() on its own thread, which sends one
// prepared frame over and over to its clients until the destructor writes to the stop pipe. A
// silent camera starts no thread and only keeps its listener and one queued connection open.
sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

}  // namespace

NetworkCamera::NetworkCamera(Mode mode, int width, int height) : width_(width), height_(height) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    if (mode == Mode::Silent) {
        // A backlog of 0 holds one connection that is never accepted; later SYNs are dropped.
        listen(listener_, 0);
        queued_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        connect(queued_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return;
    }
    listen(listener_, 8);
    // Non-blocking, so that the accept loop in serve() ends once no connection waits instead of
    // hanging the thread.
    fcntl(listener_, F_SETFL, O_NONBLOCK);
    (void)!pipe2(stop_, O_CLOEXEC);
    thread_ = std::thread([this] { serve(); });
}

NetworkCamera::~NetworkCamera() {
    // Only a streaming camera has a thread; it must end before the descriptors it polls are
    // closed.
    if (thread_.joinable()) {
        (void)!write(stop_[1], "x", 1);
        thread_.join();
        close(stop_[0]);
        close(stop_[1]);
    }
    if (queued_ >= 0) close(queued_);
    close(listener_);
}

QString NetworkCamera::source() const {
    return QStringLiteral(
               "tcpclientsrc host=127.0.0.1 port=%1 ! rawvideoparse format=i420 width=%2 "
               "height=%3 framerate=30/1")
        .arg(port_)
        .arg(width_)
        .arg(height_);
}

void NetworkCamera::serve() {
    // Red in BT.601: Y 81, U 90, V 240.
    const int luma = width_ * height_;
    // One full frame, the Y plane, then U, then V: 640x480 gives 307200 + 76800 + 76800 = 460800
    // bytes.
    QByteArray frame(luma, char(81));
    frame.append(QByteArray(luma / 4, char(90)));
    frame.append(QByteArray(luma / 4, char(240)));

    struct Client {
        int fd;
        qsizetype sent;
    };
    std::vector<Client> clients;
    for (;;) {
        std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const Client& c : clients) fds.push_back({c.fd, POLLIN | POLLOUT, 0});
        if (poll(fds.data(), nfds_t(fds.size()), -1) < 0) continue;
        if (fds[0].revents) break;

        // Hang-ups first: a client that closed before another connected is gone by then.
        std::vector<Client> open;
        // Entry i + 2 of fds belongs to clients[i], as the stop pipe and the listener come first;
        // new clients are accepted after this loop, so the two stay in step.
        for (size_t i = 0; i < clients.size(); ++i) {
            Client c = clients[i];
            const short ready = fds[i + 2].revents;
            char buf[256];
            bool gone = (ready & (POLLHUP | POLLERR)) ||
                        ((ready & POLLIN) && recv(c.fd, buf, sizeof buf, MSG_DONTWAIT) <= 0);
            if (!gone && (ready & POLLOUT)) {
                const ssize_t n = send(c.fd, frame.constData() + c.sent,
                                       size_t(frame.size() - c.sent), MSG_DONTWAIT | MSG_NOSIGNAL);
                // A full socket buffer is no hang-up, and a partial send just moves sent forward,
                // which wraps to 0 at the frame's end.
                if (n < 0 && errno != EAGAIN)
                    gone = true;
                else if (n > 0)
                    c.sent = (c.sent + n) % frame.size();
            }
            if (gone)
                close(c.fd);
            else
                open.push_back(c);
        }
        clients = std::move(open);
        if (fds[1].revents & POLLIN) {
            for (int fd; (fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                clients.push_back({fd, 0});
                ++connections_;
                mostAtOnce_ = std::max(mostAtOnce_.load(), int(clients.size()));
            }
        }
    }
    for (const Client& c : clients) close(c.fd);
}
