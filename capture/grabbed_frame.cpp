// SPDX-License-Identifier: MIT
#include "capture/grabbed_frame.h"

#include <QThread>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "text/error.h"

namespace vantrel::capture {
namespace {

// How many columns before a wanted one the converter may start at: its start is moved down to
// a multiple of the horizontal chroma subsampling (2 for YUY2, NV12 or I420).
int columnsBefore(GstSample* sample, int column) {
    GstVideoInfo info;
    if (!sample || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) return 0;
    return column % (1 << GST_VIDEO_FORMAT_INFO_W_SUB(info.finfo, 1));
}

constexpr int kMostColumnsBefore = 3;  // for 4:1:0 and 4:1:1, the widest subsampling

qsizetype roundUp4(qsizetype n) { return (n + 3) / 4 * 4; }

// Columns first ... first + count - 1 of rows top ... bottom - 1.
void fill(QImage& image, int first, int count, int top, int bottom, const QColor& colour) {
    if (count <= 0 || top >= bottom) return;
    const uchar pixel[3] = {uchar(colour.blue()), uchar(colour.green()), uchar(colour.red())};
    uchar* row = image.scanLine(top) + qsizetype(first) * 3;
    for (int x = 0; x < count; ++x) std::memcpy(row + qsizetype(x) * 3, pixel, 3);
    for (int y = top + 1; y < bottom; ++y)
        std::memcpy(image.scanLine(y) + qsizetype(first) * 3, row, size_t(count) * 3);
}

}  // namespace

// A take waits for its conversion, so threads share it; beyond a few the memory is the limit.
unsigned GrabbedFrame::threads() { return unsigned(qBound(1, QThread::idealThreadCount(), 8)); }

QImage GrabbedFrame::copyColumns(int left, int width, const QColor& outside) {
    QImage none;
    return copyColumns(left, width, outside, none);
}

QImage GrabbedFrame::copyColumns(int left, int width, const QColor& outside, QImage& replaced,
                                 int covered) {
    const int height = size_.height();
    // Each row has room for the columns the converter may start before it: in front of the
    // first row, and in the padding of the row above for the others. So a block that starts
    // between two chroma samples is still one converter call, straight into the image.
    constexpr qsizetype spare = kMostColumnsBefore * 3;
    const qsizetype stride = roundUp4(qsizetype(width) * 3 + spare);
    QImage image;
    // Only an image made here has the room in front of its first row.
    if (replaced.isDetached() && replaced.cacheKey() >> 32 == made_ &&
        replaced.size() == QSize(width, height)) {
        image = std::exchange(replaced, QImage());
    } else {
        const qsizetype lead = roundUp4(spare);
        auto* memory = static_cast<uchar*>(std::malloc(size_t(lead + stride * height)));
        image = QImage(memory ? memory + lead : nullptr, width, height, stride,
                       QImage::Format_BGR888, std::free, memory);
        if (!memory || image.isNull()) {
            std::free(memory);
            throw Error(QStringLiteral("Out of memory"));
        }
        made_ = image.cacheKey() >> 32;
    }

    const int first = std::clamp(-left, 0, width);  // image columns taken from the frame
    const int last = std::clamp(size_.width() - left, first, width);
    const int rows = height - std::clamp(covered, 0, height);  // rows taken from the frame
    fill(image, 0, first, 0, rows, outside);
    fill(image, last, width - last, 0, rows, outside);
    fill(image, 0, width, rows, height, outside);
    if (first == last || rows == 0) return image;
    const int from = left + first;
    const int before = columnsBefore(sample_.get(), from);
    const FrameConverter::Target target{image.bits() + qsizetype(first - before) * 3, stride,
                                        QSize(last - first + before, rows), QImage::Format_BGR888};
    if (!sample_ ||
        !converter_.convert(sample_.get(), QRect(from - before, 0, last - first + before, rows),
                            target))
        fill(image, first, last - first, 0, rows, Qt::black);
    return image;
}

}  // namespace vantrel::capture
