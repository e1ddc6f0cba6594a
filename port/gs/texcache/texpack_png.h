// Replacement pictures as PNG files: 8-bit RGBA rows, top to bottom, with the
// alpha scale converted between GS (128 opaque) and PNG (255 opaque).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Larger pictures are refused before anything is decoded: a side of at most
// 8192 and at most 16M pixels (64 MiB of RGBA, four times the largest GS
// texture in each direction).
#define TEXPACK_MAX_SIDE 8192u
#define TEXPACK_MAX_PIXELS (16u << 20)
// Files above 128 MiB are not read.
#define TEXPACK_MAX_FILE (128u << 20)

// A PNG file (read whole from the stream, which the caller opened and
// closes) or PNG bytes as width x height RGBA words with GS alpha (malloc'd,
// the caller frees it); null with the reason in err.
uint32_t *texpack_png_read(FILE *f, uint32_t *width, uint32_t *height, char *err, size_t err_size);
uint32_t *texpack_png_decode(const void *data, size_t size, uint32_t *width, uint32_t *height, char *err,
                             size_t err_size);
// Writes GS-alpha RGBA words as a PNG file; 0, or -1 with the reason in err.
int texpack_png_write(const char *path, const uint32_t *pixels, uint32_t width, uint32_t height, char *err,
                      size_t err_size);

// The alpha conversions: a dumped picture loads back unchanged for GS alpha
// 0-128 (above 128 the dump saturates at 255).
static inline uint32_t texpack_alpha_to_png(uint32_t a)
{
    return a >= 128 ? 255 : (a * 255) >> 7;
}
static inline uint32_t texpack_alpha_from_png(uint32_t a)
{
    return (a * 128 + 254) / 255;
}
