// SPDX-License-Identifier: MIT
// The kernels for processors with SSSE3 (pshufb interleaves the 24-bit pixels): 16 pixels at a
// time, the rest of a row by the scalar code.
#include "capture/yuv_to_bgr_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace vantrel::capture::yuv_kernels {
namespace {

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
__attribute__((target("ssse3"))) inline void eightToRgb(__m128i luma, __m128i cb, __m128i cr,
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
__attribute__((target("ssse3"))) inline void eightSharedChromaToRgb(__m128i luma, __m128i chroma,
                                                                    const Coefficients& k,
                                                                    __m128i& red, __m128i& green,
                                                                    __m128i& blue) {
    eightToRgb(luma, _mm_shufflehi_epi16(_mm_shufflelo_epi16(chroma, 0xa0), 0xa0),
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
__attribute__((target("ssse3"))) inline void storeSixteen(__m128i r, __m128i g, __m128i b,
                                                          uchar* to) {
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
__attribute__((target("ssse3"))) int sixteenSubsampledToBgr(const uchar* luma, const uchar* cb,
                                                            const uchar* cr, int x, int width,
                                                            uchar* to, const Coefficients& k) {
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
        for (int h = 0; h < 2; ++h)
            eightSharedChromaToRgb(l[h], c[h], k, red[h], green[h], blue[h]);
        storeSixteen<3>(saturated(red[0], red[1]), saturated(green[0], green[1]),
                        saturated(blue[0], blue[1]), to);
    }
    return done;
}

// Converts whole groups of 16 pixels from their own Y', Cb and Cr bytes; returns how many.
template <int pixelBytes>
__attribute__((target("ssse3"))) int sixteenOwnToBgr(const uchar* luma, const uchar* cb,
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
        eightToRgb(_mm_unpacklo_epi8(y, zero), _mm_unpacklo_epi8(u, zero),
                   _mm_unpacklo_epi8(v, zero), k, red[0], green[0], blue[0]);
        eightToRgb(_mm_unpackhi_epi8(y, zero), _mm_unpackhi_epi8(u, zero),
                   _mm_unpackhi_epi8(v, zero), k, red[1], green[1], blue[1]);
        storeSixteen<pixelBytes>(saturated(red[0], red[1]), saturated(green[0], green[1]),
                                 saturated(blue[0], blue[1]), to);
    }
    return done;
}
Coefficients vectorsOf(const Terms& t) {
    const auto& c = t.coefficients;
    return {_mm_set1_epi16(std::int16_t(c[0])), _mm_set1_epi16(std::int16_t(c[1])),
            _mm_set1_epi16(std::int16_t(c[2])), _mm_set1_epi16(std::int16_t(c[3])),
            _mm_set1_epi16(std::int16_t(c[4]))};
}

template <int lumaStep, int chromaStep>
__attribute__((target("ssse3"))) void subsampledRowToBgr(const uchar* luma, const uchar* cb,
                                                         const uchar* cr, int x, int width,
                                                         uchar* to, const Terms& t) {
    if (!(x & 1)) {
        const int done =
            sixteenSubsampledToBgr<lumaStep, chromaStep>(luma, cb, cr, x, width, to, vectorsOf(t));
        x += done;
        width -= done;
        to += qsizetype(done) * 3;
    }
    subsampledPixelsToBgr<lumaStep, chromaStep>(luma, cb, cr, x, width, to, t);
}

template <int pixelBytes>
__attribute__((target("ssse3"))) void pickedRowToBgr(const uchar* luma, const uchar* cb,
                                                     const uchar* cr, const int* lumaAt,
                                                     const int* chromaAt, int width, uchar* to,
                                                     const Terms& t) {
    const Coefficients k = vectorsOf(t);
    gatherPickedRuns(luma, cb, cr, lumaAt, chromaAt, width, to,
                     [&](const uchar* y, const uchar* u, const uchar* v, int run, uchar* out) {
                         const int done = sixteenOwnToBgr<pixelBytes>(y, u, v, run, out, k);
                         return ownPixelsToBgr<pixelBytes>(y + done, u + done, v + done, run - done,
                                                           out + qsizetype(done) * pixelBytes, t);
                     });
}

}  // namespace

const KernelTable* ssse3() {
    static const KernelTable kernels{"ssse3",
                                     subsampledRowToBgr<2, 4>,
                                     subsampledRowToBgr<1, 2>,
                                     subsampledRowToBgr<1, 1>,
                                     pickedRowToBgr<3>,
                                     pickedRowToBgr<4>};
    return __builtin_cpu_supports("ssse3") ? &kernels : nullptr;
}

}  // namespace vantrel::capture::yuv_kernels

#endif
