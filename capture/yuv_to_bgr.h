// SPDX-License-Identifier: MIT
#pragma once

#include <gst/video/video.h>

#include <QRect>
#include <QtGlobal>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace vantrel::capture {

// Converts a rectangle of an 8-bit Y'CbCr frame into 24-bit blue-green-red or 32-bit
// blue-green-red-x rows, giving the very bytes a GstVideoConverter (chroma mode none, nearest
// resampling, no dithering) gives for it, in a single pass over the pixels it writes where the
// converter unpacks every line it uses at the rectangle's full width to 4-byte pixels, applies
// its matrix, scales and packs again. Its integer matrix, the rounding of its 8-bit
// Y'CbCr-to-RGB step and the source pixels its nearest resampler picks are rebuilt here from
// the frame's colorimetry and the sizes; formats or colorimetries whose conversion would take
// another route are refused and left to the converter.
//
// It mirrors GStreamer 1.22's video-converter.c (gst-plugins-base, as gst-launch-1.0 --version
// shows it here): the matrix its prepare_matrix builds (compute_matrix_to_RGB, scaled to 8
// fractional bits and rounded), the shape its is_ayuv_to_rgb_matrix accepts, the 16-bit
// arithmetic of video_orc_convert_AYUV_ARGB (mulhsw, saturating packs), the rectangle's start
// moved down to a chroma sample, and the pixel its nearest resampler picks. When GStreamer
// changes, run test_capture_yuv_to_bgr (both kernel tables against the converter, byte for
// byte) and read those functions again: another rounding, another fast path or a changed
// choice of route shows there first. A difference is a fault of this class, never of the
// converter: prepare() must then refuse what no longer matches.
//
// Large rectangles are shared among threads that live as long as this object. The rows are
// converted by a table of kernels chosen at construction: the fastest the processor runs
// (SSSE3 where it has it), or the scalar one asked for, which every processor runs and which
// gives the same bytes.
namespace yuv_kernels {
struct KernelTable;
}

class YuvToBgr {
public:
    enum class Kernels { Fastest, Scalar };

    explicit YuvToBgr(unsigned threads, Kernels kernels = Kernels::Fastest);
    ~YuvToBgr();
    YuvToBgr(const YuvToBgr&) = delete;
    YuvToBgr& operator=(const YuvToBgr&) = delete;

    // Readies the conversion of frames described by `in` into pixels described by `out` (BGR
    // or BGRx, of the size the source rectangle is scaled to); false when it is not one done
    // here. Cheap when the formats are the ones of the last call.
    bool prepare(const GstVideoInfo& in, const GstVideoInfo& out);

    // Converts source (inside the frame; its start moved down to a chroma sample as the
    // converter moves it) of a frame of the prepared format into the prepared number of rows
    // and pixels, `stride` bytes apart from data on, each pixel the source pixel under its
    // centre. Nothing else is written.
    void convert(const GstVideoFrame& frame, const QRect& source, uchar* data, qsizetype stride);

    // The kernel table in use: "ssse3" or "scalar".
    const char* kernelsName() const;

private:
    class Workers;

    void convertRows(const GstVideoFrame& frame, const QRect& source, uchar* data, qsizetype stride,
                     int first, int last) const;
    // Whether rows of source are made of picked pixels: scaled, or 32-bit.
    bool picks(const QRect& source) const;
    void pickColumns(const GstVideoFrame& frame, const QRect& source);

    unsigned threads_;
    const yuv_kernels::KernelTable* kernels_;
    std::unique_ptr<Workers> workers_;  // made at the first conversion that shares its rows
    GstVideoInfo in_{};
    GstVideoInfo out_{};
    bool prepared_ = false;
    // Its coefficients of Y' (for all three), Cr in red, Cb in blue, Cb and Cr in green.
    std::array<int, 5> coefficients_{};
    // What each byte of Y', Cb or Cr adds to red, green or blue before the sum is clamped.
    std::array<std::int16_t, 256> yTerm_{}, redV_{}, greenU_{}, greenV_{}, blueU_{};
    // For picked rows of the source's start and width in columns_: where the luma and chroma
    // bytes of each written pixel lie in their lines.
    QRect columns_;
    std::vector<int> lumaColumns_, chromaColumns_;
};

}  // namespace vantrel::capture
