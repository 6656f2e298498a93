// SPDX-License-Identifier: MIT
#pragma once

// The libjpeg call sequence of a saved photo, kept in C: libjpeg reports errors by longjmp out of
// its own frames, which must not cross C++ frames with destructors.
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Compresses width x height pixels of 3 bytes, rows top first, `stride` bytes apart, into a
// buffer from malloc (*out, *outSize; the caller frees it). `bgr` says the bytes are blue, green,
// red; each row is then fed as red, green, blue. Returns 0, or -1 with libjpeg's message in
// `error` (and nothing to free).
int vantrel_jpeg_write(const unsigned char* pixels, int width, int height, long stride, int bgr,
                       unsigned char** out, unsigned long* outSize, char* error, size_t errorSize);

#ifdef __cplusplus
}
#endif
