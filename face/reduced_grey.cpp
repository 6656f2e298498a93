// SPDX-License-Identifier: MIT
#include "face/reduced_grey.h"

#include <QSysInfo>
#include <algorithm>
#include <vector>

namespace vantrel::face {

namespace {

// Sums each block's samples a row at a time; `sample(row, x)` gives the 8-bit value of frame
// pixel x of that row.
template <typename Sample>
ReducedGrey reduce(QSize size, Sample&& sample) {
    ReducedGrey out;
    if (size.isEmpty()) return out;
    const int block = reductionBlock(size.height());
    // Whole blocks only: leftover pixels at the right and bottom edges are not read. A 1366 x 768
    // frame has block 3 and 455 columns, which cover 1365 pixels.
    const int width = size.width() / block, height = size.height() / block;
    // A frame narrower than one block, such as 3 x 1080 with block 4, gives a null result.
    if (width <= 0 || height <= 0) return out;
    out.grey = QImage(width, height, QImage::Format_Grayscale8);
    if (out.grey.isNull()) return out;
    out.block = block;
    out.frameSize = size;
    const unsigned area = unsigned(block * block);
    std::vector<unsigned> sums(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0u);
        // Frame rows are read in memory order, with one running sum per output column, instead of
        // jumping between rows for each block.
        for (int row = y * block; row < (y + 1) * block; ++row) {
            for (int x = 0; x < width; ++x) {
                unsigned sum = 0;
                for (int i = x * block; i < (x + 1) * block; ++i) sum += sample(row, i);
                sums[size_t(x)] += sum;
            }
        }
        uchar* line = out.grey.scanLine(y);
        // Adding half the area rounds to nearest: a sum of 1000 over 16 pixels gives 1008 / 16 =
        // 63. With block 1 the samples pass unchanged.
        for (int x = 0; x < width; ++x) line[x] = uchar((sums[size_t(x)] + area / 2) / area);
    }
    return out;
}

// ITU-R BT.601 luma in 8-bit fixed point, as a camera's Y plane carries it.
inline unsigned luma(unsigned r, unsigned g, unsigned b) {
    // The weights add up to 256, so white stays 255 and no result exceeds 8 bits.
    return (77 * r + 150 * g + 29 * b) >> 8;
}

ReducedGrey reduceRgb(const QImage& frame, int bytes, int red, int green, int blue) {
    const uchar* bits = frame.constBits();
    const qsizetype stride = frame.bytesPerLine();
    return reduce(frame.size(), [&](int row, int x) {
        // The stride is a qsizetype, so the row offset is not computed in int; it also covers
        // padding at the end of a row.
        const uchar* p = bits + row * stride + x * bytes;
        return luma(p[red], p[green], p[blue]);
    });
}

}  // namespace

// 1080 rows give 4 and 480 give 2; below 240 the division yields 0, which max raises to 1 so that
// reduce can divide by it.
int reductionBlock(int frameHeight) { return std::max(1, frameHeight / kDetectionRows); }

ReducedGrey reducedLuma(const uchar* data, int rowStride, int pixelStride, QSize size) {
    if (!data || pixelStride <= 0) return {};
    return reduce(size, [&](int row, int x) {
        return unsigned(data[row * qsizetype(rowStride) + x * pixelStride]);
    });
}

ReducedGrey reducedGrey(const QImage& frame) {
    if (frame.isNull()) return {};
    // 0xAARRGGBB in memory order: blue first on a little-endian machine.
    constexpr bool little = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    // The numbers passed are bytes per pixel, then the offsets of red, green and blue. Alpha is
    // ignored.
    switch (frame.format()) {
        case QImage::Format_Grayscale8:
            return reducedLuma(frame.constBits(), int(frame.bytesPerLine()), 1, frame.size());
        case QImage::Format_RGB888:
            return reduceRgb(frame, 3, 0, 1, 2);
        case QImage::Format_BGR888:
            return reduceRgb(frame, 3, 2, 1, 0);
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
            return little ? reduceRgb(frame, 4, 2, 1, 0) : reduceRgb(frame, 4, 1, 2, 3);
        case QImage::Format_RGBX8888:
        case QImage::Format_RGBA8888:
        case QImage::Format_RGBA8888_Premultiplied:
            return reduceRgb(frame, 4, 0, 1, 2);
        default:
            // Recurses once at most: the converted image is Grayscale8, or null if the conversion
            // failed, and both end above.
            return reducedGrey(frame.convertToFormat(QImage::Format_Grayscale8));
    }
}

}  // namespace vantrel::face
