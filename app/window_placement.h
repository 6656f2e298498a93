// SPDX-License-Identifier: MIT
#pragma once

#include <QMargins>
#include <QRect>
#include <functional>

class QWidget;

// Where the program's own top-level windows appear.
namespace vantrel::app {

// The window manager's frame of a window as the window system knows it now (none before the
// window is created): QWidget's own copy, used by frameGeometry() and by move() on a shown
// window, lags behind a frame that has just arrived.
QMargins currentFrame(const QWidget* window);

// Moves a top-level window so that its outer rectangle (the window manager's frame included,
// once known) is centred on area; a window larger than area keeps area's left or top edge.
void placeCentred(QWidget* window, const QRect& area);

// Calls changed() whenever the window manager's frame of a window just shown, or the window's
// size with it, is new: X11 sends no notice when the frame arrives (and a window may pass
// through a passing size meanwhile), so both are looked at, for up to a minute until the frame
// is known and for 3 s after. Without a window manager there is no frame and changed() is never
// called. The watch ends with the window.
void followFrame(QWidget* window, std::function<void()> changed);

// Centres a window whose size is final on area now, and again as its frame arrives.
void centreOn(QWidget* window, const QRect& area);

}  // namespace vantrel::app
