// SPDX-License-Identifier: MIT
#include "photo/take.h"

#include <gtest/gtest.h>

#include <QFontMetrics>

#include "photo/save.h"

using namespace vantrel::photo;

namespace {

// A frame whose every pixel tells its column and row and is never white.
QImage patternFrame(int width, int height) {
    QImage frame(width, height, QImage::Format_BGR888);
    for (int y = 0; y < height; ++y) {
        uchar* p = frame.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // Blue holds the column's low byte, green its high byte and red the row's low byte, so
            // column 300 is blue 44, green 1. White would need green 255, which starts only at
            // column 65280.
            p[3 * x] = uchar(x & 0xFF);
            p[3 * x + 1] = uchar(x >> 8);
            p[3 * x + 2] = uchar(y & 0xFF);
        }
    }
    return frame;
}

bool isWhite(const uchar* p) { return p[0] == 255 && p[1] == 255 && p[2] == 255; }

struct Ink {
    // The extremes start inverted so that the first black pixel sets all four. Without ink they
    // keep these values, so check any() before using them.
    int left = INT_MAX, right = -1, top = INT_MAX, bottom = -1;
    bool any() const { return right >= 0; }
};

// The black pixels of the strip; fails on any pixel that is neither white nor black.
Ink stripInk(const QImage& photo) {
    Ink ink;
    // The clamp keeps the scan inside a photo shorter than the strip.
    for (int y = std::max(0, photo.height() - kStripHeight); y < photo.height(); ++y) {
        const uchar* row = photo.constScanLine(y);
        for (int x = 0; x < photo.width(); ++x) {
            const uchar* p = row + 3 * x;
            if (isWhite(p)) continue;
            // A grey or coloured pixel, such as smoothed text would leave, fails the test but
            // still counts as ink. ASSERT_TRUE cannot be used here, because it needs a function
            // returning void.
            EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0) << "pixel " << x << "," << y;
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
        }
    }
    return ink;
}

// A photo of the cut for a frame of that size, its pixels never white, with the name strip.
QImage takeWithName(int frameWidth, int frameHeight, const QString& name, qreal dpi = 96) {
    // The result is dereferenced unchecked, so callers must pass a frame size that cutGeometry
    // accepts; 176 x 144 would not do.
    const CutGeometry cut = *cutGeometry(frameWidth, frameHeight);
    QImage photo = patternFrame(cut.width, cut.height);
    drawNameStrip(photo, name, dpi);
    return photo;
}

}  // namespace

TEST(Cut, FrameSizesGivePhotoAndSavedSizes) {
    struct Case {
        int w, h;
        bool taken;
        int cw, cropLeft, savedWidth;
    };
    // The widths fit 228/303 of the frame height: 480 gives 361.19, so 361, and the crop is half
    // the unrounded remainder, 139.41, so 139. A frame narrower than its cut gets a negative
    // cropLeft. 228 x 100 and 100 x 303 are taken, while 227 x 302 falls short on both sides.
    const Case cases[] = {
        {640, 480, true, 361, 139, 228}, {320, 240, true, 181, 70, 229},
        {352, 288, true, 217, 68, 228},  {720, 576, true, 433, 143, 228},
        {800, 600, true, 451, 174, 228}, {1280, 720, true, 542, 369, 228},
        {405, 303, true, 228, 88, 228},  // 88.5 to the even neighbour
        {480, 640, true, 482, -1, 228},  {100, 303, true, 228, -64, 228},
        {228, 100, true, 75, 76, 227},   {176, 144, false, 0, 0, 0},
        {227, 302, false, 0, 0, 0},      {0, 0, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const auto cut = cutGeometry(c.w, c.h);
        ASSERT_EQ(cut.has_value(), c.taken);
        if (!c.taken) continue;
        EXPECT_EQ(*cut, (CutGeometry{c.cw, c.h, c.cropLeft}));
        EXPECT_EQ(savedWidth(cut->width, cut->height), c.savedWidth);
    }
}

TEST(Strip, FontHasTheNameAtTheCharacterHeight) {
    const QString name = QStringLiteral("张三 Li");
    // 24 points at 72 to the inch: 96 * 24 / 72 = 32, and 120 gives 40.
    EXPECT_EQ(stripFont(name, 96).pixelSize(), 32);
    EXPECT_EQ(stripFont(name, 120).pixelSize(), 40);
    const QFontMetrics metrics(stripFont(name, 96));
    for (char32_t c : name.toUcs4()) EXPECT_TRUE(metrics.inFontUcs4(c)) << unsigned(c);
}

TEST(Strip, WhitensTheBottomRowsAndCentresTheName) {
    const QImage before = patternFrame(361, 480);
    // The two images share pixels until drawing detaches photo, so before keeps the untouched
    // pattern.
    QImage photo = before;
    drawNameStrip(photo, QStringLiteral("张三"), 96);

    // Only the 361 * 3 = 1083 pixel bytes are compared, since the padding that aligns each row has
    // no defined value.
    for (int y = 0; y < 445; ++y) {
        ASSERT_EQ(std::memcmp(photo.constScanLine(y), before.constScanLine(y), 361 * 3), 0)
            << "row " << y;
    }
    const Ink ink = stripInk(photo);
    ASSERT_TRUE(ink.any());
    EXPECT_GE(ink.top, 445);
    EXPECT_NEAR((ink.left + ink.right) / 2.0, 361 / 2.0, 3);
    // 32-pixel characters with their cells' top on the strip's first row end above the photo's
    // bottom edge.
    EXPECT_GT(ink.bottom - ink.top, 20);
    // Cells starting at row 445 end at row 476.
    EXPECT_LT(ink.bottom, 479);
}

TEST(Strip, EmptyNameLeavesAPlainWhiteStrip) {
    const QImage photo = takeWithName(320, 240, QString());
    EXPECT_FALSE(stripInk(photo).any());
    EXPECT_TRUE(isWhite(photo.constScanLine(205))) << "first strip row";
    EXPECT_FALSE(isWhite(photo.constScanLine(204))) << "row above the strip";
}

TEST(Strip, BlanksAroundTheNameCountInItsWidth) {
    const Ink plain = stripInk(takeWithName(640, 480, QStringLiteral("张三")));
    const Ink padded = stripInk(takeWithName(640, 480, QStringLiteral("  张三 ")));
    const int blank = QFontMetrics(stripFont(QStringLiteral(" "), 96)).horizontalAdvance(u' ');
    // The expected shift must exceed the tolerance of 1 below, or an unmoved name would pass too.
    ASSERT_GT(blank, 2);
    // Two blanks before and one after move the letters right by half a blank.
    EXPECT_NEAR(padded.left - plain.left, blank / 2.0, 1);
}

TEST(Strip, WideNameIsCutAtBothEdges) {
    // Twelve characters of about 32 pixels need some 384, more than the 181 available, so centring
    // pushes both ends outside.
    const Ink ink = stripInk(takeWithName(320, 240, QStringLiteral("张三李四王五赵六钱七孙八")));
    EXPECT_LE(ink.left, 3);
    EXPECT_GE(ink.right, 181 - 4);
}

TEST(Strip, LargerScreenDpiReachesBelowThePhoto) {
    const Ink at96 = stripInk(takeWithName(640, 480, QStringLiteral("张三")));
    const Ink at120 = stripInk(takeWithName(640, 480, QStringLiteral("张三"), 120));
    EXPECT_NEAR(at120.top - 445, (at96.top - 445) * 1.25, 1) << "the same cell top";
    // From row 445, 40 rows would reach 484, but the photo's last row is 479.
    EXPECT_EQ(at120.bottom, 479) << "40-pixel characters are cut at the bottom edge";
}
