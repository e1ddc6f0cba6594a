// Read-outs of GS local memory on the main thread: the displayed frame buffer
// and the whole memory as a picture. The GIF thread may be drawing at the
// same time; words are read whole, so a picture may mix two states of a
// frame being drawn, never torn pixels.
#include <cstddef>

#include "gs/gs_local_memory.h"
#include "gs/gs_priv.h"
#include "gs_sw.h"

namespace {

inline uint32_t field(uint64_t v, int lo, int n)
{
    return (uint32_t)((v >> lo) & ((1ull << n) - 1));
}

inline uint32_t vram_word(uint32_t i)
{
    return __atomic_load_n(&gs_vram[i & (GS_VRAM_WORDS - 1)], __ATOMIC_RELAXED);
}

// One displayed pixel as opaque RGBA.
uint32_t display_pixel(uint32_t bp, uint32_t bw, uint32_t psm, uint32_t x, uint32_t y)
{
    const PsmInfo &info = gs_psm_info(psm);
    switch (info.layout) {
    case GS_LAYOUT_16:
    case GS_LAYOUT_16S: {
        uint32_t h = gs_addr16(bp, bw, x, y, gs_page16_index(info));
        uint32_t v = (vram_word(h >> 1) >> ((h & 1) * 16)) & 0xFFFF;
        return (v & 0x1F) << 3 | ((v >> 5) & 0x1F) << 11 | ((v >> 10) & 0x1F) << 19 | 0xFF000000u;
    }
    case GS_LAYOUT_8: {
        uint32_t b = gs_addr8(bp, bw, x, y);
        return ((vram_word(b >> 2) >> ((b & 3) * 8)) & 0xFF) | 0xFF000000u;
    }
    case GS_LAYOUT_4: {
        uint32_t n = gs_addr4(bp, bw, x, y);
        return ((vram_word(n >> 3) >> ((n & 7) * 4)) & 0xF) | 0xFF000000u;
    }
    default: {
        uint32_t w = vram_word(gs_addr32(bp, bw, x, y, info.z));
        if (psm == PSMT8H) return (w >> 24) | 0xFF000000u;
        return (w & 0xFFFFFF) | 0xFF000000u;
    }
    }
}

}  // namespace

int sw_read_display(uint32_t *dest, uint32_t max_w, uint32_t max_h, uint32_t *out_w, uint32_t *out_h)
{
    gs_tables_init();
    bool circuit2 = (gs_priv_read64(0x00) >> 1) & 1;
    uint64_t dispfb = gs_priv_read64(circuit2 ? 0x90 : 0x70);
    uint64_t display = gs_priv_read64(circuit2 ? 0xA0 : 0x80);
    uint32_t fbw = field(dispfb, 9, 6);
    uint32_t dw = field(display, 32, 12), dh = field(display, 44, 11), magh = field(display, 23, 4);
    uint32_t cols = 640, rows = 448, width = 10;
    if (fbw && dw + 1 >= magh + 1) {
        cols = (dw + 1) / (magh + 1);
        rows = dh + 1;
        width = fbw;
    }
    if (cols > max_w) cols = max_w;
    if (rows > max_h) rows = max_h;
    uint32_t dbx = field(dispfb, 32, 11), dby = field(dispfb, 43, 11);
    uint32_t bp = field(dispfb, 0, 9) * 32, psm = field(dispfb, 15, 5);
    for (uint32_t y = 0; y < rows; y++)
        for (uint32_t x = 0; x < cols; x++)
            dest[(size_t)y * cols + x] = display_pixel(bp, width, psm, dbx + x, dby + y);
    *out_w = cols;
    *out_h = rows;
    return 0;
}

void vram_dump_rgba(uint32_t *dest)
{
    for (uint32_t y = 0; y < 1024; y++)
        for (uint32_t x = 0; x < 1024; x++) dest[y * 1024 + x] = vram_word(gs_addr32(0, 16, x, y, 0)) | 0xFF000000u;
}
