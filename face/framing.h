// SPDX-License-Identifier: MIT
#pragma once

#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <optional>

#include "face/face.h"

// Where the aiming guides mark a face in the 228 x 303 portrait, and the cut that puts a found
// face there. Portrait coordinates are continuous: column 0 covers 0 ... 1.
namespace vantrel::face {

// Midway between columns 113 and 114: the frame's centre line, on which the vertical guide
// stands.
inline constexpr double kGuideCentreColumn = 114.0;
// The middle of the cream cross line's row 112: the eye line.
inline constexpr double kGuideEyeRow = 112.5;
// The two short marks on the eye line (columns 85 and 143, 58 apart) stand where the pupils
// go; the detector's box is 2.27 pupil distances wide (measured on the astronaut photograph at
// many sizes: 0.44 +- 0.03), so the marks mean a box this wide.
inline constexpr double kGuideFaceWidth = 132.0;

// The live check's tolerances, in the portrait's own columns and rows: the face's centre within
// 8 % of the width of the centre line, the eye line within 6 % of the height of the cream line
// (about half the 40 rows to the second cream line), the box's width within 25 % of what the
// marks mean (the box itself varies by some 6 % from frame to frame).
inline constexpr double kCentreTolerance = 0.08 * 228;
inline constexpr double kEyeTolerance = 0.06 * 303;
inline constexpr double kWidthTolerance = 0.25;

// A face whose box is narrower than this share of the frame's height is less than 30 of the
// detector's 240 rows: the cascade finds such faces in some frames and misses them in the
// next. At 1080 rows this is about the face that fills a cut of 303 rows.
inline constexpr double kMinTrustedFaceShare = 0.125;

// The rectangle a face's box or eye line occupies in the portrait that `cut` (frame
// coordinates) shows.
QRectF toPortrait(const QRectF& frameRect, const QRect& cut);
double eyeRowInPortrait(const Face& face, const QRect& cut);

// The centred cut of a frame, as the take makes it when it does not frame on a face (columns
// outside a narrow frame included); none when the take refuses the frame.
std::optional<QRect> centredCut(QSize frame);

// Whether the face sits where the guides mark it in the portrait that `cut` shows.
bool faceOnGuides(const QRect& cut, const Face& face);

// The 228:303 cut that puts the face's centre on the centre line, its eyes on the eye line and
// its width on the marks: never fewer than 303 rows (the photo is not scaled up) nor larger
// than the frame, moved inside the frame where the face is near its edge. No cut, and the
// reason why, when there is no face, it is too small to trust, or the frame is smaller than
// the portrait.
struct FramedCut {
    std::optional<QRect> cut;
    QString whyNot;
};
FramedCut framedCut(QSize frame, const std::optional<Face>& face);

// framedCut's cut, logging why the take falls back to the centred cut when there is none.
std::optional<QRect> cutOnFace(QSize frame, const std::optional<Face>& face);

}  // namespace vantrel::face
