// SPDX-License-Identifier: MIT
#include "capture/grabbed_frame.h"

#include <QThread>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/error.h"

namespace vantrel::capture {
namespace {

int columnsBeforeIn(GstSample* sample, int column) {
    GstVideoInfo info;
    if (!sample || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) return 0;
    return columnsBefore(info, column);
}

constexpr int kMostColumnsBefore = 3;  // for 4:1:0 and 4:1:1, the widest subsampling
constexpr qsizetype kSpare = kMostColumnsBefore * 3;

qsizetype roundUp4(qsizetype n) { return (n + 3) / 4 * 4; }
qsizetype strideFor(int width) { return roundUp4(qsizetype(width) * 3 + kSpare); }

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

void GrabbedFrame::hold(QSize size, GstHandle<GstSample> sample) {
    if (sample || size != size_) madeBlock_.reset();
    size_ = size;
    sample_ = std::move(sample);
}

QImage GrabbedFrame::newImage(int width, int height) {
    // Each row has room for the columns the converter may start before it: in front of the
    // first row, and in the padding of the row above for the others. So a block that starts
    // between two chroma samples is still one converter call, straight into the image.
    const qsizetype lead = roundUp4(kSpare);
    const qsizetype stride = strideFor(width);
    auto* memory = static_cast<uchar*>(std::malloc(size_t(lead + stride * height)));
    QImage image(memory ? memory + lead : nullptr, width, height, stride, QImage::Format_BGR888,
                 std::free, memory);
    if (!memory || image.isNull()) {
        std::free(memory);
        throw Error(QStringLiteral("Out of memory"));
    }
    made_ = image.cacheKey() >> 32;
    return image;
}

QImage GrabbedFrame::copyColumns(int left, int width, const QColor& outside, QImage& replaced,
                                 int covered) {
    const int height = size_.height();
    const int rows = height - std::clamp(covered, 0, height);  // rows taken from the frame
    if (!sample_) return blockAgain(left, width, outside, replaced, rows);
    const bool reused = replaced.isDetached() && replaced.cacheKey() >> 32 == made_ &&
                        replaced.size() == QSize(width, height);
    // Only an image made here has the room in front of its first row.
    QImage image = reused ? std::exchange(replaced, QImage()) : newImage(width, height);
    if (!reused) madeBlock_.reset();  // it stood for the image made before

    const int first = std::clamp(-left, 0, width);  // image columns taken from the frame
    const int last = std::clamp(size_.width() - left, first, width);
    if (first < last && rows > 0) {
        const int from = left + first;
        const int before = columnsBeforeIn(sample_.get(), from);
        const FrameConverter::Target target{
            image.bits() + qsizetype(first - before) * 3, image.bytesPerLine(),
            QSize(last - first + before, rows), QImage::Format_BGR888};
        // The converter writes nothing when it fails: the image taken over goes back whole.
        if (!converter_.convert(sample_.get(), QRect(from - before, 0, last - first + before, rows),
                                target)) {
            if (reused) replaced = std::move(image);
            return {};
        }
    }
    fill(image, 0, first, 0, rows, outside);
    fill(image, last, width - last, 0, rows, outside);
    fill(image, 0, width, rows, height, outside);
    madeBlock_ = Block{left, width, outside.rgb(), rows};
    return image;
}

QImage GrabbedFrame::blockAgain(int left, int width, const QColor& outside, QImage& replaced,
                                int rows) {
    const int height = size_.height();
    if (!madeBlock_ || madeBlock_->left != left || madeBlock_->width != width ||
        madeBlock_->outside != outside.rgb() || rows > madeBlock_->rows ||
        replaced.cacheKey() >> 32 != made_ || replaced.size() != QSize(width, height))
        return {};
    QImage image;
    if (replaced.isDetached()) {
        image = std::exchange(replaced, QImage());
    } else {
        // Held elsewhere as well (a copy of the photo): its rows go into an image of our own,
        // which the next block can take over.
        image = newImage(width, height);
        for (int y = 0; y < rows; ++y)
            std::memcpy(image.scanLine(y), replaced.constScanLine(y), size_t(width) * 3);
    }
    fill(image, 0, width, rows, height, outside);
    madeBlock_->rows = rows;
    return image;
}

}  // namespace vantrel::capture
