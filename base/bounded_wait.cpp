// SPDX-License-Identifier: MIT
#include "base/bounded_wait.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QScopeGuard>
#include <QTimer>
#include <vector>

namespace vantrel {

namespace {
// The loops of the waits running on this thread, innermost last.
thread_local std::vector<QEventLoop*> waits;
}  // namespace

bool waitBounded(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const QDeadlineTimer deadline(limit);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    waits.push_back(&loop);
    // Taken off however the wait ends (done() may raise), so no wake reaches a finished loop.
    const auto pop = qScopeGuard([&] { waits.pop_back(); });
    bool satisfied = done();
    while (!satisfied && !deadline.hasExpired()) {
        timer.start(std::chrono::milliseconds(deadline.remainingTime()));
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        satisfied = done();
    }
    return satisfied;
}

void wakeBoundedWaits() {
    // Every waiting loop, not only the innermost: an outer wait's condition is checked again
    // as soon as the inner one has returned.
    for (QEventLoop* loop : waits) loop->quit();
}

bool boundedWaitActive() { return !waits.empty(); }

}  // namespace vantrel
