// Write-backs of GPU-drawn targets: the request between the GIF thread and
// the renderer's thread (the picture closed as a part, the ready pictures
// drawn, then the reads), which readers and writers of local memory ask for
// which targets, and which rows of a depth buffer drawn into as a frame go
// to local memory and come back into the depth target.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gs/gs_priv.h"
#include "gs/gs_targets.h"
#include "gs/gs_writeback.h"
#include "runtime/program.h"
#include "gs/texcache/texcache_util.h"

namespace {

// What the renderer was asked, in order: "part" or "picture" for each ready
// picture drawn, "read XX" / "depth XX" / "retire XX" for each target; and
// the requests themselves.
std::vector<std::string> asked;
std::vector<GsWriteback> requests;

void draw_ready(void *)
{
    while (GsFrame *f = gs_frame_pop()) {
        asked.push_back(f->part ? "part" : "picture");
        gs_frame_recycle(f);
    }
}

void read(const GsWriteback &w)
{
    char s[32];
    snprintf(s, sizeof s, "%s %X", w.depth ? "depth" : w.retire ? "retire" : "read", w.fbp);
    asked.push_back(s);
    requests.push_back(w);
}

// The frame drawn with depth, and the depth buffer, drawn as a frame too;
// both WIDE x 64 pixels wide.
constexpr uint32_t DRAWN = 0x20, DEPTH = 0x180, WIDE = 2;

// A flat sprite over rows y0 .. y1 - 1 of a frame WIDE x 64 wide (the
// scissor's last row y1 - 1), depth at DEPTH tested (always) and written
// with test, else left alone.
void sprite(uint32_t fbp, uint32_t psm, uint32_t y0, uint32_t y1, bool test)
{
    gs_write_reg(GS_FRAME_1, fbp | (uint64_t)WIDE << 16 | (uint64_t)psm << 24);
    gs_write_reg(GS_SCISSOR_1, (uint64_t)(WIDE * 64 - 1) << 16 | (uint64_t)(y1 - 1) << 48);
    gs_write_reg(GS_XYOFFSET_1, 0);
    gs_write_reg(GS_ZBUF_1, DEPTH | 1ull << 24 | (test ? 0 : 1ull << 32));
    gs_write_reg(GS_TEST_1, test ? 1 << 16 | 1 << 17 : 0);
    gs_write_reg(GS_PRIM, 6);
    gs_write_reg(GS_RGBAQ, 0x80102030);
    gs_write_reg(GS_XYZ2, (uint64_t)(y0 * 16) << 16 | 0x1234ull << 32);
    gs_write_reg(GS_XYZ2, (uint64_t)(WIDE * 64 * 16) | (uint64_t)(y1 * 16) << 16 | 0x1234ull << 32);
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

class Writeback : public ::testing::Test {
  protected:
    void SetUp() override
    {
        gpu_targets_fresh();
        gs_priv_write64(0x70, 0);  // no display: no buffer but those drawn
        asked.clear();
        requests.clear();
        gs_writeback_register({draw_ready, nullptr, read});
    }
    void TearDown() override
    {
        gs_writeback_register({});
        gs_frames_reset();
    }
};

// A request from another thread waits for the registering thread, which
// closes the picture built so far as a part and draws it before the reads.
TEST_F(Writeback, AnotherThreadsRequestIsServedInOrder)
{
    gs_flat_sprite_into(0x20, 2, PSMCT32, 64);
    std::atomic<bool> done{false};
    std::thread gif([&] {
        GsWriteback w{0x20, 2, PSMCT32, 64, 0, 0, 0};
        gs_writeback_run(&w, 1);
        done = true;
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int served = 0;
    while (!served && std::chrono::steady_clock::now() < until) served = gs_writeback_serve(draw_ready, nullptr);
    gif.join();
    EXPECT_TRUE(served);
    EXPECT_TRUE(done);
    EXPECT_EQ(asked, (std::vector<std::string>{"part", "read 20"}));
    EXPECT_EQ(gs_writeback_serve(draw_ready, nullptr), 0) << "nothing left to serve";
}

// Unanswered, the request gives up instead of blocking the GIF thread.
TEST_F(Writeback, AnUnansweredRequestGivesUp)
{
    std::thread gif([] {
        GsWriteback w{0x20, 2, PSMCT32, 64, 0, 0, 0};
        gs_writeback_run(&w, 1);
    });
    gif.join();
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(gs_writeback_serve(draw_ready, nullptr), 0) << "the withdrawn request is not served later";
}

// A 24-bit read of a drawn 32- or 24-bit buffer at its first page and width
// is sampled on the GPU (alpha by TEXA there): nothing is written back.
TEST_F(Writeback, A24BitReadOfADrawnBufferStaysOnTheGpu)
{
    for (uint32_t fpsm : {PSMCT32, PSMCT24}) {
        gs_flat_sprite_into(0x20, 2, fpsm, 64);
        EXPECT_EQ(gs_target_texture(tex0_word(0x20 * 32, 2, PSMCT24, 7, 6)), -0x22) << fpsm;
        EXPECT_TRUE(asked.empty()) << fpsm;
        EXPECT_EQ(gs_target_texture(tex0_word(0x20 * 32, 1, PSMCT24, 7, 6)), -1) << "other width " << fpsm;
        EXPECT_EQ(asked, (std::vector<std::string>{"part", "read 20"})) << fpsm;
        asked.clear();
    }
}

// Which readers and writers of local memory ask for which targets; a target
// written back is clean until drawn again.
TEST_F(Writeback, ReadersAndWritersOfDrawnPagesHaveThemWrittenBack)
{
    gs_flat_sprite_into(0x20, 2, PSMCT32, 64);
    EXPECT_EQ(gs_target_texture(tex0_word(0x20 * 32, 2, PSMCT32, 7, 6)), -0x22) << "its own layout: no write-back";
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(gs_target_texture(tex0_word(0x20 * 32, 2, PSMCT16, 7, 6)), -1);
    EXPECT_EQ(asked, (std::vector<std::string>{"part", "read 20"}));
    asked.clear();
    EXPECT_EQ(gs_target_texture(tex0_word(0x21 * 32, 2, PSMT8, 7, 6)), -1);
    EXPECT_TRUE(asked.empty()) << "clean since";

    // A CLUT on a drawn page.
    gs_flat_sprite_into(0x20, 2, PSMCT32, 64);
    EXPECT_EQ(gs_target_texture(tex0_word(0x80 * 32, 2, PSMT8, 7, 6, 0x21 * 32)), -1);
    EXPECT_EQ(asked, (std::vector<std::string>{"part", "read 20"}));
    asked.clear();

    // A local-to-local copy out of a drawn buffer.
    gs_flat_sprite_into(0x20, 2, PSMCT32, 64);
    gs_start_transfer(bitbltbuf(0x20 * 32, 2, PSMCT32, 0x80 * 32, 2, PSMCT32), 0, 32, 0, 0, 64, 16, 2);
    EXPECT_EQ(asked, (std::vector<std::string>{"part", "read 20"}));
    asked.clear();

    // A 16-bit upload over the drawn 32-bit buffer: written back first, and
    // its page taken again after (a raw write from local memory).
    gs_flat_sprite_into(0x20, 2, PSMCT32, 64);
    tex_upload(0x20 * 32, 2, PSMCT16, 0, 0, 16, 16, pattern_bytes(16 * 16 * 2, 3));
    EXPECT_EQ(asked, (std::vector<std::string>{"part", "read 20"}));
    asked.clear();
    GsFrame *f = gs_frame_current;
    ASSERT_EQ(f->draw_count, 1u);
    EXPECT_EQ(f->draws[0].raw, 1u);
    EXPECT_EQ(f->draws[0].scax1 - f->draws[0].scax0 + 1, 64u);

    // Depth written by a draw is read back for a texture over its pages.
    gs_flat_sprite_into(0x20, 2, PSMCT32, 64, 1 << 16 | 1 << 17);
    asked.clear();
    EXPECT_EQ(gs_target_texture(tex0_word(0x180 * 32, 2, PSMZ24, 7, 6)), -1);
    EXPECT_EQ(asked, (std::vector<std::string>{"part", "depth 180"}));
}

// A strip drawn into the depth buffer's pages goes back to local memory and
// into the depth target alone, its own rows in its own layout and its page
// rows in another; a draw below the depth buffer's rows leaves it alone.
TEST_F(Writeback, AStripDrawnIntoTheDepthBufferIsAllThatIsReloaded)
{
    sprite(DRAWN, PSMCT32, 0, 128, true);  // depth written over rows 0 .. 127
    struct Case {
        uint32_t psm, y0, y1;
        uint32_t lo, hi;  // the rows that must come back, and the most that may
    } cases[] = {{PSMZ24, 40, 52, 38, 54}, {PSMCT32, 70, 75, 64, 96}};
    for (const Case &c : cases) {
        requests.clear();
        gs_frames_reset();
        sprite(DEPTH, c.psm, c.y0, c.y1, false);
        ASSERT_FALSE(requests.empty()) << c.psm;
        EXPECT_EQ(requests[0].depth, 1u) << "the depth drawn goes first";
        requests.clear();
        sprite(DRAWN, PSMCT32, 0, 128, true);
        ASSERT_EQ(requests.size(), 1u) << c.psm;
        EXPECT_EQ(requests[0].fbp, DEPTH);
        EXPECT_LE(requests[0].first, c.y0) << c.psm;
        EXPECT_GE(requests[0].rows, c.y1) << c.psm;
        EXPECT_LE(requests[0].rows - requests[0].first, c.y1 - c.y0 + 3) << "only the strip's rows are read back";
        auto loads = depth_loads();
        ASSERT_EQ(loads.size(), 1u) << c.psm;
        EXPECT_LE(loads[0].first, c.y0) << c.psm;
        EXPECT_GE(loads[0].first, c.lo) << c.psm;
        EXPECT_GE(loads[0].first + loads[0].second, c.y1) << c.psm;
        EXPECT_LE(loads[0].first + loads[0].second, c.hi) << c.psm;
    }

    // Rows 160 .. 199 of the depth buffer's frame lie past its 128 rows.
    gs_frames_reset();
    sprite(DEPTH, PSMZ24, 160, 200, false);
    sprite(DRAWN, PSMCT32, 0, 128, true);
    EXPECT_TRUE(depth_loads().empty());
}

}  // namespace
