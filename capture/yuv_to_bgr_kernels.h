// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>
#include <algorithm>
#include <array>
#include <cstdint>

// The per-row kernels of YuvToBgr, one table for each processor feature they are built for; the
// scalar table serves every processor. All kernels of a table give the same bytes.
namespace vantrel::capture::yuv_kernels {

// What a row is converted with: what each byte of Y', Cb or Cr adds to red, green or blue
// before the sum is clamped, and the integer coefficients they come from (Y' for all three, Cr
// in red, Cb in blue, Cb and Cr in green) for kernels that multiply themselves.
struct Terms {
    const std::int16_t *yTerm, *redV, *greenU, *greenV, *blueU;
    std::array<int, 5> coefficients;
};

// Converts width pixels of a row into 24-bit blue-green-red pixels from `to` on: pixel x takes
// luma byte x * lumaStep and chroma bytes (x >> 1) * chromaStep, from column x on.
using SubsampledRow = void (*)(const uchar* luma, const uchar* cb, const uchar* cr, int x,
                               int width, uchar* to, const Terms& t);
// Converts width picked pixels into 24- or 32-bit pixels: pixel j takes the luma byte at
// lumaAt[j] and the chroma bytes at chromaAt[j] of its lines.
using PickedRow = void (*)(const uchar* luma, const uchar* cb, const uchar* cr, const int* lumaAt,
                           const int* chromaAt, int width, uchar* to, const Terms& t);

struct KernelTable {
    const char* name;
    SubsampledRow packed422ToBgr;      // YUY2, UYVY: luma every 2 bytes, chroma every 4
    SubsampledRow semiPlanar420ToBgr;  // NV12: Cb and Cr bytes alternate
    SubsampledRow planar420ToBgr;      // I420: planes of their own
    PickedRow pickedToBgr;
    PickedRow pickedToBgrx;
};

const KernelTable& scalar();
// Null where the build or the processor has no SSSE3.
const KernelTable* ssse3();

// The fourth byte of a 32-bit pixel: the opaque alpha the converter's unpacking gives every
// Y'CbCr pixel, which its matrix keeps and its packing copies.
inline constexpr uchar kX = 0xff;

inline uchar clamped(int value) { return uchar(std::clamp(value, 0, 255)); }

// Writes one pixel from its luma byte and the red, green and blue terms of its chroma.
template <int pixelBytes>
inline uchar* putPixel(const std::int16_t* yTerm, int lumaByte, int red, int green, int blue,
                       uchar* to) {
    const int y = yTerm[lumaByte];
    to[0] = clamped(y + blue);
    to[1] = clamped(y + green);
    to[2] = clamped(y + red);
    if constexpr (pixelBytes == 4) to[3] = kX;
    return to + pixelBytes;
}

// The scalar part of a SubsampledRow, as the converter's unpacking does it for 4:2:2 and 4:2:0
// formats.
template <int lumaStep, int chromaStep>
inline void subsampledPixelsToBgr(const uchar* luma, const uchar* cb, const uchar* cr, int x,
                                  int width, uchar* to, const Terms& t) {
    const std::int16_t* yTerm = t.yTerm;
    const std::int16_t* redV = t.redV;
    const std::int16_t* greenU = t.greenU;
    const std::int16_t* greenV = t.greenV;
    const std::int16_t* blueU = t.blueU;
    const auto pixel = [&](int lumaByte, int red, int green, int blue) {
        to = putPixel<3>(yTerm, lumaByte, red, green, blue, to);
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

// Converts count pixels from their own Y', Cb and Cr bytes.
template <int pixelBytes>
inline uchar* ownPixelsToBgr(const uchar* y, const uchar* u, const uchar* v, int count, uchar* to,
                             const Terms& t) {
    for (int i = 0; i < count; ++i)
        to = putPixel<pixelBytes>(t.yTerm, y[i], t.redV[v[i]], t.greenU[u[i]] + t.greenV[v[i]],
                                  t.blueU[u[i]], to);
    return to;
}

// A picked row gathered a run at a time into bytes of their own, for vector lanes, each run
// handed to convertRun(y, u, v, run, to), which returns where its pixels end.
template <typename ConvertRun>
inline void gatherPickedRuns(const uchar* luma, const uchar* cb, const uchar* cr, const int* lumaAt,
                             const int* chromaAt, int width, uchar* to, ConvertRun convertRun) {
    constexpr int kRun = 64;
    alignas(16) uchar y[kRun], u[kRun], v[kRun];
    for (int j = 0; j < width; j += kRun) {
        const int run = std::min(kRun, width - j);
        for (int i = 0; i < run; ++i) {
            y[i] = luma[lumaAt[j + i]];
            u[i] = cb[chromaAt[j + i]];
            v[i] = cr[chromaAt[j + i]];
        }
        to = convertRun(y, u, v, run, to);
    }
}

}  // namespace vantrel::capture::yuv_kernels
