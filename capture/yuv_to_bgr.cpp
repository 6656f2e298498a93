// SPDX-License-Identifier: MIT
#include "capture/yuv_to_bgr.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "capture/yuv_to_bgr_kernels.h"

namespace vantrel::capture {
namespace {

// The converter's colour matrices: 4 x 4 in double, each step multiplied in from the left.
struct Matrix {
    double m[4][4];
};

Matrix identity() {
    Matrix a{};
    for (int i = 0; i < 4; ++i) a.m[i][i] = 1;
    return a;
}

Matrix operator*(const Matrix& a, const Matrix& b) {
    Matrix product{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double x = 0;
            for (int k = 0; k < 4; ++k) x += a.m[i][k] * b.m[k][j];
            product.m[i][j] = x;
        }
    return product;
}

Matrix offsetBy(const Matrix& m, double a1, double a2, double a3) {
    Matrix a = identity();
    a.m[0][3] = a1;
    a.m[1][3] = a2;
    a.m[2][3] = a3;
    return a * m;
}

Matrix scaledBy(const Matrix& m, double a1, double a2, double a3) {
    Matrix a = identity();
    a.m[0][0] = a1;
    a.m[1][1] = a2;
    a.m[2][2] = a3;
    return a * m;
}

// The converter's whole 8-bit matrix from unpacked Y'CbCr (4-byte pixels) to the packed RGB
// format, with the same steps and the same float roundings, scaled to 8 fractional bits and
// rounded to integers as it does. Empty when the input has no Y'CbCr matrix.
std::optional<std::array<std::array<int, 4>, 3>> integerMatrix(const GstVideoInfo& in,
                                                               const GstVideoInfo& out) {
    double kr = 0;
    double kb = 0;
    if (!gst_video_color_matrix_get_Kr_Kb(in.colorimetry.matrix, &kr, &kb)) return std::nullopt;
    gint offset[GST_VIDEO_MAX_COMPONENTS];
    gint scale[GST_VIDEO_MAX_COMPONENTS];
    gst_video_color_range_offsets(in.colorimetry.range,
                                  gst_video_format_get_info(GST_VIDEO_FORMAT_AYUV), offset, scale);
    Matrix m = offsetBy(identity(), -offset[0], -offset[1], -offset[2]);
    m = scaledBy(m, 1 / float(scale[0]), 1 / float(scale[1]), 1 / float(scale[2]));
    const double kg = 1.0 - kr - kb;
    const Matrix toRgb{{{1., 0., 2 * (1 - kr), 0.},
                        {1., -2 * kb * (1 - kb) / kg, -2 * kr * (1 - kr) / kg, 0.},
                        {1., 2 * (1 - kb), 0., 0.},
                        {0., 0., 0., 1.}}};
    m = toRgb * m;
    gst_video_color_range_offsets(out.colorimetry.range, out.finfo, offset, scale);
    m = scaledBy(m, float(scale[0]), float(scale[1]), float(scale[2]));
    m = offsetBy(m, offset[0], offset[1], offset[2]);
    constexpr float kScale = 1 << 8;
    m = scaledBy(m, kScale, kScale, kScale);
    std::array<std::array<int, 4>, 3> im{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) im[i][j] = int(std::rint(m.m[i][j]));
    return im;
}

// The converter's 8-bit step from a Y', Cb or Cr byte: the byte less 128, doubled into both
// halves of a 16-bit word, multiplied by the coefficient, the high 16 bits kept.
std::int16_t term(int byte, int coefficient) {
    const int centred = (byte - 128) & 0xff;
    const auto word = std::int16_t(std::uint16_t(centred << 8 | centred));
    return std::int16_t((int(word) * int(std::int16_t(coefficient))) >> 16);
}

bool handledFormat(GstVideoFormat format) {
    switch (format) {
        case GST_VIDEO_FORMAT_YUY2:
        case GST_VIDEO_FORMAT_UYVY:
        case GST_VIDEO_FORMAT_I420:
        case GST_VIDEO_FORMAT_NV12:
            return true;
        default:
            return false;
    }
}

// The rectangle's first column and line moved down to a chroma sample, as the converter moves
// them.
QPoint chromaStart(const GstVideoFormatInfo* info, const QRect& source) {
    return {source.x() & ~((1 << GST_VIDEO_FORMAT_INFO_W_SUB(info, 1)) - 1),
            source.y() & ~((1 << GST_VIDEO_FORMAT_INFO_H_SUB(info, 1)) - 1)};
}

// The source pixel of `in` that the converter's nearest resampler gives to pixel j of `out`:
// the one under the output pixel's centre, worked out in its own floating-point steps.
int nearest(int j, int in, int out) {
    const double x = (0.5 + double(j)) / out * double(in);
    return int(std::floor(std::clamp(x, 0.0, double(in - 1))));
}

}  // namespace

// Threads that each convert a share of the rows while the caller converts the first share.
class YuvToBgr::Workers {
public:
    explicit Workers(unsigned count) {
        for (unsigned i = 1; i < count; ++i) threads_.emplace_back([this, i] { serve(i); });
    }
    ~Workers() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        start_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    unsigned size() const { return unsigned(threads_.size()) + 1; }

    // Runs share(0) ... share(shares - 1), shares <= size(), and returns when all are done.
    void run(unsigned shares, const std::function<void(unsigned)>& share) {
        {
            const std::lock_guard lock(mutex_);
            share_ = &share;
            shares_ = shares;
            pending_ = shares - 1;
            ++round_;
        }
        start_.notify_all();
        share(0);
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return pending_ == 0; });
    }

private:
    void serve(unsigned index) {
        unsigned long seen = 0;
        std::unique_lock lock(mutex_);
        for (;;) {
            start_.wait(lock, [&] { return stopping_ || round_ != seen; });
            if (stopping_) return;
            seen = round_;
            if (index >= shares_) continue;
            const std::function<void(unsigned)>& share = *share_;
            lock.unlock();
            share(index);
            lock.lock();
            if (--pending_ == 0) done_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable done_;
    const std::function<void(unsigned)>* share_ = nullptr;
    unsigned shares_ = 0;
    unsigned pending_ = 0;
    unsigned long round_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

namespace {

// Chosen once, at the first conversion object: the fastest table the processor runs.
const yuv_kernels::KernelTable& fastestKernels() {
    static const yuv_kernels::KernelTable& kernels = []() -> const yuv_kernels::KernelTable& {
        if (const yuv_kernels::KernelTable* k = yuv_kernels::ssse3()) return *k;
        return yuv_kernels::scalar();
    }();
    return kernels;
}

}  // namespace

YuvToBgr::YuvToBgr(unsigned threads, Kernels kernels)
    : threads_(std::max(threads, 1u)),
      kernels_(kernels == Kernels::Scalar ? &yuv_kernels::scalar() : &fastestKernels()) {}

const char* YuvToBgr::kernelsName() const { return kernels_->name; }

YuvToBgr::~YuvToBgr() = default;

bool YuvToBgr::prepare(const GstVideoInfo& in, const GstVideoInfo& out) {
    if (in_.finfo && gst_video_info_is_equal(&in, &in_) && gst_video_info_is_equal(&out, &out_))
        return prepared_;
    in_ = in;
    out_ = out;
    prepared_ = false;
    // The converter takes its Y'CbCr-to-RGB shortcut only for an 8-bit Y'CbCr input whose
    // matrix differs from the output's; progressive, since interlaced 4:2:0 lines take their
    // chroma from the line of the same field.
    if (!handledFormat(GST_VIDEO_INFO_FORMAT(&in)) ||
        (GST_VIDEO_INFO_FORMAT(&out) != GST_VIDEO_FORMAT_BGR &&
         GST_VIDEO_INFO_FORMAT(&out) != GST_VIDEO_FORMAT_BGRx) ||
        in.colorimetry.matrix == out.colorimetry.matrix ||
        GST_VIDEO_INFO_INTERLACE_MODE(&in) != GST_VIDEO_INTERLACE_MODE_PROGRESSIVE)
        return false;
    const auto im = integerMatrix(in, out);
    if (!im) return false;
    const auto& a = *im;
    // Its shortcut's shape: Y' weighs the same in all three, red has no Cb, blue no Cr. It
    // ignores the offsets; with coefficients this small no 16-bit sum it forms overflows.
    if (a[0][0] != a[1][0] || a[1][0] != a[2][0] || a[0][1] != 0 || a[2][2] != 0) return false;
    for (const int c : {a[0][0], a[0][2], a[1][1], a[1][2], a[2][1]})
        if (std::abs(c) >= 1 << 14) return false;
    coefficients_ = {a[0][0], a[0][2], a[2][1], a[1][1], a[1][2]};
    for (int byte = 0; byte < 256; ++byte) {
        yTerm_[byte] = std::int16_t(term(byte, a[0][0]) + 128);
        redV_[byte] = term(byte, a[0][2]);
        greenU_[byte] = term(byte, a[1][1]);
        greenV_[byte] = term(byte, a[1][2]);
        blueU_[byte] = term(byte, a[2][1]);
    }
    columns_ = {};
    prepared_ = true;
    return true;
}

bool YuvToBgr::picks(const QRect& source) const {
    return GST_VIDEO_INFO_FORMAT(&out_) == GST_VIDEO_FORMAT_BGRx ||
           source.size() !=
               QSize(int(GST_VIDEO_INFO_WIDTH(&out_)), int(GST_VIDEO_INFO_HEIGHT(&out_)));
}

void YuvToBgr::pickColumns(const GstVideoFrame& frame, const QRect& source) {
    const GstVideoFormatInfo* info = frame.info.finfo;
    const int x = chromaStart(info, source).x();
    const QRect columns(x, 0, source.width(), 1);
    if (columns == columns_) return;
    const int width = int(GST_VIDEO_INFO_WIDTH(&out_));
    const int lumaStep = GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, 0);
    const int chromaStep = GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, 1);
    lumaColumns_.resize(size_t(width));
    chromaColumns_.resize(size_t(width));
    for (int j = 0; j < width; ++j) {
        const int column = x + nearest(j, source.width(), width);
        lumaColumns_[size_t(j)] = column * lumaStep;
        chromaColumns_[size_t(j)] = (column >> GST_VIDEO_FORMAT_INFO_W_SUB(info, 1)) * chromaStep;
    }
    columns_ = columns;
}

void YuvToBgr::convert(const GstVideoFrame& frame, const QRect& source, uchar* data,
                       qsizetype stride) {
    if (picks(source)) pickColumns(frame, source);
    const int rows = int(GST_VIDEO_INFO_HEIGHT(&out_));
    // A share below this many pixels costs more in waking its thread than it saves.
    constexpr qint64 kLeastShare = 32 * 1024;
    const auto shares =
        unsigned(std::clamp<qint64>(qint64(GST_VIDEO_INFO_WIDTH(&out_)) * rows / kLeastShare, 1,
                                    std::min<qint64>(threads_, rows)));
    if (shares == 1) {
        convertRows(frame, source, data, stride, 0, rows);
        return;
    }
    if (!workers_) workers_ = std::make_unique<Workers>(threads_);
    workers_->run(shares, [&](unsigned share) {
        convertRows(frame, source, data, stride, int(qint64(rows) * share / shares),
                    int(qint64(rows) * (share + 1) / shares));
    });
}

namespace yuv_kernels {
namespace {

template <int lumaStep, int chromaStep>
void subsampledRowToBgr(const uchar* luma, const uchar* cb, const uchar* cr, int x, int width,
                        uchar* to, const Terms& t) {
    subsampledPixelsToBgr<lumaStep, chromaStep>(luma, cb, cr, x, width, to, t);
}

template <int pixelBytes>
void pickedRowToBgr(const uchar* luma, const uchar* cb, const uchar* cr, const int* lumaAt,
                    const int* chromaAt, int width, uchar* to, const Terms& t) {
    gatherPickedRuns(luma, cb, cr, lumaAt, chromaAt, width, to,
                     [&](const uchar* y, const uchar* u, const uchar* v, int run, uchar* out) {
                         return ownPixelsToBgr<pixelBytes>(y, u, v, run, out, t);
                     });
}

}  // namespace

const KernelTable& scalar() {
    static const KernelTable kernels{"scalar",
                                     subsampledRowToBgr<2, 4>,
                                     subsampledRowToBgr<1, 2>,
                                     subsampledRowToBgr<1, 1>,
                                     pickedRowToBgr<3>,
                                     pickedRowToBgr<4>};
    return kernels;
}

#if !defined(__x86_64__)
const KernelTable* ssse3() { return nullptr; }
#endif

}  // namespace yuv_kernels

void YuvToBgr::convertRows(const GstVideoFrame& frame, const QRect& source, uchar* data,
                           qsizetype stride, int first, int last) const {
    const GstVideoFormatInfo* info = frame.info.finfo;
    const QPoint start = chromaStart(info, source);
    const int x = start.x();
    const int top = start.y();
    const int lumaStep = GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, 0);
    const int chromaStep = GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, 1);
    const int vSub = GST_VIDEO_FORMAT_INFO_H_SUB(info, 1);
    const auto* luma = static_cast<const uchar*>(GST_VIDEO_FRAME_COMP_DATA(&frame, 0));
    const auto* cb = static_cast<const uchar*>(GST_VIDEO_FRAME_COMP_DATA(&frame, 1));
    const auto* cr = static_cast<const uchar*>(GST_VIDEO_FRAME_COMP_DATA(&frame, 2));
    const qsizetype lumaStride = GST_VIDEO_FRAME_COMP_STRIDE(&frame, 0);
    const qsizetype chromaStride = GST_VIDEO_FRAME_COMP_STRIDE(&frame, 1);
    const yuv_kernels::SubsampledRow convertRow =
        lumaStep == 2 && chromaStep == 4   ? kernels_->packed422ToBgr
        : lumaStep == 1 && chromaStep == 2 ? kernels_->semiPlanar420ToBgr
                                           : kernels_->planar420ToBgr;
    const yuv_kernels::Terms terms{yTerm_.data(),  redV_.data(),  greenU_.data(),
                                   greenV_.data(), blueU_.data(), coefficients_};
    if (picks(source)) {
        const int width = int(GST_VIDEO_INFO_WIDTH(&out_));
        const int height = int(GST_VIDEO_INFO_HEIGHT(&out_));
        const yuv_kernels::PickedRow pickRow = GST_VIDEO_INFO_FORMAT(&out_) == GST_VIDEO_FORMAT_BGRx
                                                   ? kernels_->pickedToBgrx
                                                   : kernels_->pickedToBgr;
        for (int y = first; y < last; ++y) {
            const int line = top + nearest(y, source.height(), height);
            const qsizetype chromaLine = qsizetype(line >> vSub) * chromaStride;
            pickRow(luma + line * lumaStride, cb + chromaLine, cr + chromaLine, lumaColumns_.data(),
                    chromaColumns_.data(), width, data + y * stride, terms);
        }
        return;
    }
    for (int y = first; y < last; ++y) {
        const int line = top + y;
        const qsizetype chromaLine = qsizetype(line >> vSub) * chromaStride;
        convertRow(luma + line * lumaStride, cb + chromaLine, cr + chromaLine, x, source.width(),
                   data + y * stride, terms);
    }
}

}  // namespace vantrel::capture
