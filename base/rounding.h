// SPDX-License-Identifier: MIT
#pragma once

#include <cmath>

namespace vantrel {

// A size computed from a ratio: the exact integer product divided in double precision, rounded
// to the nearest integer with halves to the even neighbour (88.5 -> 88, 155.5 -> 156).
// nearbyint follows the current rounding mode, which nothing in the program changes from
// round-to-nearest-even.
inline int roundHalfEven(double value) { return static_cast<int>(std::nearbyint(value)); }

}  // namespace vantrel
