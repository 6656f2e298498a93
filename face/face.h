// SPDX-License-Identifier: MIT
#pragma once

#include <QMetaType>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <optional>

namespace vantrel::face {

// A face found in a frame, in the frame's pixel coordinates (continuous: pixel column x covers
// x ... x + 1).
struct Face {
    QRectF box;      // the detector's square around brows, eyes, nose and mouth
    double eyeLine;  // the row through the middle of both eyes

    double centreX() const { return box.center().x(); }
    bool operator==(const Face&) const = default;
};

// What the detector found in one offered frame: the frame's size (a result for a frame of
// another size belongs to an earlier source), the largest face or none, and the offered frame's
// serial number (0: nothing was detected yet).
struct FaceResult {
    QSize frameSize;
    std::optional<Face> face;
    quint64 frame = 0;
};

}  // namespace vantrel::face

Q_DECLARE_METATYPE(vantrel::face::FaceResult)
