// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <atomic>
#include <thread>
#include <vector>

// A network camera on 127.0.0.1 for tcpclientsrc, on a free port.
//  - Streaming: sends raw red I420 frames to every client, on a thread of its own, and counts
//    its clients: in all, and the most connected at once (a client's hang-up is seen before a
//    connection that came after it).
//  - Silent: never answers. Its listen queue is full, so a connect waits for the kernel's SYN
//    retries, as with a camera that is switched off.
class NetworkCamera {
public:
    enum class Mode { Streaming, Silent };
    NetworkCamera(Mode mode, int width, int height);
    ~NetworkCamera();

    // A source description that reads this camera.
    QString source() const;
    int connections() const { return connections_; }
    int mostAtOnce() const { return mostAtOnce_; }

private:
    void serve();

    int width_, height_;
    int listener_ = -1;
    int port_ = 0;
    int queued_ = -1;  // Silent: the connection that fills the listen queue
    int stop_[2] = {-1, -1};
    std::atomic<int> connections_{0};
    std::atomic<int> mostAtOnce_{0};
    std::thread thread_;
};
