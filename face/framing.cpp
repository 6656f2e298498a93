// SPDX-License-Identifier: MIT
#include "face/framing.h"

#include <algorithm>
#include <cmath>

#include "base/portrait.h"
#include "base/rounding.h"
#include "face/log.h"
#include "photo/take.h"

namespace vantrel::face {

namespace {

// As the take sizes its cut: the width from the height, rounded by the project's rule.
int widthForRows(int rows) {
    return roundHalfEven(double(rows) * kPortraitWidth / kPortraitHeight);
}

// The most rows whose cut still fits the frame's width.
int mostRowsForWidth(int frameWidth) {
    // The added half admits cuts whose width rounds down to the frame's: 640 columns give
    // floor(851.2) = 851 rows, which round back to 640 columns, where the plain ratio stops at
    // 850. The loop steps back if the estimate still rounds to too many columns.
    int rows = int(std::floor((frameWidth + 0.5) * kPortraitHeight / kPortraitWidth));
    while (rows > 0 && widthForRows(rows) > frameWidth) --rows;
    return rows;
}

}  // namespace

QRectF toPortrait(const QRectF& frameRect, const QRect& cut) {
    // Both scales divide by the cut's sides, so the cut must not be empty; faceOnGuides tests that
    // first.
    const double sx = double(kPortraitWidth) / cut.width();
    const double sy = double(kPortraitHeight) / cut.height();
    return QRectF((frameRect.left() - cut.left()) * sx, (frameRect.top() - cut.top()) * sy,
                  frameRect.width() * sx, frameRect.height() * sy);
}

double eyeRowInPortrait(const Face& face, const QRect& cut) {
    // With a cut of 606 rows from row 100, an eye line at 325 gives 225 * 303 / 606 = 112.5, the
    // guide's row.
    return (face.eyeLine - cut.top()) * kPortraitHeight / cut.height();
}

std::optional<QRect> centredCut(QSize frame) {
    const auto geometry = photo::cutGeometry(frame.width(), frame.height());
    if (!geometry) return std::nullopt;
    return QRect(geometry->cropLeft, 0, geometry->width, geometry->height);
}

bool faceOnGuides(const QRect& cut, const Face& face) {
    if (cut.isEmpty()) return false;
    const QRectF box = toPortrait(face.box, cut);
    // All three must hold: the centre within 18.24 columns, the eye line within 18.18 rows, the
    // box 99 to 165 columns wide.
    return std::abs(box.center().x() - kGuideCentreColumn) <= kCentreTolerance &&
           std::abs(eyeRowInPortrait(face, cut) - kGuideEyeRow) <= kEyeTolerance &&
           std::abs(box.width() / kGuideFaceWidth - 1) <= kWidthTolerance;
}

FramedCut framedCut(QSize frame, const std::optional<Face>& face) {
    if (!face) return {std::nullopt, QStringLiteral("no face found")};
    // Height limits a wide frame, width a tall one: 480 x 640 holds 638 rows. The test below also
    // keeps the later clamp's bounds in order, as std::clamp requires.
    const int most = std::min(frame.height(), mostRowsForWidth(frame.width()));
    if (most < kPortraitHeight)
        return {std::nullopt, QStringLiteral("the %1x%2 frame holds no cut of %3 rows")
                                  .arg(frame.width())
                                  .arg(frame.height())
                                  .arg(kPortraitHeight)};
    const double width = face->box.width();
    if (width < kMinTrustedFaceShare * frame.height())
        return {std::nullopt, QStringLiteral("the face is too small to trust (%1 pixels wide in "
                                             "%2 rows; %3 at least)")
                                  .arg(std::lround(width))
                                  .arg(frame.height())
                                  .arg(std::lround(kMinTrustedFaceShare * frame.height()))};

    // The face's width sets the scale: a box 200 wide asks for 200 * 303 / 132 = 459 rows, hence
    // 345 columns.
    const int rows =
        std::clamp(roundHalfEven(width * kPortraitHeight / kGuideFaceWidth), kPortraitHeight, most);
    const int columns = widthForRows(rows);
    const int left = roundHalfEven(face->centreX() - kGuideCentreColumn * columns / kPortraitWidth);
    const int top = roundHalfEven(face->eyeLine - kGuideEyeRow * rows / kPortraitHeight);
    // As rows never exceeds `most`, the columns fit the frame and neither upper bound is negative.
    // Clamping shifts the cut without resizing it.
    return {QRect(std::clamp(left, 0, frame.width() - columns),
                  std::clamp(top, 0, frame.height() - rows), columns, rows),
            QString()};
}

std::optional<QRect> cutOnFace(QSize frame, const std::optional<Face>& face) {
    FramedCut framed = framedCut(frame, face);
    if (!framed.cut) qCInfo(lcFace).noquote() << "centred cut:" << framed.whyNot;
    return framed.cut;
}

}  // namespace vantrel::face
