// PNG reading and writing for the replacement textures through SDL2_image.
#include "texpack_png.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns PNG data into width x height words with GS alpha and writes such words back out as PNG.
// Reading goes from a FILE through a memory buffer to the decoder, which walks the chunk structure
// first and hands SDL2_image only the bytes up to IEND. The decoded surface is converted to RGBA
// bytes and copied into a malloc'd array. Writing fills a surface and saves it under a temporary
// name before renaming. Failures leave their reason in err, and no state is kept between calls.
void set_err(char *err, size_t size, const char *text)
{
    // With size 0 nothing is written; otherwise a long text is cut to fit and still terminated.
    if (size) snprintf(err, size, "%s", text);
}

// PNG stores its numbers high byte first, so 00 00 01 00 gives 256 on any host. The casts keep a
// top byte of 128 or more from shifting into the sign of an int.
uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// The size from the IHDR chunk, and every chunk within the bytes up to IEND,
// checked before the codec sees them: a chunk length that runs past the end
// of the file made the codec spin. Returns the bytes up to IEND, 0 refused.
size_t check_structure(const uint8_t *p, size_t size, char *err, size_t err_size)
{
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // 33 bytes are the signature (8) plus a whole IHDR chunk (4 length, 4 type, 13 data, 4 CRC),
    // so the fixed offsets below stay inside the data.
    if (size < 33 || memcmp(p, sig, 8) != 0 || be32(p + 8) != 13 || memcmp(p + 12, "IHDR", 4) != 0) {
        set_err(err, err_size, "not a PNG file");
        return 0;
    }
    uint32_t w = be32(p + 16), h = be32(p + 20);
    // The 64-bit product cannot wrap. 8192x2048 is exactly 16M pixels and passes; 8192x4096 is
    // refused although both sides are in range.
    if (w == 0 || h == 0 || w > TEXPACK_MAX_SIDE || h > TEXPACK_MAX_SIDE || (uint64_t)w * h > TEXPACK_MAX_PIXELS) {
        if (err_size) snprintf(err, err_size, "picture of %ux%u is larger than the limit", w, h);
        return 0;
    }
    size_t pos = 8;
    // pos never passes size, so the subtraction cannot wrap. 12 is the smallest chunk: length,
    // type and CRC without data.
    while (size - pos >= 12) {
        uint64_t len = be32(p + pos);
        // len is 64-bit, so adding 12 to a length near 4G cannot wrap and slip through. With 33
        // bytes, IHDR needs 13 + 12 = 25 of the 25 left and passes; then nothing is left and the
        // file counts as cut short.
        if (len + 12 > size - pos) break;
        bool end = memcmp(p + pos + 4, "IEND", 4) == 0;
        pos += (size_t)len + 12;
        if (end) return pos;
    }
    set_err(err, err_size, "PNG file cut short");
    return 0;
}

// Takes ownership of rw.
uint32_t *read_rw(SDL_RWops *rw, uint32_t *width, uint32_t *height, char *err, size_t err_size)
{
    if (!rw) {
        set_err(err, err_size, SDL_GetError());
        return nullptr;
    }
    SDL_Surface *loaded = IMG_LoadPNG_RW(rw);
    // IMG_LoadPNG_RW leaves the stream open, so it is closed here whether or not loading worked.
    SDL_RWclose(rw);
    if (!loaded) {
        set_err(err, err_size, IMG_GetError());
        return nullptr;
    }
    // RGBA32 means the byte order R, G, B, A on any host, so palette and grey pictures also reach
    // the copy loop as four bytes a pixel.
    SDL_Surface *rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
    if (!rgba) {
        set_err(err, err_size, SDL_GetError());
        return nullptr;
    }
    uint32_t w = (uint32_t)rgba->w, h = (uint32_t)rgba->h;
    uint32_t *pixels = nullptr;
    // The chain stops at its first failure with pixels null; width and height are set only in the
    // last branch.
    if (w == 0 || h == 0 || w > TEXPACK_MAX_SIDE || h > TEXPACK_MAX_SIDE || (uint64_t)w * h > TEXPACK_MAX_PIXELS) {
        set_err(err, err_size, "picture size out of range");
    } else if (!(pixels = static_cast<uint32_t *>(malloc((size_t)w * h * 4)))) {
        set_err(err, err_size, "out of memory");
    } else if (SDL_LockSurface(rgba) != 0) {
        set_err(err, err_size, SDL_GetError());
        free(pixels);
        pixels = nullptr;
    } else {
        for (uint32_t y = 0; y < h; y++) {
            // Surface rows are pitch bytes apart, which may exceed 4 * w, while the output has no
            // gaps.
            const uint8_t *row = static_cast<const uint8_t *>(rgba->pixels) + (size_t)y * rgba->pitch;
            uint32_t *out = pixels + (size_t)y * w;
            for (uint32_t x = 0; x < w; x++) {
                const uint8_t *p = row + 4 * x;
                // Red ends up in the low byte and alpha in the high one: opaque red, FF 00 00 FF,
                // becomes 0x800000FF.
                out[x] = p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | texpack_alpha_from_png(p[3]) << 24;
            }
        }
        SDL_UnlockSurface(rgba);
        *width = w;
        *height = h;
    }
    SDL_FreeSurface(rgba);
    return pixels;
}

}  // namespace

uint32_t *texpack_png_read(FILE *f, uint32_t *width, uint32_t *height, char *err, size_t err_size)
{
    uint8_t *data = nullptr;
    // A failed seek becomes -1 like a failed ftell, so one branch reports both from errno.
    long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    if (size < 0 || fseek(f, 0, SEEK_SET) != 0) {
        set_err(err, err_size, strerror(errno));
    } else if ((uint64_t)size > TEXPACK_MAX_FILE) {
        set_err(err, err_size, "file too large");
    } else if (!(data = static_cast<uint8_t *>(malloc(size ? (size_t)size : 1)))) {
        set_err(err, err_size, "out of memory");
    } else if (fread(data, 1, (size_t)size, f) != (size_t)size) {
        set_err(err, err_size, "read error");
        free(data);
        data = nullptr;
    }
    if (!data) return nullptr;
    uint32_t *pixels = texpack_png_decode(data, (size_t)size, width, height, err, err_size);
    free(data);
    return pixels;
}

uint32_t *texpack_png_decode(const void *data, size_t size, uint32_t *width, uint32_t *height, char *err,
                             size_t err_size)
{
    if (size > TEXPACK_MAX_FILE) {
        set_err(err, err_size, "file too large");
        return nullptr;
    }
    size_t used = check_structure(static_cast<const uint8_t *>(data), size, err, err_size);
    if (!used) return nullptr;
    // The cast fits because size was limited above. data must stay valid until the call returns,
    // since the stream reads it in place.
    return read_rw(SDL_RWFromConstMem(data, (int)used), width, height, err, err_size);
}

int texpack_png_write(const char *path, const uint32_t *pixels, uint32_t width, uint32_t height, char *err,
                      size_t err_size)
{
    if (width == 0 || height == 0 || width > TEXPACK_MAX_SIDE || height > TEXPACK_MAX_SIDE) {
        set_err(err, err_size, "picture size out of range");
        return -1;
    }
    SDL_Surface *s = SDL_CreateRGBSurfaceWithFormat(0, (int)width, (int)height, 32, SDL_PIXELFORMAT_RGBA32);
    if (!s) {
        set_err(err, err_size, SDL_GetError());
        return -1;
    }
    for (uint32_t y = 0; y < height; y++) {
        uint8_t *row = static_cast<uint8_t *>(s->pixels) + (size_t)y * s->pitch;
        const uint32_t *in = pixels + (size_t)y * width;
        for (uint32_t x = 0; x < width; x++) {
            uint32_t v = in[x];
            row[4 * x] = (uint8_t)v;
            row[4 * x + 1] = (uint8_t)(v >> 8);
            row[4 * x + 2] = (uint8_t)(v >> 16);
            // Alpha 64 is stored as 127 and reads back as 64.
            row[4 * x + 3] = (uint8_t)texpack_alpha_to_png(v >> 24);
        }
    }
    // Written beside and renamed, so a failed write leaves no partial file
    // under the final name.
    char part[4096];
    // snprintf returns the length it wanted, so n shows a cut-off name: a path of 4090 characters
    // still fits, one of 4091 does not.
    int n = snprintf(part, sizeof part, "%s.part", path);
    int rc = -1;
    if (n < 0 || (size_t)n >= sizeof part) {
        set_err(err, err_size, "path too long");
    } else if (IMG_SavePNG(s, part) != 0) {
        set_err(err, err_size, IMG_GetError());
        remove(part);
    } else if (rename(part, path) != 0) {
        // The message is taken before remove, which may change errno.
        set_err(err, err_size, strerror(errno));
        remove(part);
    } else {
        rc = 0;
    }
    SDL_FreeSurface(s);
    return rc;
}
