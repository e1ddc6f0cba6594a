// The renderer with a window (run under Xvfb): the claim, the automatic scale,
// presenting pictures and switching vertical sync between presentations.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gs/gpu/gpu_renderer_internal.h"

namespace {

// Sends one hand-built frame with a red triangle six times through uploads, drawing and
// presentation in a 640 x 480 window, switching vertical sync between rounds. An overlay is then
// set, one more presentation shows it, and the presented pixels are read back. The validation
// message count is taken first and compared last, after shutdown.
TEST(GpuRendererWindow, PresentsAndSwitchesVsync)
{
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server (the test runs under xvfb-run)";
    uint32_t messages_before = gpu_validation_messages();
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window *window = SDL_CreateWindow("renderer test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 480,
                                          SDL_WINDOW_VULKAN);
    ASSERT_TRUE(window) << SDL_GetError();
    gpu_init_validation = true;
    if (gpu_init(window) != 0) {
        SDL_DestroyWindow(window);
        SDL_Quit();
        GTEST_SKIP() << "no Vulkan device";
    }
    EXPECT_EQ(gs_scale, 2) << "640 x 480 asks for scale 2";
    EXPECT_FALSE(gs_scale_fixed);
    EXPECT_EQ(vsync_enabled(), 0);

    GsDraw d{};
    d.fbw = 10, d.zbp = 0x100, d.scax1 = 639, d.scay1 = 447, d.tex_id = -1;
    d.region_min_u = -1;
    d.vertex_count = 3;
    // The legs are twice the picture, 1280 = 2 x 640 and 896 = 2 x 448, so the long side passes
    // through (640, 448) and the triangle fills the scissor.
    std::vector<GsVertex> v = {{0, 0, 0, 0, 255, 0, 0, 128, 0, 0, 1, 0},
                               {1280, 0, 0, 0, 255, 0, 0, 128, 0, 0, 1, 0},
                               {0, 896, 0, 0, 255, 0, 0, 128, 0, 0, 1, 0}};
    GsFrame f{};
    f.draws = &d, f.draw_count = 1, f.vertices = v.data(), f.vertex_count = 3;
    // DISPLAY1 holds sizes less one: (2559 + 1) / (3 + 1) gives 640 pixels and 447 + 1 gives 448
    // lines. The 10 in DISPFB1 counts units of 64 pixels, like fbw.
    f.pmode = 1, f.dispfb1 = 10ull << 9, f.display1 = 2559ull << 32 | 3ull << 23 | 447ull << 44;
    for (int i = 0; i < 6; i++) {
        if (i == 2) set_vsync(1);
        if (i == 4) set_vsync(0);
        gpu_frame_uploads(&f);
        gpu_frame_draw(&f, nullptr);
        gpu_present();
        EXPECT_EQ(gpu_wanted_scale, 2);
        EXPECT_EQ(vsync_enabled(), i >= 2 && i < 4 ? 1 : 0);
    }
    overlay_set_perf(std::vector<uint32_t>(32 * 8, 0x80FFFFFF).data(), 32, 8);
    gpu_present();
    std::vector<uint32_t> px(640 * 480);
    ASSERT_EQ(render_presented(px.data(), 640, 480), 0);
    EXPECT_EQ(px[240 * 640 + 320], 0xFF0000FFu) << "red, as RGBA whatever the swapchain's order";
    // Half-transparent white over red at (4, 4).
    uint32_t o = px[6 * 640 + 6];
    // Red is full in both layers and stays 255; green and blue are 128 / 255 of white over zero,
    // so 128.
    EXPECT_EQ(o & 0xFF, 0xFFu);
    EXPECT_NEAR((int)(o >> 8 & 0xFF), 128, 1);
    EXPECT_NEAR((int)(o >> 16 & 0xFF), 128, 1);
    EXPECT_EQ(px[20 * 640 + 6], 0xFF0000FFu) << "below the overlay";
    gpu_shutdown();
    SDL_DestroyWindow(window);
    SDL_Quit();
    EXPECT_EQ(gpu_validation_messages(), messages_before) << "validation messages (see the log above)";
}

}  // namespace
