// Blends that read the destination, at the cost of a game's effects: three
// pictures of 640 x 448 at scale 2 with widescreen on, built by the GS side
// from register writes and drawn by the GPU renderer (waiting for the GPU)
// and by the software rasteriser:
//   overlapping: 3,000 textured 32 x 32 particles in a cluster (an explosion);
//   spread:      3,000 such particles over the whole picture;
//   sprites:     1,000 textured 14 x 14 sprites that never overlap.
// Each is drawn with (Cs - 0) x Ad + Cd, which reads the destination's alpha,
// and with the ordinary additive (Cs - 0) x As + Cd. Printed: ms per picture,
// best of the interleaved rounds, and the copies and pixels copied per
// picture of the GPU renderer. The two blends take turns at going first
// in a round. Run with VK_ICD_FILENAMES pointing at lavapipe:
//   particles_bench [rounds]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gpu_bench_start.h"
#include "gs/gif.h"
#include "gs/gpu/gpu_renderer_internal.h"
#include "gs/gs_draw.h"
#include "gs/gs_local_memory.h"
#include "gs/gs_regs.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/program.h"

namespace {

constexpr uint32_t W = 640, H = 448, FBW = 10, TBP = 0x2000, PARTICLE = 32;
constexpr uint64_t ALPHA_AD = 0 | 2 << 2 | 1 << 4 | 1 << 6, ALPHA_AS = 0 | 2 << 2 | 0 << 4 | 1 << 6;

int wide_on()
{
    return 1;
}

struct Quad {
    float x, y, size;
    uint32_t rgba;
};

// Positions from a fixed sequence, so every run draws the same pictures.
uint32_t next(uint32_t &seed)
{
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

std::vector<Quad> particles(uint32_t n, float x0, float y0, float w, float h)
{
    std::vector<Quad> q;
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < n; i++) {
        float x = x0 + (float)(next(seed) % (uint32_t)(w - PARTICLE)),
              y = y0 + (float)(next(seed) % (uint32_t)(h - PARTICLE));
        uint32_t c = next(seed);
        q.push_back(
            {x, y, (float)PARTICLE,
             (0x40 + (c & 0x3F)) | (0x30 + (c >> 6 & 0x3F)) << 8 | (0x20 + (c >> 12 & 0x3F)) << 16 | 0x60u << 24});
    }
    return q;
}

std::vector<Quad> sprites()
{
    std::vector<Quad> q;
    for (uint32_t i = 0; i < 1000; i++)
        q.push_back({(float)(i % 40) * 16 + 1, (float)(i / 40) * 16 + 16, 14, 0x50607080u | (i & 0x3F) << 2});
    return q;
}

// A glow: colour and alpha falling off from the centre.
void texture_write()
{
    for (uint32_t y = 0; y < PARTICLE; y++)
        for (uint32_t x = 0; x < PARTICLE; x++) {
            int dx = (int)x * 2 - 31, dy = (int)y * 2 - 31;
            int d = 255 - (dx * dx + dy * dy) / 4;
            uint32_t v = d < 0 ? 0 : (uint32_t)d;
            gs_vram[gs_addr32(TBP, 1, x, y, 0)] = v | (v * 3 / 4) << 8 | (v / 2) << 16 | (v / 2) << 24;
        }
}

void xyz(float x, float y)
{
    gs_write_reg(GS_XYZ2, (uint64_t)(x * 16) | (uint64_t)(y * 16) << 16);
}

// The picture as the game would send it: a background, then the quads.
void picture_regs(const std::vector<Quad> &quads, uint64_t alpha)
{
    gif_current_path = 3;
    gs_write_reg(GS_FRAME_1, (uint64_t)FBW << 16);
    gs_write_reg(GS_ZBUF_1, 0x100 | 1ull << 32);
    gs_write_reg(GS_XYOFFSET_1, 0);
    gs_write_reg(GS_SCISSOR_1, (uint64_t)(W - 1) << 16 | (uint64_t)(H - 1) << 48);
    gs_write_reg(GS_TEST_1, 0);
    gs_write_reg(GS_FBA_1, 0);
    gs_write_reg(GS_PRIM, 6);
    gs_write_reg(GS_RGBAQ, 0x80302010u);
    xyz(0, 0), xyz(W, H);
    gs_write_reg(GS_TEX0_1, TBP | 1ull << 14 | 5ull << 26 | 5ull << 30 | 1ull << 34);  // TCC, modulate
    gs_write_reg(GS_TEX1_1, 0);
    gs_write_reg(GS_CLAMP_1, 0);
    gs_write_reg(GS_ALPHA_1, alpha);
    gs_write_reg(GS_PRIM, 6 | 1 << 4 | 1 << 6 | 1 << 8);  // sprite, TME, ABE, FST
    for (const Quad &q : quads) {
        gs_write_reg(GS_RGBAQ, q.rgba);
        gs_write_reg(GS_UV, 0);
        xyz(q.x, q.y);
        gs_write_reg(GS_UV, (uint64_t)(PARTICLE * 16) | (uint64_t)(PARTICLE * 16) << 16);
        xyz(q.x + q.size, q.y + q.size);
    }
}

// The GS side's picture of the quads, kept for drawing again and again.
GsFrame *picture_build(const std::vector<Quad> &quads, uint64_t alpha)
{
    gpu_renderer_on = 1;
    picture_regs(quads, alpha);
    gs_end_frame();
    GsFrame *f = gs_frame_pop();
    if (f) gpu_frame_uploads(f);
    return f;
}

struct Result {
    double best_ms = 1e30;
    double copies = 0, pixels = 0;
};

void gpu_time(GsFrame *f, int repeat, Result &r)
{
    GpuDrawStats before = gpu_draw_stats;
    uint64_t t0 = monotonic_ns();
    for (int i = 0; i < repeat; i++) gpu_frame_draw(f, nullptr);
    gpu_wait_idle(gpu_device);
    double ms = (double)(monotonic_ns() - t0) / 1e6 / repeat;
    if (ms < r.best_ms) r.best_ms = ms;
    r.copies = (double)(gpu_draw_stats.copies - before.copies) / repeat;
    r.pixels = (double)(gpu_draw_stats.copy_pixels - before.copy_pixels) / repeat;
}

void sw_time(const std::vector<Quad> &quads, uint64_t alpha, int repeat, Result &r)
{
    gpu_renderer_on = 0;
    uint64_t t0 = monotonic_ns();
    for (int i = 0; i < repeat; i++) picture_regs(quads, alpha);
    double ms = (double)(monotonic_ns() - t0) / 1e6 / repeat;
    if (ms < r.best_ms) r.best_ms = ms;
}

}  // namespace

int main(int argc, char **argv)
{
    int rounds = gpu_bench_start("particles_bench", argc, argv, wide_on);
    if (!rounds) return 1;
    texture_write();

    struct Picture {
        const char *name;
        std::vector<Quad> quads;
        GsFrame *ad, *as;
        Result gpu_ad, gpu_as, sw_ad;
    } pictures[] = {
        {"3,000 overlapping particles", particles(3000, 240, 164, 160, 120), nullptr, nullptr, {}, {}, {}},
        {"3,000 spread particles", particles(3000, 0, 0, W, H), nullptr, nullptr, {}, {}, {}},
        {"1,000 sprites, none overlap", sprites(), nullptr, nullptr, {}, {}, {}},
    };
    for (Picture &p : pictures) {
        p.ad = picture_build(p.quads, ALPHA_AD);
        p.as = picture_build(p.quads, ALPHA_AS);
        if (!p.ad || !p.as) {
            fprintf(stderr, "particles_bench: the GS made no picture\n");
            return 1;
        }
        gpu_frame_draw(p.ad, nullptr);  // targets and pipelines made once
        gpu_frame_draw(p.as, nullptr);
    }
    gpu_wait_idle(gpu_device);
    for (int r = 0; r < rounds; r++)
        for (Picture &p : pictures) {
            // The first GPU picture after the software one pays for waking
            // the device's threads: each blend goes first every other round.
            bool ad_first = r % 2 == 0;
            gpu_time(ad_first ? p.ad : p.as, 2, ad_first ? p.gpu_ad : p.gpu_as);
            gpu_time(ad_first ? p.as : p.ad, 2, ad_first ? p.gpu_as : p.gpu_ad);
            sw_time(p.quads, ALPHA_AD, 2, p.sw_ad);
        }
    printf("640 x 448 at scale %d, widescreen on, ms per picture (best of %d rounds)\n", gs_scale, rounds);
    printf("%-28s %10s %10s %7s %10s %8s %12s\n", "picture", "GPU C=Ad", "GPU C=As", "ratio", "software", "copies",
           "px copied");
    for (Picture &p : pictures)
        printf("%-28s %10.2f %10.2f %6.1fx %10.2f %8.0f %12.0f\n", p.name, p.gpu_ad.best_ms, p.gpu_as.best_ms,
               p.gpu_ad.best_ms / p.gpu_as.best_ms, p.sw_ad.best_ms, p.gpu_ad.copies, p.gpu_ad.pixels);
    for (Picture &p : pictures) {
        gs_frame_recycle(p.ad);
        gs_frame_recycle(p.as);
    }
    gpu_shutdown();
    return 0;
}
