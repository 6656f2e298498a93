// SPDX-License-Identifier: MIT
#include "capture/yuv_to_bgr.h"

#include <algorithm>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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

uchar clamped(int value) { return uchar(std::clamp(value, 0, 255)); }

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

YuvToBgr::YuvToBgr(unsigned threads) : threads_(std::max(threads, 1u)) {}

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

namespace {

// The fourth byte of a 32-bit pixel: the opaque alpha the converter's unpacking gives every
// Y'CbCr pixel, which its matrix keeps and its packing copies.
constexpr uchar kX = 0xff;

#if defined(__x86_64__)
// 16 pixels at a time with the converter's own 16-bit arithmetic (pmulhw is its mulhsw,
// packsswb its saturation), for processors with SSSE3 to interleave the 24-bit pixels.
struct Coefficients {
    __m128i y, redV, blueU, greenU, greenV;
};

__attribute__((target("ssse3"))) inline __m128i doubled(__m128i words) {
    const __m128i centred = _mm_xor_si128(words, _mm_set1_epi16(0x80));
    return _mm_or_si128(centred, _mm_slli_epi16(centred, 8));
}

// Eight pixels' red, green and blue words from their luma, Cb and Cr words.
__attribute__((target("ssse3"))) inline void eightOwn(__m128i luma, __m128i cb, __m128i cr,
                                                      const Coefficients& k, __m128i& red,
                                                      __m128i& green, __m128i& blue) {
    const __m128i u = doubled(cb);
    const __m128i v = doubled(cr);
    const __m128i y = _mm_mulhi_epi16(doubled(luma), k.y);
    red = _mm_add_epi16(y, _mm_mulhi_epi16(v, k.redV));
    blue = _mm_add_epi16(y, _mm_mulhi_epi16(u, k.blueU));
    green =
        _mm_add_epi16(_mm_add_epi16(y, _mm_mulhi_epi16(u, k.greenU)), _mm_mulhi_epi16(v, k.greenV));
}

// The same from their luma words and the (Cb, Cr) words each pair of them shares.
__attribute__((target("ssse3"))) inline void eight(__m128i luma, __m128i chroma,
                                                   const Coefficients& k, __m128i& red,
                                                   __m128i& green, __m128i& blue) {
    eightOwn(luma, _mm_shufflehi_epi16(_mm_shufflelo_epi16(chroma, 0xa0), 0xa0),
             _mm_shufflehi_epi16(_mm_shufflelo_epi16(chroma, 0xf5), 0xf5), k, red, green, blue);
}

// Which byte of the blue, green and red vectors each byte of the three output vectors takes.
struct Interleave {
    alignas(16) char bytes[3][3][16];
};

constexpr Interleave interleave() {
    Interleave masks{};
    for (int part = 0; part < 3; ++part)
        for (int c = 0; c < 3; ++c)
            for (int j = 0; j < 16; ++j) {
                const int k = part * 16 + j;
                masks.bytes[part][c][j] = char(k % 3 == c ? k / 3 : 0x80);
            }
    return masks;
}

constexpr Interleave kInterleave = interleave();

// Sixteen bytes from two halves of signed words, saturated as the converter saturates them.
__attribute__((target("ssse3"))) inline __m128i saturated(__m128i low, __m128i high) {
    return _mm_xor_si128(_mm_packs_epi16(low, high), _mm_set1_epi8(char(0x80)));
}

// Stores 16 pixels from their red, green and blue bytes as 48 bytes, or as 64 with the fourth
// byte of 32-bit pixels.
template <int pixelBytes>
__attribute__((target("ssse3"))) inline void store(__m128i r, __m128i g, __m128i b, uchar* to) {
    if constexpr (pixelBytes == 4) {
        const __m128i x = _mm_set1_epi8(char(kX));
        const __m128i bg[2] = {_mm_unpacklo_epi8(b, g), _mm_unpackhi_epi8(b, g)};
        const __m128i rx[2] = {_mm_unpacklo_epi8(r, x), _mm_unpackhi_epi8(r, x)};
        auto* out = reinterpret_cast<__m128i*>(to);
        for (int h = 0; h < 2; ++h) {
            _mm_storeu_si128(out + 2 * h, _mm_unpacklo_epi16(bg[h], rx[h]));
            _mm_storeu_si128(out + 2 * h + 1, _mm_unpackhi_epi16(bg[h], rx[h]));
        }
        return;
    }
    for (int part = 0; part < 3; ++part) {
        const auto* mask = reinterpret_cast<const __m128i*>(kInterleave.bytes[part]);
        const __m128i out =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, _mm_load_si128(mask)),
                                      _mm_shuffle_epi8(g, _mm_load_si128(mask + 1))),
                         _mm_shuffle_epi8(r, _mm_load_si128(mask + 2)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + part * 16), out);
    }
}

// Converts whole groups of 16 pixels from the even column x on; returns how many pixels.
template <int lumaStep, int chromaStep>
__attribute__((target("ssse3"))) int sixteens(const uchar* luma, const uchar* cb, const uchar* cr,
                                              int x, int width, uchar* to, const Coefficients& k) {
    int done = 0;
    for (; done + 16 <= width; done += 16, x += 16, to += 48) {
        __m128i l[2], c[2];
        if constexpr (lumaStep == 2) {  // packed 4:2:2: luma and chroma bytes alternate
            const __m128i low = _mm_set1_epi16(0xff);
            const bool lumaFirst = luma < cb;
            for (int h = 0; h < 2; ++h) {
                const __m128i x16 = _mm_loadu_si128(
                    reinterpret_cast<const __m128i*>((lumaFirst ? luma : cb) + (x + h * 8) * 2));
                l[h] = lumaFirst ? _mm_and_si128(x16, low) : _mm_srli_epi16(x16, 8);
                c[h] = lumaFirst ? _mm_srli_epi16(x16, 8) : _mm_and_si128(x16, low);
            }
        } else {
            const __m128i zero = _mm_setzero_si128();
            const __m128i y16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x));
            l[0] = _mm_unpacklo_epi8(y16, zero);
            l[1] = _mm_unpackhi_epi8(y16, zero);
            __m128i uv;
            if constexpr (chromaStep == 2)  // Cb and Cr bytes alternate
                uv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x));
            else
                uv = _mm_unpacklo_epi8(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x / 2)),
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x / 2)));
            c[0] = _mm_unpacklo_epi8(uv, zero);
            c[1] = _mm_unpackhi_epi8(uv, zero);
        }
        __m128i red[2], green[2], blue[2];
        for (int h = 0; h < 2; ++h) eight(l[h], c[h], k, red[h], green[h], blue[h]);
        store<3>(saturated(red[0], red[1]), saturated(green[0], green[1]),
                 saturated(blue[0], blue[1]), to);
    }
    return done;
}

// Converts whole groups of 16 pixels from their own Y', Cb and Cr bytes; returns how many.
template <int pixelBytes>
__attribute__((target("ssse3"))) int sixteensOwn(const uchar* luma, const uchar* cb,
                                                 const uchar* cr, int width, uchar* to,
                                                 const Coefficients& k) {
    const __m128i zero = _mm_setzero_si128();
    int done = 0;
    for (; done + 16 <= width; done += 16, to += 16 * pixelBytes) {
        const auto load = [&](const uchar* bytes) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + done));
        };
        const __m128i y = load(luma);
        const __m128i u = load(cb);
        const __m128i v = load(cr);
        __m128i red[2], green[2], blue[2];
        eightOwn(_mm_unpacklo_epi8(y, zero), _mm_unpacklo_epi8(u, zero), _mm_unpacklo_epi8(v, zero),
                 k, red[0], green[0], blue[0]);
        eightOwn(_mm_unpackhi_epi8(y, zero), _mm_unpackhi_epi8(u, zero), _mm_unpackhi_epi8(v, zero),
                 k, red[1], green[1], blue[1]);
        store<pixelBytes>(saturated(red[0], red[1]), saturated(green[0], green[1]),
                          saturated(blue[0], blue[1]), to);
    }
    return done;
}
#endif

// What a row is converted with: the byte tables and, where the processor has SSSE3, the
// same coefficients for 16-bit vector lanes.
struct Tables {
    const std::int16_t *yTerm, *redV, *greenU, *greenV, *blueU;
#if defined(__x86_64__)
    const Coefficients* vectors = nullptr;  // null where the processor lacks SSSE3
#endif
};

// Writes one pixel from its luma byte and the red, green and blue terms of its chroma.
template <int pixelBytes>
inline uchar* put(const std::int16_t* yTerm, int lumaByte, int red, int green, int blue,
                  uchar* to) {
    const int y = yTerm[lumaByte];
    to[0] = clamped(y + blue);
    to[1] = clamped(y + green);
    to[2] = clamped(y + red);
    if constexpr (pixelBytes == 4) to[3] = kX;
    return to + pixelBytes;
}

// One row: pixel x takes luma byte x * lumaStep and chroma bytes (x >> 1) * chromaStep of its
// rows, as the converter's unpacking does for 4:2:2 and 4:2:0 formats.
template <int lumaStep, int chromaStep>
void row(const uchar* luma, const uchar* cb, const uchar* cr, int x, int width, uchar* to,
         const Tables& t) {
    const std::int16_t* yTerm = t.yTerm;
    const std::int16_t* redV = t.redV;
    const std::int16_t* greenU = t.greenU;
    const std::int16_t* greenV = t.greenV;
    const std::int16_t* blueU = t.blueU;
#if defined(__x86_64__)
    if (t.vectors && !(x & 1)) {
        const int done = sixteens<lumaStep, chromaStep>(luma, cb, cr, x, width, to, *t.vectors);
        x += done;
        width -= done;
        to += qsizetype(done) * 3;
    }
#endif
    const auto pixel = [&](int lumaByte, int red, int green, int blue) {
        to = put<3>(yTerm, lumaByte, red, green, blue, to);
    };
    const int end = x + width;
    while (x < end) {
        const int c = x >> 1;
        const int u = cb[c * chromaStep];
        const int v = cr[c * chromaStep];
        const int red = redV[v];
        const int green = greenU[u] + greenV[v];
        const int blue = blueU[u];
        pixel(luma[x * lumaStep], red, green, blue);
        if (++x < end && (x & 1)) {
            pixel(luma[x * lumaStep], red, green, blue);
            ++x;
        }
    }
}

// One row of picked pixels: pixel j takes the luma byte at lumaAt[j] and the chroma bytes at
// chromaAt[j] of its lines.
template <int pixelBytes>
void pickedRow(const uchar* luma, const uchar* cb, const uchar* cr, const int* lumaAt,
               const int* chromaAt, int width, uchar* to, const Tables& t) {
    const std::int16_t* yTerm = t.yTerm;
    const std::int16_t* redV = t.redV;
    const std::int16_t* greenU = t.greenU;
    const std::int16_t* greenV = t.greenV;
    const std::int16_t* blueU = t.blueU;
    // Gathered a run at a time into bytes of their own, for the vector lanes.
    constexpr int kRun = 64;
    alignas(16) uchar y[kRun], u[kRun], v[kRun];
    for (int j = 0; j < width; j += kRun) {
        const int run = std::min(kRun, width - j);
        for (int i = 0; i < run; ++i) {
            y[i] = luma[lumaAt[j + i]];
            u[i] = cb[chromaAt[j + i]];
            v[i] = cr[chromaAt[j + i]];
        }
        int i = 0;
#if defined(__x86_64__)
        if (t.vectors) {
            i = sixteensOwn<pixelBytes>(y, u, v, run, to, *t.vectors);
            to += qsizetype(i) * pixelBytes;
        }
#endif
        for (; i < run; ++i)
            to = put<pixelBytes>(yTerm, y[i], redV[v[i]], greenU[u[i]] + greenV[v[i]], blueU[u[i]],
                                 to);
    }
}

}  // namespace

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
    const auto convertRow = lumaStep == 2 && chromaStep == 4   ? row<2, 4>
                            : lumaStep == 1 && chromaStep == 2 ? row<1, 2>
                                                               : row<1, 1>;
    Tables tables{yTerm_.data(), redV_.data(), greenU_.data(), greenV_.data(), blueU_.data()};
#if defined(__x86_64__)
    const Coefficients vectors{_mm_set1_epi16(std::int16_t(coefficients_[0])),
                               _mm_set1_epi16(std::int16_t(coefficients_[1])),
                               _mm_set1_epi16(std::int16_t(coefficients_[2])),
                               _mm_set1_epi16(std::int16_t(coefficients_[3])),
                               _mm_set1_epi16(std::int16_t(coefficients_[4]))};
    tables.vectors = __builtin_cpu_supports("ssse3") ? &vectors : nullptr;
#endif
    if (picks(source)) {
        const int width = int(GST_VIDEO_INFO_WIDTH(&out_));
        const int height = int(GST_VIDEO_INFO_HEIGHT(&out_));
        const auto pickRow =
            GST_VIDEO_INFO_FORMAT(&out_) == GST_VIDEO_FORMAT_BGRx ? pickedRow<4> : pickedRow<3>;
        for (int y = first; y < last; ++y) {
            const int line = top + nearest(y, source.height(), height);
            const qsizetype chromaLine = qsizetype(line >> vSub) * chromaStride;
            pickRow(luma + line * lumaStride, cb + chromaLine, cr + chromaLine, lumaColumns_.data(),
                    chromaColumns_.data(), width, data + y * stride, tables);
        }
        return;
    }
    for (int y = first; y < last; ++y) {
        const int line = top + y;
        const qsizetype chromaLine = qsizetype(line >> vSub) * chromaStride;
        convertRow(luma + line * lumaStride, cb + chromaLine, cr + chromaLine, x, source.width(),
                   data + y * stride, tables);
    }
}

}  // namespace vantrel::capture
