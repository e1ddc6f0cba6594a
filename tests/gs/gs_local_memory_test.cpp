// Pixel layouts of every storage format, page marking, RGBA conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "gs_test_util.h"

namespace {

const uint8_t *vram_bytes()
{
    return reinterpret_cast<const uint8_t *>(gs_vram);
}

// The unit at address a in the layout's own units (word, halfword, byte, nibble).
uint32_t unit_at(GsLayout layout, uint32_t a)
{
    switch (layout) {
    case GS_LAYOUT_16:
    case GS_LAYOUT_16S: return (gs_vram[a >> 1] >> (16 * (a & 1))) & 0xFFFF;
    case GS_LAYOUT_8: return vram_bytes()[a];
    case GS_LAYOUT_4: return (vram_bytes()[a >> 1] >> (4 * (a & 1))) & 0xF;
    default: return gs_vram[a];
    }
}

struct AddrCase {
    uint32_t psm, bp, bw, x, y, addr;
};

// Addresses worked out by hand from the block, column and page arrangement.
const AddrCase addr_cases[] = {
    // PSMCT32: word addresses
    {PSMCT32, 0, 1, 0, 0, 0},
    {PSMCT32, 0, 1, 1, 0, 1},
    {PSMCT32, 0, 1, 2, 0, 4},
    {PSMCT32, 0, 1, 0, 1, 2},
    {PSMCT32, 0, 1, 7, 7, 63},
    {PSMCT32, 0, 1, 8, 0, 64},        // block 1
    {PSMCT32, 0, 1, 0, 8, 128},       // block 2
    {PSMCT32, 0, 1, 32, 0, 16 * 64},  // block 16
    {PSMCT32, 0, 1, 64, 0, 2048},     // next page
    {PSMCT32, 0, 2, 0, 32, 4096},     // second page row of a 2-page-wide buffer
    {PSMCT32, 0, 0, 0, 32, 2048},     // width 0 counts as 1
    {PSMCT32, 5, 1, 0, 0, 5 * 64},
    {PSMCT32, 0x3FFF, 1, 8, 0, 0},  // wraps past 4 MiB
    {0x05, 0, 1, 2, 0, 4},          // not a format: PSMCT32
    {PSMZ32, 0, 1, 0, 0, 24 * 64},
    {PSMZ32, 0, 1, 8, 0, 25 * 64},
    {PSMZ24, 0, 1, 1, 1, 24 * 64 + 3},
    // PSMCT16 / PSMCT16S / Z: halfword addresses
    {PSMCT16, 0, 1, 0, 0, 0},
    {PSMCT16, 0, 1, 1, 0, 2},
    {PSMCT16, 0, 1, 8, 0, 1},
    {PSMCT16, 0, 1, 0, 1, 4},
    {PSMCT16, 0, 1, 0, 2, 32},
    {PSMCT16, 0, 1, 16, 0, 2 * 128},
    {PSMCT16, 0, 1, 0, 8, 1 * 128},
    {PSMCT16, 0, 1, 32, 0, 8 * 128},
    {PSMCT16S, 0, 1, 32, 0, 16 * 128},
    {PSMCT16S, 0, 1, 0, 16, 8 * 128},
    {PSMCT16, 0, 1, 0, 16, 4 * 128},
    {PSMCT16, 0, 1, 64, 0, 4096},
    {PSMZ16, 0, 1, 0, 0, 24 * 128},
    {PSMZ16S, 0, 1, 32, 0, 8 * 128},
    // PSMT8: byte addresses
    {PSMT8, 0, 2, 0, 0, 0},
    {PSMT8, 0, 2, 1, 0, 4},
    {PSMT8, 0, 2, 4, 0, 32},
    {PSMT8, 0, 2, 8, 0, 2},
    {PSMT8, 0, 2, 0, 1, 8},
    {PSMT8, 0, 2, 0, 2, 33},
    {PSMT8, 0, 2, 4, 2, 1},
    {PSMT8, 0, 2, 0, 4, 64 + 32},  // odd column: x XOR 4
    {PSMT8, 0, 2, 4, 4, 64},
    {PSMT8, 0, 2, 16, 0, 256},
    {PSMT8, 0, 2, 0, 16, 512},
    {PSMT8, 0, 2, 128, 0, 8192},
    {PSMT8, 0, 2, 0, 64, 8192},
    {PSMT8, 0, 4, 0, 64, 2 * 8192},
    {PSMT8, 0, 1, 0, 64, 0},  // width 1: no pages per row
    {PSMT8, 0, 1, 128, 64, 8192},
    // PSMT4: nibble addresses
    {PSMT4, 0, 2, 0, 0, 0},
    {PSMT4, 0, 2, 1, 0, 8},
    {PSMT4, 0, 2, 0, 2, 65},
    {PSMT4, 0, 2, 4, 2, 1},
    {PSMT4, 0, 2, 0, 4, 128 + 64},
    {PSMT4, 0, 2, 32, 0, 2 * 512},
    {PSMT4, 0, 2, 0, 16, 1 * 512},
    {PSMT4, 0, 2, 128, 0, 16384},
    {PSMT4, 0, 2, 0, 128, 16384},
    // high-byte and high-nibble formats share the 32-bit layout
    {PSMT8H, 0, 1, 2, 0, 4},
    {PSMT4HL, 0, 1, 0, 1, 2},
    {PSMT4HH, 0, 1, 8, 0, 64},
};

TEST(GsLocalMemory, PixelAddressesOfEveryFormat)
{
    for (const AddrCase &c : addr_cases) {
        gs_reset();
        const PsmInfo &info = gs_psm_info(c.psm);
        uint32_t v = info.layout == GS_LAYOUT_32 ? 0xA5C3E1F7u & (info.mask) : (1u << info.bits) - 2;
        gs_write_pixel(c.bp, c.bw, c.psm, c.x, c.y, v);
        uint32_t unit = unit_at((GsLayout)info.layout, c.addr);
        if (info.layout == GS_LAYOUT_32) unit = (unit >> info.shift) & info.mask;
        EXPECT_EQ(unit, v) << "psm " << c.psm << " (" << c.x << "," << c.y << ") bw " << c.bw;
        EXPECT_EQ(gs_read_pixel(c.bp, c.bw, c.psm, c.x, c.y), v);
    }
}

// A row's addresses walked page by page are the pixels' own, from any first
// pixel, across pages and past the end of local memory; none for the 8- and
// 4-bit layouts.
TEST(GsLocalMemory, RowAddressesAreThePixelAddresses)
{
    const uint32_t psms[] = {PSMCT32, PSMZ24, PSMCT16, PSMCT16S, PSMZ16, PSMZ16S};
    const uint32_t rows[] = {0, 37, 100};
    uint32_t at[1024];
    for (uint32_t psm : psms)
        for (uint32_t bw : {1u, 10u})
            for (uint32_t y : rows)
                for (uint32_t x0 : {0u, 5u, 63u}) {
                    uint32_t bp = 0x3FE0, x1 = bw * 64;
                    const PsmInfo &info = gs_psm_info(psm);
                    ASSERT_TRUE(gs_row_addresses(bp, bw, info, y, x0, x1, at));
                    for (uint32_t x = x0; x < x1; x++) {
                        uint32_t want = info.layout == GS_LAYOUT_32 ? gs_addr32(bp, bw, x, y, info.z)
                                                                    : gs_addr16(bp, bw, x, y, gs_page16_index(info));
                        ASSERT_EQ(at[x - x0], want) << "psm " << psm << " bw " << bw << " (" << x << "," << y << ")";
                    }
                }
    EXPECT_FALSE(gs_row_addresses(0, 1, gs_psm_info(PSMT8), 0, 0, 64, at));
    EXPECT_FALSE(gs_row_addresses(0, 1, gs_psm_info(PSMT4), 0, 0, 64, at));
}

TEST(GsLocalMemory, PageTablesArePermutations)
{
    auto check = [](const uint16_t *t, size_t n) {
        std::set<uint16_t> seen(t, t + n);
        EXPECT_EQ(seen.size(), n);
        EXPECT_EQ(*seen.rbegin(), n - 1);
    };
    check(&gs_tables.page32[0][0][0], 2048);
    check(&gs_tables.page32[1][0][0], 2048);
    for (int k = 0; k < 4; k++) check(&gs_tables.page16[k][0][0], 4096);
    check(&gs_tables.page8[0][0], 8192);
    check(&gs_tables.page4[0][0], 16384);
}

TEST(GsLocalMemory, PartialFormatsKeepTheOtherBits)
{
    struct Case {
        uint32_t psm, value, want;
    } cases[] = {
        {PSMCT24, 0xFF123456, 0xAA123456}, {PSMZ24, 0x00654321, 0xAA654321}, {PSMT8H, 0x9C, 0x9C0BBCCD},
        {PSMT4HL, 0x7, 0xA70BBCCD},        {PSMT4HH, 0x7, 0x7A0BBCCD},
    };
    for (const Case &c : cases) {
        gs_reset();
        uint32_t a = gs_addr32(0, 1, 3, 3, gs_psm_info(c.psm).z);
        gs_vram[a] = (c.psm == PSMCT24 || c.psm == PSMZ24) ? 0xAA000000 : 0xAA0BBCCD;
        gs_write_pixel(0, 1, c.psm, 3, 3, c.value);
        EXPECT_EQ(gs_vram[a], c.want) << "psm " << c.psm;
    }
}

TEST(GsLocalMemory, PageMarking)
{
    struct Case {
        uint32_t first, count;
        std::vector<uint32_t> pages;
    } cases[] = {
        {0, 31, {0}},    {0, 32, {0, 1}},                               // ends on a page boundary: the next page too
        {31, 2, {0, 1}}, {64, 0, {2}},    {511 * 32, 64, {511, 0, 1}},  // wraps
    };
    for (const Case &c : cases) {
        gs_reset();
        uint32_t writes = gs_vram_writes;
        vram_mark_written(c.first, c.count);
        EXPECT_EQ(gs_vram_writes, writes + 1);
        uint32_t raised = 0;
        for (uint32_t p = 0; p < GS_PAGES; p++) raised += gs_page_gen[p];
        EXPECT_EQ(raised, c.pages.size()) << c.first << "+" << c.count;
        for (uint32_t p : c.pages) EXPECT_EQ(gs_page_gen[p], 1u) << "page " << p;
    }
    gs_reset();
    vram_mark_written(32, 0xFFFFFFF0u);  // end wraps below the start: nothing
    for (uint32_t p = 0; p < GS_PAGES; p++) EXPECT_EQ(gs_page_gen[p], 0u);
    vram_mark_written(0, 600 * 32);  // at most every page once
    for (uint32_t p = 0; p < GS_PAGES; p++) ASSERT_EQ(gs_page_gen[p], 1u);
}

TEST(GsLocalMemory, PixelToRgba)
{
    gs_reset();
    gs_regs.texa = 0x40 | (1u << 15) | (0xC0ull << 32);  // TA0 0x40, AEM, TA1 0xC0
    struct Case {
        uint32_t value, psm, want;
    } cases[] = {
        {0x12345678, PSMCT32, 0x12345678}, {0x12345678, PSMZ32, 0x12345678},
        {0xFF345678, PSMCT24, 0x40345678}, {0xFF000000, PSMCT24, 0x00000000},  // AEM: black is transparent
        {0x801F, PSMCT16, 0xC00000F8},                                         // bit 15: TA1
        {0x03E0, PSMCT16S, 0x4000F800},    {0x7C00, PSMZ16, 0x40F80000},
        {0x0000, PSMCT16, 0x00000000},     {0x8000, PSMCT16, 0xC0000000},
    };
    for (const Case &c : cases) EXPECT_EQ(gs_pixel_to_rgba(c.value, c.psm), c.want) << std::hex << c.value;
    gs_regs.texa = 0x40 | (0xC0ull << 32);
    EXPECT_EQ(gs_pixel_to_rgba(0, PSMCT16), 0x40000000u);
    EXPECT_EQ(gs_pixel_to_rgba(0xFF000000, PSMCT24), 0x40000000u);
}

TEST(GsLocalMemory, Hash64BlockCoversEveryLaneAndTheSeed)
{
    uint8_t data[64] = {};
    uint64_t base = hash64_block(data, 64, 1);
    EXPECT_EQ(hash64_block(data, 64, 1), base);
    EXPECT_NE(hash64_block(data, 64, 2), base);
    EXPECT_NE(hash64_block(data, 32, 1), base);
    for (int i : {0, 8, 16, 24, 32 + 31}) {
        data[i] ^= 1;
        EXPECT_NE(hash64_block(data, 64, 1), base) << i;
        data[i] ^= 1;
    }
}

// The display loop, shot mode and replay each call the initialisation, on
// their own threads: a later call changes neither the tables nor GS state.
TEST(GsLocalMemory, InitIsRepeatable)
{
    gs_reset();
    gs_init();
    auto tables = std::make_unique<GsTables>(gs_tables);
    gs_vram[12345] = 0xDEADBEEF;
    gs_page_gen[7] = 3;
    gs_regs.texa = 0x55;
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; i++)
        callers.emplace_back([] {
            for (int k = 0; k < 100; k++) {
                gs_tables_init();
                gs_init();
            }
        });
    for (auto &t : callers) t.join();
    EXPECT_EQ(memcmp(tables.get(), &gs_tables, sizeof(GsTables)), 0);
    EXPECT_EQ(gs_vram[12345], 0xDEADBEEFu);
    EXPECT_EQ(gs_page_gen[7], 3u);
    EXPECT_EQ(gs_regs.texa, 0x55u);
}

}  // namespace
