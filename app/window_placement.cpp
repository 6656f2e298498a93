// SPDX-License-Identifier: MIT
#include "app/window_placement.h"

#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace vantrel::app {

void placeCentred(QWidget* window, const QRect& area) {
    const QSize outer = window->frameGeometry().size();
    window->move(area.x() + std::max(0, (area.width() - outer.width()) / 2),
                 area.y() + std::max(0, (area.height() - outer.height()) / 2));
}

void followFrame(QWidget* window, std::function<void()> changed) {
    auto* watch = new QTimer(window);
    watch->setInterval(50);
    QObject::connect(
        watch, &QTimer::timeout, window,
        [window, watch, changed = std::move(changed), seen = QRect(), ticks = 0]() mutable {
            const QWindow* handle = window->windowHandle();
            const QMargins frame = handle ? handle->frameMargins() : QMargins();
            // The frame's size and how the window sits in it; where it is, is the caller's.
            const QRect now(QPoint(frame.left(), frame.top()), window->frameGeometry().size());
            if (++ticks >= 60) {
                watch->stop();
                watch->deleteLater();
            }
            if (frame.isNull() || now == seen) return;
            seen = now;
            changed();
        });
    watch->start();
}

void centreOn(QWidget* window, const QRect& area) {
    placeCentred(window, area);
    followFrame(window, [window, area] { placeCentred(window, area); });
}

}  // namespace vantrel::app
