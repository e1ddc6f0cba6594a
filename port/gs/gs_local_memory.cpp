// GS local memory, its layout tables and page bookkeeping.
#include "gs_local_memory.h"

#include <cstring>

#include "gs_regs.h"

// Holds the 4 MiB of GS memory as one array of 32-bit words and finds where a pixel of each
// storage format lies in it. Small block and column patterns are expanded at compile time into
// per-page offset tables; the address helpers add a buffer's base to those offsets, and the
// PsmInfo of the format picks the table, shift and mask. Pixel writes leave the page generations
// alone: vram_mark_written raises them, and gs_page_gen_hash condenses them so that a change in a
// range of pages can be noticed.
alignas(64) uint32_t gs_vram[GS_VRAM_WORDS];
uint32_t gs_page_gen[GS_PAGES];
// Counts calls of vram_mark_written, not pixels; a state load raises it too.
uint32_t gs_vram_writes;
uint8_t gs_page_rt[GS_PAGES];

namespace {

constexpr PsmInfo info32(uint8_t bits, uint8_t z, uint8_t shift, uint32_t mask)
{
    return PsmInfo{bits, GS_LAYOUT_32, z, shift, mask};
}

// The mask is derived from the width, so bits must stay below 32: 16 gives 0xFFFF, 4 gives 0xF.
constexpr PsmInfo info_other(uint8_t bits, GsLayout layout, uint8_t z)
{
    return PsmInfo{bits, (uint8_t)layout, z, 0, (1u << bits) - 1};
}

constexpr PsmTable build_psm_table()
{
    PsmTable t{};
    // Filling every entry first gives unlisted numbers plain 32-bit storage, including 0x0F, which
    // gs_psm_info substitutes for anything past 63.
    for (uint32_t psm = 0; psm < 64; psm++) t.e[psm] = info32(32, (psm & 0x30) == 0x30, 0, 0xFFFFFFFFu);
    for (uint8_t z = 0; z < 2; z++) {
        uint32_t base = z ? 0x30 : 0;
        t.e[base | PSMCT24] = info32(24, z, 0, 0xFFFFFF);
        t.e[base | PSMCT16] = info_other(16, GS_LAYOUT_16, z);
        t.e[base | PSMCT16S] = info_other(16, GS_LAYOUT_16S, z);
    }
    t.e[PSMT8] = info_other(8, GS_LAYOUT_8, 0);
    t.e[PSMT4] = info_other(4, GS_LAYOUT_4, 0);
    // These three live in the top byte of a 32-bit word, so they use the 32-bit layout with a
    // shift and can share words with 24-bit colour.
    t.e[PSMT8H] = info32(8, 0, 24, 0xFF);
    t.e[PSMT4HL] = info32(4, 0, 24, 0xF);
    t.e[PSMT4HH] = info32(4, 0, 28, 0xF);
    return t;
}
// Block number inside a page, by block row and column; pixel (8, 8) of a 32-bit page is in
// block32[1][1], block 3.
constexpr uint8_t block32[4][8] = {
    {0, 1, 4, 5, 16, 17, 20, 21},
    {2, 3, 6, 7, 18, 19, 22, 23},
    {8, 9, 12, 13, 24, 25, 28, 29},
    {10, 11, 14, 15, 26, 27, 30, 31},
};
constexpr uint8_t block16[8][4] = {
    {0, 2, 8, 10},    {1, 3, 9, 11},    {4, 6, 12, 14},   {5, 7, 13, 15},
    {16, 18, 24, 26}, {17, 19, 25, 27}, {20, 22, 28, 30}, {21, 23, 29, 31},
};
constexpr uint8_t block16s[8][4] = {
    {0, 2, 16, 18}, {1, 3, 17, 19}, {8, 10, 24, 26},  {9, 11, 25, 27},
    {4, 6, 20, 22}, {5, 7, 21, 23}, {12, 14, 28, 30}, {13, 15, 29, 31},
};
constexpr uint8_t word32[4][8] = {
    {0, 1, 4, 5, 8, 9, 12, 13},
    {2, 3, 6, 7, 10, 11, 14, 15},
    {16, 17, 20, 21, 24, 25, 28, 29},
    {18, 19, 22, 23, 26, 27, 30, 31},
};
constexpr uint8_t half16[2][16] = {
    {0, 2, 8, 10, 16, 18, 24, 26, 1, 3, 9, 11, 17, 19, 25, 27},
    {4, 6, 12, 14, 20, 22, 28, 30, 5, 7, 13, 15, 21, 23, 29, 31},
};
constexpr uint8_t col8[4][16] = {
    {0, 4, 16, 20, 32, 36, 48, 52, 2, 6, 18, 22, 34, 38, 50, 54},
    {8, 12, 24, 28, 40, 44, 56, 60, 10, 14, 26, 30, 42, 46, 58, 62},
    {33, 37, 49, 53, 1, 5, 17, 21, 35, 39, 51, 55, 3, 7, 19, 23},
    {41, 45, 57, 61, 9, 13, 25, 29, 43, 47, 59, 63, 11, 15, 27, 31},
};
constexpr uint8_t col4[4][32] = {
    {0, 8,  32, 40, 64, 72, 96,  104, 2, 10, 34, 42, 66, 74, 98,  106,
     4, 12, 36, 44, 68, 76, 100, 108, 6, 14, 38, 46, 70, 78, 102, 110},
    {16, 24, 48, 56, 80, 88, 112, 120, 18, 26, 50, 58, 82, 90, 114, 122,
     20, 28, 52, 60, 84, 92, 116, 124, 22, 30, 54, 62, 86, 94, 118, 126},
    {65, 73, 97,  105, 1, 9,  33, 41, 67, 75, 99,  107, 3, 11, 35, 43,
     69, 77, 101, 109, 5, 13, 37, 45, 71, 79, 103, 111, 7, 15, 39, 47},
    {81, 89, 113, 121, 17, 25, 49, 57, 83, 91, 115, 123, 19, 27, 51, 59,
     85, 93, 117, 125, 21, 29, 53, 61, 87, 95, 119, 127, 23, 31, 55, 63},
};

// Offset within an 8-bit or 4-bit block of column row y (0-15), pixel x.
constexpr uint32_t byte8(uint32_t y, uint32_t x)
{
    // Each column is four rows and 64 bytes. Odd columns swap neighbouring groups of four pixels,
    // hence the XOR: row 4, pixel 0 gives 64 + col8[0][4] = 96.
    uint32_t c = y >> 2;
    return 64 * c + col8[y & 3][x ^ ((c & 1) ? 4 : 0)];
}
constexpr uint32_t nib4(uint32_t y, uint32_t x)
{
    uint32_t c = y >> 2;
    return 128 * c + col4[y & 3][x ^ ((c & 1) ? 4 : 0)];
}

constexpr GsTables build_tables()
{
    GsTables t{};
    for (uint32_t z = 0; z < 2; z++)
        for (uint32_t y = 0; y < 32; y++)
            for (uint32_t x = 0; x < 64; x++) {
                // XOR 24 exchanges blocks 0-7 with 24-31 and 8-15 with 16-23, which is the Z
                // numbering. Colour pixel (9, 5) is in block 1 at word 3 + 32, so its offset is 64
                // + 35 = 99.
                uint32_t block = block32[y >> 3][x >> 3] ^ (z ? 24 : 0);
                uint32_t word = word32[y & 3][x & 7] + ((y & 4) ? 32 : 0);
                t.page32[z][y][x] = (uint16_t)(block * 64 + word);
            }
    for (uint32_t k = 0; k < 4; k++)
        for (uint32_t y = 0; y < 64; y++)
            for (uint32_t x = 0; x < 64; x++) {
                // Bit 0 of k selects the S arrangement and bit 1 depth; gs_page16_index must
                // number the tables the same way.
                uint32_t block = ((k & 1) ? block16s : block16)[y >> 3][x >> 4] ^ ((k & 2) ? 24 : 0);
                uint32_t half = half16[y & 1][x & 15] + 32 * ((y & 7) >> 1);
                t.page16[k][y][x] = (uint16_t)(block * 128 + half);
            }
    for (uint32_t y = 0; y < 64; y++)
        for (uint32_t x = 0; x < 128; x++)
            t.page8[y][x] = (uint16_t)(block32[y >> 4][x >> 4] * 256 + byte8(y & 15, x & 15));
    // A 4-bit page is 128 x 128 with blocks of 32 x 16, four across and eight down, so the block16
    // pattern serves here too.
    for (uint32_t y = 0; y < 128; y++)
        for (uint32_t x = 0; x < 128; x++)
            t.page4[y][x] = (uint16_t)(block16[y >> 4][x >> 5] * 512 + nib4(y & 15, x & 31));
    return t;
}

// The nibble pairing the PSMT4 column upload relies on: rows y and y + 2
// share bytes, row y + 2 at pixel x XOR 4.
constexpr bool t4_rows_pair()
{
    // Row y must hold the low nibble and row y + 2 the high one: col4[0][0] is 0 and col4[2][4] is
    // 1, both in byte 0.
    for (uint32_t y = 0; y < 2; y++)
        for (uint32_t j = 0; j < 32; j++)
            if ((col4[y][j] & 1) || col4[y + 2][j ^ 4] != col4[y][j] + 1) return false;
    return true;
}
static_assert(t4_rows_pair());

}  // namespace

constinit const PsmTable gs_psm_table = build_psm_table();

alignas(64) constinit const GsTables gs_tables = build_tables();

uint32_t gs_read_pixel(uint32_t bp, uint32_t bw, uint32_t psm, uint32_t x, uint32_t y)
{
    const PsmInfo &info = gs_psm_info(psm);
    // Byte and nibble formats view the same words as bytes, which agrees with the word shifts used
    // elsewhere only on a little-endian host.
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(gs_vram);
    switch (info.layout) {
    case GS_LAYOUT_16:
    case GS_LAYOUT_16S: {
        uint32_t h = gs_addr16(bp, bw, x, y, gs_page16_index(info));
        return (gs_vram[h >> 1] >> ((h & 1) * 16)) & 0xFFFF;
    }
    case GS_LAYOUT_8: return bytes[gs_addr8(bp, bw, x, y)];
    case GS_LAYOUT_4: {
        uint32_t n = gs_addr4(bp, bw, x, y);
        return (bytes[n >> 1] >> ((n & 1) * 4)) & 0xF;
    }
    default: return (gs_vram[gs_addr32(bp, bw, x, y, info.z)] >> info.shift) & info.mask;
    }
}

void gs_write_pixel(uint32_t bp, uint32_t bw, uint32_t psm, uint32_t x, uint32_t y, uint32_t value)
{
    const PsmInfo &info = gs_psm_info(psm);
    uint8_t *bytes = reinterpret_cast<uint8_t *>(gs_vram);
    switch (info.layout) {
    case GS_LAYOUT_16:
    case GS_LAYOUT_16S: {
        uint32_t h = gs_addr16(bp, bw, x, y, gs_page16_index(info));
        uint32_t &word = gs_vram[h >> 1];
        uint32_t shift = (h & 1) * 16;
        word = (word & ~(0xFFFFu << shift)) | ((value & 0xFFFF) << shift);
        return;
    }
    case GS_LAYOUT_8: bytes[gs_addr8(bp, bw, x, y)] = (uint8_t)value; return;
    case GS_LAYOUT_4: {
        uint32_t n = gs_addr4(bp, bw, x, y);
        uint8_t &b = bytes[n >> 1];
        // The cast drops whatever value << 4 pushes past the byte, so the odd case needs no mask
        // of its own.
        b = (n & 1) ? (uint8_t)((b & 0x0F) | (value << 4)) : (uint8_t)((b & 0xF0) | (value & 0xF));
        return;
    }
    default: {
        uint32_t &word = gs_vram[gs_addr32(bp, bw, x, y, info.z)];
        // Only the bits the format owns change: a 24-bit write keeps the top byte, and PSMT4HH
        // replaces bits 28-31 alone.
        word = (word & ~(info.mask << info.shift)) | ((value & info.mask) << info.shift);
        return;
    }
    }
}

// The caller provides room for x1 - x0 entries; an empty range writes nothing and still returns
// true.
bool gs_row_addresses(uint32_t bp, uint32_t bw, const PsmInfo &info, uint32_t y, uint32_t x0, uint32_t x1,
                      uint32_t *out)
{
    uint32_t w = bw ? bw : 1;
    bool wide = info.layout == GS_LAYOUT_32;
    if (!wide && info.layout != GS_LAYOUT_16 && info.layout != GS_LAYOUT_16S) return false;
    const uint16_t *offsets = wide ? gs_tables.page32[info.z][y & 31] : gs_tables.page16[gs_page16_index(info)][y & 63];
    uint32_t page_row = wide ? (y >> 5) * w : (y >> 6) * w, words = wide ? 64 : 128;
    uint32_t wrap = wide ? 0xFFFFFu : 0x1FFFFFu;
    for (uint32_t x = x0; x < x1;) {
        // Runs stop at multiples of 64, where the next page begins: 70 to 200 is walked as 70-127,
        // 128-191 and 192-199.
        uint32_t end = (x | 63) + 1 < x1 ? (x | 63) + 1 : x1;
        uint32_t base = (bp + 32 * (page_row + (x >> 6))) * words;
        // Wrapping after the sum makes a buffer that runs past the end of memory continue at its
        // start, as the single-pixel address helpers do.
        for (; x < end; x++) *out++ = (base + offsets[x & 63]) & wrap;
    }
    return true;
}

void vram_mark_written(uint32_t first_block, uint32_t block_count)
{
    gs_vram_writes++;
    // A page is 32 blocks: first block 40 with a count of 30 raises pages 1 and 2.
    uint32_t a = first_block >> 5;
    uint32_t b = (first_block + block_count) >> 5;
    if (b < a) return;
    // A range ending exactly on a page boundary raises the next page too.
    uint32_t pages = b - a + 1 < GS_PAGES ? b - a + 1 : GS_PAGES;
    // With at most GS_PAGES steps, a range that wraps round memory raises no page twice.
    for (uint32_t i = 0; i < pages; i++) gs_page_gen[(a + i) & (GS_PAGES - 1)]++;
}

uint64_t gs_page_gen_hash(uint32_t first_page, uint32_t pages)
{
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint32_t i = 0; i < pages; i++) {
        uint32_t p = first_page + i;
        // Mixing in the page number separates ranges whose generations happen to be equal. It is
        // the unwrapped number, so page 512 hashes differently from page 0 although both read the
        // same counter.
        h = ((h ^ gs_page_gen[p & (GS_PAGES - 1)]) * 0x100000001B3ull) ^ p;
    }
    return h;
}

static inline uint64_t rotl64(uint64_t v, int r)
{
    return (v << r) | (v >> (64 - r));
}

uint64_t hash64_block(const void *data, uint32_t n, uint64_t seed)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint64_t a = seed;
    uint64_t b = seed ^ 0xC2B2AE3D27D4EB4Full;
    uint64_t c = seed ^ 0x27D4EB2F165667C5ull;
    uint64_t d = seed ^ 0x165667B19E3779F9ull;
    // Four lanes each take 8 of every 32 bytes; a tail shorter than 32 would not reach the hash.
    for (uint32_t i = 0; i + 32 <= n; i += 32) {
        uint64_t w[4];
        memcpy(w, p + i, 32);
        a = rotl64((a ^ w[0]) * 0x9E3779B97F4A7C15ull, 31);
        b = rotl64((b ^ w[1]) * 0xFF51AFD7ED558CCDull, 29);
        d = rotl64((d ^ w[2]) * 0xC4CEB9FE1A85EC53ull, 31);
        c = rotl64((c ^ w[3]) * 0x100000001B3ull, 27);
    }
    uint64_t h = rotl64(d, 31) ^ rotl64(b, 17) ^ a ^ rotl64(c, 47);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 29);
}

uint32_t gs_pixel_to_rgba(uint32_t value, uint32_t psm)
{
    uint32_t folded = (psm & 0x30) == 0x30 ? psm & 0xF : psm;
    // The result depends on TEXA at the time of the call, so converted 16-bit and 24-bit pixels
    // hold only for that TEXA value.
    uint64_t texa = gs_regs.texa;
    uint32_t ta0 = texa & 0xFF;
    uint32_t aem = (texa >> 15) & 1;
    uint32_t ta1 = (texa >> 32) & 0xFF;
    if (folded == PSMCT32) return value;
    if (folded == PSMCT24) {
        uint32_t rgb = value & 0xFFFFFF;
        uint32_t a = (aem && rgb == 0) ? 0 : ta0;
        return rgb | (a << 24);
    }
    // Every format besides 32-bit and 24-bit ends up here. Five bits are shifted up without
    // filling the low three, so 31 becomes 248.
    uint32_t r = (value & 0x1F) << 3;
    uint32_t g = ((value >> 5) & 0x1F) << 3;
    uint32_t b = ((value >> 10) & 0x1F) << 3;
    // Bit 15 is tested first: 0x8000 gets TA1 even with AEM set, while 0x0000 then gets alpha 0.
    uint32_t a = (value & 0x8000) ? ta1 : (aem && (value & 0x7FFF) == 0) ? 0 : ta0;
    return r | (g << 8) | (b << 16) | (a << 24);
}

void gs_tables_init() {}

// Clears neither memory nor generations, so a repeated call keeps what is there.
void gs_init()
{
    gs_tables_init();
}
