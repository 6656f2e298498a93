// SPDX-License-Identifier: MIT
#include "app/window_placement.h"

#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace vantrel::app {

QMargins currentFrame(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

void placeCentred(QWidget* window, const QRect& area) {
    const QMargins frame = currentFrame(window);
    const QSize outer = window->size().grownBy(frame);
    const QPoint at(area.x() + std::max(0, (area.width() - outer.width()) / 2),
                    area.y() + std::max(0, (area.height() - outer.height()) / 2));
    // A shown window is placed by its inside, which every window manager takes the same way.
    if (window->isVisible())
        window->setGeometry(QRect(at + QPoint(frame.left(), frame.top()), window->size()));
    else
        window->move(at);
}

void followFrame(QWidget* window, std::function<void()> changed) {
    // Most window managers frame a window within a few hundred milliseconds, a busy one may
    // take seconds, and without one there is never a frame: looked at every 50 ms for 3 s,
    // then every half second up to a minute; once framed, every 50 ms for 3 s while the frame
    // and the size settle.
    constexpr int kQuickTicks = 60;
    constexpr int kTicksForTheFrame = kQuickTicks + 114;
    constexpr int kTicksFramed = 60;
    auto* watch = new QTimer(window);
    watch->setInterval(50);
    QObject::connect(watch, &QTimer::timeout, window,
                     [window, watch, changed = std::move(changed), seen = QRect(), unframed = 0,
                      framed = 0]() mutable {
                         const QMargins frame = currentFrame(window);
                         if (frame.isNull()) {
                             if (++unframed == kQuickTicks) watch->setInterval(500);
                         } else if (framed++ == 0) {
                             watch->setInterval(50);
                         }
                         if (unframed >= kTicksForTheFrame || framed >= kTicksFramed) {
                             watch->stop();
                             watch->deleteLater();
                         }
                         if (frame.isNull()) return;
                         // The frame's size and how the window sits in it; where it is, is the
                         // caller's.
                         const QRect now(QPoint(frame.left(), frame.top()),
                                         window->size().grownBy(frame));
                         if (now == seen) return;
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
