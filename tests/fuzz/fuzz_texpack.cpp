// Replacement-texture pictures: any bytes through the PNG loader. A picture it
// accepts must be within the limits and fully readable.
#include <cstdint>
#include <cstdlib>

#include "gs/texcache/texpack_png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint32_t w = 0, h = 0;
    char err[256];
    uint32_t *pixels = texpack_png_decode(data, size, &w, &h, err, sizeof err);
    if (!pixels) return 0;
    if (w == 0 || h == 0 || w > TEXPACK_MAX_SIDE || h > TEXPACK_MAX_SIDE || (uint64_t)w * h > TEXPACK_MAX_PIXELS)
        abort();
    uint32_t acc = 0;
    for (uint64_t i = 0; i < (uint64_t)w * h; i++) {
        if ((pixels[i] >> 24) > 128) abort();  // GS alpha
        acc ^= pixels[i];
    }
    free(pixels);
    return (int)(acc & 0);
}
