// CLUT reads and texel conversion shared by the texture readers.
#include "gs_texel.h"

#include "gs_local_memory.h"

int gs_psm_indexed(uint32_t psm)
{
    return psm == PSMT8 || psm == PSMT8H || psm == PSMT4 || psm == PSMT4HL || psm == PSMT4HH;
}

namespace {

// One CLUT entry at (x, y) of the buffer at CBP: only the offset within the
// page is used.
uint32_t clut_entry(uint32_t cbp, uint32_t cpsm, uint32_t x, uint32_t y)
{
    if (cpsm == PSMCT16 || cpsm == PSMCT16S) {
        int table = cpsm == PSMCT16S ? 1 : 0;
        uint32_t h = (cbp * 128 + gs_tables.page16[table][y][x]) & 0x1FFFFFu;
        uint32_t v = (gs_vram[h >> 1] >> ((h & 1) * 16)) & 0xFFFF;
        return gs_pixel_to_rgba(v, cpsm);
    }
    uint32_t w = gs_vram[(cbp * 64 + gs_tables.page32[0][y][x]) & 0xFFFFFu];
    return gs_pixel_to_rgba(cpsm == PSMCT24 ? w & 0xFFFFFF : w, cpsm);
}

}  // namespace

void clut_read256(uint32_t *dest, uint32_t cbp, uint32_t cpsm)
{
    for (uint32_t i = 0; i < 256; i++)
        dest[i] = clut_entry(cbp, cpsm, (i & 7) + 8 * ((i >> 4) & 1), 2 * (i >> 5) + ((i >> 3) & 1));
}

void clut_read16(uint32_t *dest, uint32_t cbp, uint32_t cpsm, uint32_t csa)
{
    for (uint32_t i = 0; i < 16; i++) {
        uint32_t n = 16 * (csa & 15) + i;
        dest[i] = clut_entry(cbp, cpsm, n & 7, n >> 3);
    }
}

uint32_t gs_texel_to_rgba(uint32_t raw, uint32_t psm, const uint32_t *clut)
{
    if (gs_psm_indexed(psm)) return clut[raw & 0xFF];
    uint32_t folded = (psm & 0x30) == 0x30 ? psm & 0xF : psm;
    if (folded == PSMCT24 || folded == PSMCT16 || folded == PSMCT16S) return gs_pixel_to_rgba(raw, folded);
    return raw;
}
