// Vertex kicks into GsFrames with the GPU renderer: primitive assembly,
// merging, the classification flags, the pool and the close rules.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "gs/gif.h"
#include "gs/gs_frame.h"
#include "gs/gs_regs.h"
#include "gs_test_util.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/program.h"

namespace {

// Feeds GS register writes to the frame builder and checks the pictures that come out. State set
// by registers applies to the vertices kicked after it; the kicks fill gs_frame_current with
// vertices and draw records until a close queues that picture, a pop takes the oldest queued one,
// and a recycle gives its record back to the pool. The tests share the global GS state and that
// pool, so the fixture resets both and a popped picture is recycled before its test ends. Building
// and closing may run on one thread while another pops and recycles.
constexpr uint32_t OFS = 1024;  // XYOFFSET in pixels, so tests can place vertices left of 0

// Packs a position as 12.4 fixed point with the offset added first, so x = -200 becomes (824 * 16)
// = 13184 and stays positive in its unsigned field. With drawing false the vertex goes to XYZ3,
// which queues it without drawing.
void vtx(float x, float y, uint32_t z = 0, bool drawing = true)
{
    uint64_t v = (uint64_t)((x + OFS) * 16) | (uint64_t)((y + OFS) * 16) << 16 | (uint64_t)z << 32;
    gs_write_reg(drawing ? GS_XYZ2 : GS_XYZ3, v);
}
void colour(uint32_t rgba)
{
    gs_write_reg(GS_RGBAQ, rgba);
}
void uv(uint32_t u, uint32_t v)
{
    gs_write_reg(GS_UV, u | v << 16);
}

// Takes gs_frame_lock because the _locked close expects its caller to hold it, and drops it on
// return, before anything is popped. The result is 1 when the picture was queued and 0 when the
// close was refused, in which case the draws stay in the current picture.
int close_now()
{
    std::lock_guard<std::mutex> lock(gs_frame_lock);
    return gs_end_frame_locked(gs_display_regs_read());
}

// Gives each test a 640 x 448 frame at page 0 with an empty queue. The register writes come after
// the resets so that they are in force at the first kick, and the path goes back to 3 because the
// classification test changes it.
class GsFrames : public ::testing::Test {
  protected:
    void SetUp() override
    {
        gpu_renderer_on = 1;
        gs_reset();
        gs_frames_reset();
        gif_current_path = 3;
        gs_write_reg(GS_FRAME_1, 10ull << 16);  // 640 wide
        gs_write_reg(GS_SCISSOR_1, 639ull << 16 | 447ull << 48);
        gs_write_reg(GS_XYOFFSET_1, (uint64_t)OFS * 16 | (uint64_t)OFS * 16 << 32);
        gs_write_reg(GS_ZBUF_1, 0x31ull << 24);  // 24-bit depth
    }
    void TearDown() override
    {
        // Drops pictures that a failed assertion left unpopped, so that the next test does not
        // receive them.
        gs_frames_reset();
    }
    // The one picture closed now.
    GsFrame *close_and_pop()
    {
        // A failure here does not stop the helper, so the pop may return null; callers check for
        // that, and own the picture until they recycle it.
        EXPECT_EQ(close_now(), 1);
        return gs_frame_pop();
    }
};

struct XY {
    float x, y;
};

// The size assertion leaves only this helper, not the calling test, but it does keep the loop from
// reading past the vertices.
void expect_corners(const GsFrame *f, const std::vector<XY> &want)
{
    ASSERT_EQ(f->vertex_count, want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_FLOAT_EQ(f->vertices[i].x, want[i].x) << i;
        EXPECT_FLOAT_EQ(f->vertices[i].y, want[i].y) << i;
    }
}

// A sprite from A to C becomes two triangles, A B D and B C D, where B is top right and D bottom
// left. Only A keeps its own depth: 0x400000 / 2^24 is 0.25, while the other corners take C's 0.5.
TEST_F(GsFrames, SpriteCornersTakeTheSecondVertexColour)
{
    gs_write_reg(GS_PRIM, 6 | 1 << 8);  // sprite, UV coordinates
    colour(0x11223344);
    uv(0x10, 0x20);
    vtx(10, 20, 0x400000);
    colour(0x55667788);
    uv(0x30, 0x40);
    vtx(30, 40, 0x800000);
    GsFrame *f = close_and_pop();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->draw_count, 1u);
    expect_corners(f, {{10, 20}, {30, 20}, {10, 40}, {30, 20}, {30, 40}, {10, 40}});
    const GsVertex *v = f->vertices;
    EXPECT_FLOAT_EQ(v[0].z, 0.25f);  // A keeps its own depth
    EXPECT_FLOAT_EQ(v[1].z, 0.5f);
    EXPECT_FLOAT_EQ(v[2].z, 0.5f);
    // B: s of C, t of A; D: s of A, t of C.
    EXPECT_FLOAT_EQ(v[1].s, 3.0f);
    // UV has four fraction bits: C's 0x30 gives s = 3.0 and A's 0x20 gives t = 2.0.
    EXPECT_FLOAT_EQ(v[1].t, 2.0f);
    EXPECT_FLOAT_EQ(v[2].s, 1.0f);
    EXPECT_FLOAT_EQ(v[2].t, 4.0f);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(v[i].r, 0x88);
        EXPECT_EQ(v[i].a, 0x55);
        // The colour writes leave the Q half of RGBAQ zero, so this 1.0 is supplied for UV
        // coordinates and is not the register's value.
        EXPECT_EQ(v[i].q, 1.0f);
    }
    gs_frame_recycle(f);
}

// The pixels of the GS line as rectangles of whole pixels, one per run
// along the longer axis; a point is its pixel.
TEST_F(GsFrames, LinesAndPointsBecomePixelRuns)
{
    // Both end pixels of a line are drawn: x from 0 to 10 is 11 pixels, hence a rectangle that
    // ends at 11 and is one row high.
    gs_write_reg(GS_PRIM, 1);
    vtx(0, 0);
    vtx(10, 0);
    GsFrame *f = close_and_pop();
    ASSERT_NE(f, nullptr);
    expect_corners(f, {{0, 0}, {11, 0}, {0, 1}, {11, 0}, {11, 1}, {0, 1}});
    gs_frame_recycle(f);
    vtx(0, 0);
    vtx(1, 3);  // steep: column 0 for rows 0-2 (x truncated), then (1, 3)
    f = close_and_pop();
    ASSERT_NE(f, nullptr);
    expect_corners(f, {{0, 0}, {1, 0}, {0, 3}, {1, 0}, {1, 3}, {0, 3}, {1, 3}, {2, 3}, {1, 4}, {2, 3}, {2, 4}, {1, 4}});
    gs_frame_recycle(f);
    gs_write_reg(GS_PRIM, 0);
    vtx(5.5f, 5);
    f = close_and_pop();
    ASSERT_NE(f, nullptr);
    expect_corners(f, {{5, 5}, {6, 5}, {5, 6}, {6, 5}, {6, 6}, {5, 6}});
    gs_frame_recycle(f);
}

// Both primitives queue the XYZ3 vertex but differ in what remains. The list uses up all three
// vertices and starts again at (0, 10); the strip loses only its oldest, so (110, 0) and (100, 10)
// wait for (110, 10) to complete a triangle.
TEST_F(GsFrames, QueueAfterNonDrawingKicks)
{
    // A list: XYZ3 discards the third vertex; the next three draw.
    gs_write_reg(GS_PRIM, 3);
    vtx(0, 0);
    vtx(1, 0);
    vtx(2, 0, 0, false);
    vtx(0, 10);
    vtx(10, 10);
    vtx(0, 20);
    // A strip keeps the last three.
    gs_write_reg(GS_PRIM, 4);
    gs_write_reg(GS_ALPHA_1, 1);  // a new record
    vtx(100, 0);
    vtx(110, 0);
    vtx(100, 10, 0, false);
    vtx(110, 10);
    GsFrame *f = close_and_pop();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->draw_count, 2u);
    expect_corners(f, {{0, 10}, {10, 10}, {0, 20}, {110, 0}, {100, 10}, {110, 10}});
    gs_frame_recycle(f);
}

// Two triangles under the same state share one record of 6 vertices, so the third, drawn after the
// TEST write, starts at vertex 6 in a record of its own.
TEST_F(GsFrames, EqualConsecutiveDrawsMerge)
{
    gs_write_reg(GS_PRIM, 3 | 1 << 3);
    for (int i = 0; i < 2; i++) {
        vtx(0, 0);
        vtx(10, 0);
        vtx(0, 10);
    }
    gs_write_reg(GS_TEST_1, 1 | 5 << 1 | 0x80 << 4);  // a state change keeps the next apart
    vtx(0, 0);
    vtx(10, 0);
    vtx(0, 10);
    GsFrame *f = close_and_pop();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->draw_count, 2u);
    EXPECT_EQ(f->draws[0].vertex_count, 6u);
    EXPECT_EQ(f->draws[1].first_vertex, 6u);
    EXPECT_EQ(f->draws[1].ate, 1u);
    EXPECT_EQ(f->draws[1].atst, 5u);
    EXPECT_EQ(f->draws[1].aref, 0x80u);
    EXPECT_EQ(f->draws[0].tex_id, -1);
    // The frame starts at page 0, so drawing marks that page as a render target.
    EXPECT_EQ(gs_page_rt[0], 1);
    gs_frame_recycle(f);
}

// Records are merged by comparing bytes: every byte of one must be a field.
TEST(GsDrawRecord, HasNoUnnamedPadding)
{
    // A structured binding must name every member, so a new field stops this from compiling until
    // it is listed here; it must also join the sum below. Padding would make the sum smaller than
    // the struct, and stray bytes in it could keep equal records from merging.
    GsDraw d{};
    auto &[fbp, fbw, fpsm, fbmsk, zbp, zpsm, zwrite, ztest, abe, raw, alpha, ate, atst, aref, afail, tme, tfx, tcc,
           fst, tex_id, tex_w, tex_h, mmag, clamp_u, clamp_v, wms, wmt, region_min_u, region_min_v, region_max_u, region_max_v,
           scax0, scax1, scay0, scay1, fba, is_2d, outer_eighth, full_fill, in_fight, wide_background, first_vertex,
           vertex_count, target_24, target_texa] = d;
    const size_t fields = sizeof fbp + sizeof fbw + sizeof fpsm + sizeof fbmsk + sizeof zbp + sizeof zpsm +
                          sizeof zwrite + sizeof ztest + sizeof abe + sizeof raw + sizeof alpha + sizeof ate +
                          sizeof atst + sizeof aref + sizeof afail + sizeof tme + sizeof tfx + sizeof tcc + sizeof fst +
                          sizeof tex_id + sizeof tex_w + sizeof tex_h + sizeof mmag + sizeof clamp_u + sizeof clamp_v + sizeof wms + sizeof wmt +
                          sizeof region_min_u + sizeof region_min_v + sizeof region_max_u + sizeof region_max_v +
                          sizeof scax0 + sizeof scax1 + sizeof scay0 + sizeof scay1 + sizeof fba + sizeof is_2d +
                          sizeof outer_eighth + sizeof full_fill + sizeof in_fight + sizeof wide_background +
                          sizeof first_vertex + sizeof vertex_count + sizeof target_24 + sizeof target_texa;
    EXPECT_EQ(fields, sizeof(GsDraw));
}

TEST_F(GsFrames, ClassificationFlags)
{
    // Neighbouring rows test the limits of a flag. A right edge of 639.5 is a full fill, while 640
    // gets no flag at all. The first two PATH1 rows differ only in their left edge, 10 against
    // 100, on either side of 80, an eighth of the 640-pixel width.
    struct Case {
        const char *name;
        int path;
        uint64_t prim;
        uint64_t scissor;
        XY a, b;  // sprite corners
        uint32_t is_2d, outer_eighth, full_fill, wide_background;
    } cases[] = {
        {"full-width fill", 3, 6, 639ull << 16 | 447ull << 48, {0, 0}, {639.5f, 447}, 1, 0, 1, 0},
        {"reaches the right edge", 3, 6, 639ull << 16 | 447ull << 48, {0, 0}, {640, 447}, 0, 0, 0, 0},
        {"untextured panel", 3, 6, 639ull << 16 | 447ull << 48, {100, 100}, {200, 200}, 1, 0, 0, 0},
        {"wide textured background", 3, 6 | 1 << 4, 639ull << 16 | 447ull << 48, {-200, 0}, {800, 448}, 1, 0, 0, 1},
        {"PATH1 near the edge", 1, 6, 639ull << 16 | 447ull << 48, {10, 100}, {200, 200}, 0, 1, 0, 0},
        {"PATH1 in the middle", 1, 6, 639ull << 16 | 447ull << 48, {100, 100}, {200, 200}, 0, 0, 0, 0},
        {"narrow scissor", 1, 6, 600ull << 16 | 447ull << 48, {10, 100}, {200, 200}, 0, 0, 0, 0},
        {"scissor not at 0", 3, 6, 1 | 639ull << 16 | 447ull << 48, {0, 0}, {639.5f, 447}, 0, 0, 0, 0},
    };
    // The textured case samples an 8 x 8 texture away from the frame buffer
    // (which would be a colour target and get no flags) that is not plain.
    gs_write_pixel(0x2000, 1, PSMCT32, 1, 0, 0xFFFFFFFF);
    // Block 0x2000 is in page 256 (8192 / 32). The frame takes 10 x 14 pages, 0 to 139, so the
    // texture stays clear of it. Marking raises the page's generation, which records that its
    // contents changed.
    vram_mark_written(0x2000, 1);
    gs_write_reg(GS_TEX0_1, 0x2000 | 1 << 14 | 3ull << 26 | 3ull << 30);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gif_current_path = c.path;
        gs_write_reg(GS_SCISSOR_1, c.scissor);
        gs_write_reg(GS_PRIM, c.prim);
        vtx(c.a.x, c.a.y);
        vtx(c.b.x, c.b.y);
        GsFrame *f = close_and_pop();
        ASSERT_NE(f, nullptr);
        const GsDraw &d = f->draws[0];
        EXPECT_EQ(d.is_2d, c.is_2d);
        EXPECT_EQ(d.outer_eighth, c.outer_eighth);
        EXPECT_EQ(d.full_fill, c.full_fill);
        EXPECT_EQ(d.wide_background, c.wide_background);
        EXPECT_EQ(d.in_fight, 0u);
        gs_frame_recycle(f);
    }
}

TEST_F(GsFrames, DrawRecordFields)
{
    gs_write_reg(GS_FRAME_1, 0x12 | 10ull << 16 | (uint64_t)PSMCT24 << 24 | 0xFF000000ull << 32);
    gs_write_reg(GS_ZBUF_1, 0x40 | 0x31ull << 24);
    gs_write_reg(GS_TEST_1, 1ull << 16 | 2ull << 17);
    // TW 8 means 2^8 = 256 texels across, and TH 12 means 4096 down.
    gs_write_reg(GS_TEX0_1, 8ull << 26 | 12ull << 30 | 1ull << 34 | 1ull << 35);
    gs_write_reg(GS_CLAMP_1, 2 | 5 << 4 | 9 << 14);
    gs_write_reg(GS_FBA_1, 1);
    gs_write_reg(GS_PRIM, 6 | 1 << 4 | 1 << 6);
    vtx(0, 0);
    vtx(8, 8);
    GsFrame *f = close_and_pop();
    ASSERT_NE(f, nullptr);
    const GsDraw &d = f->draws[0];
    EXPECT_EQ(d.fbp, 0x12u);
    EXPECT_EQ(d.fpsm, PSMCT24);
    EXPECT_EQ(d.fbmsk, 0xFF000000u);
    EXPECT_EQ(d.zbp, 0x40u);
    // ZBUF's format field is four bits wide, so 0x31 is stored as 1.
    EXPECT_EQ(d.zpsm, 1u);
    EXPECT_EQ(d.zwrite, 1u);
    // The record does not keep the register's ZTST value of 2: an enabled greater-or-equal test is
    // 3 here.
    EXPECT_EQ(d.ztest, 3u);
    EXPECT_EQ(d.abe, 1u);
    EXPECT_EQ(d.tme, 1u);
    EXPECT_EQ(d.tfx, 1u);
    EXPECT_EQ(d.tcc, 1u);
    EXPECT_EQ(d.tex_w, 256u);
    EXPECT_EQ(d.tex_h, 1024u);  // 4096 is held at 1024
    EXPECT_EQ(d.clamp_u, 1u);
    EXPECT_EQ(d.clamp_v, 0u);
    EXPECT_EQ(d.region_min_u, 5.0f);
    EXPECT_EQ(d.region_max_u, 9.0f);
    EXPECT_EQ(d.region_min_v, 0.0f);
    // CLAMP sets region limits for U only. V's fields are zero, yet its range runs from 0 to 4096,
    // so an unused zero limit does not pin V to one row.
    EXPECT_EQ(d.region_max_v, 4096.0f);
    EXPECT_EQ(d.fba, 1u);
    EXPECT_EQ(gs_page_rt[0x12], 1);
    gs_frame_recycle(f);
}

// Follows the pool from empty to full and back. An upload alone cannot close a picture; it leaves
// with the first one that has a draw. Seven pictures may wait while an eighth is built.
TEST_F(GsFrames, PoolAndCloseRules)
{
    gs_write_reg(GS_PRIM, 6);
    // No draws: never closed, and its uploads wait for the next picture.
    EXPECT_EQ(close_now(), 0);
    {
        std::lock_guard<std::mutex> lock(gs_frame_lock);
        TexUpload *u = gs_frame_add_upload(gs_frame_current);
        ASSERT_NE(u, nullptr);
        u->tex_id = 5;
        u->pixels = static_cast<uint32_t *>(calloc(4, 4));
        // The slot counts as part of the picture only once this is raised, so it is filled first,
        // all under the lock.
        gs_frame_current->upload_count++;
    }
    EXPECT_EQ(close_now(), 0);
    uint32_t first = gs_frame_number();
    for (int i = 0; i < 7; i++) {
        vtx(0, 0);
        vtx(1, 1);
        EXPECT_EQ(close_now(), 1) << i;
    }
    // Seven waiting: the eighth record is the one being built.
    vtx(0, 0);
    vtx(1, 1);
    // A refused close loses nothing and uses up no number. This sprite's 6 vertices stay, the next
    // sprite adds 6 to the same record, and the picture that closes later has 12 vertices in one
    // draw and the number first + 7.
    EXPECT_EQ(close_now(), 0);
    vtx(0, 0);
    vtx(1, 1);
    GsFrame *oldest = gs_frame_pop();
    ASSERT_NE(oldest, nullptr);
    EXPECT_EQ(oldest->number, first);
    EXPECT_EQ(oldest->upload_count, 1u);
    EXPECT_EQ(oldest->uploads[0].tex_id, 5);
    // Recycling returns a record to the pool, and that is what lets the next close succeed.
    gs_frame_recycle(oldest);
    EXPECT_EQ(close_now(), 1);
    for (uint32_t n = first + 1; n <= first + 7; n++) {
        GsFrame *f = gs_frame_pop();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->number, n);
        EXPECT_EQ(f->upload_count, 0u);
        EXPECT_EQ(f->draw_count, 1u);
        EXPECT_EQ(f->vertex_count, n == first + 7 ? 12u : 6u);  // the refused close kept collecting
        gs_frame_recycle(f);
    }
    EXPECT_EQ(gs_frame_pop(), nullptr);
    gs_frame_recycle(nullptr);
}

// Five different values show up any two registers swapped on the way into the picture.
TEST_F(GsFrames, CloseCarriesTheDisplayRegistersItWasGiven)
{
    gs_write_reg(GS_PRIM, 6);
    vtx(0, 0);
    vtx(1, 1);
    gs_end_frame_disp({1, 2, 3, 4, 5});
    GsFrame *f = gs_frame_pop();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->pmode, 1u);
    EXPECT_EQ(f->dispfb1, 2u);
    EXPECT_EQ(f->display1, 3u);
    EXPECT_EQ(f->dispfb2, 4u);
    EXPECT_EQ(f->display2, 5u);
    gs_frame_recycle(f);
}

// A stale flush closes a picture only if it has draws and enough vblanks have passed. At 200 there
// are no draws, so even a gap of 100 closes nothing. With the last close and the new draws both at
// 300, 302 is too early and 303, three vblanks on, closes.
TEST_F(GsFrames, StaleClose)
{
    gs_write_reg(GS_PRIM, 6);
    vblank_count.store(100);
    vtx(0, 0);
    vtx(1, 1);
    ASSERT_EQ(close_now(), 1);
    gs_frame_recycle(gs_frame_pop());
    gs_flush_stale();  // no draws
    vblank_count.store(200);
    gs_flush_stale();
    EXPECT_EQ(gs_frame_pop(), nullptr);
    vblank_count.store(300);
    vtx(0, 0);
    vtx(1, 1);
    ASSERT_EQ(close_now(), 1);
    gs_frame_recycle(gs_frame_pop());
    vtx(0, 0);
    vtx(1, 1);
    vblank_count.store(302);
    gs_flush_stale();
    EXPECT_EQ(gs_frame_pop(), nullptr);
    vblank_count.store(303);
    gs_flush_stale();
    GsFrame *f = gs_frame_pop();
    EXPECT_NE(f, nullptr);
    gs_frame_recycle(f);
}

// A GIF thread builds and closes pictures while the display side takes and
// recycles them: every draw arrives once, numbers in order.
TEST_F(GsFrames, PicturesCrossThreadsIntact)
{
    const int pictures = 400;
    std::atomic<bool> finished{false};
    std::thread gif([&] {
        gs_write_reg(GS_PRIM, 6);
        for (int i = 0; i < pictures; i++) {
            vtx(0, 0);
            vtx(1, 1);
            gs_end_frame();
        }
        finished = true;
    });
    uint32_t vertices = 0, last = 0;
    for (;;) {
        // The flag is read before the queue is drained. Read afterwards, it could turn true just
        // after the last pop came back empty, and the pictures closed in between would be missed.
        bool end = finished.load();
        while (GsFrame *f = gs_frame_pop()) {
            if (last) {
                // Numbers have no gaps even when the pool runs full, because a refused close
                // merges its draws into the next picture and takes no number.
                EXPECT_EQ(f->number, last + 1);
            }
            last = f->number;
            vertices += f->vertex_count;
            gs_frame_recycle(f);
        }
        if (end) break;
        std::this_thread::yield();
    }
    gif.join();
    {
        // A close refused while the pool was dry leaves the last draws open.
        std::lock_guard<std::mutex> lock(gs_frame_lock);
        // With these leftovers every sprite is counted once: 400 sprites of 6 vertices make 2400,
        // however many pictures they were spread over.
        vertices += gs_frame_current->vertex_count;
    }
    EXPECT_EQ(vertices, 6u * pictures);
}

}  // namespace
