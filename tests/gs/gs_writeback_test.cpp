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

#include "gs/gs_priv.h"
#include "gs/gs_targets.h"
#include "gs/gs_writeback.h"
#include "runtime/program.h"
#include "gs/texcache/texcache_util.h"

namespace {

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

class Writeback : public ::testing::Test {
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

}  // namespace
