// GS local memory: 4 MiB with the pixel layouts of the storage formats, the
// per-page write generations and colour-target flags, and the helpers that
// the transfers, the texture cache and the rasteriser share.
#pragma once

#include <cstdint>

#define GS_VRAM_WORDS 0x100000u
#define GS_PAGES 512u

// Storage formats (PSM).
enum : uint32_t {
    PSMCT32 = 0x00,
    PSMCT24 = 0x01,
    PSMCT16 = 0x02,
    PSMCT16S = 0x0A,
    PSMT8 = 0x13,
    PSMT4 = 0x14,
    PSMT8H = 0x1B,
    PSMT4HL = 0x24,
    PSMT4HH = 0x2C,
    PSMZ32 = 0x30,
    PSMZ24 = 0x31,
    PSMZ16 = 0x32,
    PSMZ16S = 0x3A,
};

enum GsLayout : uint8_t { GS_LAYOUT_32, GS_LAYOUT_16, GS_LAYOUT_16S, GS_LAYOUT_8, GS_LAYOUT_4 };

// How one PSM is stored. In the 32-bit layout a pixel occupies
// (word >> shift) & mask; depth formats use the Z block numbering.
struct PsmInfo {
    uint8_t bits;    // bits per pixel of transfer data
    uint8_t layout;  // GsLayout
    uint8_t z;
    uint8_t shift;
    uint32_t mask;
};

struct PsmTable {
    PsmInfo e[64];
};
extern const PsmTable gs_psm_table;

// Depth formats fold to their colour format; unknown ones are 32-bit.
static inline const PsmInfo &gs_psm_info(uint32_t psm)
{
    return gs_psm_table.e[psm < 64 ? psm : 0x0Fu];  // 0x0F: not a format
}
static inline uint32_t gs_psm_bits(uint32_t psm)
{
    return gs_psm_info(psm).bits;
}

// Offsets within one page, built at compile time.
struct GsTables {
    uint16_t page32[2][32][64];  // [z][y][x] word offsets
    uint16_t page16[4][64][64];  // PSMCT16, PSMCT16S, PSMZ16, PSMZ16S: halfword offsets
    uint16_t page8[64][128];     // byte offsets
    uint16_t page4[128][128];    // nibble offsets
};
extern const GsTables gs_tables;

static inline int gs_page16_index(const PsmInfo &info)
{
    return (info.layout == GS_LAYOUT_16S ? 1 : 0) + (info.z ? 2 : 0);
}

// Pixel addresses; W is the buffer width in 64 pixels, 0 counting as 1.
static inline uint32_t gs_addr32(uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, int z)
{
    uint32_t w = bw ? bw : 1;
    return ((bp + 32 * ((y >> 5) * w + (x >> 6))) * 64 + gs_tables.page32[z][y & 31][x & 63]) & 0xFFFFFu;
}
static inline uint32_t gs_addr16(uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, int table)
{
    uint32_t w = bw ? bw : 1;
    return ((bp + 32 * ((y >> 6) * w + (x >> 6))) * 128 + gs_tables.page16[table][y & 63][x & 63]) & 0x1FFFFFu;
}
static inline uint32_t gs_addr8(uint32_t bp, uint32_t bw, uint32_t x, uint32_t y)
{
    uint32_t w = bw ? bw : 1;
    return ((bp + 32 * ((y >> 6) * (w >> 1) + (x >> 7))) * 256 + gs_tables.page8[y & 63][x & 127]) & 0x3FFFFFu;
}
static inline uint32_t gs_addr4(uint32_t bp, uint32_t bw, uint32_t x, uint32_t y)
{
    uint32_t w = bw ? bw : 1;
    return ((bp + 32 * ((y >> 7) * (w >> 1) + (x >> 7))) * 512 + gs_tables.page4[y & 127][x & 127]) & 0x7FFFFFu;
}

extern uint32_t gs_vram[GS_VRAM_WORDS];
extern uint32_t gs_page_gen[GS_PAGES];
extern uint32_t gs_vram_writes;
extern uint8_t gs_page_rt[GS_PAGES];

// Raw pixel values: the word, its low 24 bits, the halfword, byte or nibble,
// or the bits a high-byte or high-nibble format owns.
uint32_t gs_read_pixel(uint32_t bp, uint32_t bw, uint32_t psm, uint32_t x, uint32_t y);
void gs_write_pixel(uint32_t bp, uint32_t bw, uint32_t psm, uint32_t x, uint32_t y, uint32_t value);

// Where pixels x0 .. x1 - 1 of row y lie, for a buffer in the 32-bit layout
// (word indices) or a 16-bit one (halfword indices); a page's offsets are
// walked along the row. Other layouts: nothing is written, false.
bool gs_row_addresses(uint32_t bp, uint32_t bw, const PsmInfo &info, uint32_t y, uint32_t x0, uint32_t x1,
                      uint32_t *out);

void vram_mark_written(uint32_t first_block, uint32_t block_count);
// Hash of the write generations of pages first .. first + count - 1.
uint64_t gs_page_gen_hash(uint32_t first_page, uint32_t pages);

// n is a multiple of 32.
uint64_t hash64_block(const void *data, uint32_t n, uint64_t seed);
uint32_t gs_pixel_to_rgba(uint32_t value, uint32_t psm);

// The layout tables are constant; these only exist for the callers that set
// up GS work and may be called any number of times, from any thread.
void gs_tables_init();
void gs_init();
