// SPDX-License-Identifier: MIT
#pragma once

namespace vantrel {

// The portrait frame: it sizes the video window, the cut of a photo and the saved file, which is
// always this high.
inline constexpr int kPortraitWidth = 228;
inline constexpr int kPortraitHeight = 303;

}  // namespace vantrel
