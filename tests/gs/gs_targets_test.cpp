// Transfers over colour targets on the GS side: which target pixels a
// transfer's raw write covers (exactly those whose memory it wrote, or the
// whole pages it touched in a layout of its own), texture reads of pages a
// transfer wrote, and uploads that must not be skipped as duplicates.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "gs/gpu/gpu_renderer.h"
#include "gs/gs_priv.h"
#include "gs/gs_targets.h"
#include "gs/perf.h"
#include "runtime/program.h"
#include "gs/texcache/texcache_util.h"

namespace {

// A flat sprite over the whole of a frame buffer fbw x 64 wide, 448 rows.
void draw_into(uint32_t fbp, uint32_t fbw, uint32_t psm)
{
    gs_flat_sprite_into(fbp, fbw, psm, 448);
}

void display(uint32_t fbp, uint32_t fbw)
{
    gs_priv_write64(0x00, 1);
    gs_priv_write64(0x70, fbp | (uint64_t)fbw << 9);
    gs_priv_write64(0x80, 2559ull << 32 | 3ull << 23 | 447ull << 44);
}

// Transfer data in which no pixel is 0.
std::vector<uint8_t> nonzero(size_t pixels, uint32_t bits)
{
    std::vector<uint8_t> b = pattern_bytes(pixels * bits / 8, 5);
    for (auto &v : b) v |= bits == 4 ? 0x11 : 0x01;
    return b;
}

struct RawWrite {
    const GsDraw *draw;
    const TexUpload *upload;
};

// The raw writes of the picture being built.
std::vector<RawWrite> raw_writes()
{
    std::vector<RawWrite> out;
    GsFrame *f = gs_frame_current;
    for (uint32_t i = 0; i < f->draw_count; i++) {
        const GsDraw &d = f->draws[i];
        if (!d.raw) continue;
        const TexUpload *u = nullptr;
        for (uint32_t j = 0; j < f->upload_count; j++)
            if (f->uploads[j].tex_id == d.tex_id) u = &f->uploads[j];
        out.push_back({&d, u});
    }
    return out;
}

class Targets : public ::testing::Test {
  protected:
    void SetUp() override
    {
        gpu_targets_fresh();
        display(0, 0);
    }
    void TearDown() override
    {
        gs_frames_reset();
        gpu_renderer_on = 1;
    }
};

// What reaches the target: nothing, the pixels written, or whole pages.
enum Writes { NONE, PIXELS, PAGES };

struct Case {
    const char *name;
    uint32_t fbp, fbw, fpsm;  // the target: drawn, or only displayed when drawn is false
    bool drawn;
    uint32_t dbp, dbw, dpsm, dx, dy, w, h;  // the transfer
    Writes writes;
    uint32_t fbmsk;
};

const Case cases[] = {
    {"same buffer", 0, 10, PSMCT32, true, 0, 10, PSMCT32, 40, 24, 320, 200, PIXELS, 0},
    {"narrower buffer inside", 0, 10, PSMCT32, true, 2 * 32, 4, PSMCT32, 0, 0, 256, 96, PIXELS, 0},
    {"lower page rows", 0, 10, PSMCT32, true, 140 * 32 / 2, 10, PSMCT32, 0, 8, 640, 40, PIXELS, 0},
    {"24-bit pixels", 0, 10, PSMCT32, true, 0, 10, PSMCT24, 0, 0, 64, 64, PIXELS, 0xFF000000},
    {"alpha only", 0, 10, PSMCT32, true, 0, 10, PSMT8H, 0, 0, 64, 64, PIXELS, 0x00FFFFFF},
    {"16-bit target", 0x20, 10, PSMCT16, true, 0x20 * 32, 10, PSMCT16, 100, 10, 200, 100, PIXELS, 0},
    {"displayed, never drawn", 0x40, 10, PSMCT32, false, 0x40 * 32, 10, PSMCT32, 0, 0, 640, 448, PIXELS, 0},
    {"8-bit texture", 0, 10, PSMCT32, true, 0, 2, PSMT8, 0, 0, 128, 64, PAGES, 0},
    {"16-bit pixels into 32", 0, 10, PSMCT32, true, 0, 10, PSMCT16, 0, 0, 200, 70, PAGES, 0},
    {"inside a page", 0, 10, PSMCT32, true, 5, 10, PSMCT32, 0, 0, 64, 32, PAGES, 0},
    {"below the rows drawn", 0, 10, PSMCT32, true, 140 * 32, 10, PSMCT32, 0, 0, 640, 64, NONE, 0},
    {"another buffer", 0, 10, PSMCT32, true, 0x100 * 32, 4, PSMCT32, 0, 0, 256, 256, NONE, 0},
};

// The target pixels a raw write covers are exactly those whose memory the
// transfer wrote (or whole pages of them), and it carries their values from
// local memory.
TEST_F(Targets, RawWritesCoverWhatTheTransferWrote)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.drawn) draw_into(c.fbp, c.fbw, c.fpsm);
        else display(c.fbp, c.fbw);
        std::vector<uint32_t> before(gs_vram, gs_vram + GS_VRAM_WORDS);
        uint32_t bits = gs_psm_bits(c.dpsm);
        tex_upload(c.dbp, c.dbw, c.dpsm, c.dx, c.dy, c.w, c.h, nonzero((size_t)c.w * c.h, bits));
        std::vector<RawWrite> raws = raw_writes();
        if (c.writes == NONE) {
            EXPECT_TRUE(raws.empty());
            continue;
        }
        ASSERT_FALSE(raws.empty());
        const PsmInfo &info = gs_psm_info(c.fpsm);
        bool wide = info.layout == GS_LAYOUT_32;
        std::set<std::pair<uint32_t, uint32_t>> covered;
        for (const RawWrite &r : raws) {
            const GsDraw &d = *r.draw;
            EXPECT_EQ(d.fbp, c.fbp);
            EXPECT_EQ(d.fbmsk, c.fbmsk);
            if (c.writes == PAGES) {
                EXPECT_EQ(d.scax0 % 64, 0u);
                EXPECT_EQ(d.scay0 % 32, 0u);
                EXPECT_EQ((d.scax1 + 1) % 64, 0u);
                EXPECT_EQ((d.scay1 + 1) % 32, 0u);
            }
            EXPECT_FALSE(d.abe || d.ztest || d.zwrite || d.ate);
            EXPECT_EQ(d.vertex_count, 6u);
            ASSERT_TRUE(r.upload);
            uint32_t w = d.scax1 + 1 - d.scax0;
            ASSERT_EQ(r.upload->width, w);
            ASSERT_EQ(r.upload->height, d.scay1 + 1 - d.scay0);
            for (uint32_t y = d.scay0; y <= d.scay1; y++)
                for (uint32_t x = d.scax0; x <= d.scax1; x++) {
                    EXPECT_TRUE(covered.insert({x, y}).second) << "twice: " << x << "," << y;
                    uint32_t px = r.upload->pixels[(y - d.scay0) * w + (x - d.scax0)];
                    if (wide) {
                        ASSERT_EQ(px, gs_vram[gs_addr32(c.fbp * 32, c.fbw, x, y, 0)]) << x << "," << y;
                    } else {
                        uint32_t h = gs_addr16(c.fbp * 32, c.fbw, x, y, 0);
                        uint32_t v = (gs_vram[h >> 1] >> ((h & 1) * 16)) & 0xFFFF;
                        ASSERT_EQ(px & 0xFF, (v & 0x1F) << 3) << x << "," << y;
                    }
                }
        }
        uint32_t changed = 0, wrong = 0;
        for (uint32_t y = 0; y < 448 && !wrong; y++)
            for (uint32_t x = 0; x < c.fbw * 64 && !wrong; x++) {
                bool written;
                if (wide) {
                    uint32_t a = gs_addr32(c.fbp * 32, c.fbw, x, y, 0);
                    written = gs_vram[a] != before[a];
                } else {
                    uint32_t h = gs_addr16(c.fbp * 32, c.fbw, x, y, 0);
                    written = ((gs_vram[h >> 1] ^ before[h >> 1]) >> ((h & 1) * 16) & 0xFFFF) != 0;
                }
                changed += written;
                if (c.writes == PAGES) wrong += written && !covered.count({x, y});
                else wrong += written != (covered.count({x, y}) == 1);
                EXPECT_FALSE(wrong) << (written ? "written, not covered: " : "covered, not written: ") << x << "," << y;
            }
        if (c.writes == PIXELS) {
            EXPECT_EQ(covered.size(), changed);
        }
    }
}

// A 64th target's successor retires the one drawn longest ago; drawn
// again, it comes back loaded from local memory, and transfers reach it.
TEST_F(Targets, TheLeastRecentlyDrawnTargetRetires)
{
    for (uint32_t i = 0; i <= 64; i++) {
        GsDraw d{};
        d.fbp = 0x100 + i, d.fbw = 1, d.fpsm = PSMCT32, d.scay1 = 31;
        gs_target_prepare(d);
        gs_target_drawn(d);
    }
    tex_upload(0x100 * 32, 1, PSMCT32, 0, 0, 64, 32, nonzero(64 * 32, 32));
    EXPECT_TRUE(raw_writes().empty()) << "the first target is still known";
    tex_upload(0x101 * 32, 1, PSMCT32, 0, 0, 64, 32, nonzero(64 * 32, 32));
    EXPECT_EQ(raw_writes().size(), 1u);
    draw_into(0x100, 1, PSMCT32);
    EXPECT_EQ(raw_writes().size(), 2u);
    tex_upload(0x100 * 32, 1, PSMCT32, 0, 0, 64, 32, nonzero(64 * 32, 32));
    EXPECT_EQ(raw_writes().size(), 3u);
}

// A texture on a target's first page, at its width and as PSMCT32 or PSMCT24, samples
// the target, also after a transfer in its layout (which reaches the target
// too); any other read is decoded from local memory.
TEST_F(Targets, TexturesOnATargetInItsOwnLayoutSampleIt)
{
    draw_into(5, 1, PSMCT32);
    struct Case {
        uint32_t tbp0, tbw, psm;
        bool target;
    } cases[] = {
        {5 * 32, 1, PSMCT32, true}, {5 * 32, 1, PSMCT24, true}, {5 * 32, 1, PSMZ32, false},  {5 * 32, 1, PSMT8, false},
        {5 * 32, 1, PSMCT16, false}, {5 * 32, 2, PSMCT32, false}, {5 * 32 + 1, 1, PSMCT32, false},
        {6 * 32, 1, PSMCT32, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.tbp0 << " tbw " << c.tbw << " psm " << c.psm);
        EXPECT_EQ(gs_target_texture(tex0_word(c.tbp0, c.tbw, c.psm, 3, 3, 0x3000)), c.target ? -7 : -1);
    }
    auto data = nonzero(64 * 32, 32);
    tex_upload(5 * 32, 1, PSMCT32, 0, 0, 64, 32, data);
    EXPECT_EQ(gs_target_texture(tex0_word(5 * 32, 1, PSMCT32, 6, 5)), -7);
    ASSERT_GE(tex_look(tex0_word(5 * 32, 1, PSMCT24, 6, 5)), 1);
    const uint32_t *px = last_upload().pixels;
    for (size_t i = 0; i < 64 * 32; i++) {
        uint32_t want;
        memcpy(&want, &data[i * 4], 4);
        ASSERT_EQ(px[i] & 0xFFFFFF, want & 0xFFFFFF) << i;
    }

    // The software renderer keeps everything in local memory: no target.
    gpu_renderer_on = 0;
    gs_frames_reset();
    EXPECT_EQ(gs_target_texture(tex0_word(5 * 32, 1, PSMCT32, 6, 5)), -1);
    tex_upload(5 * 32, 10, PSMCT32, 0, 0, 64, 32, data);
    EXPECT_EQ(gs_frame_current->draw_count, 0u);
}

// An identical upload over unchanged pages is skipped, unless a draw went
// over them since: the target then shows the draw, and the data must go again.
TEST_F(Targets, UploadsOverDrawnTargetsAreNotSkipped)
{
    draw_into(0, 10, PSMCT32);
    auto data = nonzero(320 * 200, 32);
    tex_upload(0, 10, PSMCT32, 40, 24, 320, 200, data);
    ASSERT_EQ(raw_writes().size(), 1u);
    uint64_t skipped = perf_counters.uploads_skipped;
    tex_upload(0, 10, PSMCT32, 40, 24, 320, 200, data);
    EXPECT_EQ(perf_counters.uploads_skipped, skipped + 1);
    EXPECT_EQ(raw_writes().size(), 1u);
    draw_into(0, 10, PSMCT32);
    tex_upload(0, 10, PSMCT32, 40, 24, 320, 200, data);
    EXPECT_EQ(perf_counters.uploads_skipped, skipped + 1);
    EXPECT_EQ(raw_writes().size(), 2u);
}

// Each raw write's slot serves its picture only: the next picture's first
// raw write releases it.
TEST_F(Targets, RawWriteSlotsLastOnePicture)
{
    display(0, 10);
    tex_upload(0, 10, PSMCT32, 0, 0, 64, 32, nonzero(64 * 32, 32));
    ASSERT_EQ(raw_writes().size(), 1u);
    int32_t first = raw_writes()[0].draw->tex_id;
    {
        std::lock_guard<std::mutex> lock(gs_frame_lock);
        ASSERT_EQ(gs_end_frame_locked(gs_display_regs_read()), 1);
    }
    gs_frame_recycle(gs_frame_pop());
    tex_upload(0, 10, PSMCT32, 0, 32, 64, 32, nonzero(64 * 32, 32));
    ASSERT_EQ(raw_writes().size(), 1u);
    GsFrame *f = gs_frame_current;
    ASSERT_EQ(f->released_count, 1u);
    EXPECT_EQ(f->released[0], first);
}

// A raw write is no movement: the in-between pictures leave it in place.
TEST(RawWrites, AreNotInterpolated)
{
    GsVertex a[6] = {}, b[6] = {};
    for (int i = 0; i < 6; i++) a[i].x = 10, b[i].x = 20;
    GsDraw da{}, db{};
    da.vertex_count = db.vertex_count = 6;
    da.tme = db.tme = 1;
    db.raw = 1;
    GsFrame prev{}, next{};
    prev.draws = &da, prev.draw_count = 1, prev.vertices = a, prev.vertex_count = 6;
    next.draws = &db, next.draw_count = 1, next.vertices = b, next.vertex_count = 6;
    GsVertex out[6];
    gpu_interpolate_vertices(&prev, &next, 0.5f, out);
    EXPECT_EQ(out[0].x, 20);
    db.raw = 0;
    gpu_interpolate_vertices(&prev, &next, 0.5f, out);
    EXPECT_EQ(out[0].x, 15);
}

}  // namespace
