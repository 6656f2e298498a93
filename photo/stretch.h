// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>

namespace vantrel::photo {

// Stretches a picture nearest-neighbour over the whole of target (Format_RGB888, Format_BGR888
// or Format_RGB32, not empty): each target pixel takes the source pixel under its centre,
// reckoned in exact integers. Source formats other than 24-bit ones are converted first.
void stretchNearest(const QImage& source, QImage& target);

}  // namespace vantrel::photo
