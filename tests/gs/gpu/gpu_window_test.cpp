// The GPU layer with a window (run under Xvfb): the swapchain presents in every
// mode the window offers and follows a resize.
#include <SDL.h>

#include <cstdlib>

#include "gpu_test_util.h"

namespace {

// Draws a two-colour picture straight into swapchain images and presents it, first in each mode
// the window supports, then after a resize. The fixture adds a claimed window to the device of
// GpuTest, and teardown undoes this in a fixed order: claim, device, window, SDL. Chosen pictures
// are checked by copying two pixels out of the image in the same command buffer that drew it,
// before it is submitted.
class GpuWindowTest : public GpuTest {
  protected:
    SDL_Window *window = nullptr;

    void SetUp() override
    {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server (the test runs under xvfb-run)";
        GpuTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be looked for here before dev is used.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("gpu test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 320, 240,
                                  SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE);
        ASSERT_TRUE(window) << SDL_GetError();
        ASSERT_TRUE(gpu_claim_window(dev, window)) << gpu_error();
    }

    void TearDown() override
    {
        if (dev && window) gpu_release_window(dev, window);
        GpuTest::TearDown();
        if (window) SDL_DestroyWindow(window);
        // Also reached when the test skipped before SDL_Init, which SDL allows.
        SDL_Quit();
    }
};

TEST_F(GpuWindowTest, PresentsInEverySupportedModeAndSurvivesResize)
{
    GpuTextureFormat format = gpu_swapchain_format(dev, window);
    ASSERT_TRUE(format == GPU_FORMAT_B8G8R8A8_UNORM || format == GPU_FORMAT_R8G8B8A8_UNORM)
        << "a UNORM swapchain format is preferred, got " << format;
    bool bgra = format == GPU_FORMAT_B8G8R8A8_UNORM;

    // Upper half red, lower half blue, drawn whole by the presentation shaders.
    GpuTexture *src = texture(2, 2, GPU_TEXTUREUSAGE_SAMPLER);
    upload(src, {rgba(255, 0, 0, 255), rgba(255, 0, 0, 255), rgba(0, 0, 255, 255), rgba(0, 0, 255, 255)}, 0, 0, 2, 2);
    GpuSampler *sampler = nearest_repeat();
    GpuGraphicsPipelineInfo pi{};
    pi.vertex_shader = shader(gpu_spirv_present_vert, GPU_SHADERSTAGE_VERTEX, 0);
    pi.fragment_shader = shader(gpu_spirv_present_frag, GPU_SHADERSTAGE_FRAGMENT, 1);
    pi.primitive_type = GPU_PRIMITIVETYPE_TRIANGLELIST;
    pi.color_format = format;
    pi.blend_state = opaque();
    GpuGraphicsPipeline *pipe = gpu_graphics_pipeline_create(dev, &pi);
    ASSERT_TRUE(pipe) << gpu_error();
    // Room for two pixels of four bytes: the top one at offset 0, the bottom one at offset 4.
    GpuTransferBuffer *back = transfer(GPU_TRANSFERBUFFERUSAGE_DOWNLOAD, 4 * 2);

    // One picture; with check, the swapchain image's top and bottom pixels are
    // read back before it is presented.
    auto picture = [&](uint32_t *w, uint32_t *h, bool check) {
        GpuCommandBuffer *cmd = gpu_acquire_command_buffer(dev);
        GpuTexture *sc = nullptr;
        ASSERT_TRUE(gpu_wait_and_acquire_swapchain_texture(cmd, window, &sc, w, h)) << gpu_error();
        if (sc) {
            GpuColorTargetInfo ct{sc, {0, 0, 0, 1}, GPU_LOADOP_CLEAR, GPU_STOREOP_STORE};
            GpuRenderPass *rp = gpu_begin_render_pass(cmd, &ct, 1, nullptr);
            float rect[4] = {0, 0, 1, 1};
            gpu_push_vertex_uniform_data(cmd, 0, rect, sizeof rect);
            float filter[4] = {0, 0, 1, 0};
            gpu_push_fragment_uniform_data(cmd, 0, filter, sizeof filter);
            gpu_bind_graphics_pipeline(rp, pipe);
            GpuTextureSamplerBinding sb{src, sampler};
            gpu_bind_fragment_samplers(rp, 0, &sb, 1);
            // The pipeline has no vertex attributes and no buffer is bound, so the vertex shader
            // must make the three corners by itself.
            gpu_draw_primitives(rp, 3, 1, 0, 0);
            gpu_end_render_pass(rp);
            if (check) {
                GpuCopyPass *cp = gpu_begin_copy_pass(cmd);
                // The middle column in the first and last rows: (160, 0) and (160, 239) in a 320 x
                // 240 image.
                GpuTextureRegion top{sc, *w / 2, 0, 1, 1}, bottom{sc, *w / 2, *h - 1, 1, 1};
                GpuTextureTransferInfo t0{back, 0, 0, 0}, t1{back, 4, 0, 0};
                gpu_download_from_texture(cp, &top, &t0);
                gpu_download_from_texture(cp, &bottom, &t1);
                gpu_end_copy_pass(cp);
            }
        } else {
            // The call can succeed without giving an image. An unchecked picture then just submits
            // an empty command buffer, but a checked one would compare whatever the buffer held
            // before.
            ASSERT_FALSE(check) << "no swapchain image";
        }
        if (check) {
            // wait submits the command buffer itself, so just one of the two branches may do so.
            wait(cmd);
            const uint32_t *px = (const uint32_t *)gpu_map_transfer_buffer(dev, back, false);
            // In a BGRA image red is stored as the bytes 0, 0, 255, 255, which read as a word
            // equal rgba(0, 0, 255, 255). Red and blue therefore swap in the expected values.
            EXPECT_EQ(px[0], bgra ? rgba(0, 0, 255, 255) : rgba(255, 0, 0, 255)) << "top is red";
            EXPECT_EQ(px[1], bgra ? rgba(255, 0, 0, 255) : rgba(0, 0, 255, 255)) << "bottom is blue";
        } else {
            ASSERT_TRUE(gpu_submit(cmd)) << gpu_error();
        }
    };

    EXPECT_TRUE(gpu_window_supports_present_mode(dev, window, GPU_PRESENTMODE_VSYNC));
    int modes = 0;
    for (GpuPresentMode mode : {GPU_PRESENTMODE_VSYNC, GPU_PRESENTMODE_IMMEDIATE, GPU_PRESENTMODE_MAILBOX}) {
        SCOPED_TRACE(mode);
        if (!gpu_window_supports_present_mode(dev, window, mode)) {
            // An unsupported mode must be refused, not replaced by another.
            EXPECT_FALSE(gpu_set_swapchain_parameters(dev, window, mode));
            continue;
        }
        ASSERT_TRUE(gpu_set_swapchain_parameters(dev, window, mode)) << gpu_error();
        EXPECT_EQ(gpu_present_mode(dev, window), mode);
        modes++;
        for (int i = 0; i < 4; i++) {
            uint32_t w = 0, h = 0;
            // Three pictures go out without a wait and the fourth is read back.
            picture(&w, &h, i == 3);
            // An ASSERT inside the lambda ends only the lambda, so the test has to stop here
            // itself.
            if (HasFatalFailure()) return;
            EXPECT_EQ(w, 320u);
            EXPECT_EQ(h, 240u);
        }
    }
    EXPECT_GE(modes, 1);

    SDL_SetWindowSize(window, 400, 300);
    uint32_t w = 0, h = 0;
    // The window system applies the new size in its own time. Pictures are presented until the
    // swapchain reports 400 x 300, with at most 200 pauses of 5 ms, about one second of waiting.
    for (int i = 0; i < 200 && !(w == 400 && h == 300); i++) {
        SDL_PumpEvents();
        picture(&w, &h, false);
        if (HasFatalFailure()) return;
        if (!(w == 400 && h == 300)) SDL_Delay(5);
    }
    ASSERT_EQ(w, 400u);
    ASSERT_EQ(h, 300u);
    picture(&w, &h, true);
}

}  // namespace
