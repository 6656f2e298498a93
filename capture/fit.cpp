// SPDX-License-Identifier: MIT
#include "capture/fit.h"

#include <QtGlobal>

#include "base/rounding.h"

namespace vantrel::capture {

// Scales the frame's width to the portrait height, then centres using that already rounded width.
std::optional<VideoFit> fitVideoWindow(int frameWidth, int frameHeight) {
    if (frameHeight == 0) return std::nullopt;
    const int width = roundHalfEven(double(qint64(frameWidth) * kPortraitHeight) / frameHeight);
    // A 640x480 frame gives width 404, hence left -88.
    const int left = -roundHalfEven((width - kPortraitWidth) / 2.0);
    return VideoFit{width, left};
}

}  // namespace vantrel::capture
