// SPDX-License-Identifier: MIT
#include "photo/stretch.h"

#include <vector>

#include "photo/pixels.h"

namespace vantrel::photo {
namespace {

// Calls put(target row pointer, source pixel) for every target pixel, row by row.
template <typename Pixel, typename Put>
void stretchRows(const QImage& source, QImage& target, Put put) {
    const int width = target.width();
    const int height = target.height();
    std::vector<int> offsets(
        static_cast<size_t>(width));  // byte offset of each column's source pixel
    for (int x = 0; x < width; ++x)
        offsets[size_t(x)] = 3 * int((2 * qint64(x) + 1) * source.width() / (2 * qint64(width)));
    for (int y = 0; y < height; ++y) {
        const int sy = int((2 * qint64(y) + 1) * source.height() / (2 * qint64(height)));
        const uchar* src = source.constScanLine(sy);
        auto* dst = reinterpret_cast<Pixel*>(target.scanLine(y));
        for (int offset : offsets) put(dst++, src + offset);
    }
}

}  // namespace

void stretchNearest(const QImage& source24, QImage& target) {
    const QImage source = packed24(source24);
    const bool fromBgr = source.format() == QImage::Format_BGR888;
    const int red = fromBgr ? 2 : 0;
    const int blue = 2 - red;
    if (target.format() == QImage::Format_RGB32) {
        stretchRows<QRgb>(source, target,
                          [=](QRgb* d, const uchar* s) { *d = qRgb(s[red], s[1], s[blue]); });
        return;
    }
    struct Triple {
        uchar c[3];
    };
    // The first byte of an RGB888 pixel is red, of a BGR888 pixel blue.
    const int first = target.format() == QImage::Format_BGR888 ? blue : red;
    stretchRows<Triple>(source, target, [=](Triple* d, const uchar* s) {
        *d = {{s[first], s[1], s[2 - first]}};
    });
}

}  // namespace vantrel::photo
