// What the game draws on its text canvases: every glyph its blitter copies,
// identified in the game's font block and mapped to its character, so an
// upload of the canvas can later be redrawn with the outline font. Every read
// of game memory is bounded to what it reads; an address outside EE memory
// ends the hook with a log line.
#include <cstdlib>
#include <cstring>

#include "game/hooks.h"
#include "game/text_font.h"
#include "game/text_font_internal.h"
#include "runtime/disc/release.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

std::mutex text_canvas_lock;
TextCanvas text_canvases[TEXT_CANVASES];
TextCanvas text_previous[TEXT_CANVASES];

namespace {

enum : uint32_t {
    FONT_BLOCK_MAGIC = 0x00464A46,  // "FJF"
    GLYPH_MAGIC = 0x324D4954,       // "TIM2"
    GLYPH_HEADER = 64,
    BLOCK_SEARCH_SPAN = 0x70000,
    BLOCK_SEARCH_FLOOR = 0x100000,
    CANVAS_BUFFER = 372,  // offsets in the game's canvas object
    CANVAS_STRIDE = 392,
};

// Built at the first recorded blit; the canvas lock guards it with the rest.
uint16_t glyph_char[FONT_GLYPHS];
bool glyph_char_built;
uint32_t font_block;  // remembered from the last search, 0 none
uint32_t use_counter;

// Host bytes of [addr, addr + n) when they lie inside one RAM or scratchpad
// region; null otherwise.
const uint8_t *ee_bytes(uint32_t addr, uint64_t n)
{
    return n && hook_ee_range(addr, n) ? ee_host_ptr(addr) : nullptr;
}

bool ee_word(uint32_t addr, uint32_t *v)
{
    const uint8_t *p = ee_bytes(addr, 4);
    if (p) memcpy(v, p, 4);
    return p;
}

// One glyph-to-character table: u16 count, then (code, glyph) pairs from +4.
// Returns the table's count, or -1 when its header is outside memory.
int add_glyph_table(uint32_t table, uint32_t first_glyph)
{
    const uint8_t *p = ee_bytes(table, 2);
    if (!p) {
        log_printf("font", "glyph table at %08X outside EE memory", table);
        return -1;
    }
    uint16_t count;
    memcpy(&count, p, 2);
    uint32_t span = hook_ee_span(table), fits = span >= 4 ? span / 4 - 1 : 0;
    uint32_t n = count;
    if (n > fits) {
        log_printf("font", "glyph table at %08X cut to %u of its %u entries at the end of memory", table, fits, n);
        n = fits;
    }
    for (uint32_t j = 1; j <= n; j++) {
        uint16_t e[2];
        memcpy(e, p + 4 * j, 4);
        uint32_t g = first_glyph + e[1];
        if (g < FONT_GLYPHS && !glyph_char[g]) glyph_char[g] = e[0];
    }
    return count;
}

void build_glyph_char()
{
    glyph_char_built = true;
    int first = add_glyph_table(release_addrs.data_glyph_codes, 0);
    // The second table numbers its glyphs after the first's.
    if (first >= 0) add_glyph_table(release_addrs.data_glyph_codes2, (uint32_t)first);
}

bool is_font_block(uint32_t a)
{
    const uint8_t *p = ee_bytes(a, 8);
    if (!p) return false;
    uint32_t w[2];
    memcpy(w, p, 8);
    return w[0] == FONT_BLOCK_MAGIC && w[1] == FONT_GLYPHS;
}

uint32_t find_font_block(uint32_t header)
{
    if (font_block && is_font_block(font_block)) return font_block;
    uint32_t start = header & ~15u;
    for (uint32_t a = start; start - a < BLOCK_SEARCH_SPAN && a >= BLOCK_SEARCH_FLOOR; a -= 16)
        if (is_font_block(a)) return font_block = a;
    return 0;
}

// The glyph number of the image whose texels start at src, or -1.
int identify(uint32_t src)
{
    uint32_t header = src - GLYPH_HEADER, magic;
    if (!ee_word(header, &magic) || magic != GLYPH_MAGIC) return -1;
    uint32_t block = find_font_block(header);
    if (!block) return -1;
    const uint8_t *offsets = ee_bytes(block + 8, FONT_GLYPHS * 4);
    if (!offsets) {
        log_printf("font", "font block at %08X runs past EE memory", block);
        return -1;
    }
    auto offset = [&](uint32_t g) {
        uint32_t v;
        memcpy(&v, offsets + 4 * g, 4);
        return v;
    };
    uint32_t diff = header - block, lo = 0, hi = FONT_GLYPHS - 1;
    while (lo < hi) {
        uint32_t mid = (lo + hi + 1) / 2;
        if (offset(mid) <= diff) lo = mid;
        else hi = mid - 1;
    }
    return offset(lo) == diff ? (int)lo : -1;
}

// Whether the canvas still holds glyph g: 1 yes, 0 no, -1 outside memory.
int still_drawn(const TextGlyph &g, uint32_t buf, uint32_t stride)
{
    uint32_t at = buf + g.pos;
    const uint8_t *p = ee_bytes(at, (uint64_t)(g.h - 1) * stride + g.w);
    if (!p) return -1;
    for (uint32_t r = 0; r < g.h; r++)
        for (uint32_t c = 0; c < g.w; c++) {
            uint32_t t = text_glyph_texel(g, c, r);
            if (t && p[(size_t)r * stride + c] != g.colour * 16 + t) return 0;
        }
    return 1;
}

TextCanvas *canvas_for(uint32_t buf)
{
    TextCanvas *oldest = &text_canvases[0];
    for (TextCanvas &cv : text_canvases) {
        if (cv.addr == buf) return &cv;
        if (cv.stamp < oldest->stamp) oldest = &cv;
    }
    TextCanvas &cv = *oldest;
    if (!cv.glyphs) cv.glyphs = static_cast<TextGlyph *>(calloc(TEXT_GLYPHS_MAX, sizeof(TextGlyph)));
    if (!cv.glyphs) {
        log_printf("font", "no memory for a text canvas");
        return nullptr;
    }
    cv.addr = buf;
    cv.count = 0;
    text_previous[&cv - text_canvases].addr = 0;
    return &cv;
}

// The canvas was cleared or redrawn: its list moves to the previous copy.
void keep_previous(TextCanvas &cv)
{
    TextCanvas &prev = text_previous[&cv - text_canvases];
    if (!prev.glyphs) prev.glyphs = static_cast<TextGlyph *>(calloc(TEXT_GLYPHS_MAX, sizeof(TextGlyph)));
    if (!prev.glyphs) {
        prev.addr = 0;
        return;
    }
    prev.addr = cv.addr;
    prev.stride = cv.stride;
    prev.count = cv.count;
    memcpy(prev.glyphs, cv.glyphs, (size_t)cv.count * sizeof(TextGlyph));
}

// The record slot for a glyph at pos, or null when the canvas is full (or
// could not be read).
TextGlyph *slot_for(TextCanvas &cv, uint32_t pos, uint32_t stride)
{
    if (cv.stride != stride) {
        cv.stride = stride;
        cv.stamp = ++use_counter;
        cv.count = 1;
        return &cv.glyphs[0];
    }
    cv.stamp = ++use_counter;
    if (cv.count) {
        int drawn = still_drawn(cv.glyphs[0], cv.addr, stride);
        if (drawn < 0) {
            log_printf("font", "canvas %08X: its text lies outside EE memory", cv.addr);
            return nullptr;
        }
        if (!drawn) {
            keep_previous(cv);
            cv.count = 0;
        }
    }
    for (uint32_t i = 0; i < cv.count; i++)
        if (cv.glyphs[i].pos == pos) return &cv.glyphs[i];
    if (cv.count == TEXT_GLYPHS_MAX) return nullptr;
    return &cv.glyphs[cv.count++];
}

}  // namespace

extern "C" void font_blit_hook(EeCpu *c)
{
    uint32_t obj = hook_arg(c, 0), src = hook_arg(c, 1);
    int32_t x = (int32_t)hook_arg(c, 2), y = (int32_t)hook_arg(c, 3);
    int32_t w = (int32_t)hook_arg(c, 4), h = (int32_t)hook_arg(c, 5);
    uint32_t colour = hook_arg(c, 6);
    if (!font_enabled() || w <= 0 || h <= 0 || (int64_t)w * h > TEXT_GLYPH_TEXELS || x < 0 || y < 0) return;

    std::lock_guard<std::mutex> lock(text_canvas_lock);
    if (!glyph_char_built) build_glyph_char();
    int glyph = identify(src);
    uint32_t buf = 0, stride = 0;
    bool obj_ok = ee_word(obj + CANVAS_BUFFER, &buf) && ee_word(obj + CANVAS_STRIDE, &stride);
    if (font_debug()) {
        uint32_t ch = glyph >= 0 ? glyph_char[glyph] : 0;
        log_printf("font", "blit ctx %08X src %08X glyph %d '%c' at %d,%d %dx%d colour %u buf %08X stride %u", obj, src,
                   glyph, glyph >= 0 && ch >= 32 && ch < 127 ? (char)ch : '?', x, y, w, h, colour, buf, stride);
    }
    if (glyph < 0) return;
    if (!obj_ok) {
        log_printf("font", "canvas object %08X outside EE memory", obj);
        return;
    }
    if (!buf || stride < 1 || stride > TEXT_STRIDE_MAX) return;
    uint32_t bytes = (uint32_t)(w * h / 2);
    const uint8_t *texels = ee_bytes(src, bytes);
    if (!texels && bytes) {
        log_printf("font", "glyph texels at %08X outside EE memory", src);
        return;
    }

    TextCanvas *cv = canvas_for(buf);
    if (!cv) return;
    uint32_t pos = 2 * (uint32_t)x + (uint32_t)y * stride;
    TextGlyph *g = slot_for(*cv, pos, stride);
    if (!g) return;
    g->pos = pos;
    g->w = (uint16_t)w;
    g->h = (uint16_t)h;
    g->glyph = (uint16_t)glyph;
    g->code = glyph_char[glyph];
    g->colour = (uint8_t)(colour & 15);
    memset(g->texels, 0, sizeof g->texels);
    if (bytes) memcpy(g->texels, texels, bytes);
}

void text_canvases_reset()
{
    for (TextCanvas *set : {text_canvases, text_previous})
        for (uint32_t i = 0; i < TEXT_CANVASES; i++) {
            free(set[i].glyphs);
            free(set[i].pic);
            set[i] = TextCanvas{};
        }
    memset(glyph_char, 0, sizeof glyph_char);
    glyph_char_built = false;
    font_block = 0;
    use_counter = 0;
}
