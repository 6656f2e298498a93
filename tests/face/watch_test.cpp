// SPDX-License-Identifier: MIT
#include "face/watch.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>

#include "base/error.h"
#include "samples.h"

using namespace vantrel::face;
using namespace vantrel::face::samples;
using namespace std::chrono_literals;

namespace {

QImage astronautFrame() {
    QImage frame = greyFrame(1280, 720);
    drawAstronaut(frame, {QPointF(500, 300), 1.5});
    return frame;
}

// The results as a receiver on this thread gets them: queued through its event loop.
class Results : public QObject {
public:
    explicit Results(FaceWatch& watch) {
        QObject::connect(&watch, &FaceWatch::detected, this, [this](const FaceResult& result) {
            onThisThread = onThisThread && QThread::currentThread() == thread();
            list.push_back(result);
        });
    }
    // Runs the event loop until `count` results have come, for at most `ms`.
    bool wait(size_t count, int ms = 10000) {
        return QTest::qWaitFor([&] { return list.size() >= count; }, ms);
    }
    int count() const { return int(list.size()); }
    const FaceResult& at(size_t i) const { return list.at(i); }

    std::vector<FaceResult> list;
    bool onThisThread = true;
};

}  // namespace

// A frame offered from another thread: the result reaches a receiver on this thread through
// its event loop, and latest() gives the same.
TEST(FaceWatch, PublishesTheFaceOfTheOfferedFrame) {
    FaceWatch watch;
    Results results(watch);
    EXPECT_EQ(watch.latest().frame, 0u);
    EXPECT_TRUE(watch.wantsFrame());

    std::thread camera([&] { watch.offer(astronautFrame()); });
    camera.join();
    ASSERT_TRUE(results.wait(1));
    const FaceResult result = results.at(0);
    EXPECT_EQ(result.frame, 1u);
    EXPECT_EQ(result.frameSize, QSize(1280, 720));
    ASSERT_TRUE(result.face);
    EXPECT_NEAR(result.face->centreX(), 500, 10);
    EXPECT_NEAR(result.face->eyeLine, 300, 10);
    EXPECT_EQ(watch.latest().face, result.face);
    EXPECT_TRUE(results.onThisThread);
}

// Offers while the worker waits for its next turn replace each other: only the newest is
// detected, and an offer never waits for the worker.
TEST(FaceWatch, NewerFrameReplacesTheWaitingOne) {
    FaceWatch watch(FaceDetector::defaultCascadePath(), 3s);
    Results results(watch);
    watch.offer(greyFrame(640, 480));
    ASSERT_TRUE(results.wait(1));
    EXPECT_EQ(results.at(0).frame, 1u);

    // The next turn is up to 3 s away: both wait in the slot, the second replacing the first.
    watch.offer(astronautFrame());
    EXPECT_FALSE(watch.wantsFrame());
    watch.offer(greyFrame(1920, 1080));
    ASSERT_TRUE(results.wait(2));
    ASSERT_EQ(results.count(), 2);
    const FaceResult second = results.at(1);
    EXPECT_EQ(second.frame, 3u);
    EXPECT_EQ(second.frameSize, QSize(1920, 1080));
    EXPECT_FALSE(second.face);
    // Nothing waits any more, and the next turn is 3 s away.
    EXPECT_FALSE(watch.wantsFrame());
    EXPECT_FALSE(results.wait(3, 500));
}

// Frames at a camera's rate: detections at most twice a second, what a core can spare.
TEST(FaceWatch, DetectsAtMostTwiceASecond) {
    FaceWatch watch;
    Results results(watch);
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
    while (std::chrono::steady_clock::now() - start < 1s) QTest::qWait(50);
    stop = true;
    camera.join();
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Results still queued arrive now.
    QTest::qWait(200);
    EXPECT_GE(results.count(), 1);
    EXPECT_LE(results.count(), int(seconds * 2) + 1);
    // wantsFrame() keeps the copies at one per detection, not one per camera frame.
    EXPECT_LE(offered, results.count() + 1);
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
            Results results(*watch);
            ASSERT_TRUE(results.wait(1));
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
    Results results(watch);
    watch.offer(astronautFrame());
    ASSERT_TRUE(results.wait(1));
    EXPECT_TRUE(watch.latest().face);
    watch.forget();
    EXPECT_EQ(watch.latest().frame, 0u);

    QImage big = greyFrame(3840, 2160);
    drawAstronaut(big, {QPointF(1900, 900), 6});
    watch.offer(big);
    std::this_thread::sleep_for(5ms);
    watch.forget();
    QTest::qWait(2000);
    EXPECT_EQ(watch.latest().frame, 0u);
}

TEST(FaceWatch, MissingCascadeStopsTheStart) {
    EXPECT_THROW(FaceWatch(QStringLiteral("/nonexistent/cascade.xml")), vantrel::Error);
}
