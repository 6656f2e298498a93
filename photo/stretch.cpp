// SPDX-License-Identifier: MIT
#include "photo/stretch.h"

#include <QtEndian>
#include <cstring>
#include <vector>

#include "photo/pixels.h"

namespace vantrel::photo {
namespace {

// The byte offset in its row of each target column's source pixel, and the source row of
// target row y: the pixels under the target pixels' centres, in exact integers.
std::vector<int> columnOffsets(const QImage& source, int width) {
    std::vector<int> offsets(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x)
        offsets[size_t(x)] = 3 * int((2 * qint64(x) + 1) * source.width() / (2 * qint64(width)));
    return offsets;
}

const uchar* sourceRow(const QImage& source, int y, int height) {
    return source.constScanLine(int((2 * qint64(y) + 1) * source.height() / (2 * qint64(height))));
}

// Calls put(target row pointer, source pixel) for every target pixel, row by row.
template <typename Pixel, typename Put>
void stretchRows(const QImage& source, QImage& target, Put put) {
    const std::vector<int> offsets = columnOffsets(source, target.width());
    for (int y = 0; y < target.height(); ++y) {
        const uchar* src = sourceRow(source, y, target.height());
        auto* dst = reinterpret_cast<Pixel*>(target.scanLine(y));
        for (int offset : offsets) put(dst++, src + offset);
    }
}

}  // namespace

void stretchNearest(const QImage& source24, QImage& target) {
    const QImage source = packed24(source24);
    const bool fromBgr = source.format() == QImage::Format_BGR888;
    if (target.format() == QImage::Format_RGB32) {
        // Four source bytes at once: the fourth is the next pixel's or the row's padding,
        // except at the very end of the picture, which is read byte by byte. Blue, green, red
        // in the low bytes is qRgb's order; red first is the other way round.
        const uchar* lastWord = source.constBits() + source.sizeInBytes() - 4;
        stretchRows<quint32>(source, target, [=](quint32* d, const uchar* s) {
            quint32 v;
            if (s <= lastWord)
                std::memcpy(&v, s, 4);
            else
                v = quint32(s[0]) | quint32(s[1]) << 8 | quint32(s[2]) << 16;
            *d = (fromBgr ? v : qbswap(v) >> 8) | 0xff000000u;
        });
        return;
    }
    struct Triple {
        uchar c[3];
    };
    // The first byte of an RGB888 pixel is red, of a BGR888 pixel blue.
    const int first = (target.format() == QImage::Format_BGR888) == fromBgr ? 0 : 2;
    stretchRows<Triple>(source, target, [=](Triple* d, const uchar* s) {
        *d = {{s[first], s[1], s[2 - first]}};
    });
}

}  // namespace vantrel::photo
