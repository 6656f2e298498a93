// SPDX-License-Identifier: MIT
#include "face/framing.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include "base/portrait.h"
#include "base/rounding.h"
#include "face/detector.h"
#include "samples.h"

using namespace vantrel::face;
using namespace vantrel::face::samples;
using vantrel::roundHalfEven;

namespace {

// A face as the detector gives it: a square box whose eye line lies 0.37 down.
Face faceAt(double centreX, double eyeLine, double width) {
    const double top = eyeLine - FaceDetector::kEyeLineInBox * width;
    return {QRectF(centreX - width / 2, top, width, width), eyeLine};
}

struct CutCase {
    const char* name;
    QSize frame;
    double centreX, eyeLine, width;
    QRect cut;
};

// Rows: width * 303 / 132 rounded, within 303 ... the frame's (or the width's) rows; columns:
// rows * 228 / 303 rounded; left and top put the centre on column 114 and the eyes on row
// 112.5, then move inside the frame.
const CutCase kCuts[] = {
    // 264 * 303 / 132 = 606 rows, 456 columns; 960 - 228, 400 - 225.
    {"centred", {1920, 1080}, 960, 400, 264, {732, 175, 456, 606}},
    {"near the left edge", {1920, 1080}, 100, 400, 264, {0, 175, 456, 606}},
    {"near the right edge", {1920, 1080}, 1850, 400, 264, {1464, 175, 456, 606}},
    {"near the top", {1920, 1080}, 960, 150, 264, {732, 0, 456, 606}},
    {"near the bottom", {1920, 1080}, 960, 900, 264, {732, 474, 456, 606}},
    // 140 * 303 / 132 = 321.4: 321 rows, 241.5 columns rounded to even 242.
    {"small", {1920, 1080}, 700, 500, 140, {579, 381, 242, 321}},
    // 309.9 rows: 310, 233.3 columns; left 583.5 rounds to even 584, top 384.9.
    {"smallest trusted in 1080 rows", {1920, 1080}, 700, 500, 135, {584, 385, 233, 310}},
    // 229.5 rows are held at 303; top 300 - 112.5 = 187.5 rounds to even 188.
    {"held at 303 rows", {1280, 720}, 640, 300, 100, {526, 188, 228, 303}},
    {"large: the frame's height", {1920, 1080}, 960, 420, 600, {554, 0, 813, 1080}},
    {"640x480 close up", {640, 480}, 320, 190, 209, {140, 0, 361, 480}},
    // 344.3 rows, 258.9 columns; left 300 - 129.5 rounds to even 170, top 180 - 127.7.
    {"640x480 near", {640, 480}, 300, 180, 150, {170, 52, 259, 344}},
    // A portrait frame: 480 columns hold 638 rows at most (638 * 228 / 303 = 480.1).
    {"narrow frame", {480, 640}, 240, 300, 400, {0, 2, 480, 638}},
};

}  // namespace

TEST(FramedCut, PutsTheFaceOnTheGuides) {
    for (const CutCase& c : kCuts) {
        SCOPED_TRACE(c.name);
        const FramedCut framed = framedCut(c.frame, faceAt(c.centreX, c.eyeLine, c.width));
        ASSERT_TRUE(framed.cut) << framed.whyNot.toStdString();
        EXPECT_EQ(*framed.cut, c.cut);
    }
}

TEST(FramedCut, FallsBackWithAReason) {
    const struct {
        const char* name;
        QSize frame;
        std::optional<Face> face;
        const char* reason;
    } cases[] = {
        {"no face", {1920, 1080}, std::nullopt, "no face found"},
        // 12.5 % of 1080 rows is 135 pixels.
        {"too small to trust", {1920, 1080}, faceAt(960, 500, 134), "too small to trust"},
        {"too small in 480 rows", {640, 480}, faceAt(320, 200, 59), "too small to trust"},
        {"frame lower than the portrait", {320, 240}, faceAt(160, 100, 100), "holds no cut"},
        {"frame narrower than the portrait", {227, 640}, faceAt(110, 300, 150), "holds no cut"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FramedCut framed = framedCut(c.frame, c.face);
        EXPECT_FALSE(framed.cut);
        EXPECT_TRUE(framed.whyNot.contains(QLatin1String(c.reason))) << framed.whyNot.toStdString();
        EXPECT_EQ(cutOnFace(c.frame, c.face), std::nullopt);
    }
    // Just trusted: the smallest face gives the smallest cut.
    EXPECT_EQ(framedCut({1920, 1080}, faceAt(960, 500, 135)).cut->height(), 310);
}

// Over many faces and frames: the cut always has the take's aspect rule, lies inside the frame,
// is never lower than the portrait, and puts the face on the guides unless it had to be moved
// or held.
TEST(FramedCut, HoldsItsRulesEverywhere) {
    QRandomGenerator random(303);
    for (int i = 0; i < 20000; ++i) {
        const QSize frame(random.bounded(228, 4000), random.bounded(303, 2200));
        const double width = (0.13 + random.bounded(0.87)) * frame.height();
        const Face face = faceAt(random.bounded(double(frame.width())),
                                 random.bounded(double(frame.height())), width);
        const FramedCut framed = framedCut(frame, face);
        // Every frame of at least 228 x 303 holds a cut for a trusted face.
        ASSERT_TRUE(framed.cut) << framed.whyNot.toStdString();
        const QRect cut = *framed.cut;
        SCOPED_TRACE(QStringLiteral("frame %1x%2, cut %3,%4 %5x%6")
                         .arg(frame.width())
                         .arg(frame.height())
                         .arg(cut.x())
                         .arg(cut.y())
                         .arg(cut.width())
                         .arg(cut.height())
                         .toStdString());
        EXPECT_EQ(cut.width(), roundHalfEven(double(cut.height()) * 228 / 303));
        EXPECT_GE(cut.height(), vantrel::kPortraitHeight);
        EXPECT_TRUE(QRect(QPoint(0, 0), frame).contains(cut));
        const int wanted = roundHalfEven(width * 303 / kGuideFaceWidth);
        const bool held = wanted != cut.height();
        const QRectF box = toPortrait(face.box, cut);
        const double eye = eyeRowInPortrait(face, cut);
        const bool movedX = cut.left() == 0 || cut.right() == frame.width() - 1;
        const bool movedY = cut.top() == 0 || cut.bottom() == frame.height() - 1;
        // Rounding the cut to whole pixels moves the face by half a frame pixel at most.
        const double slackX = 0.5 * 228 / cut.width() + 1e-9;
        const double slackY = 0.5 * 303 / cut.height() + 1e-9;
        if (!movedX) {
            EXPECT_NEAR(box.center().x(), kGuideCentreColumn, slackX);
        }
        if (!movedY) {
            EXPECT_NEAR(eye, kGuideEyeRow, slackY);
        }
        if (!held) {
            EXPECT_NEAR(box.width(), kGuideFaceWidth, 0.5);
        }
    }
}

// The whole road on real photographs: the detector's face framed, and where her pupils, as
// measured by hand, land in the 228 x 303 portrait: on the eye line, either side of the centre
// line at the marks (85 and 143, the pixels' middles 85.5 and 143.5), within a few portrait
// pixels.
TEST(FramedCut, TheAstronautsEyesLandOnTheMarks) {
    FaceDetector detector;
    const struct {
        QSize frame;
        QPointF eyes;
        double scale;
    } cases[] = {
        {{640, 480}, {300, 170}, 1.6},   {{640, 480}, {200, 250}, 1.3},
        {{1280, 720}, {400, 300}, 2.0},  {{1280, 720}, {900, 260}, 3.0},
        {{1920, 1080}, {960, 420}, 2.5}, {{1920, 1080}, {700, 450}, 4.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2 at %3,%4 scale %5")
                         .arg(c.frame.width())
                         .arg(c.frame.height())
                         .arg(c.eyes.x())
                         .arg(c.eyes.y())
                         .arg(c.scale)
                         .toStdString());
        QImage frame = greyFrame(c.frame.width(), c.frame.height());
        drawAstronaut(frame, {c.eyes, c.scale});
        const auto face = detector.detect(frame);
        ASSERT_TRUE(face);
        const FramedCut framed = framedCut(c.frame, face);
        ASSERT_TRUE(framed.cut) << framed.whyNot.toStdString();
        const QRect cut = *framed.cut;
        const auto inPortrait = [&](double x, double y) {
            const QPointF origin = c.eyes - QPointF(kAstronautEyesX, kAstronautEyesY) * c.scale;
            return QPointF((origin.x() + x * c.scale - cut.left()) * 228 / cut.width(),
                           (origin.y() + y * c.scale - cut.top()) * 303 / cut.height());
        };
        const QPointF right = inPortrait(202.5, 100.5), left = inPortrait(246.5, 102.5);
        EXPECT_NEAR((right.x() + left.x()) / 2, 114, 4);
        EXPECT_NEAR((right.y() + left.y()) / 2, 112.5, 4);
        EXPECT_NEAR(right.x(), 85.5, 6);
        EXPECT_NEAR(left.x(), 143.5, 6);
    }
}

TEST(FaceOnGuides, ToleratesWhatTheGuidesAllow) {
    // The centred cut of 1280x720: columns 369 ... 910. One portrait pixel is 720 / 303 frame
    // pixels; the well-aimed face's box is 132 of them wide.
    const QRect cut = *centredCut({1280, 720});
    ASSERT_EQ(cut, QRect(369, 0, 542, 720));
    const double px = 720.0 / 303;
    const double x = 369 + 114 * px, eye = 112.5 * px, width = 132 * px;
    const struct {
        const char* name;
        Face face;
        bool on;
    } cases[] = {
        {"well aimed", faceAt(x, eye, width), true},
        {"centre 7 % right", faceAt(x + 0.07 * 228 * px, eye, width), true},
        {"centre 9 % left", faceAt(x - 0.09 * 228 * px, eye, width), false},
        {"eyes 5 % low", faceAt(x, eye + 0.05 * 303 * px, width), true},
        {"eyes 7 % high", faceAt(x, eye - 0.07 * 303 * px, width), false},
        {"20 % wider", faceAt(x, eye, 1.2 * width), true},
        {"30 % wider", faceAt(x, eye, 1.3 * width), false},
        {"20 % narrower", faceAt(x, eye, 0.8 * width), true},
        {"30 % narrower", faceAt(x, eye, 0.7 * width), false},
    };
    for (const auto& c : cases) EXPECT_EQ(faceOnGuides(cut, c.face), c.on) << c.name;
    EXPECT_FALSE(faceOnGuides(QRect(), faceAt(x, eye, width)));
}

TEST(FaceOnGuides, FramedCutIsOnTheGuides) {
    for (const CutCase& c : kCuts) {
        const Face face = faceAt(c.centreX, c.eyeLine, c.width);
        const auto cut = framedCut(c.frame, face).cut;
        ASSERT_TRUE(cut);
        const bool moved = cut->left() == 0 || cut->top() == 0 ||
                           cut->right() == c.frame.width() - 1 ||
                           cut->bottom() == c.frame.height() - 1;
        if (!moved) {
            EXPECT_TRUE(faceOnGuides(*cut, face)) << c.name;
        }
    }
}

TEST(ToPortrait, MapsFrameToPortraitCoordinates) {
    // 606 rows shown as 303: every frame pixel is half a portrait pixel.
    const QRect cut(732, 175, 456, 606);
    EXPECT_EQ(toPortrait(QRectF(732, 175, 456, 606), cut), QRectF(0, 0, 228, 303));
    EXPECT_EQ(toPortrait(QRectF(828, 93.32, 264, 264), cut).topLeft(), QPointF(48, -40.84));
    EXPECT_EQ(toPortrait(QRectF(828, 93, 264, 264), cut).size(), QSizeF(132, 132));
    EXPECT_DOUBLE_EQ(eyeRowInPortrait(faceAt(960, 400, 264), cut), 112.5);
    // The centred cut of a narrow frame starts left of it, as the take's does.
    EXPECT_EQ(centredCut({480, 640}), QRect(-1, 0, 482, 640));
    EXPECT_EQ(centredCut({227, 302}), std::nullopt);
}
