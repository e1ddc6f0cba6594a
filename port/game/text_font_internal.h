// What the text redraw's files share: the font search, the recorded text
// canvases and the outline-font glyph renders. Not for other units.
#pragma once

#include <cstdint>
#include <mutex>

// font_search.cpp: which font file, and the debug switch.
enum : int { FONT_UNSEARCHED = -1, FONT_NONE = 0, FONT_FOUND = 1 };
// The search's result (searches first when needed).
int font_state();
// The font file; meaningful while the state is FONT_FOUND.
const char *font_path();
// TOVASK_FONT_DEBUG set (any value), read once.
bool font_debug();
// The font file cannot be read: every text stays the game's from now on.
void font_turn_off();

// text_canvas.cpp: the game's font block and the canvases it draws texts on.
enum : uint32_t {
    FONT_GLYPHS = 1693,       // glyphs of the game's font block
    TEXT_CANVASES = 48,       // canvases followed at a time (plus their previous copies)
    TEXT_GLYPHS_MAX = 512,    // glyphs recorded per canvas
    TEXT_GLYPH_TEXELS = 353,  // largest glyph recorded, in texels
    TEXT_STRIDE_MAX = 1024,
};

// One glyph the game copied onto a canvas: where, which, in which colour, and
// its 4-bit texels as copied (two per byte, even column low, rows of w / 2
// bytes).
struct TextGlyph {
    uint32_t pos;  // 2 x + y x stride: column pos % stride, row pos / stride
    uint16_t w, h;
    uint16_t glyph;
    uint16_t code;   // character, 0 when not identified
    uint8_t colour;  // 0-15
    uint8_t texels[TEXT_GLYPH_TEXELS / 2];
};
static_assert(sizeof(TextGlyph) == 192);

struct TextCanvas {
    uint32_t addr;  // EE address of the canvas buffer; 0: free
    uint32_t stride;
    uint32_t stamp;
    uint32_t count;
    TextGlyph *glyphs;  // TEXT_GLYPHS_MAX, allocated at first use
    // Hash of the texels the glyph list gives, for the list hash it was made for.
    bool expect_valid;
    uint64_t expect_list_hash, expect_texels_hash;
    // The redrawn picture (indices, one byte per pixel of the box, 4x
    // coordinates) for the list hash it was drawn for.
    bool pic_valid;
    uint64_t pic_list_hash;
    uint8_t *pic;
    size_t pic_size;  // bytes allocated
    uint32_t x0, y0, x1, y1;
};

// Guards the canvases, their previous copies and the glyph renders. Taken by
// the blit hook on the EE thread and by the redraw where the texture cache
// uploads; after the picture lock when both are held.
extern std::mutex text_canvas_lock;
extern TextCanvas text_canvases[TEXT_CANVASES];
extern TextCanvas text_previous[TEXT_CANVASES];

// Texel (c, r) of a recorded glyph; 0 past the bytes the game copied (the
// last texel of a row of odd width lies beyond them).
inline uint32_t text_glyph_texel(const TextGlyph &g, uint32_t c, uint32_t r)
{
    uint32_t i = r * (uint32_t)(g.w / 2) + c / 2;
    if (i >= (uint32_t)g.w * g.h / 2) return 0;
    return c & 1 ? g.texels[i] >> 4 : g.texels[i] & 15;
}

// font_glyphs.cpp: the outline font's renders, cached by cell width and
// character. Callers hold text_canvas_lock.
struct FontGlyph {
    uint32_t key;  // cell width << 16 | character
    bool used;
    int32_t left, top;  // of the bitmaps, from the cell's top left in 4x pixels
    uint32_t width, rows;
    uint8_t *fill, *outline;  // width x rows each, or none: draw the game's texels
    // Also width x rows, the palette index's low nibble this render alone
    // gives (fill over outline). One allocation from fill holds all three.
    uint8_t *levels;
};
// Opens the face at the first call; false when there is none.
bool font_face_ready();
// The render for a cell of width cell_w texels holding character code.
const FontGlyph *font_glyph(uint32_t cell_w, uint32_t code);
// That render when its slot holds it already, else null (nothing rendered).
const FontGlyph *font_glyph_cached(uint32_t cell_w, uint32_t code);
// Between these, bitmaps handed out stay valid when another character takes
// their slot, so a picture can draw all its characters at once; at most
// TEXT_GLYPHS_MAX slots may be taken over in between.
void font_glyphs_hold();
void font_glyphs_release();

// Tests: everything back to how a fresh process starts (the search, the
// face, the canvases, the font block and the character map).
void text_font_reset();
void text_canvases_reset();
void font_glyphs_reset();
