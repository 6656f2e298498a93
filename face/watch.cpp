// SPDX-License-Identifier: MIT
#include "face/watch.h"

#include <exception>

#include "face/log.h"

namespace vantrel::face {

namespace {

using Clock = std::chrono::steady_clock;

// A plain count fits an atomic; run() turns it back into a time point of the same clock.
qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// A copy offered this long before the worker is due is still fresh when it is taken: about one
// frame at 25 to 30 frames a second.
constexpr std::chrono::nanoseconds kFreshness = std::chrono::milliseconds(40);

}  // namespace

FaceWatch::FaceWatch(const QString& cascadePath, std::chrono::milliseconds interval,
                     QObject* parent)
    : QObject(parent), detector_(cascadePath), interval_(interval) {
    // Started last, when every member the worker uses exists; if loading the cascade throws, no
    // thread has begun.
    worker_ = std::thread([this] { run(); });
}

FaceWatch::~FaceWatch() {
    {
        // Set under the mutex, so the worker cannot miss the wake-up between testing stopping_ and
        // going to sleep.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

bool FaceWatch::wantsFrame() const {
    // Relaxed order is enough for a hint: the copy itself is guarded by the mutex. With a 500 ms
    // interval, frames are wanted again from 460 ms after the last take.
    return !full_.load(std::memory_order_relaxed) &&
           nowNs() >= nextDue_.load(std::memory_order_relaxed) - kFreshness.count();
}

void FaceWatch::offer(const QImage& frame) { put(reducedGrey(frame)); }

void FaceWatch::offerLuma(const uchar* data, int rowStride, int pixelStride, QSize size) {
    put(reducedLuma(data, rowStride, pixelStride, size));
}

void FaceWatch::put(ReducedGrey reduced) {
    if (reduced.isNull()) return;
    {
        const std::lock_guard lock(mutex_);
        // The older copy is freed outside the lock, with `reduced`.
        std::swap(waiting_, reduced);
        // Serials start at 1, leaving 0 for "nothing detected yet", and forget() does not restart
        // them.
        waitingFrame_ = ++offered_;
        full_.store(true, std::memory_order_relaxed);
    }
    wake_.notify_one();
}

FaceResult FaceWatch::latest() const {
    const std::lock_guard lock(mutex_);
    return latest_;
}

void FaceWatch::forget() {
    // Declared before the lock, so the old copy is freed after the mutex is released.
    ReducedGrey dropped;
    const std::lock_guard lock(mutex_);
    std::swap(waiting_, dropped);
    full_.store(false, std::memory_order_relaxed);
    latest_ = FaceResult();
    ++generation_;
}

void FaceWatch::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto due = Clock::time_point(std::chrono::nanoseconds(nextDue_.load()));
        // Only stopping ends this wait early; an offer before the due time just replaces the
        // waiting copy.
        wake_.wait_until(lock, due, [&] { return stopping_; });
        if (stopping_) return;
        wake_.wait(lock, [&] { return stopping_ || !waiting_.isNull(); });
        if (stopping_) return;

        ReducedGrey frame;
        std::swap(frame, waiting_);
        full_.store(false, std::memory_order_relaxed);
        const quint64 serial = waitingFrame_, generation = generation_;
        // Counted from the take, not from the end of the detection: one lasting 60 ms leaves 440
        // ms of a 500 ms interval.
        nextDue_.store(nowNs() + interval_.count());
        lock.unlock();

        FaceResult result{frame.frameSize, std::nullopt, serial};
        try {
            result.face = detector_.detect(frame);
        } catch (const std::exception& e) {
            // An exception leaving the thread would end the program; here the frame is published
            // as having no face.
            qCWarning(lcFace) << "face detection failed:" << e.what();
        }
        frame = ReducedGrey();

        lock.lock();
        // forget() ran during the detection, so the result is dropped. The loop goes on with the
        // lock held, as its waits need.
        if (generation != generation_) continue;
        latest_ = result;
        // Released before the signal, so that a directly connected receiver can call latest() or
        // forget() without deadlock.
        lock.unlock();
        emit detected(result);
        lock.lock();
    }
}

}  // namespace vantrel::face
