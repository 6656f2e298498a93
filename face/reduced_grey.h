// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QSize>

// The detector's input: a grey copy of a frame, made small on the offering thread in one pass,
// so that the frame's own memory is read once and never held.
namespace vantrel::face {

// The detector works on about this many rows whatever the frame's height: the cut spans the
// frame's height, so a face's size in these rows is its size in the portrait.
inline constexpr int kDetectionRows = 240;

struct ReducedGrey {
    QImage grey;      // Format_Grayscale8: each pixel the mean of block x block frame pixels
    int block = 1;    // frame pixels per grey pixel along each axis
    QSize frameSize;  // the whole frame's size

    bool isNull() const { return grey.isNull(); }
};

// The block: the largest whole factor that leaves at least kDetectionRows rows (1 for lower
// frames: nothing is scaled up).
int reductionBlock(int frameHeight);

// From an image in any format; 8-bit grey, 24-bit and 32-bit RGB are read directly, others are
// converted first. Null for an empty image.
ReducedGrey reducedGrey(const QImage& frame);

// From 8-bit luma samples `pixelStride` bytes apart in rows `rowStride` bytes apart: a grey
// frame or the Y plane of a planar YUV frame (1), packed YUYV (2; UYVY from data + 1).
ReducedGrey reducedLuma(const uchar* data, int rowStride, int pixelStride, QSize size);

}  // namespace vantrel::face
