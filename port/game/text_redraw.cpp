// The redraw of an 8-bit text texture: find the recorded canvas whose glyphs
// give exactly its texels (hashes first, then a comparison), draw the same
// characters with the outline font at four times the size into index planes,
// and hand back the picture through the texture's palette.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "game/text_font.h"
#include "game/text_font_internal.h"
#include "runtime/log.h"
#include "runtime/platform.h"

namespace {

enum : uint32_t { TEXTURE_MAX = 1024, MARGIN = 48 };

uint32_t column(const TextCanvas &cv, const TextGlyph &g)
{
    return g.pos % cv.stride;
}
uint32_t row(const TextCanvas &cv, const TextGlyph &g)
{
    return g.pos / cv.stride;
}

bool fits(const TextCanvas &cv, uint32_t w, uint32_t h)
{
    if (cv.stride > w) return false;
    for (uint32_t i = 0; i < cv.count; i++) {
        const TextGlyph &g = cv.glyphs[i];
        if ((uint64_t)column(cv, g) + g.w > cv.stride || (uint64_t)row(cv, g) + g.h > h) return false;
    }
    return true;
}

uint64_t list_hash(const TextCanvas &cv, uint32_t w, uint32_t h)
{
    uint64_t x = w ^ ((uint64_t)h << 20) ^ ((uint64_t)cv.stride << 40) ^ 0x14650FB0739D0383ull;
    for (uint32_t i = 0; i < cv.count; i++) {
        const TextGlyph &g = cv.glyphs[i];
        x ^= ((uint64_t)g.glyph << 24) ^ ((uint64_t)g.colour << 40) ^ g.pos ^ ((uint64_t)g.w << 48);
        x *= 0x100000001B3ull;
    }
    return x;
}

// h rows of stride bytes, pitch bytes apart.
uint64_t texels_hash(const uint8_t *p, uint32_t stride, uint32_t h, uint32_t pitch)
{
    uint64_t x = stride ^ 0x9E3779B97F4A7C15ull;
    for (uint32_t r = 0; r < h; r++, p += pitch) {
        uint32_t i = 0;
        for (; i + 8 <= stride; i += 8) {
            uint64_t v;
            memcpy(&v, p + i, 8);
            x ^= v;
            x *= 0xFF51AFD7ED558CCDull;
            x ^= x >> 29;
        }
        for (; i < stride; i++) {
            x ^= p[i];
            x *= 0x100000001B3ull;
        }
    }
    return x;
}

// A grow-only buffer the lock's holder reuses.
struct Scratch {
    uint8_t *p = nullptr;
    size_t size = 0;
    uint8_t *get(size_t n)
    {
        if (n > size) {
            free(p);
            p = static_cast<uint8_t *>(malloc(n));
            size = p ? n : 0;
        }
        return p;
    }
};
Scratch expected, plane_buffer;

// The canvas as its glyphs draw it: stride x h, rows stride apart.
const uint8_t *draw_expected(const TextCanvas &cv, uint32_t h)
{
    uint8_t *e = expected.get((size_t)cv.stride * h);
    if (!e) return nullptr;
    memset(e, 0, (size_t)cv.stride * h);
    for (uint32_t i = 0; i < cv.count; i++) {
        const TextGlyph &g = cv.glyphs[i];
        uint8_t *at = e + (size_t)row(cv, g) * cv.stride + column(cv, g);
        for (uint32_t r = 0; r < g.h; r++)
            for (uint32_t c = 0; c < g.w; c++)
                if (uint32_t t = text_glyph_texel(g, c, r))
                    at[(size_t)r * cv.stride + c] = (uint8_t)(g.colour * 16 + t);
    }
    return e;
}

// Hashes of the incoming texels for the strides tried in one call.
struct IncomingHashes {
    uint32_t stride[4];
    uint64_t hash[4];
    uint32_t n = 0;
    uint64_t of(const uint8_t *texels, uint32_t s, uint32_t w, uint32_t h)
    {
        for (uint32_t i = 0; i < n; i++)
            if (stride[i] == s) return hash[i];
        uint32_t i = n < 4 ? n++ : 3;
        stride[i] = s;
        return hash[i] = texels_hash(texels, s, h, w);
    }
};

uint32_t differing(const uint8_t *e, const uint8_t *texels, uint32_t stride, uint32_t w, uint32_t h)
{
    uint32_t n = 0;
    for (uint32_t r = 0; r < h; r++)
        for (uint32_t c = 0; c < stride; c++) n += e[(size_t)r * stride + c] != texels[(size_t)r * w + c];
    return n;
}

// The index planes of a picture being drawn, each box-sized.
struct Planes {
    uint32_t w, h;
    uint8_t *fill, *colour, *raw, *outline, *outline_colour;
};

void draw_font_glyph(Planes &pl, const FontGlyph &fg, int64_t j, int64_t k, uint8_t colour)
{
    int64_t ox = j + fg.left, oy = k + fg.top;
    int64_t c0 = std::max<int64_t>(0, -ox), c1 = std::min<int64_t>(fg.width, (int64_t)pl.w - ox);
    int64_t r0 = std::max<int64_t>(0, -oy), r1 = std::min<int64_t>(fg.rows, (int64_t)pl.h - oy);
    for (int64_t r = r0; r < r1; r++) {
        size_t at = (size_t)(oy + r) * pl.w + (size_t)ox;
        const uint8_t *f = fg.fill + r * fg.width, *o = fg.outline + r * fg.width;
        for (int64_t c = c0; c < c1; c++) {
            if (f[c] > pl.fill[at + c]) {
                pl.fill[at + c] = f[c];
                pl.colour[at + c] = colour;
            }
            if (o[c] > pl.outline[at + c]) {
                pl.outline[at + c] = o[c];
                pl.outline_colour[at + c] = colour;
            }
        }
    }
}

// The game's own glyph, each texel 4 x 4 pixels.
void draw_game_glyph(Planes &pl, const TextGlyph &g, int64_t j, int64_t k)
{
    for (uint32_t r = 0; r < g.h; r++)
        for (uint32_t c = 0; c < g.w; c++) {
            uint32_t t = text_glyph_texel(g, c, r);
            if (!t) continue;
            for (int64_t y = k + 4 * r; y < k + 4 * r + 4; y++)
                for (int64_t x = j + 4 * c; x < j + 4 * c + 4; x++) {
                    if (x < 0 || y < 0 || x >= pl.w || y >= pl.h) continue;
                    size_t at = (size_t)y * pl.w + (size_t)x;
                    if (t > pl.raw[at]) {
                        pl.raw[at] = (uint8_t)t;
                        pl.colour[at] = g.colour;
                    }
                }
        }
}

// Palette offsets of fill and outline levels: fill 3-15, outline 0-3.
struct LevelIndex {
    uint8_t fill[256], outline[256];
    constexpr LevelIndex() : fill(), outline()
    {
        for (uint32_t v = 0; v < 256; v++) {
            fill[v] = (uint8_t)((12 * v + 127) / 255 + 3);
            outline[v] = (uint8_t)((3 * v + 127) / 255);
        }
    }
};
constexpr LevelIndex level_index;

uint8_t pixel_index(const Planes &pl, size_t i)
{
    if (uint32_t r = pl.raw[i]) return (uint8_t)(pl.colour[i] * 16 + r);
    if (uint32_t f = pl.fill[i]) return (uint8_t)(pl.colour[i] * 16 + level_index.fill[f]);
    uint32_t n = level_index.outline[pl.outline[i]];
    return n ? (uint8_t)(pl.outline_colour[i] * 16 + n) : 0;
}

// Draws the canvas's text into its cached picture; false when out of memory.
bool draw_picture(TextCanvas &cv, uint32_t h, uint64_t hash)
{
    int64_t x0 = 4 * (int64_t)cv.stride, y0 = 4 * (int64_t)h, x1 = 0, y1 = 0;
    for (uint32_t i = 0; i < cv.count; i++) {
        const TextGlyph &g = cv.glyphs[i];
        int64_t cx = 4 * (int64_t)column(cv, g), cy = 4 * (int64_t)row(cv, g);
        x0 = std::min(x0, cx - MARGIN);
        y0 = std::min(y0, cy - MARGIN);
        x1 = std::max(x1, cx + 4 * g.w + MARGIN);
        y1 = std::max(y1, cy + 4 * g.h + MARGIN);
    }
    x0 = std::max<int64_t>(x0, 0);
    y0 = std::max<int64_t>(y0, 0);
    x1 = std::max(std::min<int64_t>(x1, 4 * (int64_t)cv.stride), x0);
    y1 = std::max(std::min<int64_t>(y1, 4 * (int64_t)h), y0);
    Planes pl{(uint32_t)(x1 - x0), (uint32_t)(y1 - y0), nullptr, nullptr, nullptr, nullptr, nullptr};
    size_t n = (size_t)pl.w * pl.h;
    uint8_t *planes = plane_buffer.get(5 * n + 1);
    uint8_t *pic = static_cast<uint8_t *>(malloc(n + 1));
    if (!planes || !pic) {
        free(pic);
        return false;
    }
    memset(planes, 0, 5 * n);
    pl.fill = planes;
    pl.colour = planes + n;
    pl.raw = planes + 2 * n;
    pl.outline = planes + 3 * n;
    pl.outline_colour = planes + 4 * n;
    for (uint32_t i = 0; i < cv.count; i++) {
        const TextGlyph &g = cv.glyphs[i];
        int64_t j = 4 * (int64_t)column(cv, g) - x0, k = 4 * (int64_t)row(cv, g) - y0;
        const FontGlyph *fg = font_glyph(g.w, g.code);
        if (fg->fill) draw_font_glyph(pl, *fg, j, k, g.colour);
        else draw_game_glyph(pl, g, j, k);
    }
    // Most of a text's box is background: eight such pixels at a time.
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t raw, fill, outline;
        memcpy(&raw, pl.raw + i, 8);
        memcpy(&fill, pl.fill + i, 8);
        memcpy(&outline, pl.outline + i, 8);
        if (!(raw | fill | outline)) memset(pic + i, 0, 8);
        else
            for (size_t k = i; k < i + 8; k++) pic[k] = pixel_index(pl, k);
    }
    for (; i < n; i++) pic[i] = pixel_index(pl, i);
    free(cv.pic);
    cv.pic = pic;
    cv.x0 = (uint32_t)x0;
    cv.y0 = (uint32_t)y0;
    cv.x1 = (uint32_t)x1;
    cv.y1 = (uint32_t)y1;
    cv.pic_list_hash = hash;
    cv.pic_valid = true;
    return true;
}

// The cached picture through the palette: the box alone when the canvas is
// the whole texture, else all of it with the columns right of the canvas
// kept as the game drew them.
uint32_t *output(const TextCanvas &cv, const uint8_t *texels, uint32_t w, uint32_t h, const uint32_t *palette,
                 FontBox *box)
{
    uint32_t bw = cv.x1 - cv.x0, bh = cv.y1 - cv.y0;
    if (w == cv.stride) {
        if (!bw || !bh) {
            uint32_t *one = static_cast<uint32_t *>(malloc(4));
            if (one) *one = palette[0];
            *box = FontBox{0, 0, 1, 1};
            return one;
        }
        uint32_t *out = static_cast<uint32_t *>(malloc((size_t)bw * bh * 4));
        if (!out) return nullptr;
        for (size_t i = 0; i < (size_t)bw * bh; i++) out[i] = palette[cv.pic[i]];
        *box = FontBox{cv.x0, cv.y0, bw, bh};
        return out;
    }
    uint32_t ow = 4 * w, oh = 4 * h, cw = 4 * cv.stride;
    uint32_t *out = static_cast<uint32_t *>(malloc((size_t)ow * oh * 4));
    if (!out) return nullptr;
    for (uint32_t y = 0; y < oh; y++) {
        uint32_t *line = out + (size_t)y * ow;
        bool in_rows = y >= cv.y0 && y < cv.y1;
        for (uint32_t x = 0; x < cw; x++)
            line[x] = in_rows && x >= cv.x0 && x < cv.x1 ? palette[cv.pic[(size_t)(y - cv.y0) * bw + (x - cv.x0)]]
                                                         : palette[0];
        const uint8_t *src = texels + (size_t)(y / 4) * w;
        for (uint32_t x = cw; x < ow; x++) line[x] = palette[src[x / 4]];
    }
    *box = FontBox{0, 0, 0, 0};
    return out;
}

void log_palette(const uint32_t *palette)
{
    for (int r = 0; r < 2; r++) {
        char line[16 * 9 + 1], *p = line;
        for (int i = 0; i < 16; i++) p += snprintf(p, 10, "%08X ", palette[r * 16 + i]);
        log_printf("font", "palette row %d: %s", r, line);
    }
}

// The picture for canvas cv when it drew exactly these texels, or null.
uint32_t *try_canvas(TextCanvas &cv, IncomingHashes &incoming, const uint8_t *texels, uint32_t w, uint32_t h,
                     const uint32_t *palette, FontBox *box)
{
    if (!cv.addr || !cv.count || !cv.glyphs) return nullptr;
    bool ok = fits(cv, w, h);
    if (font_debug())
        log_printf("font", "texture %ux%u vs canvas %08X stride %u, %u glyphs: %s", w, h, cv.addr, cv.stride, cv.count,
                   ok ? "fits" : "doesn't fit");
    if (!ok) return nullptr;
    uint64_t lh = list_hash(cv, w, h);
    const uint8_t *e = nullptr;
    if (!cv.expect_valid || cv.expect_list_hash != lh) {
        if (!(e = draw_expected(cv, h))) return nullptr;
        cv.expect_texels_hash = texels_hash(e, cv.stride, h, cv.stride);
        cv.expect_list_hash = lh;
        cv.expect_valid = true;
    }
    bool same = incoming.of(texels, cv.stride, w, h) == cv.expect_texels_hash;
    if (!same && !font_debug()) return nullptr;
    if (!e && !(e = draw_expected(cv, h))) return nullptr;
    bool equal = same;
    for (uint32_t r = 0; equal && r < h; r++)
        equal = !memcmp(e + (size_t)r * cv.stride, texels + (size_t)r * w, cv.stride);
    if (!equal) {
        if (font_debug()) log_printf("font", "  %u texels differ", differing(e, texels, cv.stride, w, h));
        return nullptr;
    }
    if (font_debug()) log_palette(palette);
    if ((!cv.pic_valid || cv.pic_list_hash != lh) && !draw_picture(cv, h, lh)) return nullptr;
    return output(cv, texels, w, h, palette, box);
}

}  // namespace

uint32_t *font_render_texture(const uint8_t *texels, uint32_t w, uint32_t h, const uint32_t *palette, uint32_t *out_w,
                              uint32_t *out_h, FontBox *box, uint32_t *background)
{
    if (!texels || !palette || !out_w || !out_h || !box || !background) return nullptr;
    if (!w || !h || w > TEXTURE_MAX || h > TEXTURE_MAX) return nullptr;
    if (!font_enabled()) return nullptr;
    uint64_t t0 = monotonic_ns();
    std::lock_guard<std::mutex> lock(text_canvas_lock);
    if (!font_face_ready()) return nullptr;
    IncomingHashes incoming;
    for (TextCanvas *set : {text_canvases, text_previous})
        for (uint32_t i = 0; i < TEXT_CANVASES; i++) {
            TextCanvas &cv = set[i];
            uint32_t *pic = try_canvas(cv, incoming, texels, w, h, palette, box);
            if (!pic) continue;
            *out_w = 4 * w;
            *out_h = 4 * h;
            *background = palette[0];
            if (font_debug())
                log_printf("font", "text of %u glyphs drawn (%ux%u) in %.1f ms", cv.count, 4 * w, 4 * h,
                           (double)(monotonic_ns() - t0) / 1e6);
            return pic;
        }
    return nullptr;
}
