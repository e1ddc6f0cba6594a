// Software rasteriser throughput at 640 x 448: flat, Gouraud and textured
// triangles, and flat and textured sprites; prints pixels per second.
#include <chrono>
#include <cstdio>

#include "gs/gs_local_memory.h"
#include "gs/gs_regs.h"
#include "runtime/program.h"

namespace {

constexpr uint32_t W = 640, H = 448;

// Colour and UV must be written before XYZ2, because that write takes the current values as a
// vertex and can set off the drawing.
void vtx(uint32_t x, uint32_t y, uint32_t rgba, uint32_t u, uint32_t v)
{
    gs_write_reg(GS_RGBAQ, rgba);
    gs_write_reg(GS_UV, u << 4 | v << 20);
    // Every vertex has the same depth, 0x1000, so a repeated screen still passes the GEQUAL test
    // against the depth its predecessor wrote.
    gs_write_reg(GS_XYZ2, (uint64_t)(x * 16) | (uint64_t)(y * 16) << 16 | 0x1000ull << 32);
}

// The whole screen once: two triangles, or one sprite.
void draw_screen(uint64_t prim)
{
    // Writing PRIM also empties the vertex queue, so a new strip doesn't join on to the last one.
    gs_write_reg(GS_PRIM, prim);
    if ((prim & 7) == 6) {
        vtx(0, 0, 0x80204060, 0, 0);
        vtx(W, H, 0x80604020, 255, 255);
        return;
    }
    // The corners go in a zigzag: the strip makes triangles of vertices 0, 1, 2 and 1, 2, 3, which
    // share the diagonal and cover the screen.
    vtx(0, 0, 0x80FF0000, 0, 0);
    vtx(W, 0, 0x8000FF00, 255, 0);
    vtx(0, H, 0x800000FF, 0, 255);
    vtx(W, H, 0x80FFFFFF, 255, 255);  // strip: the second triangle
}

struct Case {
    const char *name;
    uint64_t prim;
    uint64_t test;
};

}  // namespace

int main()
{
    gpu_renderer_on = 0;
    gs_write_reg(GS_FRAME_1, 10ull << 16);
    gs_write_reg(GS_ZBUF_1, 0x100 | 0x31ull << 24);
    gs_write_reg(GS_SCISSOR_1, (uint64_t)(W - 1) << 16 | (uint64_t)(H - 1) << 48);
    // A 256 x 256 PSMCT32 texture above the frame and depth buffers.
    gs_write_reg(GS_TEX0_1, 0x4000 | 4 << 14 | 8ull << 26 | 8ull << 30 | 1ull << 34);
    for (uint32_t y = 0; y < 256; y++)
        for (uint32_t x = 0; x < 256; x++) gs_write_pixel(0x4000, 4, PSMCT32, x, y, x * 0x010203u ^ y * 0x030201u);
    const uint64_t ztest = 1ull << 16 | 2ull << 17;  // GEQUAL, depth written
    // Added to the primitive type, bit 3 is Gouraud shading, bit 4 texturing, bit 6 blending and
    // bit 8 UV coordinates.
    const Case cases[] = {
        {"flat triangles", 4, ztest},
        {"Gouraud triangles", 4 | 1 << 3, ztest},
        {"textured triangles (UV)", 4 | 1 << 3 | 1 << 4 | 1 << 8, ztest},
        {"blended Gouraud triangles", 4 | 1 << 3 | 1 << 6, ztest},
        {"flat sprites", 6, ztest},
        {"textured sprites (UV)", 6 | 1 << 4 | 1 << 8, ztest},
    };
    for (const Case &c : cases) {
        gs_write_reg(GS_TEST_1, c.test);
        gs_write_reg(GS_ALPHA_1, 0x44);
        double best = 1e30;
        // The fastest of five rounds counts, so a round slowed by other work on the machine
        // doesn't lower the result.
        for (int round = 0; round < 5; round++) {
            const int reps = 20;
            auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < reps; i++) draw_screen(c.prim);
            double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
            if (s < best) best = s;
        }
        // A screen is 286,720 pixels, so a best time of 2 ms prints as 143.4 Mpixels/s.
        printf("%-28s %7.1f Mpixels/s  (%.2f ms per 640x448 screen)\n", c.name, W * H / best / 1e6, best * 1e3);
    }
    return 0;
}
