// A depth buffer cleared in strips through FRAME between depth-tested draws,
// as games clear part of it by drawing a sprite into its pages: a picture of
// 640 x 448 built by the GS side from register writes and drawn by the GPU
// renderer (waiting for the GPU), with every write-back and depth reload it
// causes:
//   alternating: 20 times a strip of 22 rows of the depth buffer cleared
//                through FRAME, then 16 depth-tested sprites over that strip
//                that write depth;
//   strips first: the same draws with the 20 strips cleared before all the
//                sprites (one reload).
// Printed: ms per picture, best of the interleaved rounds, and per picture
// the write-backs, the rows read back from the GPU, the depth rows and
// pixels loaded into the GPU, and the colour pixels loaded. Run with
// VK_ICD_FILENAMES pointing at lavapipe:
//   depth_reload_bench [rounds]
#include <cstdio>
#include <cstdlib>

#include "gpu_bench_start.h"
#include "gs/gif.h"
#include "gs/gpu/gpu_renderer_internal.h"
#include "gs/gs_draw.h"
#include "gs/gs_frame.h"
#include "gs/gs_local_memory.h"
#include "gs/gs_regs.h"
#include "gs/gs_writeback.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/program.h"

namespace {

constexpr uint32_t W = 640, H = 448, FBW = 10, ZBP = 0x100, STRIPS = 20, STRIP = 22, SPRITES = 16;

struct Counts {
    double writebacks, rows_read, depth_rows, depth_pixels, colour_pixels;
};
Counts counts;

int wide_off()
{
    return 0;
}

// The pictures made so far (parts closed for a write-back too), drawn.
void draw_ready(void *)
{
    while (GsFrame *f = gs_frame_pop()) {
        for (uint32_t i = 0; i < f->draw_count; i++) {
            const GsDraw &d = f->draws[i];
            if (d.raw == 2) {
                counts.depth_rows += d.tex_h;
                counts.depth_pixels += (double)d.tex_w * d.tex_h;
            } else if (d.raw == 1) {
                counts.colour_pixels += (double)d.tex_w * d.tex_h;
            }
        }
        gpu_frame_uploads(f);
        gpu_frame_draw(f, nullptr);
        gs_frame_recycle(f);
    }
}

void read_back(const GsWriteback &w)
{
    counts.writebacks++;
    if (w.rows > w.first) counts.rows_read += w.rows - w.first;
    gpu_target_write_back(w);
}

void xyz(float x, float y, uint32_t z = 0)
{
    gs_write_reg(GS_XYZ2, (uint64_t)(x * 16) | (uint64_t)(y * 16) << 16 | (uint64_t)z << 32);
}

void strip_clear(uint32_t i)
{
    gs_write_reg(GS_ZBUF_1, ZBP | 1ull << 24 | 1ull << 32);  // no depth write
    gs_write_reg(GS_TEST_1, 0);
    gs_write_reg(GS_FRAME_1, ZBP | (uint64_t)FBW << 16 | 0x31ull << 24);  // the depth buffer as a frame
    gs_write_reg(GS_PRIM, 6);
    gs_write_reg(GS_RGBAQ, 0x80000000u);  // depth 0
    xyz(0, (float)(i * STRIP)), xyz(W, (float)(i * STRIP + STRIP));
    gs_write_reg(GS_FRAME_1, (uint64_t)FBW << 16);
}

// Sprites across the strip's rows, each nearer than the one before.
void strip_sprites(uint32_t i)
{
    gs_write_reg(GS_ZBUF_1, ZBP | 1ull << 24);
    gs_write_reg(GS_TEST_1, 1 << 16 | 2 << 17);  // greater or equal
    gs_write_reg(GS_PRIM, 6);
    for (uint32_t k = 0; k < SPRITES; k++) {
        float x = (float)(k * 38 + i * 3 % 20), y = (float)(i * STRIP) - 4 + (float)(k % 3) * 3;
        gs_write_reg(GS_RGBAQ, (0x40 + i * 9) | (0x30 + k * 11) << 8 | (0x90u - i * 3) << 16 | 0x80u << 24);
        uint32_t z = 0x100000 + (i * SPRITES + k) * 0x800;
        xyz(x, y < 0 ? 0 : y, z), xyz(x + 44, y + 28, z);
    }
}

void picture(bool alternating)
{
    gif_current_path = 3;
    gs_write_reg(GS_FRAME_1, (uint64_t)FBW << 16);
    gs_write_reg(GS_ZBUF_1, ZBP | 1ull << 24);
    gs_write_reg(GS_XYOFFSET_1, 0);
    gs_write_reg(GS_SCISSOR_1, (uint64_t)(W - 1) << 16 | (uint64_t)(H - 1) << 48);
    gs_write_reg(GS_TEST_1, 1 << 16 | 1 << 17);  // always: the background sets the depth
    gs_write_reg(GS_FBA_1, 0);
    gs_write_reg(GS_PRIM, 6);
    gs_write_reg(GS_RGBAQ, 0x80302010u);
    xyz(0, 0, 0xFFFFFF), xyz(W, H, 0xFFFFFF);
    for (uint32_t i = 0; i < STRIPS && !alternating; i++) strip_clear(i);
    for (uint32_t i = 0; i < STRIPS; i++) {
        if (alternating) strip_clear(i);
        strip_sprites(i);
    }
    gs_end_frame();
    draw_ready(nullptr);
}

struct Result {
    double best_ms = 1e30;
    Counts per_picture{};
};

void time_pictures(bool alternating, int repeat, Result &r)
{
    counts = {};
    uint64_t t0 = monotonic_ns();
    for (int i = 0; i < repeat; i++) picture(alternating);
    gpu_wait_idle(gpu_device);
    double ms = (double)(monotonic_ns() - t0) / 1e6 / repeat;
    if (ms < r.best_ms) r.best_ms = ms;
    r.per_picture = {counts.writebacks / repeat, counts.rows_read / repeat, counts.depth_rows / repeat,
                     counts.depth_pixels / repeat, counts.colour_pixels / repeat};
}

}  // namespace

int main(int argc, char **argv)
{
    int rounds = gpu_bench_start("depth_reload_bench", argc, argv, wide_off);
    if (!rounds) return 1;
    gpu_renderer_on = 1;
    gs_writeback_register({draw_ready, nullptr, read_back});
    struct Case {
        const char *name;
        bool alternating;
        Result r;
    } cases[] = {{"alternating", true, {}}, {"strips first", false, {}}};
    for (Case &c : cases) picture(c.alternating);  // targets and pipelines made once
    gpu_wait_idle(gpu_device);
    for (int r = 0; r < rounds; r++)
        for (Case &c : cases) time_pictures(c.alternating, 2, c.r);
    printf("640 x 448 at scale %d, %u strips, ms per picture (best of %d rounds); per picture:\n", gs_scale, STRIPS,
           rounds);
    printf("%-14s %9s %11s %10s %11s %12s %12s\n", "picture", "ms", "write-backs", "rows read", "depth rows",
           "depth px", "colour px");
    for (Case &c : cases) {
        const Counts &n = c.r.per_picture;
        printf("%-14s %9.2f %11.0f %10.0f %11.0f %12.0f %12.0f\n", c.name, c.r.best_ms, n.writebacks, n.rows_read,
               n.depth_rows, n.depth_pixels, n.colour_pixels);
    }
    gs_writeback_register({});
    gpu_shutdown();
    return 0;
}
