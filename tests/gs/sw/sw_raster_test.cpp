// The software rasteriser on packets with hand-computed pixels, and the two
// read-outs of local memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "gs/gs_priv.h"
#include "gs/gs_test_util.h"
#include "gs/sw/gs_sw.h"
#include "runtime/program.h"

namespace {

constexpr uint32_t ZBP = 100;  // depth buffer page
constexpr uint64_t ZTE_ALWAYS = 1ull << 16 | 1ull << 17;

void vtx(float x, float y, uint32_t z = 0)
{
    gs_write_reg(GS_XYZ2, (uint64_t)(x * 16) | (uint64_t)(y * 16) << 16 | (uint64_t)z << 32);
}
void colour(uint32_t rgba)
{
    gs_write_reg(GS_RGBAQ, rgba);
}
uint32_t px(uint32_t x, uint32_t y, uint32_t psm = PSMCT32)
{
    return gs_read_pixel(0, 1, psm, x, y);
}
uint32_t zpx(uint32_t x, uint32_t y, uint32_t psm = PSMZ32)
{
    return gs_read_pixel(ZBP * 32, 1, psm, x, y);
}
void fill(uint32_t bp, uint32_t psm, uint32_t value)
{
    for (uint32_t y = 0; y < 64; y++)
        for (uint32_t x = 0; x < 64; x++) gs_write_pixel(bp, 1, psm, x, y, value);
}
std::set<std::pair<int, int>> drawn(uint32_t background = 0)
{
    std::set<std::pair<int, int>> s;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
            if (px(x, y) != background) s.insert({x, y});
    return s;
}
void frame(uint32_t psm, uint32_t fbmsk = 0, uint64_t width = 1)
{
    gs_write_reg(GS_FRAME_1, width << 16 | (uint64_t)psm << 24 | (uint64_t)fbmsk << 32);
}
void zbuf(uint32_t psm, bool zmsk)
{
    gs_write_reg(GS_ZBUF_1, ZBP | (uint64_t)(psm & 0xF) << 24 | (uint64_t)zmsk << 32);
}

class SwRaster : public ::testing::Test {
  protected:
    void SetUp() override
    {
        gpu_renderer_on = 0;
        gs_reset();
        frame(PSMCT32);
        zbuf(PSMZ32, true);
        gs_write_reg(GS_SCISSOR_1, 63ull << 16 | 63ull << 48);
        gs_write_reg(GS_TEST_1, ZTE_ALWAYS);
    }
    void TearDown() override
    {
        gpu_renderer_on = 1;
    }
};

// A pixel is drawn when its position lies inside, on a top or left edge but
// not on a bottom or right one, whichever way round the vertices come.
TEST_F(SwRaster, TriangleCoverageFollowsTheTopLeftRule)
{
    std::set<std::pair<int, int>> want;
    for (int y = 0; y <= 3; y++)
        for (int x = 0; x + y <= 3; x++) want.insert({x, y});
    for (bool reversed : {false, true}) {
        gs_reset();
        frame(PSMCT32);
        zbuf(PSMZ32, true);
        gs_write_reg(GS_SCISSOR_1, 63ull << 16 | 63ull << 48);
        gs_write_reg(GS_PRIM, 3);
        colour(0xFF0000FF);
        vtx(0, 0);
        vtx(reversed ? 0 : 4, reversed ? 4 : 0);
        vtx(reversed ? 4 : 0, reversed ? 0 : 4);
        EXPECT_EQ(drawn(), want) << reversed;
    }
    // Collinear vertices draw nothing; the scissor cuts the box.
    gs_reset();
    frame(PSMCT32);
    gs_write_reg(GS_SCISSOR_1, 2 | 63ull << 16 | 63ull << 48);
    gs_write_reg(GS_PRIM, 3);
    colour(0xFF0000FF);
    vtx(0, 0);
    vtx(5, 5);
    vtx(10, 10);
    EXPECT_TRUE(drawn().empty());
    vtx(0, 0);
    vtx(4, 0);
    vtx(0, 4);
    EXPECT_EQ(drawn().size(), 3u);  // columns 2-3 only
}

// Two strip triangles adding their colour: the shared edge is drawn once,
// and the square's right and bottom edges not at all.
TEST_F(SwRaster, SharedEdgesAreDrawnOnce)
{
    gs_write_reg(GS_ALPHA_1, 0 | 2 << 2 | 2 << 4 | 1 << 6 | 0x80ull << 32);  // Cs + Cd
    gs_write_reg(GS_PRIM, 4 | 1 << 6);
    colour(0x80000010);
    vtx(1, 1), vtx(9, 1), vtx(1, 7), vtx(9, 7);
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 12; x++) {
            bool in = x >= 1 && x < 9 && y >= 1 && y < 7;
            EXPECT_EQ(px(x, y) & 0xFFFFFF, in ? 0x10u : 0u) << x << "," << y;
        }
}

TEST_F(SwRaster, GouraudAndFlatColour)
{
    gs_write_reg(GS_PRIM, 3 | 1 << 3);
    colour(0x800000FF);
    vtx(0, 0);
    colour(0x80000000);
    vtx(8, 0);
    colour(0x80FF0000);
    vtx(0, 8);
    EXPECT_EQ(px(0, 0), 0x800000FFu);
    EXPECT_EQ(px(4, 0), 0x80000080u);  // 127.5 + 0.5
    EXPECT_EQ(px(0, 4), 0x80800080u);
    gs_write_reg(GS_PRIM, 3);
    colour(0x11111111);
    vtx(20, 0);
    colour(0x22222222);
    vtx(28, 0);
    colour(0x33333333);
    vtx(20, 8);
    EXPECT_EQ(px(21, 1), 0x33333333u);
}

TEST_F(SwRaster, SpritesLinesAndPoints)
{
    struct Case {
        const char *name;
        uint32_t prim;
        std::vector<std::pair<float, float>> v;
        int x0, x1, y0, y1;  // drawn rectangle, inclusive
        size_t count;
        uint32_t colour;  // the last vertex's, or for sprites the right-hand one's
    } cases[] = {
        {"sprite", 6, {{10, 10}, {20, 20}}, 10, 19, 10, 19, 100, 0x80FFFFFF},
        {"sprite a sixteenth right", 6, {{10.0625f, 10}, {20, 20}}, 11, 19, 10, 19, 90, 0x80FFFFFF},
        {"sprite given right to left", 6, {{20, 20}, {10, 10}}, 10, 19, 10, 19, 100, 0x01010101},
        {"line of length 0", 1, {{5, 5}, {5, 5}}, 5, 5, 5, 5, 1, 0x80FFFFFF},
        {"horizontal line", 1, {{2, 3}, {5, 3}}, 2, 5, 3, 3, 4, 0x80FFFFFF},
        {"diagonal line", 1, {{0, 0}, {3, 3}}, 0, 3, 0, 3, 4, 0x80FFFFFF},
        {"point", 0, {{7, 9}}, 7, 7, 9, 9, 1, 0x80FFFFFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        memset(gs_vram, 0, sizeof gs_vram);
        gs_write_reg(GS_PRIM, c.prim);
        colour(0x01010101);
        for (size_t i = 0; i < c.v.size(); i++) {
            if (i + 1 == c.v.size()) colour(0x80FFFFFF);
            vtx(c.v[i].first, c.v[i].second);
        }
        auto s = drawn();
        ASSERT_EQ(s.size(), c.count);
        EXPECT_EQ(*s.begin(), std::make_pair(c.x0, c.y0));
        EXPECT_EQ(*s.rbegin(), std::make_pair(c.x1, c.y1));
        for (auto p : s) EXPECT_EQ(px(p.first, p.second), c.colour);
    }
}

// Queued vertices as a loaded state block may hold them, drawn directly.
void queue(std::vector<std::pair<float, float>> v)
{
    for (size_t i = 0; i < v.size(); i++) {
        gs_regs.vq[i].x = v[i].first;
        gs_regs.vq[i].y = v[i].second;
        gs_regs.vq[i].rgba = 0x80FFFFFF;
    }
    gs_regs.vq_count = (int32_t)v.size();
}

TEST_F(SwRaster, FarLinesAndPointsDrawOnlyWhatFallsInTheBox)
{
    std::set<std::pair<int, int>> row10;
    for (int x = 10; x < 64; x++) row10.insert({x, 10});
    struct Case {
        const char *name;
        std::vector<std::pair<float, float>> v;
        std::set<std::pair<int, int>> want;
    } cases[] = {
        {"far right endpoint", {{10, 10}, {1e30f, 10}}, row10},
        {"far end past the signed range", {{10, 10}, {3e9f, 10}}, row10},
        {"both ends far off the box", {{1e30f, 1e30f}, {-1e30f, 1e30f}}, {}},
        {"endpoint not a number", {{10, 10}, {NAN, 10}}, {}},
        {"infinite endpoint", {{10, 10}, {INFINITY, 10}}, {}},
        {"far point", {{1e30f, 5}}, {}},
        {"point not a number", {{NAN, 5}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        memset(gs_vram, 0, sizeof gs_vram);
        queue(c.v);
        if (c.v.size() == 1) sw_point(0);
        else sw_line(0);
        EXPECT_EQ(drawn(), c.want);
    }
    // Through the box from far outside on both sides: bounded work, pixels on its row only.
    memset(gs_vram, 0, sizeof gs_vram);
    queue({{-1e30f, 20}, {1e30f, 20}});
    sw_line(0);
    for (auto p : drawn()) EXPECT_EQ(p.second, 20);
}

TEST_F(SwRaster, AlphaTestFailModes)
{
    // RGB only keeps the stored alpha.
    struct Case {
        uint32_t afail;
        uint32_t colour;
        bool depth_written;
    } cases[] = {{0, 0xAAAAAAAA, false}, {1, 0x40302010, false}, {2, 0xAAAAAAAA, true}, {3, 0xAA302010, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.afail);
        zbuf(PSMZ32, false);
        fill(0, PSMCT32, 0xAAAAAAAA);
        fill(ZBP * 32, PSMZ32, 0x5555);
        gs_write_reg(GS_TEST_1, ZTE_ALWAYS | 1 | (uint64_t)c.afail << 12);  // ATST never
        sw_pixel(0, 3, 3, 0x1234, 0x40302010);
        EXPECT_EQ(px(3, 3), c.colour);
        EXPECT_EQ(zpx(3, 3), c.depth_written ? 0x1234u : 0x5555u);
    }
}

TEST_F(SwRaster, FbaMaskAnd24BitFrames)
{
    gs_write_reg(GS_FBA_1, 1);
    sw_pixel(0, 0, 0, 0, 0x10203040);
    EXPECT_EQ(px(0, 0), 0x90203040u);
    gs_write_reg(GS_FBA_1, 0);
    frame(PSMCT24);
    fill(0, PSMCT32, 0xAB000000);
    sw_pixel(0, 1, 0, 0, 0x10203040);
    EXPECT_EQ(px(1, 0), 0xAB203040u);
    frame(PSMCT32, 0x0000FF00);
    fill(0, PSMCT32, 0x11223344);
    sw_pixel(0, 2, 0, 0, 0xAABBCCDD);
    EXPECT_EQ(px(2, 0), 0xAABB33DDu);
}

TEST_F(SwRaster, BlendCases)
{
    struct Case {
        const char *name;
        uint32_t a, b, c, d, fix;
        uint32_t src, dst, frame_psm, want;
    } cases[] = {
        {"(Cs - Cd) As + Cd", 0, 1, 0, 1, 0, 0x400000C8, 0x00000064, PSMCT32, 0x40000096},
        {"Cs + Cd clamps at 255", 0, 2, 2, 1, 0x80, 0x400000C8, 0x00000064, PSMCT32, 0x400000FF},
        {"Cd - Cs clamps at 0", 1, 0, 2, 2, 0x80, 0x400000C8, 0x00000064, PSMCT32, 0x40000000},
        {"negative product shifts down", 0, 1, 2, 1, 0x40, 0x40000000, 0x00000003, PSMCT32, 0x40000001},
        {"destination alpha", 0, 2, 1, 2, 0, 0x100000C8, 0x40000000, PSMCT32, 0x10000064},
        {"24-bit destination alpha is 0x80", 0, 2, 1, 2, 0, 0x100000C8, 0x00000000, PSMCT24, 0x000000C8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        frame(c.frame_psm);
        fill(0, PSMCT32, c.dst);
        gs_write_reg(GS_ALPHA_1, c.a | c.b << 2 | c.c << 4 | c.d << 6 | (uint64_t)c.fix << 32);
        gs_write_reg(GS_PRIM, 1 << 6);
        sw_pixel(0, 0, 0, 0, c.src);
        EXPECT_EQ(px(0, 0) & (c.frame_psm == PSMCT24 ? 0xFFFFFF : ~0u),
                  c.want & (c.frame_psm == PSMCT24 ? 0xFFFFFF : ~0u));
    }
}

TEST_F(SwRaster, SixteenBitFrames)
{
    frame(PSMCT16);
    sw_pixel(0, 0, 0, 0, 0x80F8F8F8);
    EXPECT_EQ(px(0, 0, PSMCT16), 0xFFFFu);
    sw_pixel(0, 1, 0, 0, 0x00181008);
    EXPECT_EQ(px(1, 0, PSMCT16), 0x0C41u);
    // The destination expands to 8 bits before blending: (8 - 248) x 0.5 + 248 = 128.
    gs_write_pixel(0, 1, PSMCT16, 2, 0, 0x001F);
    gs_write_reg(GS_ALPHA_1, 0 | 1 << 2 | 2 << 4 | 1 << 6 | 0x40ull << 32);
    gs_write_reg(GS_PRIM, 1 << 6);
    sw_pixel(0, 2, 0, 0, 0x00000008);
    EXPECT_EQ(px(2, 0, PSMCT16) & 0x1F, 16u);
    // FBMSK packs like the colour.
    frame(PSMCT16, 0x000000F8);
    gs_write_reg(GS_PRIM, 0);
    gs_write_pixel(0, 1, PSMCT16, 3, 0, 0x0015);
    sw_pixel(0, 3, 0, 0, 0x0000F8F8);
    EXPECT_EQ(px(3, 0, PSMCT16), 0x03F5u);
}

TEST_F(SwRaster, DepthTestsAndFormats)
{
    struct Case {
        uint32_t ztst, z;
        bool passes;
    } cases[] = {{0, 200, false}, {1, 0, true}, {2, 99, false}, {2, 100, true}, {3, 100, false}, {3, 101, true}};
    zbuf(PSMZ32, false);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.ztst << " " << c.z);
        fill(0, PSMCT32, 0);
        fill(ZBP * 32, PSMZ32, 100);
        gs_write_reg(GS_TEST_1, 1ull << 16 | (uint64_t)c.ztst << 17);
        sw_pixel(0, 0, 0, c.z, 0xFFFFFFFF);
        EXPECT_EQ(px(0, 0) != 0, c.passes);
        EXPECT_EQ(zpx(0, 0), c.passes ? c.z : 100u);
    }
    // 24-bit depth is held at 0xFFFFFF and keeps the stored top byte; 16-bit at 0xFFFF.
    zbuf(PSMZ24, false);
    gs_write_reg(GS_TEST_1, ZTE_ALWAYS);
    gs_vram[gs_addr32(ZBP * 32, 1, 1, 0, 1)] = 0xAB000064;
    sw_pixel(0, 1, 0, 0x1FFFFFF, 1);
    EXPECT_EQ(gs_vram[gs_addr32(ZBP * 32, 1, 1, 0, 1)], 0xABFFFFFFu);
    zbuf(PSMZ16, false);
    sw_pixel(0, 2, 0, 0x12345, 1);
    EXPECT_EQ(zpx(2, 0, PSMZ16), 0xFFFFu);
}

// For each 32/24-bit frame and depth format, draw(r, fpsm, zpsm, general)
// from one seed with the alpha test off and always passing (which sends the
// same pixels down the general path): the frame's and the depth's local
// memory must come out the same.
template <class Draw> void expect_paths_agree(uint32_t seed0, Draw draw)
{
    std::mt19937 rng(seed0);
    for (uint32_t fpsm : {PSMCT32, PSMCT24})
        for (uint32_t zpsm : {PSMZ32, PSMZ24}) {
            std::vector<uint32_t> result[2];
            uint32_t seed = rng();
            for (int general = 0; general < 2; general++) {
                std::mt19937 r(seed);
                for (uint32_t i = 0; i < GS_VRAM_WORDS; i += 1) gs_vram[i] = (uint32_t)(i * 2654435761u);
                std::vector<uint32_t> &out = result[general];
                out.clear();
                // A hash of both buffers after a step, so that a difference
                // a later step paints over still counts.
                auto step = [&out] {
                    uint32_t h = 0;
                    for (uint32_t page : {0u, ZBP})
                        for (uint32_t i = page * 2048; i < (page + 4) * 2048; i++) h = (h ^ gs_vram[i]) * 16777619u;
                    out.push_back(h);
                };
                draw(r, fpsm, zpsm, general, step);
                out.insert(out.end(), gs_vram, gs_vram + 4 * 2048);
                out.insert(out.end(), gs_vram + ZBP * 2048, gs_vram + (ZBP + 4) * 2048);
            }
            EXPECT_EQ(result[0], result[1]) << fpsm << " " << zpsm;
        }
}

// The shorter path for 32/24-bit frames and depth gives the general result.
TEST_F(SwRaster, ShortPathMatchesTheGeneralOne)
{
    expect_paths_agree(7, [](std::mt19937 &r, uint32_t fpsm, uint32_t zpsm, int general, auto &&) {
        for (int op = 0; op < 2000; op++) {
            frame(fpsm, r() % 3 == 0 ? r() : 0);
            zbuf(zpsm, r() % 2);
            gs_write_reg(GS_TEST_1, general | 1 << 1 | (uint64_t)(r() % 2) << 16 | (uint64_t)(r() % 4) << 17);
            gs_write_reg(GS_ALPHA_1, (r() & 0xFF) | (uint64_t)(r() & 0xFF) << 32);
            gs_write_reg(GS_FBA_1, r() & 1);
            gs_write_reg(GS_PRIM, (r() & 1) << 6);
            sw_pixel(0, r() % 64, r() % 64, r(), r());
        }
    });
}

// The same for whole primitives: random sprites and triangles, flat or
// Gouraud (one colour at two or three corners too), untextured or textured by UV or
// STQ, over random blends, masks and depth tests, and sprites on whole
// blocks, give the same local memory down the walks along rows as down the
// general path, with the 3D object's triangles drawn four pixels at a time
// and one at a time.
TEST_F(SwRaster, RowWalksMatchTheGeneralPath)
{
    constexpr uint32_t TBP = 0x1000;
    for (SwRowPath path : {SW_ROWS_FAST, SW_ROWS_SSE, SW_ROWS_SCALAR}) {
        SCOPED_TRACE(path);
        sw_set_row_path(path);
        expect_paths_agree(11, [](std::mt19937 &r, uint32_t fpsm, uint32_t zpsm, int general, auto &&step) {
            // Two pages wide, so that rows cross from one page to the next;
            // whole pixels now and then, so that edges pass through pixels.
            auto coord = [&r](bool block, uint32_t pages) {
                if (block) return (float)(r() % (8 * pages + 1) * 8);
                return r() % 2 ? (float)(r() % (1200 * pages)) / 16 - 5 : (float)(r() % (75 * pages)) - 5;
            };
            for (int op = 0; op < 300; op++) {
                // The whole two pages, or edges that cut through groups of four.
                bool cut = r() % 2;
                gs_write_reg(GS_SCISSOR_1, (cut ? r() % 16 : 0) | (cut ? 112 + r() % 16 : 127ull) << 16 |
                                               (uint64_t)(cut ? r() % 8 : 0) << 32 |
                                               (uint64_t)(cut ? 56 + r() % 8 : 63) << 48);
                // A 3D object's triangle: STQ, REPEAT and MODULATE, on textures
                // of 2 to 256 texels a side, mostly over pixels that read nothing.
                bool object = r() % 3 == 0;
                bool plain = r() % 3 == 0 || (object && r() % 2);  // nothing read: the stores-only paths
                frame(fpsm, plain || r() % 3 ? 0 : r(), 2);
                zbuf(zpsm, !object && r() % 2);
                uint64_t ztest = plain && !object ? 1 : r() % 4;
                gs_write_reg(GS_TEST_1, general | 1 << 1 | (uint64_t)(r() % 2) << 16 | ztest << 17);
                gs_write_reg(GS_ALPHA_1, (r() & 0xFF) | (uint64_t)(r() & 0xFF) << 32);
                gs_write_reg(GS_FBA_1, r() & 1);
                uint64_t tw = object ? 1 + r() % 8 : 3, th = object ? 1 + r() % 8 : 3;
                uint64_t tbw = tw > 6 ? 1ull << (tw - 6) : 1;
                // Sometimes the texture is the frame the triangle draws to.
                uint64_t tbp = object && r() % 4 == 0 ? 0 : TBP;
                gs_write_reg(GS_TEX0_1, tbp | tbw << 14 | tw << 26 | th << 30 | (uint64_t)(r() % 2) << 34 |
                                            (uint64_t)(object ? 0 : r() % 4) << 35);
                gs_write_reg(GS_CLAMP_1, object ? 0 : r() % 2 | (r() % 2) << 2);
                bool sprite = !object && r() % 2, tme = object || (!plain && r() % 2), fst = !object && r() % 2;
                // One colour at the first two or at all three corners.
                uint32_t shared = r(), same = r() % 3 == 0 ? 2 + r() % 2 : 0;
                uint64_t abe = !plain && r() % 2;
                gs_write_reg(GS_PRIM,
                             (sprite ? 6 : 3) | (r() & 1) << 3 | (uint64_t)tme << 4 | abe << 6 | (uint64_t)fst << 8);
                bool block = sprite && plain && r() % 2;
                // Now and then coordinates that divide by 0, overflow or are NaN.
                const float odd[] = {0.0f, -1.5f, 1e-30f, 3e9f, -3e9f, NAN, INFINITY};
                bool wild = object && r() % 4 == 0;
                float odd_q = r() % 2 ? odd[r() % 7] : 0;
                for (int k = 0; k < (sprite ? 2 : 3); k++) {
                    float q = 0.25f + (float)(r() % 8) / 4;
                    float st[2] = {(float)(r() % 64) / 32 * q, (float)(r() % 64) / 32 * q};
                    if (wild) {
                        q = odd_q;
                        for (float &c : st) c = r() % 2 ? odd[r() % 7] : c;
                    }
                    uint32_t bits[2];
                    memcpy(bits, st, sizeof bits);
                    uint32_t qbits;
                    memcpy(&qbits, &q, 4);
                    gs_write_reg(GS_ST, bits[0] | (uint64_t)bits[1] << 32);
                    gs_write_reg(GS_UV, (r() % 2048) | (uint64_t)(r() % 2048) << 16);
                    gs_write_reg(GS_RGBAQ, ((uint32_t)k < same ? shared : r()) | (uint64_t)qbits << 32);
                    float x = coord(block, 2), y = coord(block, 1);
                    vtx(x, y, r() % 8 ? r() : 0xFFFFFFFF - r() % 4);  // depths at the top too
                }
                step();
            }
        });
    }
    sw_set_row_path(SW_ROWS_FAST);
}

// A triangle whose texture is its own frame reads, at each pixel, the
// texel its left neighbour has just drawn: every path draws the same.
TEST_F(SwRaster, TextureThatIsTheFrameReadsWhatTheRowDrew)
{
    std::vector<uint32_t> want;
    for (int run = 0; run < 4; run++) {
        SCOPED_TRACE(run);
        sw_set_row_path(run == 1 ? SW_ROWS_SCALAR : run == 2 ? SW_ROWS_SSE : SW_ROWS_FAST);
        for (uint32_t i = 0; i < 2048; i++) gs_vram[i] = i * 2654435761u;
        zbuf(PSMZ32, false);
        gs_write_reg(GS_TEST_1, (run == 3 ? 1 : 0) | 1 << 1 | ZTE_ALWAYS);
        gs_write_reg(GS_TEX0_1, 1 << 14 | 6ull << 26 | 6ull << 30 | 1ull << 34);
        gs_write_reg(GS_CLAMP_1, 0);
        gs_write_reg(GS_PRIM, 3 | 1 << 4);
        // s / q is (x - 0.5) / 64: pixel x reads texel x - 1 of row 0.
        for (float xy : {0.0f, 16.0f, -16.0f}) {
            float st[2] = {(xy > 0 ? xy - 0.5f : -0.5f) / 64, 0}, q = 1;
            uint32_t bits[2], qbits;
            memcpy(bits, st, sizeof bits);
            memcpy(&qbits, &q, 4);
            gs_write_reg(GS_ST, bits[0] | (uint64_t)bits[1] << 32);
            gs_write_reg(GS_RGBAQ, 0x80808080u | (uint64_t)qbits << 32);
            vtx(xy > 0 ? xy : 0, xy < 0 ? -xy : 0);
        }
        std::vector<uint32_t> got(gs_vram, gs_vram + 2048);
        if (run == 0) want = got;
        else EXPECT_EQ(got, want);
    }
    sw_set_row_path(SW_ROWS_FAST);
    // Each pixel of row 0 copied its neighbour's new texel: all the same.
    for (uint32_t x = 1; x < 16; x++) EXPECT_EQ(px(x, 0), px(0, 0)) << x;
}

class SwTexture : public SwRaster {
  protected:
    static constexpr uint32_t TBP = 0x1000;
    void SetUp() override
    {
        SwRaster::SetUp();
        for (uint32_t y = 0; y < 8; y++)
            for (uint32_t x = 0; x < 8; x++) gs_write_pixel(TBP, 1, PSMCT32, x, y, 0xFF000000 | y << 8 | x);
        tex0(PSMCT32, 1, 0);
    }
    static void tex0(uint32_t psm, uint32_t tcc, uint32_t tfx, uint64_t extra = 0)
    {
        gs_write_reg(GS_TEX0_1, TBP | 1 << 14 | (uint64_t)psm << 20 | 3ull << 26 | 3ull << 30 | (uint64_t)tcc << 34 |
                                    (uint64_t)tfx << 35 | extra);
    }
};

TEST_F(SwTexture, WrapModes)
{
    struct Case {
        uint32_t mode, min, max;
        int32_t u;
        uint32_t texel_x;
    } cases[] = {
        {0, 0, 0, 9, 1}, {0, 0, 0, -1, 7}, {1, 0, 0, 9, 7}, {1, 0, 0, -3, 0},
        {2, 2, 5, 1, 2}, {2, 2, 5, 7, 5},  {3, 3, 4, 9, 5}, {3, 3, 4, 2, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.u);
        gs_write_reg(GS_CLAMP_1,
                     c.mode | c.min << 4 | c.max << 14 | c.mode << 2 | (uint64_t)c.min << 24 | (uint64_t)c.max << 34);
        EXPECT_EQ(gs_sample_texel(0, c.u, c.u), 0xFF000000 | c.texel_x << 8 | c.texel_x);
    }
}

TEST_F(SwTexture, TextureFunctions)
{
    gs_write_pixel(TBP, 1, PSMCT32, 0, 0, 0x40FF4080);
    gs_write_reg(GS_PRIM, 1 << 4 | 1 << 8);
    struct Case {
        uint32_t tfx, tcc, want;
    } cases[] = {
        {0, 1, 0x40FF4080}, {0, 0, 0x80FF4080}, {1, 1, 0x40FF4080}, {1, 0, 0x80FF4080},
        {2, 1, 0xC0FFC0FF}, {3, 1, 0x40FFC0FF}, {3, 0, 0x80FFC0FF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.tfx << " " << c.tcc);
        tex0(PSMCT32, c.tcc, c.tfx);
        EXPECT_EQ(gs_texture_function(0, 0x80808080, 0, 0, 0, 0, 0), c.want);
    }
    // Without TME the colour passes.
    gs_write_reg(GS_PRIM, 0);
    EXPECT_EQ(gs_texture_function(0, 0x12345678, 0, 0, 0, 0, 0), 0x12345678u);
}

TEST_F(SwTexture, CoordinatesAndFormats)
{
    tex0(PSMCT32, 1, 1);
    // STQ: s / q and t / q scaled by the texture size.
    gs_write_reg(GS_PRIM, 1 << 4);
    EXPECT_EQ(gs_texture_function(0, 0, 0, 0, 1.0f, 0.5f, 2.0f), 0xFF000204u);
    EXPECT_EQ(gs_texture_function(0, 0, 0, 0, 0.5f, 0.25f, 0.0f), 0xFF000204u);  // q 0: s and t as they are
    // Out-of-range coordinates saturate and wrap; NaN reads texel 0.
    EXPECT_EQ(gs_texture_function(0, 0, 0, 0, 1e30f, -1e30f, 1.0f), 0xFF000007u);
    EXPECT_EQ(gs_texture_function(0, 0, 0, 0, NAN, NAN, 1.0f), 0xFF000000u);
    // UV: sixteenths of a texel.
    gs_write_reg(GS_PRIM, 1 << 4 | 1 << 8);
    EXPECT_EQ(gs_texture_function(0, 0, 0x35, 0x2F, 0, 0, 0), 0xFF000203u);
    // PSMT8 through a 256-entry CLUT; PSMT4 through 16 entries at CSA.
    const uint32_t CBP = 0x2000;
    gs_write_pixel(TBP, 1, PSMT8, 1, 1, 21);
    for (uint32_t i = 0; i < 256; i++)
        gs_write_pixel(CBP, 1, PSMCT32, (i & 7) + 8 * ((i >> 4) & 1), 2 * (i >> 5) + ((i >> 3) & 1), 0xC0000000 | i);
    tex0(PSMT8, 1, 1, (uint64_t)CBP << 37);
    EXPECT_EQ(gs_sample_texel(0, 1, 1), 0xC0000015u);
    gs_write_pixel(TBP, 1, PSMT4, 2, 0, 3);
    tex0(PSMT4, 1, 1, (uint64_t)CBP << 37 | 2ull << 56);
    // n = 16 x 2 + 3 lies at (3, 4), where the 256-entry layout above put entry 67.
    EXPECT_EQ(gs_sample_texel(0, 2, 0), 0xC0000043u);
}

TEST_F(SwTexture, TexturedSpriteCopiesTexels)
{
    tex0(PSMCT32, 1, 1);
    gs_write_reg(GS_PRIM, 6 | 1 << 4 | 1 << 8);
    gs_write_reg(GS_UV, 0);
    vtx(0, 0);
    gs_write_reg(GS_UV, 128 | 128 << 16);
    vtx(8, 8);
    for (uint32_t y = 0; y < 8; y++)
        for (uint32_t x = 0; x < 8; x++) EXPECT_EQ(px(x, y), 0xFF000000 | y << 8 | x) << x << "," << y;
    EXPECT_EQ(px(8, 0), 0u);
}

TEST(SwDisplay, ReadOutOfTheDisplayedBuffer)
{
    gs_reset();
    // Unset width: 640 x 448 of a width-10 buffer.
    gs_priv_write64(0x00, 0);
    gs_priv_write64(0x70, 0);
    gs_priv_write64(0x80, 0);
    gs_write_pixel(0, 10, PSMCT32, 600, 400, 0x11223344);
    std::vector<uint32_t> out(1024 * 1024);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(sw_read_display(out.data(), 1024, 1024, &w, &h), 0);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 448u);
    EXPECT_EQ(out[400 * 640 + 600], 0xFF223344u);
    sw_read_display(out.data(), 100, 50, &w, &h);
    EXPECT_EQ(w, 100u);
    EXPECT_EQ(h, 50u);
    // Circuit 2, 16-bit, 64 x 32 from (4, 2): DW 127 / MAGH 1, DH 31.
    gs_priv_write64(0x00, 2);
    gs_priv_write64(0x90, 20 | 1 << 9 | (uint64_t)PSMCT16 << 15 | 4ull << 32 | 2ull << 43);
    gs_priv_write64(0xA0, 1ull << 23 | 127ull << 32 | 31ull << 44);
    gs_write_pixel(20 * 32, 1, PSMCT16, 4, 2, 0x8000 | 3 << 10 | 2 << 5 | 1);
    sw_read_display(out.data(), 1024, 1024, &w, &h);
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 32u);
    EXPECT_EQ(out[0], 0xFF181008u);
    // PSMT8 shows its index as red.
    gs_priv_write64(0x90, 20 | 1 << 9 | (uint64_t)PSMT8 << 15);
    gs_write_pixel(20 * 32, 1, PSMT8, 1, 0, 0x7B);
    sw_read_display(out.data(), 1024, 1024, &w, &h);
    EXPECT_EQ(out[1], 0xFF00007Bu);
    gs_priv_write64(0x00, 0);
}

TEST(SwDisplay, LocalMemoryPicture)
{
    gs_reset();
    gs_vram[gs_addr32(0, 16, 1000, 1023, 0)] = 0x00ABCDEF;
    gs_vram[gs_addr32(0, 16, 0, 0, 0)] = 0x12345678;
    std::vector<uint32_t> out(1024 * 1024);
    vram_dump_rgba(out.data());
    EXPECT_EQ(out[1023 * 1024 + 1000], 0xFFABCDEFu);
    EXPECT_EQ(out[0], 0xFF345678u);
}

}  // namespace
