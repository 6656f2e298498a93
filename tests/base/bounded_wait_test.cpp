// SPDX-License-Identifier: MIT
#include "base/bounded_wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using vantrel::boundedWaitActive;
using vantrel::waitBounded;
using vantrel::wakeBoundedWaits;

namespace {

// Far beyond any wait here that is meant to end early: a wait that returns before it did so
// because something woke it, not because its time ran out.
constexpr auto kLongLimit = 60s;

// Runs f on this thread's event loop once the wait under way has entered it.
template <typename F>
void soon(F f) {
    QTimer::singleShot(0, qApp, f);
}

}  // namespace

TEST(BoundedWait, ConditionThatHoldsAlreadyReturnsAtOnce) {
    int checks = 0;
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(waitBounded(kLongLimit, [&] { return ++checks > 0; }));
    EXPECT_EQ(checks, 1);
    EXPECT_LT(clock.elapsed(), 10'000);
    EXPECT_FALSE(boundedWaitActive());
}

// The wait gives up at its limit, woken meanwhile or not (wakes that do not satisfy it do not
// stretch it), with done()'s value then: it checks once more there, so a condition that comes
// true only as the time runs out still counts.
TEST(BoundedWait, DeadlineEndsTheWaitWithTheLastCheck) {
    for (const bool wokenMeanwhile : {false, true}) {
        for (const bool holdsAtTheEnd : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "woken " << wokenMeanwhile << ", holds at the end " << holdsAtTheEnd);
            QTimer waker;
            QObject::connect(&waker, &QTimer::timeout, [] { wakeBoundedWaits(); });
            if (wokenMeanwhile) waker.start(20ms);
            int checks = 0;
            QElapsedTimer clock;
            clock.start();
            const bool satisfied = waitBounded(300ms, [&] {
                ++checks;
                return holdsAtTheEnd && clock.elapsed() >= 300;
            });
            EXPECT_EQ(satisfied, holdsAtTheEnd);
            EXPECT_GE(clock.elapsed(), 300);
            EXPECT_LT(clock.elapsed(), 10'000);
            EXPECT_GE(checks, wokenMeanwhile ? 3 : 2);
        }
    }
}

TEST(BoundedWait, EventsRunDuringTheWaitAndAWakeEndsIt) {
    bool done = false;
    bool activeMeanwhile = false;
    soon([&] {
        activeMeanwhile = boundedWaitActive();
        done = true;
        wakeBoundedWaits();
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(waitBounded(kLongLimit, [&] { return done; }));
    EXPECT_LT(clock.elapsed(), 10'000);
    EXPECT_TRUE(activeMeanwhile);
    EXPECT_FALSE(boundedWaitActive());
}

// A wake whose change does not satisfy the condition lets the wait go on until one does.
TEST(BoundedWait, WakeWithoutTheConditionKeepsWaiting) {
    int step = 0;
    int checks = 0;
    soon([&] {
        step = 1;
        wakeBoundedWaits();
        soon([&] {
            step = 2;
            wakeBoundedWaits();
        });
    });
    EXPECT_TRUE(waitBounded(kLongLimit, [&] {
        ++checks;
        return step == 2;
    }));
    EXPECT_EQ(checks, 3);
}

// The wait the upload dialog makes: a worker thread changes the state and queues the wake on
// the waiting thread.
TEST(BoundedWait, WorkerThreadWakesThroughAQueuedCall) {
    std::atomic<bool> done = false;
    std::atomic<bool> activeOnWorker = true;
    std::thread worker([&] {
        activeOnWorker = boundedWaitActive();
        done = true;
        QMetaObject::invokeMethod(
            qApp, [] { wakeBoundedWaits(); }, Qt::QueuedConnection);
    });
    EXPECT_TRUE(waitBounded(kLongLimit, [&] { return done.load(); }));
    worker.join();
    EXPECT_FALSE(activeOnWorker) << "the waits are the waiting thread's own";
}

// A wait begun from an event inside another: one wake reaches both, the inner returns first,
// and the outer checks again as soon as it has, without waiting for its own limit.
TEST(BoundedWait, NestedWaitsAreAllWoken) {
    struct Case {
        const char* name;
        bool innerDoneFirst;  // else both conditions come true with the same wake
    };
    for (const Case c : {Case{"one wake for both", false}, Case{"inner first", true}}) {
        SCOPED_TRACE(c.name);
        bool outerDone = false;
        bool innerDone = false;
        bool innerResult = false;
        bool activeAfterInner = false;
        std::vector<std::string> order;
        soon([&] {
            soon([&] {
                innerDone = true;
                if (!c.innerDoneFirst) outerDone = true;
                wakeBoundedWaits();
            });
            innerResult = waitBounded(kLongLimit, [&] { return innerDone; });
            order.push_back("inner");
            activeAfterInner = boundedWaitActive();
            if (c.innerDoneFirst) {
                soon([&] {
                    outerDone = true;
                    wakeBoundedWaits();
                });
            }
        });
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(waitBounded(kLongLimit, [&] { return outerDone; }));
        order.push_back("outer");
        EXPECT_LT(clock.elapsed(), 10'000);
        EXPECT_TRUE(innerResult);
        EXPECT_TRUE(activeAfterInner) << "the outer wait still runs";
        EXPECT_EQ(order, (std::vector<std::string>{"inner", "outer"}));
        EXPECT_FALSE(boundedWaitActive());
    }
}

// The outer condition comes true while the inner wait still runs: the outer wait cannot
// return from under the inner one, and does as soon as the inner one has ended, though nothing
// wakes it again.
TEST(BoundedWait, OuterWokenDuringInnerReturnsAfterIt) {
    bool outerDone = false;
    bool innerDone = false;
    bool innerReturned = false;
    bool innerReturnedFirst = false;
    soon([&] {
        soon([&] {
            outerDone = true;
            wakeBoundedWaits();
            soon([&] {
                innerDone = true;
                wakeBoundedWaits();
            });
        });
        EXPECT_TRUE(waitBounded(kLongLimit, [&] { return innerDone; }));
        innerReturned = true;
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(waitBounded(kLongLimit, [&] {
        innerReturnedFirst = innerReturned;
        return outerDone;
    }));
    EXPECT_LT(clock.elapsed(), 10'000);
    EXPECT_TRUE(innerReturnedFirst);
}

// A done() that raises ends the wait with its exception, and the wait is over for every
// later wake and wait: none reaches the loop that has gone.
TEST(BoundedWait, ThrowingConditionEndsTheWait) {
    for (const int throwOnCheck : {1, 2}) {
        SCOPED_TRACE(throwOnCheck);
        int checks = 0;
        if (throwOnCheck > 1) soon([] { wakeBoundedWaits(); });
        EXPECT_THROW(waitBounded(kLongLimit,
                                 [&]() -> bool {
                                     if (++checks == throwOnCheck)
                                         throw std::runtime_error("cannot tell");
                                     return false;
                                 }),
                     std::runtime_error);
        EXPECT_EQ(checks, throwOnCheck);
        EXPECT_FALSE(boundedWaitActive());
        wakeBoundedWaits();
        bool done = false;
        soon([&] {
            done = true;
            wakeBoundedWaits();
        });
        EXPECT_TRUE(waitBounded(kLongLimit, [&] { return done; }));
    }
}

// The inner condition raises inside the outer wait: the outer wait, still on, is woken as
// before and the finished inner loop is no longer among the waits.
TEST(BoundedWait, ThrowingInnerConditionLeavesTheOuterWait) {
    bool outerDone = false;
    bool caught = false;
    bool activeAfterInner = false;
    soon([&] {
        try {
            waitBounded(kLongLimit, []() -> bool { throw std::runtime_error("cannot tell"); });
        } catch (const std::runtime_error&) {
            caught = true;
        }
        activeAfterInner = boundedWaitActive();
        soon([&] {
            outerDone = true;
            wakeBoundedWaits();
        });
    });
    EXPECT_TRUE(waitBounded(kLongLimit, [&] { return outerDone; }));
    EXPECT_TRUE(caught);
    EXPECT_TRUE(activeAfterInner);
    EXPECT_FALSE(boundedWaitActive());
}

TEST(BoundedWait, WakeWithNoWaitDoesNothing) {
    EXPECT_FALSE(boundedWaitActive());
    wakeBoundedWaits();
    EXPECT_FALSE(waitBounded(50ms, [] { return false; }));
}

// The waits run the event loop, which needs the application object.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
