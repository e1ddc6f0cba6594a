// Text redraw fixtures: a synthetic game font block with glyph images, the
// glyph-to-character tables at the release's addresses, and a canvas object
// with its 8-bit buffer in EE memory, drawn on the way the game's blitter
// does before it calls the hook.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "game/text_font.h"
#include "game/text_font_internal.h"
#include "runtime/disc/release.h"
#include "runtime/memory/ee_memory.h"
#include "runtime/runtime.h"

namespace tf {

constexpr uint32_t BLOCK = 0x00300000;       // the game's font block
constexpr uint32_t IMAGES = BLOCK + 0x2000;  // glyph g's header at IMAGES + g * IMAGE
constexpr uint32_t IMAGE = 256;
constexpr uint32_t OBJECT = 0x00280000;  // the canvas object
constexpr uint32_t CANVAS = 0x00800000;  // its buffer, clear of the glyph tables
constexpr const char *TEST_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

inline void put32(uint32_t a, uint32_t v)
{
    memcpy(ee_host_ptr(a), &v, 4);
}
inline void put16(uint32_t a, uint16_t v)
{
    memcpy(ee_host_ptr(a), &v, 2);
}

inline uint32_t glyph_src(uint32_t g)
{
    return IMAGES + g * IMAGE + 64;
}

// Fresh EE memory with the font block and every glyph's header; no tables.
inline void setup(int rel = 0)
{
    release_addrs = release_addrs_table[rel];
    release_index = rel;
    ee_ram_alloc();
    put32(BLOCK, 0x00464A46);
    put32(BLOCK + 4, FONT_GLYPHS);
    for (uint32_t g = 0; g < FONT_GLYPHS; g++) {
        put32(BLOCK + 8 + 4 * g, IMAGES + g * IMAGE - BLOCK);
        put32(IMAGES + g * IMAGE, 0x324D4954);
    }
}

// A glyph's texels: t(c, r) for each, packed as the game packs them.
template <class F> void set_glyph(uint32_t g, uint32_t w, uint32_t h, F t)
{
    uint8_t *p = ee_host_ptr(glyph_src(g));
    memset(p, 0, IMAGE - 64);
    for (uint32_t r = 0; r < h; r++)
        for (uint32_t c = 0; c < w; c++) {
            uint32_t i = r * (w / 2) + c / 2;
            p[i] |= (uint8_t)((t(c, r) & 15) << (c & 1 ? 4 : 0));
        }
}

// A hollow box with a darker bar through it: enough shape to see.
inline void set_box_glyph(uint32_t g, uint32_t w, uint32_t h)
{
    set_glyph(g, w, h, [&](uint32_t c, uint32_t r) -> uint32_t {
        if (c == 0 || r == 0 || c == w - 1 || r == h - 1) return 15;
        return r == h / 2 ? 9 : 0;
    });
}

// Both tables: (character, glyph number) entries.
inline void set_tables(const std::vector<std::pair<uint16_t, uint16_t>> &first,
                       const std::vector<std::pair<uint16_t, uint16_t>> &second)
{
    uint32_t at[2] = {release_addrs.data_glyph_codes, release_addrs.data_glyph_codes2};
    const std::vector<std::pair<uint16_t, uint16_t>> *t[2] = {&first, &second};
    for (int i = 0; i < 2; i++) {
        put16(at[i], (uint16_t)t[i]->size());
        for (size_t j = 0; j < t[i]->size(); j++) {
            put16(at[i] + 4 * (uint32_t)(j + 1), (*t[i])[j].first);
            put16(at[i] + 4 * (uint32_t)(j + 1) + 2, (*t[i])[j].second);
        }
    }
}

// The canvas object: buffer and stride; the buffer cleared for h rows.
inline void set_canvas(uint32_t stride, uint32_t h, uint32_t buffer = CANVAS)
{
    put32(OBJECT + 372, buffer);
    put32(OBJECT + 392, stride);
    memset(ee_host_ptr(buffer), 0, (size_t)stride * h);
}

// Calls the hook with the blitter's registers.
inline void hook(uint32_t src, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour, uint32_t object = OBJECT)
{
    EeCpu c{};
    uint32_t args[7] = {object, src, (uint32_t)x, (uint32_t)y, (uint32_t)w, (uint32_t)h, colour};
    for (int i = 0; i < 7; i++) c.gpr[4 + i].d[0] = ee_sext32(args[i]);
    font_blit_hook(&c);
}

// What the game does: the glyph's nonzero texels onto the canvas at column
// 2x, row y, in colour, then the hook.
inline void blit(uint32_t g, int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t colour)
{
    uint32_t buf, stride;
    memcpy(&buf, ee_host_ptr(OBJECT + 372), 4);
    memcpy(&stride, ee_host_ptr(OBJECT + 392), 4);
    const uint8_t *src = ee_host_ptr(glyph_src(g));
    uint8_t *dst = ee_host_ptr(buf + 2 * (uint32_t)x + (uint32_t)y * stride);
    for (uint32_t r = 0; r < h; r++)
        for (uint32_t c = 0; c < w; c++) {
            uint32_t i = r * (w / 2) + c / 2;
            uint32_t t = i < w * h / 2 ? (c & 1 ? src[i] >> 4 : src[i] & 15) : 0;
            if (t) dst[r * stride + c] = (uint8_t)((colour & 15) * 16 + t);
        }
    hook(glyph_src(g), x, y, (int32_t)w, (int32_t)h, colour);
}

// The canvas as the texture cache would read it: w x h, the canvas in the
// first stride columns.
inline std::vector<uint8_t> texture(uint32_t stride, uint32_t w, uint32_t h, uint32_t buffer = CANVAS)
{
    std::vector<uint8_t> t((size_t)w * h);
    for (uint32_t r = 0; r < h; r++) memcpy(&t[(size_t)r * w], ee_host_ptr(buffer + r * stride), std::min(stride, w));
    return t;
}

// A redraw's result.
struct Redraw {
    uint32_t *pic = nullptr;
    uint32_t w = 0, h = 0, background = 0;
    FontBox box{};
    Redraw() = default;
    Redraw(const Redraw &) = delete;
    ~Redraw()
    {
        free(pic);
    }
};

// Palette entry i is i itself, so the picture shows the indices.
inline std::vector<uint32_t> index_palette()
{
    std::vector<uint32_t> p(256);
    for (uint32_t i = 0; i < 256; i++) p[i] = i;
    return p;
}

inline void redraw(Redraw &r, const std::vector<uint8_t> &t, uint32_t w, uint32_t h,
                   const std::vector<uint32_t> &palette = index_palette())
{
    free(r.pic);
    r.pic = font_render_texture(t.data(), w, h, palette.data(), &r.w, &r.h, &r.box, &r.background);
}

}  // namespace tf
