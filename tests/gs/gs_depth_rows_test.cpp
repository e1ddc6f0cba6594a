// A depth buffer drawn into as a frame between depth-tested draws: which rows
// go to local memory and which come back into the depth target.
#include <gtest/gtest.h>

#include <vector>

#include "gs/gs_priv.h"
#include "gs/gs_targets.h"
#include "gs/gs_writeback.h"
#include "runtime/program.h"
#include "gs/texcache/texcache_util.h"

namespace {

constexpr uint32_t FBP = 0x20, ZBP = 0x180, FBW = 2;

std::vector<GsWriteback> asked;

void draw_ready(void *)
{
    while (GsFrame *f = gs_frame_pop()) gs_frame_recycle(f);
}

void read(const GsWriteback &w)
{
    asked.push_back(w);
}

// A flat sprite over rows y0 .. y1 - 1 of a frame FBW x 64 wide (the
// scissor's last row y1 - 1), depth at ZBP tested (always) and written with
// test, else left alone.
void sprite(uint32_t fbp, uint32_t psm, uint32_t y0, uint32_t y1, bool test)
{
    gs_write_reg(GS_FRAME_1, fbp | (uint64_t)FBW << 16 | (uint64_t)psm << 24);
    gs_write_reg(GS_SCISSOR_1, (uint64_t)(FBW * 64 - 1) << 16 | (uint64_t)(y1 - 1) << 48);
    gs_write_reg(GS_XYOFFSET_1, 0);
    gs_write_reg(GS_ZBUF_1, ZBP | 1ull << 24 | (test ? 0 : 1ull << 32));
    gs_write_reg(GS_TEST_1, test ? 1 << 16 | 1 << 17 : 0);
    gs_write_reg(GS_PRIM, 6);
    gs_write_reg(GS_RGBAQ, 0x80102030);
    gs_write_reg(GS_XYZ2, (uint64_t)(y0 * 16) << 16 | 0x1234ull << 32);
    gs_write_reg(GS_XYZ2, (uint64_t)(FBW * 64 * 16) | (uint64_t)(y1 * 16) << 16 | 0x1234ull << 32);
}

// The depth loads of the picture being built: their first rows and heights.
std::vector<std::pair<uint32_t, uint32_t>> depth_loads()
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    GsFrame *f = gs_frame_current;
    for (uint32_t i = 0; i < f->draw_count; i++)
        if (f->draws[i].raw == 2) out.push_back({f->draws[i].scay0, f->draws[i].tex_h});
    return out;
}

class DepthRows : public ::testing::Test {
  protected:
    void SetUp() override
    {
        gpu_targets_fresh();
        gs_priv_write64(0x70, 0);  // no display: no buffer but those drawn
        asked.clear();
        gs_writeback_register({draw_ready, nullptr, read});
    }
    void TearDown() override
    {
        gs_writeback_register({});
        gs_frames_reset();
    }
};

// A strip drawn into the depth buffer's pages goes back to local memory and
// into the depth target alone, its own rows in its own layout and its page
// rows in another; a draw below the depth buffer's rows leaves it alone.
TEST_F(DepthRows, AStripDrawnIntoTheDepthBufferIsAllThatIsReloaded)
{
    sprite(FBP, PSMCT32, 0, 128, true);  // depth written over rows 0 .. 127
    struct Case {
        uint32_t psm, y0, y1;
        uint32_t lo, hi;  // the rows that must come back, and the most that may
    } cases[] = {{PSMZ24, 40, 52, 38, 54}, {PSMCT32, 70, 75, 64, 96}};
    for (const Case &c : cases) {
        asked.clear();
        gs_frames_reset();
        sprite(ZBP, c.psm, c.y0, c.y1, false);
        ASSERT_FALSE(asked.empty()) << c.psm;
        EXPECT_EQ(asked[0].depth, 1u) << "the depth drawn goes first";
        asked.clear();
        sprite(FBP, PSMCT32, 0, 128, true);
        ASSERT_EQ(asked.size(), 1u) << c.psm;
        EXPECT_EQ(asked[0].fbp, ZBP);
        EXPECT_LE(asked[0].first, c.y0) << c.psm;
        EXPECT_GE(asked[0].rows, c.y1) << c.psm;
        EXPECT_LE(asked[0].rows - asked[0].first, c.y1 - c.y0 + 3) << "only the strip's rows are read back";
        auto loads = depth_loads();
        ASSERT_EQ(loads.size(), 1u) << c.psm;
        EXPECT_LE(loads[0].first, c.y0) << c.psm;
        EXPECT_GE(loads[0].first, c.lo) << c.psm;
        EXPECT_GE(loads[0].first + loads[0].second, c.y1) << c.psm;
        EXPECT_LE(loads[0].first + loads[0].second, c.hi) << c.psm;
    }

    // Rows 160 .. 199 of the depth buffer's frame lie past its 128 rows.
    gs_frames_reset();
    sprite(ZBP, PSMZ24, 160, 200, false);
    sprite(FBP, PSMCT32, 0, 128, true);
    EXPECT_TRUE(depth_loads().empty());
}

}  // namespace
