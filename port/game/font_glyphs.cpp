// The outline font's characters: the face sized so capitals stand about 68
// pixels tall (a glyph cell enlarged four times), each character rendered
// once per cell width, squeezed to fit the cell, with a soft outline.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <smmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "game/text_font_internal.h"
#include "game/text_font_levels.h"
#include "runtime/log.h"

namespace {

enum : uint32_t {
    GLYPH_SLOTS = 1024,
    PAD = 5,            // blank border around the fill, room for the outline
    BITMAP_MAX = 2048,  // a render beyond this is no character of a text line
    PIXEL_SIZE_MAX = 1024,
};

FT_Library library;
FT_Face face;
int face_state = -1;  // -1 not opened yet, 0 none, 1 open
FontGlyph slots[GLYPH_SLOTS];
// Bitmaps of slots taken over while a picture holds its renders; freed when
// it lets go.
uint8_t *retired[TEXT_GLYPHS_MAX];
uint32_t retired_count;
bool holding;

void open_face()
{
    face_state = 0;
    if (FT_Init_FreeType(&library)) {
        log_printf("font", "FreeType cannot start");
        library = nullptr;
        font_turn_off();
        return;
    }
    if (FT_New_Face(library, font_path(), 0, &face)) {
        log_printf("font", "FreeType cannot read %s", font_path());
        face = nullptr;
        font_turn_off();
        return;
    }
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    int size = 70;
    if (!FT_Set_Pixel_Sizes(face, 0, 100) && !FT_Load_Char(face, 'H', FT_LOAD_DEFAULT)) {
        long d = face->glyph->metrics.height / 64;
        if (d >= 1) size = (int)(6800.0 / (double)d + 0.5);
    }
    // A font whose capital is a pixel or two high would ask for huge renders.
    size = std::clamp(size, 1, (int)PIXEL_SIZE_MAX);
    FT_Set_Pixel_Sizes(face, 0, (FT_UInt)size);
    face_state = 1;
}

void free_bitmaps(FontGlyph &g)
{
    free(g.fill);
    g.fill = g.outline = g.levels = nullptr;
    g.width = g.rows = 0;
    g.left = g.top = 0;
}

inline __m128i at(const uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void put(uint8_t *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// Raises the outline around every fill pixel that is not deep inside a
// stroke to at least that pixel's value over the disc. As a maximum over the
// disc, sixteen pixels at a time: the sources' maxima over 3, 4 and 5 columns
// to either side, then the maximum over the disc's rows of those.
bool draw_outline(FontGlyph &g)
{
    const uint32_t w = g.width, rows = g.rows, span = (w + 15) & ~15u;
    // Each plane has 16 blank columns on either side and PAD blank rows
    // above and below, so the disc never leaves it. Rows and columns start
    // on 16 bytes, so that all but the sideways loads are aligned.
    const size_t pitch = span + 32, plane = pitch * (rows + 2 * PAD);
    uint8_t *planes = static_cast<uint8_t *>(calloc(4 * plane, 1));
    if (!planes) return false;
    auto row_of = [&](uint8_t *p, int64_t r) { return p + (size_t)(r + PAD) * pitch + 16; };
    uint8_t *src = planes, *h3 = planes + plane, *h4 = h3 + plane, *h5 = h4 + plane;
    // Sources: only the fill's inside (the border is blank), less the pixels
    // that are full with full neighbours.
    const __m128i full = _mm_set1_epi8((char)255);
    for (uint32_t r = PAD; r + PAD < rows; r++) {
        const uint8_t *f = g.fill + (size_t)r * w;
        uint8_t *s = row_of(src, r);
        const uint32_t end = w - PAD;
        if (end - PAD < 16) {
            for (uint32_t c = PAD; c < end; c++) {
                const uint8_t *p = f + c;
                if (*p != 255 || p[-1] != 255 || p[1] != 255 || p[-(long)w] != 255 || p[w] != 255) s[c] = *p;
            }
            continue;
        }
        // The last sixteen overlap the ones before and write the same.
        for (uint32_t c = PAD;; c += 16) {
            c = std::min(c, end - 16);
            const uint8_t *p = f + c;
            __m128i v = at(p), deep = _mm_cmpeq_epi8(v, full);
            deep = _mm_and_si128(deep, _mm_and_si128(_mm_cmpeq_epi8(at(p - 1), full), _mm_cmpeq_epi8(at(p + 1), full)));
            deep = _mm_and_si128(deep, _mm_and_si128(_mm_cmpeq_epi8(at(p - w), full), _mm_cmpeq_epi8(at(p + w), full)));
            put(s + c, _mm_andnot_si128(deep, v));
            if (c + 16 == end) break;
        }
    }
    for (uint32_t r = PAD; r + PAD < rows; r++)
        for (uint32_t c = 0; c < span; c += 16) {
            const uint8_t *s = row_of(src, r) + c;
            __m128i m = _mm_max_epu8(at(s), _mm_max_epu8(_mm_max_epu8(at(s - 1), at(s + 1)),
                                                         _mm_max_epu8(_mm_max_epu8(at(s - 2), at(s + 2)),
                                                                      _mm_max_epu8(at(s - 3), at(s + 3)))));
            put(row_of(h3, r) + c, m);
            m = _mm_max_epu8(m, _mm_max_epu8(at(s - 4), at(s + 4)));
            put(row_of(h4, r) + c, m);
            m = _mm_max_epu8(m, _mm_max_epu8(at(s - 5), at(s + 5)));
            put(row_of(h5, r) + c, m);
        }
    // The disc, offsets with dx² + dy² <= 25: row dy of it reaches 5, 4, 4,
    // 4, 3 and 0 columns to either side for |dy| from 0 to 5. Straight into
    // the outline's rows: what a row's last sixteen write past its end the
    // next row writes again, and past the last row lie the levels, which
    // are worked out later.
    for (uint32_t r = 0; r < rows; r++) {
        const uint8_t *s = row_of(src, r), *a3 = row_of(h3, r), *a4 = row_of(h4, r), *a5 = row_of(h5, r);
        const ptrdiff_t p = (ptrdiff_t)pitch;
        for (uint32_t c = 0; c < span; c += 16) {
            __m128i edge = _mm_max_epu8(_mm_max_epu8(at(s - 5 * p + c), at(s + 5 * p + c)),
                                        _mm_max_epu8(at(a3 - 4 * p + c), at(a3 + 4 * p + c)));
            __m128i near = _mm_max_epu8(_mm_max_epu8(at(a4 - 3 * p + c), at(a4 + 3 * p + c)),
                                        _mm_max_epu8(at(a4 - 2 * p + c), at(a4 + 2 * p + c)));
            __m128i mid = _mm_max_epu8(_mm_max_epu8(at(a4 - p + c), at(a4 + p + c)), at(a5 + c));
            put(g.outline + (size_t)r * w + c, _mm_max_epu8(_mm_max_epu8(edge, near), mid));
        }
    }
    free(planes);
    return true;
}

int32_t clamp_offset(int64_t v)
{
    return (int32_t)std::clamp<int64_t>(v, -(1 << 20), 1 << 20);
}

// Renders code into g; false leaves g without bitmaps.
bool render(FontGlyph &g, uint32_t cell_w, uint32_t code)
{
    if (!code || !FT_Get_Char_Index(face, code)) return false;
    // A cell of two texels or fewer leaves no room: squeezing to it would
    // draw nothing or a mirror image.
    float limit = ((float)cell_w - 2) * 4;
    if (limit <= 0) return false;
    if (FT_Load_Char(face, code, FT_LOAD_DEFAULT)) return false;
    float advance = (float)face->glyph->advance.x / 64;
    float scale = advance > limit && advance > 0 ? limit / advance : 1;
    FT_Matrix squeeze = {(FT_Fixed)(scale * 65536), 0, 0, 0x10000};
    const FT_GlyphSlot s = face->glyph;
    FT_Error err;
    if (s->format == FT_GLYPH_FORMAT_OUTLINE) {
        // The loaded outline, squeezed and rendered: what loading it again
        // with the transform would give, as hinting ignores the transform.
        if (squeeze.xx != 0x10000) {
            FT_Outline_Transform(&s->outline, &squeeze);
            FT_Vector_Transform(&s->advance, &squeeze);
        }
        err = FT_Render_Glyph(s, FT_RENDER_MODE_NORMAL);
    } else {
        FT_Set_Transform(face, &squeeze, nullptr);
        err = FT_Load_Char(face, code, FT_LOAD_RENDER);
        FT_Set_Transform(face, nullptr, nullptr);
    }
    if (err) return false;
    const FT_Bitmap &b = s->bitmap;
    if (b.pixel_mode != FT_PIXEL_MODE_GRAY || b.width > BITMAP_MAX || b.rows > BITMAP_MAX) return false;
    uint32_t pitch = (uint32_t)std::abs(b.pitch);
    if (b.rows && (!b.buffer || pitch < b.width)) return false;
    g.width = b.width + 2 * PAD;
    g.rows = b.rows + 2 * PAD;
    const size_t n = (size_t)g.width * g.rows;
    // The outline and the levels are written whole; the fill's border must
    // be blank. The levels are at least 16 bytes (rows and width are 10
    // more than the bitmap's).
    if (!(g.fill = static_cast<uint8_t *>(malloc(3 * n)))) {
        free_bitmaps(g);
        return false;
    }
    memset(g.fill, 0, n);
    g.outline = g.fill + n;
    g.levels = g.outline + n;
    // Rows go down from the top whichever way the bitmap is stored.
    const uint8_t *top = b.pitch < 0 ? b.buffer + (size_t)pitch * (b.rows - 1) : b.buffer;
    for (uint32_t r = 0; r < b.rows; r++) memcpy(g.fill + (r + PAD) * g.width + PAD, top + (long)r * b.pitch, b.width);
    int64_t drawn = s->advance.x / 64;
    g.left = clamp_offset(((int64_t)4 * cell_w - drawn) / 2 + s->bitmap_left - (int)PAD);
    g.top = clamp_offset(69 - (int64_t)s->bitmap_top);
    if (!draw_outline(g)) {
        free_bitmaps(g);
        return false;
    }
    size_t i = 0;
    for (; i + 16 <= n; i += 16) put(g.levels + i, fill_over_outline(at(g.fill + i), at(g.outline + i)));
    for (; i < n; i++)
        g.levels[i] = (uint8_t)(g.fill[i] ? scaled(g.fill[i], 12, 3) : scaled(g.outline[i], 3, 0));
    return true;
}

}  // namespace

bool font_face_ready()
{
    if (face_state < 0) open_face();
    return face_state == 1;
}

namespace {
uint32_t glyph_key(uint32_t cell_w, uint32_t code)
{
    return cell_w << 16 | (code & 0xFFFF);
}
FontGlyph &slot_of(uint32_t key)
{
    return slots[(key * 0x9E3779B1u) >> 22];
}
}  // namespace

const FontGlyph *font_glyph_cached(uint32_t cell_w, uint32_t code)
{
    uint32_t key = glyph_key(cell_w, code);
    const FontGlyph &g = slot_of(key);
    return g.used && g.key == key ? &g : nullptr;
}

const FontGlyph *font_glyph(uint32_t cell_w, uint32_t code)
{
    uint32_t key = glyph_key(cell_w, code);
    FontGlyph &g = slot_of(key);
    if (g.used && g.key == key) return &g;
    if (holding && g.fill) {
        // Past the renders a picture may hold: its game pixels, rather than
        // bitmaps freed under a picture still drawing them.
        static FontGlyph none;
        if (retired_count == TEXT_GLYPHS_MAX) return &none;
        retired[retired_count++] = g.fill;
        g.fill = g.outline = g.levels = nullptr;
    }
    free_bitmaps(g);
    g.key = key;
    g.used = true;
    if (face_state == 1) render(g, cell_w, code);
    return &g;
}

void font_glyphs_hold()
{
    holding = true;
}

void font_glyphs_release()
{
    for (uint32_t i = 0; i < retired_count; i++) free(retired[i]);
    retired_count = 0;
    holding = false;
}

void font_glyphs_reset()
{
    font_glyphs_release();
    for (FontGlyph &g : slots) {
        free_bitmaps(g);
        g.used = false;
    }
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
    face = nullptr;
    library = nullptr;
    face_state = -1;
}
