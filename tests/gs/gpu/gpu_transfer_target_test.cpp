// Host-to-local transfers over the pages of colour targets, drawn by the
// renderer at scales 1 and 2 and by the software rasteriser from the same
// GS packets: both pictures must be the same.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "gs/gif.h"
#include "gs/gpu/gpu_internal.h"
#include "gs/gpu/gpu_renderer_internal.h"
#include "gs/gs_frame.h"
#include "gs/gs_priv.h"
#include "gs/gs_regs.h"
#include "gs/sw/gs_sw.h"
#include "gs/texcache/texcache.h"
#include "gs/texcache/texcache_util.h"
#include "runtime/program.h"

namespace {

constexpr uint32_t OFS = 1024;

void vtx(uint32_t x, uint32_t y)
{
    gs_write_reg(GS_XYZ2, (uint64_t)((x + OFS) * 16) | (uint64_t)((y + OFS) * 16) << 16);
}

void sprite(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t rgba)
{
    gs_write_reg(GS_PRIM, 6);
    gs_write_reg(GS_RGBAQ, rgba);
    vtx(x0, y0), vtx(x1, y1);
}

// Frame buffer fbp, 640 wide, PSMCT32, 448 rows, drawn through context 1.
void frame_buffer(uint32_t fbp)
{
    gs_write_reg(GS_FRAME_1, fbp | 10ull << 16);
    gs_write_reg(GS_SCISSOR_1, 639ull << 16 | 447ull << 48);
    gs_write_reg(GS_XYOFFSET_1, (uint64_t)OFS * 16 | (uint64_t)OFS * 16 << 32);
    gs_write_reg(GS_ZBUF_1, 0x100 | 1ull << 32);  // not written
    gs_write_reg(GS_TEST_1, 0);
}

void display(uint32_t fbp)
{
    gs_priv_write64(0x00, 1);
    gs_priv_write64(0x70, fbp | 10ull << 9);
    gs_priv_write64(0x80, 2559ull << 32 | 3ull << 23 | 447ull << 44);
}

// w x h PSMCT32 pixels, GS alpha 0x80, a pattern every pixel of which differs
// from its neighbours.
std::vector<uint8_t> picture(uint32_t w, uint32_t h, uint32_t seed)
{
    std::vector<uint8_t> b(w * h * 4);
    for (uint32_t i = 0; i < w * h; i++) {
        uint32_t x = i % w, y = i / w;
        uint32_t px =
            ((x * 7 + seed) & 0xFF) | ((y * 5 + seed * 3) & 0xFF) << 8 | ((x ^ y) * 3 & 0xFF) << 16 | 0x80u << 24;
        memcpy(&b[i * 4], &px, 4);
    }
    return b;
}

// An old frame buffer at page 0x70 drawn magenta; later a 64 x 32 texture is
// uploaded into its first page and drawn, scaled up, into the displayed
// buffer at page 0.
void upload_into_old_frame_buffer()
{
    display(0);
    frame_buffer(0x70);
    sprite(0, 0, 640, 448, 0x80FF00FF);
    frame_buffer(0);
    sprite(0, 0, 640, 448, 0x80302010);
    tex_upload(0x70 * 32, 1, PSMCT32, 0, 0, 64, 32, picture(64, 32, 1));
    gs_write_reg(GS_TEX0_1, tex0_word(0x70 * 32, 1, PSMCT32, 6, 5) | 1ull << 34 | 1ull << 35);  // TCC, decal
    gs_write_reg(GS_PRIM, 6 | 1 << 4 | 1 << 8);
    gs_write_reg(GS_UV, 0);
    vtx(100, 100);
    gs_write_reg(GS_UV, 64 * 16 | (32 * 16) << 16);
    vtx(228, 164);  // two GS pixels per texel
}

// A loading picture: the displayed buffer is cleared, a picture goes straight
// into it by an IMAGE transfer, and a sprite is drawn over part of it.
void image_into_displayed_buffer()
{
    display(0);
    frame_buffer(0);
    sprite(0, 0, 640, 448, 0x80000000);
    tex_upload(0, 10, PSMCT32, 40, 24, 320, 200, picture(320, 200, 2));
    sprite(300, 150, 420, 260, 0x8000C0FF);
}

// The same with nothing drawn before or after: the transfer alone makes the
// picture.
void image_alone()
{
    display(0);
    tex_upload(0, 10, PSMCT32, 0, 0, 640, 448, picture(640, 448, 3));
}

struct Scene {
    const char *name;
    void (*run)();
};
const Scene scenes[] = {
    {"upload into an old frame-buffer page", upload_into_old_frame_buffer},
    {"IMAGE transfer into the displayed buffer", image_into_displayed_buffer},
    {"IMAGE transfer alone", image_alone},
};

class TransferTarget : public ::testing::TestWithParam<int> {
  protected:
    uint32_t messages_before = 0;
    bool up = false;

    void SetUp() override
    {
        setenv("TOVASK_SCALE", GetParam() == 1 ? "1" : "2", 1);
        messages_before = gpu_validation_messages();
        gpu_init_validation = true;
        int rc = gpu_init(nullptr);
        unsetenv("TOVASK_SCALE");
        if (rc != 0) GTEST_SKIP() << "no Vulkan device";
        up = true;
        ASSERT_EQ(gs_scale, GetParam());
        ASSERT_TRUE(gpu_validation_on(gpu_device)) << "the validation layer is not installed";
    }

    void TearDown() override
    {
        gpu_renderer_on = 1;
        if (!up) return;
        gpu_shutdown();
        EXPECT_EQ(gpu_validation_messages(), messages_before) << "validation messages (see the log above)";
    }

    static void fresh()
    {
        gs_reset();
        texcache_reset();
        gs_frames_reset();
        gif_current_path = 3;
    }

    // The displayed 640 x 448 picture as the renderer draws it.
    std::vector<uint32_t> gpu_picture(void (*run)())
    {
        gpu_renderer_on = 1;
        fresh();
        run();
        {
            std::lock_guard<std::mutex> lock(gs_frame_lock);
            EXPECT_EQ(gs_end_frame_locked(gs_display_regs_read()), 1) << "the picture did not close";
        }
        std::vector<uint32_t> px(640 * 448);
        GsFrame *f = gs_frame_pop();
        if (!f) return px;
        gpu_frame_uploads(f);
        gpu_frame_draw(f, nullptr);
        gs_frame_recycle(f);
        uint32_t w = 0, h = 0;
        EXPECT_EQ(read_display(px.data(), 640, 448, &w, &h), 0);
        EXPECT_EQ(w, 640u);
        EXPECT_EQ(h, 448u);
        return px;
    }

    std::vector<uint32_t> sw_picture(void (*run)())
    {
        gpu_renderer_on = 0;
        fresh();
        run();
        std::vector<uint32_t> px(640 * 448);
        uint32_t w = 0, h = 0;
        EXPECT_EQ(sw_read_display(px.data(), 640, 448, &w, &h), 0);
        gpu_renderer_on = 1;
        return px;
    }
};

TEST_P(TransferTarget, PicturesEqualTheSoftwareRasteriser)
{
    for (const Scene &s : scenes) {
        SCOPED_TRACE(s.name);
        std::vector<uint32_t> gpu = gpu_picture(s.run), sw = sw_picture(s.run);
        uint32_t differ = 0, first = 0;
        for (uint32_t i = 0; i < 640 * 448; i++)
            if ((gpu[i] & 0xFFFFFF) != (sw[i] & 0xFFFFFF) && !differ++) first = i;
        EXPECT_EQ(differ, 0u) << "first at (" << first % 640 << ", " << first / 640 << "): GPU " << std::hex
                              << gpu[first] << ", software " << sw[first];
    }
}

INSTANTIATE_TEST_SUITE_P(Scale, TransferTarget, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int> &i) { return "x" + std::to_string(i.param); });

}  // namespace
