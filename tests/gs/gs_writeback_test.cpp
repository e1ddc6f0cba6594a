// Write-backs of GPU-drawn targets: the request between the GIF thread and
// the renderer's thread (the picture closed as a part, the ready pictures
// drawn, then the reads), and which readers and writers of local memory ask
// for which targets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gs/gs_targets.h"
#include "gs/gs_writeback.h"
#include "runtime/program.h"
#include "gs/texcache/texcache_util.h"

namespace {

constexpr uint32_t OFS = 1024;

// What the renderer was asked, in order: "part" or "picture" for each ready
// picture drawn, "read XX" / "depth XX" / "retire XX" for each target.
std::vector<std::string> asked;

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
}

void flat_sprite(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t rows, uint64_t test = 0)
{
    gs_write_reg(GS_FRAME_1, fbp | (uint64_t)fbw << 16 | (uint64_t)psm << 24);
    gs_write_reg(GS_SCISSOR_1, (uint64_t)(fbw * 64 - 1) << 16 | (uint64_t)(rows - 1) << 48);
    gs_write_reg(GS_XYOFFSET_1, (uint64_t)OFS * 16 | (uint64_t)OFS * 16 << 32);
    gs_write_reg(GS_ZBUF_1, 0x100 | 1ull << 24 | (test ? 0 : 1ull << 32));
    gs_write_reg(GS_TEST_1, test);
    gs_write_reg(GS_PRIM, 6);
    gs_write_reg(GS_RGBAQ, 0x80FF00FF);
    gs_write_reg(GS_XYZ2, (uint64_t)(OFS * 16) | (uint64_t)(OFS * 16) << 16);
    gs_write_reg(GS_XYZ2, (uint64_t)((OFS + fbw * 64) * 16) | (uint64_t)((OFS + rows) * 16) << 16 | 0x1234ull << 32);
}

class Writeback : public ::testing::Test {
  protected:
    void SetUp() override
    {
        gpu_renderer_on = 1;
        gs_frames_reset();
        gs_reset();
        texcache_reset();
        gif_current_path = 3;
        asked.clear();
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
    flat_sprite(0x20, 2, PSMCT32, 64);
    std::atomic<bool> done{false};
    std::thread gif([&] {
        GsWriteback w{0x20, 2, PSMCT32, 64, 0, 0};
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
        GsWriteback w{0x20, 2, PSMCT32, 64, 0, 0};
        gs_writeback_run(&w, 1);
    });
    gif.join();
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(gs_writeback_serve(draw_ready, nullptr), 0) << "the withdrawn request is not served later";
}

// Which readers and writers of local memory ask for which targets; a target
// written back is clean until drawn again.
TEST_F(Writeback, ReadersAndWritersOfDrawnPagesHaveThemWrittenBack)
{
    flat_sprite(0x20, 2, PSMCT32, 64);
    EXPECT_EQ(gs_target_texture(tex0_word(0x20 * 32, 2, PSMCT32, 7, 6)), -0x22) << "its own layout: no write-back";
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(gs_target_texture(tex0_word(0x20 * 32, 2, PSMCT16, 7, 6)), -1);
    EXPECT_EQ(asked, (std::vector<std::string>{"part", "read 20"}));
    asked.clear();
    EXPECT_EQ(gs_target_texture(tex0_word(0x21 * 32, 2, PSMT8, 7, 6)), -1);
    EXPECT_TRUE(asked.empty()) << "clean since";

    // A CLUT on a drawn page.
    flat_sprite(0x20, 2, PSMCT32, 64);
    EXPECT_EQ(gs_target_texture(tex0_word(0x80 * 32, 2, PSMT8, 7, 6, 0x21 * 32)), -1);
    EXPECT_EQ(asked, (std::vector<std::string>{"part", "read 20"}));
    asked.clear();

    // A local-to-local copy out of a drawn buffer.
    flat_sprite(0x20, 2, PSMCT32, 64);
    gs_start_transfer(bitbltbuf(0x20 * 32, 2, PSMCT32, 0x80 * 32, 2, PSMCT32), 0, 32, 0, 0, 64, 16, 2);
    EXPECT_EQ(asked, (std::vector<std::string>{"part", "read 20"}));
    asked.clear();

    // A 16-bit upload over the drawn 32-bit buffer: written back first, and
    // its page taken again after (a raw write from local memory).
    flat_sprite(0x20, 2, PSMCT32, 64);
    tex_upload(0x20 * 32, 2, PSMCT16, 0, 0, 16, 16, pattern_bytes(16 * 16 * 2, 3));
    EXPECT_EQ(asked, (std::vector<std::string>{"part", "read 20"}));
    asked.clear();
    GsFrame *f = gs_frame_current;
    ASSERT_EQ(f->draw_count, 1u);
    EXPECT_EQ(f->draws[0].raw, 1u);
    EXPECT_EQ(f->draws[0].scax1 - f->draws[0].scax0 + 1, 64u);

    // Depth written by a draw is read back for a texture over its pages.
    flat_sprite(0x20, 2, PSMCT32, 64, 1 << 16 | 1 << 17);
    asked.clear();
    EXPECT_EQ(gs_target_texture(tex0_word(0x100 * 32, 2, PSMZ24, 7, 6)), -1);
    EXPECT_EQ(asked, (std::vector<std::string>{"part", "depth 100"}));
}

}  // namespace
