// The outline font's characters: the face sized so capitals stand about 68
// pixels tall (a glyph cell enlarged four times), each character rendered
// once per cell width, squeezed to fit the cell, with a soft outline.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "game/text_font_internal.h"
#include "runtime/log.h"

namespace {

enum : uint32_t {
    GLYPH_SLOTS = 1024,
    PAD = 5,             // blank border around the fill, room for the outline
    BITMAP_MAX = 2048,   // a render beyond this is no character of a text line
    PIXEL_SIZE_MAX = 1024,
};

FT_Library library;
FT_Face face;
int face_state = -1;  // -1 not opened yet, 0 none, 1 open
FontGlyph slots[GLYPH_SLOTS];

struct DiscOffset {
    int dx, dy;
};
DiscOffset disc[81];

void build_disc()
{
    int n = 0;
    for (int dy = -5; dy <= 5; dy++)
        for (int dx = -5; dx <= 5; dx++)
            if (dx * dx + dy * dy <= 25) disc[n++] = {dx, dy};
}

void open_face()
{
    face_state = 0;
    build_disc();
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
    free(g.outline);
    g.fill = g.outline = nullptr;
    g.width = g.rows = 0;
    g.left = g.top = 0;
}

// Raises the outline around every fill pixel that is not deep inside a
// stroke to at least that pixel's value.
void draw_outline(FontGlyph &g)
{
    const uint32_t w = g.width;
    for (uint32_t r = PAD; r + PAD + 1 <= g.rows; r++)
        for (uint32_t c = PAD; c + PAD + 1 <= w; c++) {
            const uint8_t *f = g.fill + r * w + c;
            uint8_t v = *f;
            if (!v) continue;
            if (v == 255 && f[-1] == 255 && f[1] == 255 && f[-(long)w] == 255 && f[w] == 255) continue;
            for (const DiscOffset &o : disc) {
                uint8_t &out = g.outline[(r + o.dy) * w + c + o.dx];
                if (out < v) out = v;
            }
        }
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
    FT_Set_Transform(face, &squeeze, nullptr);
    FT_Error err = FT_Load_Char(face, code, FT_LOAD_RENDER);
    FT_Set_Transform(face, nullptr, nullptr);
    if (err) return false;
    const FT_GlyphSlot s = face->glyph;
    const FT_Bitmap &b = s->bitmap;
    if (b.pixel_mode != FT_PIXEL_MODE_GRAY || b.width > BITMAP_MAX || b.rows > BITMAP_MAX) return false;
    uint32_t pitch = (uint32_t)std::abs(b.pitch);
    if (b.rows && (!b.buffer || pitch < b.width)) return false;
    g.width = b.width + 2 * PAD;
    g.rows = b.rows + 2 * PAD;
    g.fill = static_cast<uint8_t *>(calloc((size_t)g.width * g.rows, 1));
    g.outline = static_cast<uint8_t *>(calloc((size_t)g.width * g.rows, 1));
    if (!g.fill || !g.outline) {
        free_bitmaps(g);
        return false;
    }
    // Rows go down from the top whichever way the bitmap is stored.
    const uint8_t *top = b.pitch < 0 ? b.buffer + (size_t)pitch * (b.rows - 1) : b.buffer;
    for (uint32_t r = 0; r < b.rows; r++)
        memcpy(g.fill + (r + PAD) * g.width + PAD, top + (long)r * b.pitch, b.width);
    int64_t drawn = s->advance.x / 64;
    g.left = clamp_offset(((int64_t)4 * cell_w - drawn) / 2 + s->bitmap_left - (int)PAD);
    g.top = clamp_offset(69 - (int64_t)s->bitmap_top);
    draw_outline(g);
    return true;
}

}  // namespace

bool font_face_ready()
{
    if (face_state < 0) open_face();
    return face_state == 1;
}

const FontGlyph *font_glyph(uint32_t cell_w, uint32_t code)
{
    uint32_t key = cell_w << 16 | (code & 0xFFFF);
    FontGlyph &g = slots[(key * 0x9E3779B1u) >> 22];
    if (g.used && g.key == key) return &g;
    free_bitmaps(g);
    g.key = key;
    g.used = true;
    if (face_state == 1) render(g, cell_w, code);
    return &g;
}

void font_glyphs_reset()
{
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
