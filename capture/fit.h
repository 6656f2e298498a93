// SPDX-License-Identifier: MIT
#pragma once

#include <optional>

#include "base/portrait.h"

namespace vantrel::capture {

// Width and left of the video window that show a frame 303 high with its aspect kept, centred
// on the 228 pixels wide panel. The top and the height (303) never change.
struct VideoFit {
    int width;
    int left;
    bool operator==(const VideoFit&) const = default;
};

// None for a frame without height (nothing connected): the video window is left as it is.
std::optional<VideoFit> fitVideoWindow(int frameWidth, int frameHeight);

}  // namespace vantrel::capture
