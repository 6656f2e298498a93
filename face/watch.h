// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "face/detector.h"
#include "face/face.h"
#include "face/reduced_grey.h"

namespace vantrel::face {

// Watches the live picture for a face on a worker thread of its own. Any thread offers frames:
// each offer makes a reduced grey copy and puts it into a mailbox of one slot, replacing a
// copy still waiting there, and never waits for a detection. The worker takes the newest copy
// at most every kInterval (twice a second, as each detection costs a core tens of milliseconds)
// and publishes what it found: latest() from any thread, and detected() queued to receivers on
// other threads.
class FaceWatch : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kInterval{500};

    // Loads the cascade (raises vantrel::Error when it is missing) and starts the worker, which
    // detects at most once every `interval`.
    explicit FaceWatch(const QString& cascadePath = FaceDetector::defaultCascadePath(),
                       std::chrono::milliseconds interval = kInterval, QObject* parent = nullptr);
    // Stops the worker: waits for the one detection it may be running (tens of milliseconds on
    // a 240-row image), never for a frame.
    ~FaceWatch() override;

    // Whether an offer now is worth its copy: the next detection is near and no copy waits for
    // it, so that a caller at 30 frames a second copies once per detection, a frame or two
    // before it. Lock-free.
    bool wantsFrame() const;
    // The frame in any QImage format, or 8-bit luma samples (see reducedLuma). Copied before
    // the call returns.
    void offer(const QImage& frame);
    void offerLuma(const uchar* data, int rowStride, int pixelStride, QSize size);

    // The result of the last detection since the last forget(); frame 0 before any.
    FaceResult latest() const;
    // Drops the waiting copy and the result, and ignores a detection still running: the source
    // changed or stopped.
    void forget();

signals:
    // Emitted on the worker thread after each detection.
    void detected(const vantrel::face::FaceResult& result);

private:
    void put(ReducedGrey reduced);
    void run();

    FaceDetector detector_;
    const std::chrono::nanoseconds interval_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    ReducedGrey waiting_;       // the mailbox
    quint64 waitingFrame_ = 0;  // serial of the copy in the mailbox
    quint64 offered_ = 0;       // serial of the last copy offered
    quint64 generation_ = 0;    // counts forget()
    FaceResult latest_;
    bool stopping_ = false;
    // When the worker takes its next copy (steady clock, nanoseconds).
    std::atomic<qint64> nextDue_{0};
    std::atomic<bool> full_{false};
    std::thread worker_;
};

}  // namespace vantrel::face
