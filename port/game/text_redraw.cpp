// The redraw of an 8-bit text texture: find the recorded canvas whose glyphs
// give exactly its texels (hashes first, then a comparison), draw the same
// characters with the outline font at four times the size into index planes,
// and hand back the picture through the texture's palette.
#include <smmintrin.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "game/text_font.h"
#include "game/text_font_internal.h"
#include "game/text_font_levels.h"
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
// N of them at once, rows pitch[k] apart: each hash is one long chain of
// multiplies, so N chains side by side take hardly longer than one.
template <uint32_t N>
void texels_hashes(const uint8_t *const (&p)[N], const uint32_t (&pitch)[N], uint32_t stride, uint32_t h, uint64_t (&x)[N])
{
    for (uint32_t k = 0; k < N; k++) x[k] = stride ^ 0x9E3779B97F4A7C15ull;
    for (uint32_t r = 0; r < h; r++) {
        const uint8_t *row[N];
        for (uint32_t k = 0; k < N; k++) row[k] = p[k] + (size_t)r * pitch[k];
        uint32_t i = 0;
        for (; i + 8 <= stride; i += 8)
            for (uint32_t k = 0; k < N; k++) {
                uint64_t v;
                memcpy(&v, row[k] + i, 8);
                x[k] ^= v;
                x[k] *= 0xFF51AFD7ED558CCDull;
                x[k] ^= x[k] >> 29;
            }
        for (; i < stride; i++)
            for (uint32_t k = 0; k < N; k++) {
                x[k] ^= row[k][i];
                x[k] *= 0x100000001B3ull;
            }
    }
}

uint64_t texels_hash(const uint8_t *p, uint32_t stride, uint32_t h, uint32_t pitch)
{
    uint64_t x[1];
    texels_hashes<1>({p}, {pitch}, stride, h, x);
    return x[0];
}

inline __m128i load(const uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void store(uint8_t *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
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
Scratch expected, band_starts, band_glyphs;

// Memory new to the process faults a page every 4 KiB: a full texture's
// colours take some 4,000 faults, costing more than drawing them. Where the
// system gives huge pages on request, a few faults do.
void *alloc_large(size_t n)
{
    void *p = malloc(n);
    const uintptr_t HUGE = (uintptr_t)2 << 20;
    uintptr_t a = ((uintptr_t)p + HUGE - 1) & ~(HUGE - 1), e = ((uintptr_t)p + n) & ~(HUGE - 1);
    if (p && e > a) madvise(reinterpret_cast<void *>(a), e - a, MADV_HUGEPAGE);
    return p;
}

// Texels [0, 16) of row r of a glyph at most 16 wide, as text_glyph_texel
// gives them: from the row's first byte on (a record is 0 past the bytes
// the game copied).
inline __m128i glyph_row16(const TextGlyph &g, uint32_t r)
{
    const uint32_t first = r * (uint32_t)(g.w / 2);
    uint64_t v = 0;
    if (first < sizeof g.texels) memcpy(&v, g.texels + first, std::min<size_t>(8, sizeof g.texels - first));
    const __m128i b = _mm_cvtsi64_si128((long long)v), nibble = _mm_set1_epi8(15);
    return _mm_unpacklo_epi8(_mm_and_si128(b, nibble), _mm_and_si128(_mm_srli_epi16(b, 4), nibble));
}

// Within one call, the canvas whose texels `expected` holds (null: none).
const TextCanvas *expected_of;

// The canvas as its glyphs draw it: stride x h, rows stride apart.
const uint8_t *draw_expected(const TextCanvas &cv, uint32_t h)
{
    expected_of = nullptr;
    uint8_t *e = expected.get((size_t)cv.stride * h + 16);  // room for a row's sixteen at the end
    if (!e) return nullptr;
    expected_of = &cv;
    memset(e, 0, (size_t)cv.stride * h);
    const __m128i zero = _mm_setzero_si128(), lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (uint32_t i = 0; i < cv.count; i++) {
        const TextGlyph &g = cv.glyphs[i];
        uint8_t *at = e + (size_t)row(cv, g) * cv.stride + column(cv, g);
        if (g.w <= 16) {
            // Columns past the glyph's are written back as they are.
            const __m128i colour = _mm_set1_epi8((char)(g.colour * 16));
            const __m128i inside = _mm_cmpgt_epi8(_mm_set1_epi8((char)g.w), lanes);
            for (uint32_t r = 0; r < g.h; r++) {
                uint8_t *line = at + (size_t)r * cv.stride;
                __m128i t = glyph_row16(g, r);
                __m128i set = _mm_andnot_si128(_mm_cmpeq_epi8(t, zero), inside);
                store(line, _mm_blendv_epi8(load(line), _mm_add_epi8(colour, t), set));
            }
            continue;
        }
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
    bool known(uint32_t s) const
    {
        for (uint32_t i = 0; i < n; i++)
            if (stride[i] == s) return true;
        return false;
    }
    uint64_t keep(uint32_t s, uint64_t x)
    {
        uint32_t i = n < 4 ? n++ : 3;
        stride[i] = s;
        return hash[i] = x;
    }
    uint64_t of(const uint8_t *texels, uint32_t s, uint32_t w, uint32_t h)
    {
        for (uint32_t i = 0; i < n; i++)
            if (stride[i] == s) return hash[i];
        return keep(s, texels_hash(texels, s, h, w));
    }
};

uint32_t differing(const uint8_t *e, const uint8_t *texels, uint32_t stride, uint32_t w, uint32_t h)
{
    uint32_t n = 0;
    for (uint32_t r = 0; r < h; r++)
        for (uint32_t c = 0; c < stride; c++) n += e[(size_t)r * stride + c] != texels[(size_t)r * w + c];
    return n;
}

// A glyph of the picture being drawn: its cell's top left in the box, the
// box rows its pixels reach, and its render (no bitmaps: the game's texels).
struct Placed {
    const TextGlyph *g;
    int64_t j, k;
    int64_t top, bottom, left, right;  // clipped to the box
    const FontGlyph *render;           // valid while the picture is drawn
};
Placed placed[TEXT_GLYPHS_MAX];

// The renders of one picture by key, so a character shared by many glyphs is
// looked up once. The characters the glyph cache holds are taken before any
// is rendered: of two characters sharing a slot, the one rendered for the
// last picture is then still there, and only the other is rendered again.
struct RenderMemo {
    enum : uint32_t { SIZE = 2 * TEXT_GLYPHS_MAX };
    uint32_t key[SIZE];  // key + 1, 0 empty
    FontGlyph render[SIZE];
    uint32_t first[TEXT_GLYPHS_MAX], count;  // entries in order of first use
    void clear()
    {
        memset(key, 0, sizeof key);
        count = 0;
    }
    // The entry of a key, its render found by resolve().
    uint32_t entry(uint32_t cell_w, uint32_t code)
    {
        uint32_t k = cell_w << 16 | (code & 0xFFFF), i = (k * 0x9E3779B1u) >> 22 & (SIZE - 1);
        while (key[i] && key[i] != k + 1) i = (i + 1) & (SIZE - 1);
        if (!key[i]) {
            key[i] = k + 1;
            render[i].used = false;
            first[count++] = i;
        }
        return i;
    }
    void resolve()
    {
        for (uint32_t n = 0; n < count; n++) {
            uint32_t i = first[n], k = key[i] - 1;
            if (const FontGlyph *g = font_glyph_cached(k >> 16, k & 0xFFFF)) render[i] = *g;
        }
        for (uint32_t n = 0; n < count; n++) {
            uint32_t i = first[n], k = key[i] - 1;
            if (!render[i].used) render[i] = *font_glyph(k >> 16, k & 0xFFFF);
        }
    }
};
static_assert((RenderMemo::SIZE & (RenderMemo::SIZE - 1)) == 0);
RenderMemo memo;

// The index planes of a band of the picture's rows, rows pitch bytes apart
// (the box's width rounded up to 16, so sixteen pixels at a time never end
// past a row). Between pictures every plane is all 0. A band whose glyphs
// share one colour needs only the renders' levels (in fill) and the raw plane.
struct Planes {
    uint32_t w, pitch;
    int64_t y0, y1;  // the band, in box rows
    uint8_t *fill, *colour, *raw, *outline, *outline_colour;
};

// Raises level to src where src is above it, and sets the colour there.
struct Raised {
    __m128i level, colour;
    bool changed;
};
inline Raised raised(const uint8_t *level, const uint8_t *colour, const uint8_t *src, __m128i c)
{
    __m128i s = load(src);
    if (_mm_testz_si128(s, s)) return {s, s, false};
    __m128i l = load(level), m = _mm_max_epu8(l, s);
    return {m, _mm_blendv_epi8(c, load(colour), _mm_cmpeq_epi8(m, l)), true};  // kept where src <= level
}
inline void put_raised(uint8_t *level, uint8_t *colour, const Raised &r)
{
    if (!r.changed) return;
    store(level, r.level);
    store(colour, r.colour);
}

// Row by row, the part of a render that falls in the band and the box:
// part(where the row starts in the band's planes, where in the render's
// bitmaps, how many columns).
template <class Part> void render_rows(const Planes &pl, const Placed &p, Part part)
{
    const FontGlyph &fg = *p.render;
    const int64_t ox = p.j + fg.left, oy = p.k + fg.top;
    const int64_t r0 = std::max(p.top, pl.y0) - oy, r1 = std::min(p.bottom, pl.y1) - oy;
    for (int64_t r = r0; r < r1; r++)
        part((size_t)(oy + r - pl.y0) * pl.pitch + (size_t)p.left, (size_t)r * fg.width + (size_t)(p.left - ox),
             p.right - p.left);
}

// Sixteen at a time with the last sixteen overlapping the ones before: those
// are worked out before and stored after the others, so no load waits on a
// store it partly overlaps, and both write the same there. n >= 16.
template <class Load, class Store> inline void overlapping(int64_t n, Load get, Store put)
{
    const auto last = get(n - 16);
    for (int64_t x = 0; x < n - 16; x += 16) put(x, get(x));
    put(n - 16, last);
}

// A render in a band of several colours: its fill and outline raise their
// planes and set the glyph's colour where they do.
void draw_font_glyph(Planes &pl, const Placed &p, uint8_t colour)
{
    const FontGlyph &fg = *p.render;
    const __m128i c = _mm_set1_epi8((char)colour);
    render_rows(pl, p, [&](size_t at, size_t from, int64_t n) {
        uint8_t *fill = pl.fill + at, *fill_colour = pl.colour + at;
        uint8_t *outline = pl.outline + at, *outline_colour = pl.outline_colour + at;
        const uint8_t *f = fg.fill + from, *o = fg.outline + from;
        if (n >= 16) {
            overlapping(
                n, [&](int64_t x) { return raised(fill + x, fill_colour + x, f + x, c); },
                [&](int64_t x, const Raised &r) { put_raised(fill + x, fill_colour + x, r); });
            overlapping(
                n, [&](int64_t x) { return raised(outline + x, outline_colour + x, o + x, c); },
                [&](int64_t x, const Raised &r) { put_raised(outline + x, outline_colour + x, r); });
            return;
        }
        for (int64_t x = 0; x < n; x++) {
            if (f[x] > fill[x]) {
                fill[x] = f[x];
                fill_colour[x] = colour;
            }
            if (o[x] > outline[x]) {
                outline[x] = o[x];
                outline_colour[x] = colour;
            }
        }
    });
}

// A render in a band of one colour: its levels raise the band's.
void draw_font_levels(Planes &pl, const Placed &p)
{
    const FontGlyph &fg = *p.render;
    render_rows(pl, p, [&](size_t at, size_t from, int64_t n) {
        uint8_t *level = pl.fill + at;
        const uint8_t *l = fg.levels + from;
        if (n >= 16) {
            overlapping(
                n, [&](int64_t x) { return _mm_max_epu8(load(level + x), load(l + x)); },
                [&](int64_t x, __m128i v) { store(level + x, v); });
            return;
        }
        for (int64_t x = 0; x < n; x++) level[x] = std::max(level[x], l[x]);
    });
}

// The game's own glyph, each texel 4 x 4 pixels, in the band.
template <bool COLOURS> void draw_game_glyph(Planes &pl, const Placed &p)
{
    const TextGlyph &g = *p.g;
    for (int64_t y = std::max(p.top, pl.y0); y < std::min(p.bottom, pl.y1); y++) {
        uint8_t *raw = pl.raw + (size_t)(y - pl.y0) * pl.pitch, *colour = pl.colour + (size_t)(y - pl.y0) * pl.pitch;
        for (int64_t x = p.left; x < p.right; x++) {
            uint32_t t = text_glyph_texel(g, (uint32_t)(x - p.j) / 4, (uint32_t)(y - p.k) / 4);
            if (t > raw[x]) {
                raw[x] = (uint8_t)t;
                if (COLOURS) colour[x] = g.colour;
            }
        }
    }
}

// The palette index of sixteen pixels at byte i of the band's planes, which
// are left 0 there: the game's texel over the fill, the fill (3-15) over the
// outline (1-3). Without a raw plane no glyph is the game's.
template <bool RAW> inline __m128i index16(const Planes &pl, size_t i)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i fill = load(pl.fill + i), outline = load(pl.outline + i), raw = RAW ? load(pl.raw + i) : zero;
    __m128i any = _mm_or_si128(fill, outline);
    if (RAW) any = _mm_or_si128(any, raw);
    // A colour is only ever set with a level above it: all 0 here.
    if (_mm_testz_si128(any, any)) return zero;
    store(pl.fill + i, zero);
    store(pl.outline + i, zero);
    if (RAW) store(pl.raw + i, zero);
    const __m128i colour = _mm_slli_epi16(load(pl.colour + i), 4);  // colours < 16: no carry between bytes
    const __m128i outline_colour = _mm_slli_epi16(load(pl.outline_colour + i), 4);
    store(pl.colour + i, zero);
    store(pl.outline_colour + i, zero);
    __m128i n = scaled_level(outline, OUTLINE_STEPS);
    __m128i outlined = _mm_andnot_si128(_mm_cmpeq_epi8(n, zero), _mm_add_epi8(outline_colour, n));
    __m128i v = _mm_blendv_epi8(_mm_add_epi8(colour, scaled_level(fill, FILL_STEPS)), outlined, _mm_cmpeq_epi8(fill, zero));
    if (RAW) v = _mm_blendv_epi8(_mm_add_epi8(colour, raw), v, _mm_cmpeq_epi8(raw, zero));
    return v;
}

// The low nibbles of sixteen indices of a band of one colour, at byte i of
// its levels and raw planes, which are left 0 there: the game's texel over
// the levels. Without branches: whether sixteen pixels hold any text follows
// no pattern a branch predictor could learn.
template <bool RAW> inline __m128i level16(const Planes &pl, size_t i)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i level = load(pl.fill + i);
    store(pl.fill + i, zero);
    if (!RAW) return level;
    __m128i raw = load(pl.raw + i);
    store(pl.raw + i, zero);
    return _mm_blendv_epi8(raw, level, _mm_cmpeq_epi8(raw, zero));
}

// The palette as byte planes by colour: byte k of palette[16 c + i] at
// [c][k][i], so sixteen pixels of one colour are looked up by byte shuffles.
// No index of a picture but 0 itself ends in 0 (raw texels, fill and
// outline all count from 1), so [c][k][0] holds the background's byte.
struct PaletteBytes {
    alignas(16) uint8_t b[16][4][16];
};

void palette_bytes(PaletteBytes &t, const uint32_t *palette)
{
    for (uint32_t c = 0; c < 16; c++)
        for (uint32_t k = 0; k < 4; k++)
            for (uint32_t i = 0; i < 16; i++) t.b[c][k][i] = (uint8_t)(palette[i ? 16 * c + i : 0] >> 8 * k);
}

// The colours of the first 4 v of sixteen pixels, to 16-byte aligned out,
// past the cache (a picture is larger than any cache and read once, by the
// upload): the background alone, as most of a text's box is.
inline void background16(uint32_t v, __m128i background, uint32_t *out)
{
    __m128i *to = reinterpret_cast<__m128i *>(out);
    if (v == 4) {
        for (uint32_t k = 0; k < 4; k++) _mm_stream_si128(to + k, background);
        return;
    }
    for (uint32_t k = 0; k < v; k++) _mm_stream_si128(to + k, background);
}

// One colour's byte planes, held in registers: loaded through a pointer
// that the loops' byte stores may alias, they would be loaded again for
// every sixteen pixels.
struct ColourBytes {
    __m128i b0, b1, b2, b3;
};
inline ColourBytes colour_bytes(const uint8_t (*bytes)[16])
{
    const __m128i *plane = reinterpret_cast<const __m128i *>(bytes);
    return {_mm_load_si128(plane), _mm_load_si128(plane + 1), _mm_load_si128(plane + 2), _mm_load_si128(plane + 3)};
}

// Sixteen indices of one colour with its background, as most of the rest
// is, by shuffles of that colour's byte planes.
inline void one_colour16(__m128i x, const ColourBytes &t, uint32_t v, uint32_t *out)
{
    const __m128i lo = _mm_and_si128(x, _mm_set1_epi8(15));
    __m128i b0 = _mm_shuffle_epi8(t.b0, lo), b1 = _mm_shuffle_epi8(t.b1, lo);
    __m128i b2 = _mm_shuffle_epi8(t.b2, lo), b3 = _mm_shuffle_epi8(t.b3, lo);
    __m128i b01l = _mm_unpacklo_epi8(b0, b1), b01h = _mm_unpackhi_epi8(b0, b1);
    __m128i b23l = _mm_unpacklo_epi8(b2, b3), b23h = _mm_unpackhi_epi8(b2, b3);
    __m128i *to = reinterpret_cast<__m128i *>(out);
    // Named, not an array: kept in registers.
    const __m128i q0 = _mm_unpacklo_epi16(b01l, b23l), q1 = _mm_unpackhi_epi16(b01l, b23l);
    const __m128i q2 = _mm_unpacklo_epi16(b01h, b23h), q3 = _mm_unpackhi_epi16(b01h, b23h);
    _mm_stream_si128(to, q0);
    if (v > 1) _mm_stream_si128(to + 1, q1);
    if (v > 2) _mm_stream_si128(to + 2, q2);
    if (v > 3) _mm_stream_si128(to + 3, q3);
}

// Any sixteen indices: the background, one colour, else one by one.
inline void colours16(__m128i x, uint32_t v, const uint32_t *palette, const PaletteBytes &t, __m128i background,
                      uint32_t *out)
{
    if (_mm_testz_si128(x, x)) return background16(v, background, out);
    const __m128i zero = _mm_setzero_si128();
    alignas(16) uint8_t at[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(at), x);
    __m128i z = _mm_cmpeq_epi8(x, zero);
    uint32_t c = at[__builtin_ctz(~(uint32_t)_mm_movemask_epi8(z))] >> 4;
    __m128i hi = _mm_and_si128(_mm_srli_epi16(x, 4), _mm_set1_epi8(15));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(hi, _mm_set1_epi8((char)c)), z)) == 0xFFFF)
        return one_colour16(x, colour_bytes(t.b[c]), v, out);
    __m128i *to = reinterpret_cast<__m128i *>(out);
    for (uint32_t k = 0; k < v; k++)
        _mm_stream_si128(to + k, _mm_setr_epi32((int)palette[at[4 * k]], (int)palette[at[4 * k + 1]],
                                                (int)palette[at[4 * k + 2]], (int)palette[at[4 * k + 3]]));
}

// Indices of a picture through the palette, past the cache from the first
// aligned pixel on.
void through_palette(const uint8_t *index, size_t n, const uint32_t *palette, const PaletteBytes &t, uint32_t *out)
{
    const __m128i background = _mm_set1_epi32((int)palette[0]);
    size_t i = 0;
    for (; i < n && reinterpret_cast<uintptr_t>(out + i) & 15; i++) out[i] = palette[index[i]];
    for (; i + 16 <= n; i += 16) colours16(load(index + i), 4, palette, t, background, out + i);
    for (; i < n; i++) out[i] = palette[index[i]];
}

// The texture handed back: the box alone when the canvas is the whole
// texture, else all of it, with the columns right of the canvas kept as the
// game drew them. Rows of the box are filled in as they are drawn.
struct Output {
    const TextCanvas *cv;
    const uint8_t *texels;
    uint32_t w;  // of the texture
    const uint32_t *palette;
    PaletteBytes bytes;
    uint32_t *pixels;
    bool whole;
};

// Box row r of the output. Its first pixel lies on 16 bytes: the box's
// edges are at multiples of 4 pixels.
uint32_t *output_row(const Output &o, uint32_t r)
{
    const TextCanvas &cv = *o.cv;
    return o.whole ? o.pixels + (size_t)(cv.y0 + r) * 4 * o.w + cv.x0 : o.pixels + (size_t)r * (cv.x1 - cv.x0);
}

// Allocates the texture and writes all but the box's rows; false when out of
// memory.
bool output_start(Output &o, const TextCanvas &cv, const uint8_t *texels, uint32_t w, uint32_t h,
                  const uint32_t *palette, FontBox *box)
{
    o.cv = &cv;
    o.texels = texels;
    o.w = w;
    o.palette = palette;
    o.pixels = nullptr;
    o.whole = w != cv.stride;
    palette_bytes(o.bytes, palette);
    uint32_t bw = cv.x1 - cv.x0, bh = cv.y1 - cv.y0;
    if (!o.whole) {
        if (!bw || !bh) {
            if ((o.pixels = static_cast<uint32_t *>(malloc(4)))) *o.pixels = palette[0];
            *box = FontBox{0, 0, 1, 1};
        } else {
            o.pixels = static_cast<uint32_t *>(alloc_large((size_t)bw * bh * 4));
            *box = FontBox{cv.x0, cv.y0, bw, bh};
        }
        return o.pixels;
    }
    uint32_t ow = 4 * w, oh = 4 * h, cw = 4 * cv.stride;
    if (!(o.pixels = static_cast<uint32_t *>(alloc_large((size_t)ow * oh * 4)))) return false;
    for (uint32_t y = 0; y < oh; y++) {
        uint32_t *line = o.pixels + (size_t)y * ow;
        if (y >= cv.y0 && y < cv.y1) {
            std::fill(line, line + cv.x0, palette[0]);
            std::fill(line + cv.x1, line + cw, palette[0]);
        } else {
            std::fill(line, line + cw, palette[0]);
        }
        const uint8_t *src = texels + (size_t)(y / 4) * w;
        for (uint32_t x = cw; x < ow; x++) line[x] = palette[src[x / 4]];
    }
    *box = FontBox{0, 0, 0, 0};
    return true;
}

// Box rows [r0, r1) from their indices, box-wide rows from index.
void output_rows(Output &o, const uint8_t *index, uint32_t r0, uint32_t r1)
{
    const TextCanvas &cv = *o.cv;
    uint32_t bw = cv.x1 - cv.x0;
    if (!bw || r0 >= r1) return;
    if (!o.whole) {
        through_palette(index, (size_t)(r1 - r0) * bw, o.palette, o.bytes, output_row(o, r0));
        return;
    }
    for (uint32_t r = r0; r < r1; r++)
        through_palette(index + (size_t)(r - r0) * bw, bw, o.palette, o.bytes, output_row(o, r));
}

// The band's indices, row by row box-wide into line (rows bw apart, with 16
// bytes of room past the last row) and through the palette into the output,
// from planes that some glyph reaches in columns [left, right) (multiples of
// 16), which are cleared on the way. Without colour planes every index but
// 0 has colour c, and the planes are the levels and the raw plane.
template <bool COLOURS, bool RAW>
void finish_band(Planes &pl, int64_t left, int64_t right, uint8_t c, Output &o, uint8_t *line)
{
    const __m128i zero = _mm_setzero_si128(), background = _mm_set1_epi32((int)o.palette[0]);
    const __m128i colour = _mm_set1_epi8((char)(c * 16));
    const int64_t bw = pl.w, mid = std::min<int64_t>(right, bw);
    // Through the cache: interleaved with the output's stores past it, stores
    // past it here too would slow both down.
    auto put = [](uint8_t *to, __m128i v) { store(to, v); };
    const ColourBytes bytes = colour_bytes(o.bytes.b[c]);
    // Sixteen pixels at x, the first 4 v of them in the output.
    auto text16 = [&](size_t at, uint8_t *line, uint32_t *out, int64_t x, uint32_t v) {
        if (COLOURS) {
            __m128i i = index16<RAW>(pl, at + (size_t)x);
            put(line + x, i);
            colours16(i, v, o.palette, o.bytes, background, out + x);
            return;
        }
        // Entry 0 of the byte planes is the background.
        __m128i l = level16<RAW>(pl, at + (size_t)x);
        put(line + x, _mm_add_epi8(l, _mm_andnot_si128(_mm_cmpeq_epi8(l, zero), colour)));
        one_colour16(l, bytes, v, out + x);
    };
    // Whole sixteens up to here; a last part of a row is narrower.
    const int64_t whole = bw & ~15, text_end = std::min(mid, whole);
    for (int64_t y = pl.y0; y < pl.y1; y++, line += bw) {
        uint32_t *out = output_row(o, (uint32_t)y);
        const size_t at = (size_t)(y - pl.y0) * pl.pitch;
        // A row's last sixteen may run into the next row's first, which is
        // written after them.
        int64_t x = 0;
        for (; x < left; x += 16) {
            put(line + x, zero);
            background16(4, background, out + x);
        }
        for (; x < text_end; x += 16) text16(at, line, out, x, 4);
        for (; x < whole; x += 16) {
            put(line + x, zero);
            background16(4, background, out + x);
        }
        if (x < bw) {
            if (x < mid) text16(at, line, out, x, (uint32_t)(bw - x) / 4);
            else {
                put(line + x, zero);
                background16((uint32_t)(bw - x) / 4, background, out + x);
            }
        }
    }
}

// Box rows [r0, r1) of the output, all background.
void output_background(Output &o, int64_t r0, int64_t r1)
{
    const __m128i background = _mm_set1_epi32((int)o.palette[0]);
    const uint32_t bw = o.cv->x1 - o.cv->x0;
    for (int64_t y = r0; y < r1; y++) {
        uint32_t *out = output_row(o, (uint32_t)y);
        for (uint32_t x = 0; x < bw; x += 16) background16(std::min<uint32_t>(16, bw - x) / 4, background, out + x);
    }
}

enum : uint32_t { BAND_BYTES = 32768 };  // of one plane: the band's planes stay in a core's cache

// The planes, all 0, for bands of rows of pitch bytes.
Scratch plane_buffer;
size_t plane_buffer_clean;  // bytes known to be 0
uint8_t *clean_planes(size_t n)
{
    uint8_t *p = plane_buffer.get(n);
    if (!p) plane_buffer_clean = 0;
    else if (plane_buffer_clean < n) {
        memset(p, 0, plane_buffer.size);
        plane_buffer_clean = plane_buffer.size;
    }
    return p;
}

// Draws the canvas's text into its cached picture and the box rows of out;
// false when out of memory. Band by band, so the planes stay in cache; within
// a band the glyphs go in list order, as each pixel needs.
bool draw_picture(TextCanvas &cv, uint64_t hash, Output &out)
{
    const uint32_t bw = cv.x1 - cv.x0, bh = cv.y1 - cv.y0, pitch = (bw + 15) & ~15u;
    const uint32_t band = pitch ? std::clamp<uint32_t>(BAND_BYTES / pitch, 1, 64) : 1;
    const size_t plane = (size_t)pitch * band;
    uint8_t *planes = clean_planes(5 * plane + 16);
    if (!planes) return false;
    font_glyphs_hold();
    memo.clear();
    static uint32_t entry[TEXT_GLYPHS_MAX];
    for (uint32_t i = 0; i < cv.count; i++) entry[i] = memo.entry(cv.glyphs[i].w, cv.glyphs[i].code);
    memo.resolve();
    uint32_t count = 0;
    for (uint32_t i = 0; i < cv.count; i++) {
        const TextGlyph &g = cv.glyphs[i];
        Placed &p = placed[count];
        p.g = &g;
        p.j = 4 * (int64_t)column(cv, g) - cv.x0;
        p.k = 4 * (int64_t)row(cv, g) - cv.y0;
        p.render = &memo.render[entry[i]];
        if (p.render->fill) {
            p.left = p.j + p.render->left;
            p.top = p.k + p.render->top;
            p.right = p.left + p.render->width;
            p.bottom = p.top + p.render->rows;
        } else {
            p.left = p.j;
            p.top = p.k;
            p.right = p.j + 4 * (int64_t)g.w;
            p.bottom = p.k + 4 * (int64_t)g.h;
        }
        p.left = std::max<int64_t>(p.left, 0);
        p.top = std::max<int64_t>(p.top, 0);
        p.right = std::min<int64_t>(p.right, bw);
        p.bottom = std::min<int64_t>(p.bottom, bh);
        if (p.left < p.right && p.top < p.bottom) count++;
    }
    // Each band's glyphs, in list order: band b's are in_band[start[b]] up
    // to in_band[start[b + 1]].
    const uint32_t bands = (bh + band - 1) / band;
    size_t entries = 0;
    for (uint32_t i = 0; i < count; i++) entries += (size_t)((placed[i].bottom - 1) / band - placed[i].top / band + 1);
    uint32_t *start = reinterpret_cast<uint32_t *>(band_starts.get(((size_t)bands + 1) * 4));
    uint32_t *in_band = reinterpret_cast<uint32_t *>(band_glyphs.get(entries * 4 + 4));
    if (!start || !in_band) {
        font_glyphs_release();
        return false;
    }
    memset(start, 0, ((size_t)bands + 1) * 4);
    for (uint32_t i = 0; i < count; i++)
        for (int64_t b = placed[i].top / band; b <= (placed[i].bottom - 1) / band; b++) start[b + 1]++;
    for (uint32_t b = 0; b < bands; b++) start[b + 1] += start[b];
    for (uint32_t i = 0; i < count; i++)
        for (int64_t b = placed[i].top / band; b <= (placed[i].bottom - 1) / band; b++) in_band[start[b]++] = i;
    for (uint32_t b = bands; b > 0; b--) start[b] = start[b - 1];  // back from the ends to the starts
    start[0] = 0;
    Planes pl{bw, pitch, 0, 0, planes, planes + plane, planes + 2 * plane, planes + 3 * plane, planes + 4 * plane};
    for (int64_t by = 0; by < bh; by += band) {
        pl.y0 = by;
        pl.y1 = std::min<int64_t>(by + band, bh);
        // Only the columns some glyph reaches need planes; one colour for
        // all of them needs no colour planes, and no glyph of the game's
        // no raw plane.
        int64_t left = bw, right = 0;
        bool one_colour = true, raw = false;
        uint8_t colour = 0;
        const uint32_t *first = in_band + start[by / band], *end = in_band + start[by / band + 1];
        for (const uint32_t *i = first; i < end; i++) {
            const Placed &p = placed[*i];
            if (left >= right) colour = p.g->colour;
            left = std::min(left, p.left);
            right = std::max(right, p.right);
            one_colour = one_colour && p.g->colour == colour;
            raw = raw || !p.render->fill;
        }
        for (const uint32_t *i = first; i < end; i++) {
            const Placed &p = placed[*i];
            if (p.render->fill) one_colour ? draw_font_levels(pl, p) : draw_font_glyph(pl, p, p.g->colour);
            else one_colour ? draw_game_glyph<false>(pl, p) : draw_game_glyph<true>(pl, p);
        }
        left &= ~15;
        right = left < right ? (right + 15) & ~15 : left;
        uint8_t *pic = cv.pic + (size_t)by * bw;
        if (left >= right) {
            // No text: the indices at once, which spares reading the picture's
            // lines before they are written.
            memset(pic, 0, (size_t)(pl.y1 - pl.y0) * bw);
            output_background(out, pl.y0, pl.y1);
            continue;
        }
        if (!one_colour) raw ? finish_band<true, true>(pl, left, right, colour, out, pic)
                             : finish_band<true, false>(pl, left, right, colour, out, pic);
        else raw ? finish_band<false, true>(pl, left, right, colour, out, pic)
                 : finish_band<false, false>(pl, left, right, colour, out, pic);
    }
    font_glyphs_release();
    cv.pic_list_hash = hash;
    cv.pic_valid = true;
    return true;
}

// The box of the canvas's text in 4x coordinates (its glyphs' cells with a
// margin, within the canvas) and room for its picture; false when out of
// memory.
bool picture_box(TextCanvas &cv, uint32_t h)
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
    cv.x0 = (uint32_t)x0;
    cv.y0 = (uint32_t)y0;
    cv.x1 = (uint32_t)std::max(std::min<int64_t>(x1, 4 * (int64_t)cv.stride), x0);
    cv.y1 = (uint32_t)std::max(std::min<int64_t>(y1, 4 * (int64_t)h), y0);
    // The last picture's buffer when it is large enough: a fresh one costs a
    // page fault every few thousand pixels. Its last row's last sixteen
    // indices may reach 15 bytes past it.
    size_t n = (size_t)(cv.x1 - cv.x0) * (cv.y1 - cv.y0) + 16;
    if (cv.pic && cv.pic_size >= n) return true;
    free(cv.pic);
    cv.pic = static_cast<uint8_t *>(alloc_large(n));
    cv.pic_size = cv.pic ? n : 0;
    return cv.pic;
}

// The canvas's picture through the palette, drawn first unless it is cached
// for this glyph list.
uint32_t *picture(TextCanvas &cv, uint64_t lh, const uint8_t *texels, uint32_t w, uint32_t h, const uint32_t *palette,
                  FontBox *box)
{
    bool cached = cv.pic_valid && cv.pic_list_hash == lh;
    if (!cached) {
        cv.pic_valid = false;
        if (!picture_box(cv, h)) return nullptr;
    }
    Output out;
    bool ok = output_start(out, cv, texels, w, h, palette, box);
    if (ok && cached) output_rows(out, cv.pic, 0, cv.y1 - cv.y0);
    else if (ok) ok = draw_picture(cv, lh, out);
    // The stores past the cache land before the picture goes to another thread.
    _mm_sfence();
    if (ok) return out.pixels;
    free(out.pixels);
    return nullptr;
}

void log_palette(const uint32_t *palette)
{
    for (int r = 0; r < 2; r++) {
        char line[16 * 9 + 1], *p = line;
        for (int i = 0; i < 16; i++) p += snprintf(p, 10, "%08X ", palette[r * 16 + i]);
        log_printf("font", "palette row %d: %s", r, line);
    }
}

// A canvas that may have drawn a w x h texture.
bool candidate(const TextCanvas &cv, uint32_t w, uint32_t h)
{
    return cv.addr && cv.count && cv.glyphs && fits(cv, w, h);
}

// The canvases in the order they are tried.
struct Candidates {
    TextCanvas *cv[2 * TEXT_CANVASES];
    uint32_t n = 0;
};

// The texels hash of the next canvas after `from` that wants one for this
// stride, side by side with the incoming texels' hash, which `from` needs
// first: two chains of multiplies take hardly longer than one. False when
// there is none (or no memory for its texels).
bool hash_with_next(const Candidates &order, uint32_t from, IncomingHashes &incoming, const uint8_t *texels,
                    uint32_t w, uint32_t h)
{
    const uint32_t stride = order.cv[from]->stride;
    for (uint32_t i = from + 1; i < order.n; i++) {
        TextCanvas &cv = *order.cv[i];
        if (cv.stride != stride || !candidate(cv, w, h)) continue;
        uint64_t lh = list_hash(cv, w, h);
        if (cv.expect_valid && cv.expect_list_hash == lh) continue;
        const uint8_t *e = draw_expected(cv, h);
        if (!e) return false;
        uint64_t x[2];
        texels_hashes<2>({e, texels}, {stride, w}, stride, h, x);
        cv.expect_texels_hash = x[0];
        cv.expect_list_hash = lh;
        cv.expect_valid = true;
        incoming.keep(stride, x[1]);
        return true;
    }
    return false;
}

// The picture for canvas order.cv[at] when it drew exactly these texels, or
// null.
uint32_t *try_canvas(const Candidates &order, uint32_t at, IncomingHashes &incoming, const uint8_t *texels, uint32_t w,
                     uint32_t h, const uint32_t *palette, FontBox *box)
{
    TextCanvas &cv = *order.cv[at];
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
        if (incoming.known(cv.stride)) {
            cv.expect_texels_hash = texels_hash(e, cv.stride, h, cv.stride);
        } else {
            uint64_t x[2];
            texels_hashes<2>({e, texels}, {cv.stride, w}, cv.stride, h, x);
            cv.expect_texels_hash = x[0];
            incoming.keep(cv.stride, x[1]);
        }
        cv.expect_list_hash = lh;
        cv.expect_valid = true;
    }
    if (!incoming.known(cv.stride)) hash_with_next(order, at, incoming, texels, w, h);
    bool same = incoming.of(texels, cv.stride, w, h) == cv.expect_texels_hash;
    if (!same && !font_debug()) return nullptr;
    // Drawn for the hash already when a canvas before it needed the
    // incoming hash.
    if (!e && expected_of == &cv) e = expected.p;
    if (!e && !(e = draw_expected(cv, h))) return nullptr;
    bool equal = same;
    for (uint32_t r = 0; equal && r < h; r++)
        equal = !memcmp(e + (size_t)r * cv.stride, texels + (size_t)r * w, cv.stride);
    if (!equal) {
        if (font_debug()) log_printf("font", "  %u texels differ", differing(e, texels, cv.stride, w, h));
        return nullptr;
    }
    if (font_debug()) log_palette(palette);
    return picture(cv, lh, texels, w, h, palette, box);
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
    Candidates order;
    for (TextCanvas *set : {text_canvases, text_previous})
        for (uint32_t i = 0; i < TEXT_CANVASES; i++) order.cv[order.n++] = &set[i];
    expected_of = nullptr;
    for (uint32_t i = 0; i < order.n; i++) {
        uint32_t *pic = try_canvas(order, i, incoming, texels, w, h, palette, box);
        if (!pic) continue;
        *out_w = 4 * w;
        *out_h = 4 * h;
        *background = palette[0];
        if (font_debug())
            log_printf("font", "text of %u glyphs drawn (%ux%u) in %.1f ms", order.cv[i]->count, 4 * w, 4 * h,
                       (double)(monotonic_ns() - t0) / 1e6);
        return pic;
    }
    return nullptr;
}
