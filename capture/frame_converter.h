// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QRect>

#include "capture/gsthandle.h"

namespace vantrel::capture {

// Converts a rectangle of a sample's frame into an image in one pass of a GstVideoConverter,
// which reads only the rows and columns it needs and scales where the sizes differ. The
// converter is kept for as long as the formats and the rectangle stay the same.
//
// The converter moves the start of the rectangle down to a column (and row) the chroma
// subsampling allows: a rectangle that starts between two comes with the columns before it.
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
    explicit FrameConverter(unsigned threads = 1) : threads_(threads) {}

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
};

}  // namespace vantrel::capture
