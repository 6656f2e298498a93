// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QRect>

#include "capture/gsthandle.h"
#include "capture/yuv_to_bgr.h"

namespace vantrel::capture {

// Converts a rectangle of a sample's frame into an image in one pass of a GstVideoConverter,
// which reads only the rows and columns it needs and scales where the sizes differ. The
// converter is kept for as long as the formats and the rectangle stay the same.
//
// The converter moves the start of the rectangle down to a column (and row) the chroma
// subsampling allows: a rectangle that starts between two comes with the columns before it.
//
// Frames of the Y'CbCr formats cameras deliver are converted by YuvToBgr instead, which gives
// the same bytes in less time.
class FrameConverter {
public:
    // Where the converted pixels go: rows of stride bytes from data on, in 24-bit
    // blue-green-red (Format_BGR888) or 32-bit (Format_RGB32) pixels.
    struct Target {
        uchar* data;
        qsizetype stride;
        QSize size;
        QImage::Format format;
    };

    // threads: how many the converter shares each frame's lines among.
    explicit FrameConverter(unsigned threads = 1) : threads_(threads), yuvToBgr_(threads) {}

    // source lies inside the frame. False when the sample could not be read or converted (the
    // target is then not a frame).
    bool convert(GstSample* sample, const QRect& source, const Target& target);

private:
    bool prepare(const GstVideoInfo& in, const GstVideoInfo& out, const QRect& source);

    unsigned threads_;
    GstVideoInfo in_{};
    GstVideoInfo out_{};
    QRect source_;
    GstHandle<GstVideoConverter> converter_;
    YuvToBgr yuvToBgr_;
};

// How many columns before `column` the converter starts a rectangle that starts there: its
// start is moved down to a multiple of the horizontal chroma subsampling (2 for YUY2, NV12 or
// I420).
int columnsBefore(const GstVideoInfo& info, int column);

// The GstVideoConverter FrameConverter converts source (inside a frame described by in) with,
// on threads threads, into pixels described by out; null when there is none.
GstVideoConverter* newVideoConverter(const GstVideoInfo& in, const GstVideoInfo& out,
                                     const QRect& source, unsigned threads);

}  // namespace vantrel::capture
