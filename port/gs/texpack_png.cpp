// PNG reading and writing for the replacement textures through SDL2_image.
#include "texpack_png.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Converts between PNG and width x height words with GS alpha, using SDL2_image as the codec. A
// path or a memory block becomes an SDL stream, and both take the same route: header check,
// rewind, decoding, conversion to RGBA bytes and a copy into a malloc'd array. Writing builds a
// surface, saves it beside the target and renames it. A failure returns null or -1 with the reason
// in err.
void set_err(char *err, size_t size, const char *text)
{
    if (size) snprintf(err, size, "%s", text);
}

// Reads a number stored high byte first, as PNG does: 00 00 02 00 gives 512. The casts keep the
// shifts unsigned.
uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// The size from the IHDR chunk, checked before the codec allocates anything.
bool header_ok(SDL_RWops *rw, char *err, size_t err_size)
{
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t h[24];
    // The 24 bytes cover the signature (8), the IHDR length and type (4 each), width and height (4
    // each). A shorter stream fails the read count before h is looked at.
    if (SDL_RWread(rw, h, 1, sizeof h) != sizeof h || memcmp(h, sig, 8) != 0 || be32(h + 8) != 13 ||
        memcmp(h + 12, "IHDR", 4) != 0) {
        set_err(err, err_size, "not a PNG file");
        return false;
    }
    uint32_t w = be32(h + 16), hh = be32(h + 20);
    // The product is taken in 64 bits. 4096x4096 is exactly the pixel limit and passes, while
    // 8192x8192 is refused by it.
    if (w == 0 || hh == 0 || w > TEXPACK_MAX_SIDE || hh > TEXPACK_MAX_SIDE ||
        (uint64_t)w * hh > TEXPACK_MAX_PIXELS) {
        if (err_size) snprintf(err, err_size, "picture of %ux%u is larger than the limit", w, hh);
        return false;
    }
    // The codec expects the signature at the stream's position, so the bytes read above must be
    // given back. SDL_RWseek returns the new offset, so anything but 0 is a failure.
    if (SDL_RWseek(rw, 0, RW_SEEK_SET) != 0) {
        set_err(err, err_size, SDL_GetError());
        return false;
    }
    return true;
}

// Takes ownership of rw.
uint32_t *read_rw(SDL_RWops *rw, uint32_t *width, uint32_t *height, char *err, size_t err_size)
{
    if (!rw) {
        set_err(err, err_size, SDL_GetError());
        return nullptr;
    }
    if (!header_ok(rw, err, err_size)) {
        // This function owns rw, so a refused header must close it too.
        SDL_RWclose(rw);
        return nullptr;
    }
    SDL_Surface *loaded = IMG_LoadPNG_RW(rw);
    SDL_RWclose(rw);
    if (!loaded) {
        set_err(err, err_size, IMG_GetError());
        return nullptr;
    }
    SDL_Surface *rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    // The conversion made a new surface, so the loaded one is released before the result is
    // checked and cannot leak on failure.
    SDL_FreeSurface(loaded);
    if (!rgba) {
        set_err(err, err_size, SDL_GetError());
        return nullptr;
    }
    uint32_t w = (uint32_t)rgba->w, h = (uint32_t)rgba->h;
    uint32_t *pixels = nullptr;
    // Only the last branch sets width and height; every failure leaves pixels null, and the
    // surface is freed below in each case.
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
            // Rows are found by pitch, since SDL may pad them beyond 4 * w bytes.
            const uint8_t *row = static_cast<const uint8_t *>(rgba->pixels) + (size_t)y * rgba->pitch;
            uint32_t *out = pixels + (size_t)y * w;
            for (uint32_t x = 0; x < w; x++) {
                const uint8_t *p = row + 4 * x;
                // The shifts put red in the low byte on any host. PNG alpha 255 becomes (255 * 128
                // + 254) / 255 = 128, GS opaque.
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

uint32_t *texpack_png_read(const char *path, uint32_t *width, uint32_t *height, char *err, size_t err_size)
{
    // A file that cannot be opened gives a null stream, which read_rw reports with SDL's message.
    return read_rw(SDL_RWFromFile(path, "rb"), width, height, err, err_size);
}

uint32_t *texpack_png_decode(const void *data, size_t size, uint32_t *width, uint32_t *height, char *err,
                             size_t err_size)
{
    // SDL_RWFromConstMem takes an int size, and a larger value would not survive the cast.
    if (size > 0x7FFFFFFF) {
        set_err(err, err_size, "file too large");
        return nullptr;
    }
    return read_rw(SDL_RWFromConstMem(data, (int)size), width, height, err, err_size);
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
            // GS alpha 128 and above all become 255, so such values read back as 128.
            row[4 * x + 3] = (uint8_t)texpack_alpha_to_png(v >> 24);
        }
    }
    // Written beside and renamed, so a failed write leaves no partial file
    // under the final name.
    char part[4096];
    int n = snprintf(part, sizeof part, "%s.part", path);
    int rc = -1;
    // A cut-off name would point at a different file, so it is refused before anything is created.
    if (n < 0 || (size_t)n >= sizeof part) {
        set_err(err, err_size, "path too long");
    } else if (IMG_SavePNG(s, part) != 0) {
        set_err(err, err_size, IMG_GetError());
        remove(part);
    } else if (rename(part, path) != 0) {
        // errno is read before remove can overwrite it.
        set_err(err, err_size, strerror(errno));
        remove(part);
    } else {
        rc = 0;
    }
    // Reached on success and on each failure after the surface was made, so the surface is freed
    // once.
    SDL_FreeSurface(s);
    return rc;
}
