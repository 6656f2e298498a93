// SPDX-License-Identifier: MIT
#pragma once

#include <QFont>
#include <QImage>
#include <QString>
#include <optional>

#include "base/portrait.h"

// Taking a photo: the centred 228:303 portrait cut from a frame, at the frame's own pixel grid,
// and the white name strip along its bottom edge.
namespace vantrel::photo {

inline constexpr int kStripHeight = 35;
inline constexpr int kStripPoints = 24;

struct CutGeometry {
    int width;     // CW, the photo's width
    int height;    // H, the frame's (and the photo's) height
    int cropLeft;  // CropLeft: frame column of photo column 0; negative for narrow frames

    bool operator==(const CutGeometry&) const = default;
};

// The cut for a W x H frame, or nothing when the frame is below both limits (H < 303 and
// W < 228; an empty frame as well). The photo holds frame columns cropLeft ... cropLeft +
// width - 1, all rows, pixel for pixel; those that lie outside the frame are white.
std::optional<CutGeometry> cutGeometry(int frameWidth, int frameHeight);

// The strip's font: 24 points at the given vertical DPI as a character height in pixels (the em
// height, which is what Qt's pixel size sets), in "MS Sans Serif" when that face exists and has
// every character of the name, otherwise in a face that has them.
QFont stripFont(const QString& name, qreal dpiY);

// Whitens the photo's bottom 35 rows and draws the name, untrimmed, centred on the advance width
// with its character cells' top-left corner 35 rows above the bottom; cut at the photo's edges.
void drawNameStrip(QImage& photo, const QString& name, qreal dpiY);

}  // namespace vantrel::photo
