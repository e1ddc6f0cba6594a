// Host-to-local and local-to-local transfers, page marking and de-duplication.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "gs/perf.h"
#include "gs_test_util.h"

namespace {

const uint32_t all_psms[] = {PSMCT32, PSMCT24, PSMCT16, PSMCT16S, PSMT8,  PSMT4,   PSMT8H,
                             PSMT4HL, PSMT4HH, PSMZ32,  PSMZ24,   PSMZ16, PSMZ16S, 0x07};

// Pixel i of data packed at the format's transfer size.
uint32_t packed_pixel(const std::vector<uint8_t> &data, uint32_t bits, uint32_t i)
{
    switch (bits) {
    case 32: return data[4 * i] | data[4 * i + 1] << 8 | data[4 * i + 2] << 16 | (uint32_t)data[4 * i + 3] << 24;
    case 24: return data[3 * i] | data[3 * i + 1] << 8 | data[3 * i + 2] << 16;
    case 16: return data[2 * i] | data[2 * i + 1] << 8;
    case 8: return data[i];
    default: return (data[i / 2] >> (4 * (i & 1))) & 0xF;
    }
}

std::vector<uint8_t> random_bytes(std::mt19937 &rng, size_t n)
{
    std::vector<uint8_t> v(n);
    for (uint8_t &b : v) b = (uint8_t)rng();
    return v;
}

TEST(GsTransfer, UploadThenReadBackEveryFormat)
{
    std::mt19937 rng(1);
    for (uint32_t psm : all_psms) {
        gs_reset();
        uint32_t bits = gs_psm_bits(psm), w = 40, h = 12, dx = 7, dy = 70;
        std::vector<uint8_t> data = random_bytes(rng, (size_t)w * h * bits / 8);
        gs_start_transfer(bitbltbuf(0, 0, 0, 96, 2, psm), 0, 0, dx, dy, w, h, 0);
        gs_send_image(data);
        EXPECT_EQ(gif_image_buf.len, 0u) << "complete image written at once";
        EXPECT_EQ(gs_regs.pixels_written, w * h);
        for (uint32_t i = 0; i < w * h; i++)
            ASSERT_EQ(gs_read_pixel(96, 2, psm, dx + i % w, dy + i / w), packed_pixel(data, bits, i))
                << "psm " << psm << " pixel " << i;
    }
}

// Geometry of one random upload, chosen so that the column fast paths are
// taken often and the edge cases (odd positions, pieces, wrap) as well.
struct Upload {
    uint32_t psm, dbp, dbw, dsax, dsay, rrw, rrh;
};

Upload random_upload(std::mt19937 &rng, uint32_t psm)
{
    auto pick = [&](uint32_t n) { return (uint32_t)(rng() % n); };
    Upload u{psm, pick(0x4000), pick(4) ? 2 * (1 + pick(5)) : pick(11), 0, 0, 0, 0};
    bool aligned = pick(3) != 0;
    uint32_t col = psm == PSMT4 ? 32 : 16;
    if (aligned) {
        u.dsax = col * pick(12);
        u.dsay = 4 * pick(80);
        u.rrw = col * (1 + pick(8));
        u.rrh = 4 * (1 + pick(24));
    } else {
        u.dsax = pick(400);
        u.dsay = pick(400);
        u.rrw = 1 + pick(150);
        u.rrh = 1 + pick(40);
    }
    return u;
}

void start(const Upload &u)
{
    gs_start_transfer(bitbltbuf(0, 0, 0, u.dbp, u.dbw, u.psm), 0, 0, u.dsax, u.dsay, u.rrw, u.rrh, 0);
}

// The fast paths, the widest the processor has and the SSE ones.
const GsUploadPath fast_paths[] = {GS_UPLOAD_FAST, GS_UPLOAD_FAST_SSE};

TEST(GsTransfer, FastPathsEqualPerPixelPath)
{
    std::mt19937 rng(7);
    static uint32_t initial[GS_VRAM_WORDS], fast[2][GS_VRAM_WORDS];
    for (uint32_t &w : initial) w = (uint32_t)rng();
    for (uint32_t psm : all_psms) {
        for (int round = 0; round < 40; round++) {
            Upload u = random_upload(rng, psm);
            uint32_t bits = gs_psm_bits(psm);
            size_t bytes = ((size_t)u.rrw * u.rrh * bits + 7) / 8 + rng() % 3;
            std::vector<uint8_t> data = random_bytes(rng, bytes);
            // Whole or in up to three pieces.
            std::vector<size_t> cuts = {0};
            if (rng() % 2)
                for (int i = 0; i < 2; i++) cuts.push_back(rng() % (bytes + 1));
            cuts.push_back(bytes);
            std::sort(cuts.begin(), cuts.end());

            for (GsUploadPath path : {GS_UPLOAD_FAST, GS_UPLOAD_FAST_SSE, GS_UPLOAD_PER_PIXEL}) {
                memcpy(gs_vram, initial, sizeof gs_vram);
                start(u);
                for (size_t i = 0; i + 1 < cuts.size(); i++)
                    gs_upload_pixels(data.data() + cuts[i], (uint32_t)(cuts[i + 1] - cuts[i]), path);
                if (path != GS_UPLOAD_PER_PIXEL) memcpy(fast[path == GS_UPLOAD_FAST_SSE], gs_vram, sizeof fast[0]);
            }
            for (int f = 0; f < 2; f++)
                ASSERT_EQ(memcmp(fast[f], gs_vram, sizeof fast[f]), 0)
                    << "path " << fast_paths[f] << " psm " << psm << " dbp " << u.dbp << " dbw " << u.dbw << " at "
                    << u.dsax << "," << u.dsay << " " << u.rrw << "x" << u.rrh << " pieces " << cuts.size() - 1;
        }
    }
}

// Column-sized 8- and 4-bit uploads into buffers of every small width, odd
// ones included (their pages of one row overlap the next, and a width of 0
// or 1 puts every page row on the first), against the per-pixel path. Tall
// rectangles make pixels 64 and 128 rows apart share bytes. Rectangles two
// columns wide within one page, starting on an odd band and ending after
// one, take the path without a loop across the band; rectangles of whole
// blocks within one page, two, four or three columns across, the paths by
// blocks.
TEST(GsTransfer, ColumnUploadsIntoAnyWidthEqualPerPixelPath)
{
    struct Case {
        uint32_t psm, dsax, dsay, rrw, rrh;
    };
    const Case cases[] = {
        {PSMT8, 0, 0, 256, 256}, {PSMT8, 16, 4, 144, 132}, {PSMT8, 112, 60, 32, 8},
        {PSMT4, 0, 0, 256, 256}, {PSMT4, 32, 4, 160, 260}, {PSMT4, 96, 124, 64, 8},
        {PSMT4, 0, 0, 64, 64},   {PSMT4, 64, 4, 64, 20},   {PSMT8, 96, 12, 32, 20},
        {PSMT4, 0, 0, 128, 128}, {PSMT8, 0, 0, 64, 64},    {PSMT4, 32, 16, 96, 48},
        {PSMT8, 16, 32, 48, 32}, {PSMT8, 32, 48, 32, 16},
    };
    std::mt19937 rng(11);
    static uint32_t initial[GS_VRAM_WORDS], fast[2][GS_VRAM_WORDS];
    for (uint32_t &w : initial) w = (uint32_t)rng();
    for (const Case &c : cases)
        for (uint32_t dbw : {0u, 1u, 2u, 3u, 5u, 7u}) {
            Upload u{c.psm, 0x3F00 + dbw, dbw, c.dsax, c.dsay, c.rrw, c.rrh};
            std::vector<uint8_t> data = random_bytes(rng, (size_t)c.rrw * c.rrh * gs_psm_bits(c.psm) / 8);
            for (GsUploadPath path : {GS_UPLOAD_FAST, GS_UPLOAD_FAST_SSE, GS_UPLOAD_PER_PIXEL}) {
                memcpy(gs_vram, initial, sizeof gs_vram);
                start(u);
                gs_upload_pixels(data.data(), (uint32_t)data.size(), path);
                if (path != GS_UPLOAD_PER_PIXEL) memcpy(fast[path == GS_UPLOAD_FAST_SSE], gs_vram, sizeof fast[0]);
            }
            for (int f = 0; f < 2; f++)
                ASSERT_EQ(memcmp(fast[f], gs_vram, sizeof fast[f]), 0)
                    << "path " << fast_paths[f] << " psm " << c.psm << " dbw " << dbw << " at " << c.dsax << ","
                    << c.dsay << " " << c.rrw << "x" << c.rrh;
        }
}

TEST(GsTransfer, LocalToLocalCopies)
{
    struct Case {
        uint32_t spsm, dpsm, dest_top, want;
    } cases[] = {
        {PSMCT16, PSMCT32, 0xFF000000, 0x0000BEEF},  // raw values, zero-extended
        {PSMCT32, PSMCT24, 0xAB000000, 0xAB34BEEF},  // destination keeps its top byte
        {PSMCT32, PSMT8, 0, 0xEF},
        {PSMT8, PSMT8H, 0x00123456, 0xEF123456},
        {PSMT4HH, PSMT4, 0, 0xF},
    };
    for (const Case &c : cases) {
        gs_reset();
        for (uint32_t y = 0; y < 8; y++)
            for (uint32_t x = 0; x < 8; x++) gs_write_pixel(0, 2, c.spsm, x, y, 0x1234BEEF);
        for (uint32_t y = 0; y < 8; y++)
            for (uint32_t x = 0; x < 8; x++) gs_vram[gs_addr32(512, 2, x + 3, y, 0)] = c.dest_top;
        if (c.dpsm == PSMT8 || c.dpsm == PSMT4) memset(gs_vram + 512 * 64, 0, 8192 * 2);
        gs_start_transfer(bitbltbuf(0, 2, c.spsm, 512, 2, c.dpsm), 0, 0, 3, 0, 8, 8, 2);
        EXPECT_EQ(gs_regs.hostlocal_active, 0);
        uint32_t got = c.dpsm == PSMCT32 || c.dpsm == PSMCT24 || c.dpsm == PSMT8H ? gs_vram[gs_addr32(512, 2, 5, 5, 0)]
                                                                                  : gs_read_pixel(512, 2, c.dpsm, 5, 5);
        EXPECT_EQ(got, c.want) << "psm " << c.spsm << " -> " << c.dpsm;
    }
}

TEST(GsTransfer, OverlappingCopyReadsTheUnchangedSource)
{
    gs_reset();
    for (uint32_t x = 0; x < 64; x++) gs_write_pixel(0, 1, PSMCT32, x, 0, x);
    // Shift row 0 right by 5 within the same buffer.
    gs_start_transfer(bitbltbuf(0, 1, PSMCT32, 0, 1, PSMCT32), 0, 0, 5, 0, 50, 1, 2);
    for (uint32_t x = 0; x < 5; x++) EXPECT_EQ(gs_read_pixel(0, 1, PSMCT32, x, 0), x);
    for (uint32_t x = 5; x < 55; x++) EXPECT_EQ(gs_read_pixel(0, 1, PSMCT32, x, 0), x - 5) << x;
    EXPECT_EQ(gs_read_pixel(0, 1, PSMCT32, 55, 0), 55u);
}

TEST(GsTransfer, LocalToLocalMarksDestinationAndRefusesHugeRectangles)
{
    gs_reset();
    // 16 rows of a 2-page-wide PSMCT24 buffer: 2 pages of 32-bit words.
    gs_start_transfer(bitbltbuf(0, 2, PSMCT32, 64, 2, PSMCT24), 0, 0, 0, 16, 128, 16, 2);
    EXPECT_EQ(gs_page_gen[2], 1u);
    EXPECT_EQ(gs_page_gen[3], 1u);
    EXPECT_EQ(gs_page_gen[4], 1u);  // the range ends on a page boundary
    EXPECT_EQ(gs_page_gen[5], 0u);

    gs_reset();
    gs_vram[0] = 7;
    uint32_t writes = gs_vram_writes;
    gs_start_transfer(bitbltbuf(0, 1, PSMCT32, 32, 1, PSMCT32), 0, 0, 0, 0, 1025, 1024, 2);
    EXPECT_EQ(gs_vram_writes, writes);
    EXPECT_EQ(gs_vram[32 * 64], 0u);
}

TEST(GsTransfer, UploadMarksItsPages)
{
    struct Case {
        uint32_t psm, dbw, dsay, rrh;
        uint32_t first_page, last_page;  // pages the pixels land on
    } cases[] = {
        {PSMCT32, 1, 64, 32, 2, 2}, {PSMCT16, 2, 0, 64, 0, 0}, {PSMT8, 2, 64, 64, 1, 1},
        {PSMT4, 2, 0, 128, 0, 0},   {PSMT8H, 1, 0, 128, 0, 3},  // 32-bit layout: four pages of 32 rows
        {PSMCT24, 1, 0, 256, 0, 7},
    };
    for (const Case &c : cases) {
        gs_reset();
        gs_start_transfer(bitbltbuf(0, 0, 0, 0, c.dbw, c.psm), 0, 0, 0, c.dsay, 64, c.rrh, 0);
        uint32_t first, count;
        transfer_block_range(&first, &count);
        gs_send_image(std::vector<uint8_t>((size_t)64 * c.rrh * gs_psm_bits(c.psm) / 8, 1));
        for (uint32_t p = c.first_page; p <= c.last_page; p++)
            EXPECT_EQ(gs_page_gen[p], 1u) << "psm " << c.psm << " page " << p;
        EXPECT_LE(first / 32, c.first_page);
    }
    // The arithmetic of the block range: page rows above DSAY are skipped.
    gs_reset();
    gs_start_transfer(bitbltbuf(0, 0, 0, 100, 1, PSMCT32), 0, 0, 0, 64, 64, 32, 0);
    uint32_t first, count;
    transfer_block_range(&first, &count);
    EXPECT_EQ(first, 100u + 64);
    EXPECT_EQ(count, 160u - 64);
}

// The 8 KiB page a pixel of the destination buffer lies in, by the layout.
uint32_t pixel_page(uint32_t bp, uint32_t bw, uint32_t psm, uint32_t x, uint32_t y)
{
    const PsmInfo &info = gs_psm_info(psm);
    switch (info.layout) {
    case GS_LAYOUT_8: return gs_addr8(bp, bw, x, y) >> 13;
    case GS_LAYOUT_4: return gs_addr4(bp, bw, x, y) >> 14;
    case GS_LAYOUT_16:
    case GS_LAYOUT_16S: return gs_addr16(bp, bw, x, y, gs_page16_index(info)) >> 12;
    default: return gs_addr32(bp, bw, x, y, info.z) >> 11;
    }
}

TEST(GsTransfer, UploadMarksEveryPageItsPixelsOccupy)
{
    struct Case {
        uint32_t psm, dbw, dsax, dsay, rrw, rrh;
    } cases[] = {
        {PSMT8, 1, 0, 0, 64, 256},     {PSMT8, 1, 0, 0, 512, 2},     {PSMT8, 3, 0, 64, 192, 64},
        {PSMT8, 3, 100, 130, 80, 70},  {PSMT8, 5, 200, 64, 120, 64}, {PSMT4, 1, 0, 128, 64, 128},
        {PSMT4, 3, 64, 128, 128, 130}, {PSMT4, 5, 0, 256, 320, 128}, {PSMCT32, 1, 64, 0, 64, 8},
        {PSMCT16, 1, 0, 0, 256, 4},
    };
    for (const Case &c : cases) {
        gs_reset();
        gs_start_transfer(bitbltbuf(0, 0, 0, 64, c.dbw, c.psm), 0, 0, c.dsax, c.dsay, c.rrw, c.rrh, 0);
        gs_send_image(std::vector<uint8_t>((size_t)c.rrw * c.rrh * gs_psm_bits(c.psm) / 8, 1));
        for (uint32_t y = c.dsay; y < c.dsay + c.rrh; y++)
            for (uint32_t x = c.dsax; x < c.dsax + c.rrw; x++) {
                uint32_t p = pixel_page(64, c.dbw, c.psm, x, y);
                ASSERT_GE(gs_page_gen[p], 1u)
                    << "psm " << c.psm << " width " << c.dbw << " pixel " << x << "," << y << " page " << p;
            }
    }
}

struct Counts {
    uint64_t uploads = perf_counters.uploads.load(), skipped = perf_counters.uploads_skipped.load();
    uint64_t uploads_since() const
    {
        return perf_counters.uploads.load() - uploads;
    }
    uint64_t skipped_since() const
    {
        return perf_counters.uploads_skipped.load() - skipped;
    }
};

TEST(GsTransfer, IdenticalUploadIsSkippedUntilItsPagesChange)
{
    gs_reset();
    std::vector<uint8_t> data(32 * 32 * 4, 0x5A);
    auto upload = [&] {
        gs_start_transfer(bitbltbuf(0, 0, 0, 32 * 10, 1, PSMCT32), 0, 0, 0, 0, 32, 32, 0);
        gs_send_image(data);
    };
    upload();
    Counts c;
    upload();
    EXPECT_EQ(c.skipped_since(), 1u);
    EXPECT_EQ(c.uploads_since(), 0u);
    EXPECT_EQ(gs_regs.pixels_written, 32u * 32);

    // Something else writes one of its pages: the same upload is written again.
    gs_vram[gs_addr32(32 * 10, 1, 3, 3, 0)] = 0;
    vram_mark_written(32 * 10, 1);
    upload();
    EXPECT_EQ(c.uploads_since(), 1u);
    EXPECT_EQ(gs_read_pixel(32 * 10, 1, PSMCT32, 3, 3), 0x5A5A5A5Au);
    upload();
    EXPECT_EQ(c.skipped_since(), 2u);

    // Other bytes to the same place are written.
    data[100] = 1;
    upload();
    EXPECT_EQ(c.uploads_since(), 2u);
    EXPECT_EQ(gs_read_pixel(32 * 10, 1, PSMCT32, 25, 0), 0x5A5A5A01u);
}

TEST(GsTransfer, RepeatedOddWidthUploadAfterItsPageWasOverwrittenIsWritten)
{
    // PSMT8 of width 3 has one page per row: rows 64-127 lie on page 3 of the buffer at page 2.
    gs_reset();
    std::vector<uint8_t> data(64 * 64, 0x42);
    auto upload = [&] {
        gs_start_transfer(bitbltbuf(0, 0, 0, 64, 3, PSMT8), 0, 0, 0, 64, 64, 64, 0);
        gs_send_image(data);
    };
    upload();
    ASSERT_EQ(pixel_page(64, 3, PSMT8, 0, 64), 3u);
    memset(gs_vram + 3 * 2048, 0, 8192);  // something else writes page 3 only
    vram_mark_written(96, 1);
    ASSERT_EQ(gs_read_pixel(64, 3, PSMT8, 0, 64), 0u);
    Counts c;
    upload();
    EXPECT_EQ(c.skipped_since(), 0u);
    EXPECT_EQ(gs_read_pixel(64, 3, PSMT8, 0, 64), 0x42u);
    EXPECT_EQ(gs_read_pixel(64, 3, PSMT8, 63, 127), 0x42u);
}

TEST(GsTransfer, IncompleteUploadIsWrittenButNeverRecorded)
{
    gs_reset();
    std::vector<uint8_t> half(16 * 16 * 4 / 2, 0x33);
    Counts c;
    for (int i = 0; i < 2; i++) {
        gs_start_transfer(bitbltbuf(0, 0, 0, 64, 1, PSMCT32), 0, 0, 0, 0, 16, 16, 0);
        gs_send_image(half);
        gs_write_reg(GS_TRXDIR, 3);  // the next transfer flushes what is buffered
        EXPECT_EQ(gs_read_pixel(64, 1, PSMCT32, 15, 7), 0x33333333u);
        EXPECT_EQ(gs_read_pixel(64, 1, PSMCT32, 0, 8), 0u);
        memset(gs_vram, 0, sizeof gs_vram);
    }
    EXPECT_EQ(c.uploads_since(), 2u);
    EXPECT_EQ(c.skipped_since(), 0u);
}

TEST(GsTransfer, PartialFlushesContinueAndImageWithoutTransferIsSkipped)
{
    gs_reset();
    std::vector<uint8_t> data(8 * 8 * 2);
    for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)i;
    gs_start_transfer(bitbltbuf(0, 0, 0, 0, 1, PSMCT16), 0, 0, 4, 4, 8, 8, 0);
    gs_send_image(std::vector<uint8_t>(data.begin(), data.begin() + 48));
    gs_hostlocal_flush();  // as a textured draw does before its texture look-up
    EXPECT_EQ(gs_regs.pixels_written, 24u);
    gs_send_image(std::vector<uint8_t>(data.begin() + 48, data.end()));
    gs_hostlocal_flush();
    for (uint32_t i = 0; i < 64; i++)
        ASSERT_EQ(gs_read_pixel(0, 1, PSMCT16, 4 + i % 8, 4 + i / 8), packed_pixel(data, 16, i));

    // A new destination while bytes wait: they still go where they belong.
    gs_reset();
    gs_start_transfer(bitbltbuf(0, 0, 0, 0, 1, PSMCT32), 0, 0, 0, 0, 4, 4, 0);
    gs_send_image(std::vector<uint8_t>(32, 0x77));
    gs_start_transfer(bitbltbuf(0, 0, 0, 320, 1, PSMCT32), 0, 0, 0, 0, 4, 4, 1);
    EXPECT_EQ(gs_read_pixel(0, 1, PSMCT32, 3, 1), 0x77777777u);
    EXPECT_EQ(gs_read_pixel(320, 1, PSMCT32, 0, 0), 0u);

    // Direction 1 (local to host) after a host-to-local set-up to the same
    // place: IMAGE data is not written anywhere.
    gs_reset();
    gs_start_transfer(bitbltbuf(0, 0, 0, 0, 1, PSMCT32), 0, 0, 0, 0, 8, 8, 0);
    gs_start_transfer(bitbltbuf(0, 0, 0, 0, 1, PSMCT32), 0, 0, 0, 0, 8, 8, 1);
    EXPECT_EQ(gs_regs.hostlocal_active, 0);
    gs_send_image(std::vector<uint8_t>(8 * 8 * 4, 0x11));
    gs_hostlocal_flush();
    EXPECT_EQ(gif_image_buf.len, 0u);
    EXPECT_EQ(gs_regs.pixels_written, 0u);
    for (uint32_t i = 0; i < GS_VRAM_WORDS; i++) ASSERT_EQ(gs_vram[i], 0u) << i;
}

}  // namespace
