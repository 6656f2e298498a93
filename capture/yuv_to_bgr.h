// SPDX-License-Identifier: MIT
#pragma once

#include <gst/video/video.h>

#include <QRect>
#include <QtGlobal>
#include <array>
#include <cstdint>
#include <memory>

namespace vantrel::capture {

// Converts a rectangle of an 8-bit Y'CbCr frame into 24-bit blue-green-red rows, giving the
// very bytes a GstVideoConverter (chroma mode none, no dithering, no scaling) gives for it, in
// a single pass over the rectangle where the converter unpacks every line to 4-byte pixels,
// applies its matrix and packs again. Its integer matrix and the rounding of its 8-bit
// Y'CbCr-to-RGB step are rebuilt here from the frame's colorimetry; formats or colorimetries
// whose conversion would take another route are refused and left to the converter.
//
// Large rectangles are shared among threads that live as long as this object.
class YuvToBgr {
public:
    explicit YuvToBgr(unsigned threads);
    ~YuvToBgr();
    YuvToBgr(const YuvToBgr&) = delete;
    YuvToBgr& operator=(const YuvToBgr&) = delete;

    // Readies the conversion of frames described by `in` into pixels described by `out`; false
    // when it is not one done here. Cheap when the formats are the ones of the last call.
    bool prepare(const GstVideoInfo& in, const GstVideoInfo& out);

    // Converts source (inside the frame; its start moved down to a chroma sample as the
    // converter moves it) of a frame of the prepared format into source.height() rows of
    // source.width() pixels, `stride` bytes apart from data on. Nothing else is written.
    void convert(const GstVideoFrame& frame, const QRect& source, uchar* data, qsizetype stride);

private:
    class Workers;

    void convertRows(const GstVideoFrame& frame, const QRect& source, uchar* data, qsizetype stride,
                     int first, int last) const;

    unsigned threads_;
    std::unique_ptr<Workers> workers_;  // made at the first conversion that shares its rows
    GstVideoInfo in_{};
    GstVideoInfo out_{};
    bool prepared_ = false;
    // Its coefficients of Y' (for all three), Cr in red, Cb in blue, Cb and Cr in green.
    std::array<int, 5> coefficients_{};
    // What each byte of Y', Cb or Cr adds to red, green or blue before the sum is clamped.
    std::array<std::int16_t, 256> yTerm_{}, redV_{}, greenU_{}, greenV_{}, blueU_{};
};

}  // namespace vantrel::capture
