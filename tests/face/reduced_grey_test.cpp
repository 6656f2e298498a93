// SPDX-License-Identifier: MIT
#include "face/reduced_grey.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vantrel::face;

namespace {

// Colours that differ from pixel to pixel, so a block read from the wrong place shows.
QColor colourAt(int x, int y) {
    return QColor((x * 7 + y) % 256, (x + y * 5) % 256, (x * y) % 256);
}

unsigned lumaOf(const QColor& c) { return (77 * c.red() + 150 * c.green() + 29 * c.blue()) >> 8; }

// Each grey pixel, worked out from the colours the frame was made of.
void expectBlockMeans(const ReducedGrey& reduced, QSize size, int block) {
    ASSERT_FALSE(reduced.isNull());
    EXPECT_EQ(reduced.block, block);
    EXPECT_EQ(reduced.frameSize, size);
    ASSERT_EQ(reduced.grey.size(), QSize(size.width() / block, size.height() / block));
    ASSERT_EQ(reduced.grey.format(), QImage::Format_Grayscale8);
    for (int y = 0; y < reduced.grey.height(); y += 7) {
        for (int x = 0; x < reduced.grey.width(); x += 5) {
            unsigned sum = 0;
            for (int j = 0; j < block; ++j)
                for (int i = 0; i < block; ++i)
                    sum += lumaOf(colourAt(x * block + i, y * block + j));
            const unsigned area = unsigned(block * block);
            ASSERT_EQ(reduced.grey.constScanLine(y)[x], (sum + area / 2) / area) << x << "," << y;
        }
    }
}

}  // namespace

// The whole factor that keeps at least 240 rows; nothing is scaled up.
TEST(ReducedGrey, BlockKeepsAtLeastTheDetectionRows) {
    const std::pair<int, int> cases[] = {{144, 1}, {240, 1},  {479, 1}, {480, 2},
                                         {720, 3}, {1080, 4}, {2160, 9}};
    for (const auto& [rows, block] : cases) EXPECT_EQ(reductionBlock(rows), block) << rows;
}

TEST(ReducedGrey, AveragesEveryFormatAlike) {
    // 1080 rows: blocks of 4; 1922 columns leave two that no block covers.
    const QSize size(1922, 1080);
    QImage frame(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) frame.setPixelColor(x, y, colourAt(x, y));
    for (const QImage::Format format :
         {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_BGR888, QImage::Format_RGB888,
          QImage::Format_RGBX8888, QImage::Format_RGBA8888}) {
        SCOPED_TRACE(int(format));
        expectBlockMeans(reducedGrey(frame.convertToFormat(format)), size, 4);
    }
}

// Luma straight from a camera's planes: the Y plane (every byte) and packed YUYV (every other
// byte), rows padded beyond their pixels.
TEST(ReducedGrey, ReadsLumaSamplesWithStrides) {
    const QSize size(640, 480);
    for (const int pixelStride : {1, 2}) {
        SCOPED_TRACE(pixelStride);
        const int rowStride = size.width() * pixelStride + 64;
        std::vector<uchar> bytes(size_t(rowStride) * size_t(size.height()), 0xEE);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                bytes[size_t(y) * size_t(rowStride) + size_t(x) * size_t(pixelStride)] =
                    uchar(lumaOf(colourAt(x, y)));
        expectBlockMeans(reducedLuma(bytes.data(), rowStride, pixelStride, size), size, 2);
    }
    EXPECT_TRUE(reducedLuma(nullptr, 640, 1, size).isNull());
    EXPECT_TRUE(reducedGrey(QImage()).isNull());
}
