// SPDX-License-Identifier: MIT
#include "face/watch.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>

#include "samples.h"
#include "text/error.h"

using namespace vantrel::face;
using namespace vantrel::face::samples;
using namespace std::chrono_literals;

namespace {

QImage astronautFrame() {
    QImage frame = greyFrame(1280, 720);
    drawAstronaut(frame, {QPointF(500, 300), 1.5});
    return frame;
}

FaceResult resultAt(const QSignalSpy& spy, qsizetype i) {
    return spy.at(i).at(0).value<FaceResult>();
}

}  // namespace

// A frame offered from another thread: the result reaches a receiver on this thread through
// its event loop, and latest() gives the same.
TEST(FaceWatch, PublishesTheFaceOfTheOfferedFrame) {
    FaceWatch watch;
    QObject receiver;
    std::atomic<bool> onThisThread{false};
    QObject::connect(&watch, &FaceWatch::detected, &receiver, [&](const FaceResult&) {
        onThisThread = QThread::currentThread() == receiver.thread();
    });
    QSignalSpy spy(&watch, &FaceWatch::detected);
    EXPECT_EQ(watch.latest().frame, 0u);
    EXPECT_TRUE(watch.wantsFrame());

    std::thread camera([&] { watch.offer(astronautFrame()); });
    camera.join();
    ASSERT_TRUE(spy.wait(10000));
    const FaceResult result = resultAt(spy, 0);
    EXPECT_EQ(result.frame, 1u);
    EXPECT_EQ(result.frameSize, QSize(1280, 720));
    ASSERT_TRUE(result.face);
    EXPECT_NEAR(result.face->centreX(), 500, 10);
    EXPECT_NEAR(result.face->eyeLine, 300, 10);
    EXPECT_EQ(watch.latest().face, result.face);
    EXPECT_TRUE(onThisThread);
}

// Offers while the worker waits for its next turn replace each other: only the newest is
// detected, and an offer never waits for the worker.
TEST(FaceWatch, NewerFrameReplacesTheWaitingOne) {
    FaceWatch watch(FaceDetector::defaultCascadePath(), 3s);
    QSignalSpy spy(&watch, &FaceWatch::detected);
    watch.offer(greyFrame(640, 480));
    ASSERT_TRUE(spy.wait(10000));
    EXPECT_EQ(resultAt(spy, 0).frame, 1u);

    // The next turn is up to 3 s away: both wait in the slot, the second replacing the first.
    watch.offer(astronautFrame());
    EXPECT_FALSE(watch.wantsFrame());
    watch.offer(greyFrame(1920, 1080));
    ASSERT_TRUE(spy.wait(10000));
    ASSERT_EQ(spy.count(), 2);
    const FaceResult second = resultAt(spy, 1);
    EXPECT_EQ(second.frame, 3u);
    EXPECT_EQ(second.frameSize, QSize(1920, 1080));
    EXPECT_FALSE(second.face);
    // Nothing waits any more, and the next turn is 3 s away.
    EXPECT_FALSE(watch.wantsFrame());
    EXPECT_FALSE(spy.wait(500));
}

// Frames at a camera's rate: detections at most ten times a second.
TEST(FaceWatch, DetectsAtMostTenTimesASecond) {
    FaceWatch watch;
    QSignalSpy spy(&watch, &FaceWatch::detected);
    const QImage frame = astronautFrame();
    std::atomic<bool> stop{false};
    int offered = 0;
    std::thread camera([&] {
        while (!stop) {
            if (watch.wantsFrame()) {
                watch.offer(frame);
                ++offered;
            }
            std::this_thread::sleep_for(33ms);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 1s) spy.wait(50);
    stop = true;
    camera.join();
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(spy.count(), 1);
    EXPECT_LE(spy.count(), int(seconds * 10) + 1);
    // wantsFrame() keeps the copies at one per detection, not one per camera frame.
    EXPECT_LE(offered, spy.count() + 1);
}

// The watch ends within a detection, not within its interval, whether a frame waits or one is
// being detected.
TEST(FaceWatch, StopsPromptly) {
    for (const bool waiting : {false, true}) {
        SCOPED_TRACE(waiting ? "a frame waiting" : "a detection running");
        auto watch = std::make_unique<FaceWatch>(FaceDetector::defaultCascadePath(), 30s);
        QImage big = greyFrame(3840, 2160);
        drawAstronaut(big, {QPointF(1900, 900), 6});
        watch->offer(big);
        if (waiting) {
            QSignalSpy spy(watch.get(), &FaceWatch::detected);
            ASSERT_TRUE(spy.wait(10000));
            watch->offer(big);
        }
        const auto start = std::chrono::steady_clock::now();
        watch.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    }
}

// After forget() (another source) neither the old result nor a detection that was running
// when it was called is published.
TEST(FaceWatch, ForgetDropsTheResultAndTheRunningDetection) {
    FaceWatch watch(FaceDetector::defaultCascadePath(), 0ms);
    QSignalSpy spy(&watch, &FaceWatch::detected);
    watch.offer(astronautFrame());
    ASSERT_TRUE(spy.wait(10000));
    EXPECT_TRUE(watch.latest().face);
    watch.forget();
    EXPECT_EQ(watch.latest().frame, 0u);

    QImage big = greyFrame(3840, 2160);
    drawAstronaut(big, {QPointF(1900, 900), 6});
    watch.offer(big);
    std::this_thread::sleep_for(5ms);
    watch.forget();
    spy.wait(2000);
    EXPECT_EQ(watch.latest().frame, 0u);
}

TEST(FaceWatch, MissingCascadeStopsTheStart) {
    EXPECT_THROW(FaceWatch(QStringLiteral("/nonexistent/cascade.xml")), vantrel::Error);
}
