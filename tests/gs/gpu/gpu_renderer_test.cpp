// The renderer without a window: hand-made pictures drawn into the page
// targets and read back, the blend table per GS row, depth, textures, the
// self-sampling copy, widescreen, the scale change, presentation's layout, and
// GS packets drawn both here and by the software rasteriser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "gs/gif.h"
#include "gs/gpu/gpu_internal.h"
#include "gs/gpu/gpu_renderer_internal.h"
#include "gs/gs_draw.h"
#include "gs/gs_frame.h"
#include "gs/gs_priv.h"
#include "gs/gs_regs.h"
#include "gs/perf.h"
#include "gs/sw/gs_sw.h"
#include "gs/texcache/texcache.h"
#include "gs/texcache/texcache_util.h"
#include "runtime/program.h"

// Widescreen as the test sets it, through the draw services.
static int widescreen_on;
static int test_widescreen_active()
{
    return widescreen_on;
}
static void set_widescreen(int on)
{
    widescreen_on = on;
    const GsDrawServices draw{nullptr, test_widescreen_active};
    gs_draw_services_set(&draw);
}

namespace {

// A picture built by hand; the vectors own what the GsFrame points at.
struct Picture {
    std::vector<GsDraw> draws;
    std::vector<GsVertex> verts;
    std::vector<TexUpload> uploads;
    std::vector<std::vector<uint32_t>> pixels;
    std::vector<int32_t> released;
    GsDisplayRegs disp{1, 10ull << 9, 2559ull << 32 | 3ull << 23 | 447ull << 44, 0, 0};
    GsFrame f{};

    const GsFrame *frame()
    {
        f.draws = draws.data();
        f.draw_count = (uint32_t)draws.size();
        f.vertices = verts.data();
        f.vertex_count = (uint32_t)verts.size();
        for (size_t i = 0; i < uploads.size(); i++) uploads[i].pixels = pixels[i].data();
        f.uploads = uploads.data();
        f.upload_count = (uint32_t)uploads.size();
        f.released = released.data();
        f.released_count = (uint32_t)released.size();
        f.pmode = disp.pmode, f.dispfb1 = disp.dispfb1, f.display1 = disp.display1;
        f.dispfb2 = disp.dispfb2, f.display2 = disp.display2;
        return &f;
    }

    // A rectangle as two triangles; colour 0-255 with GS alpha, (s, t) in texels.
    GsDraw &quad(GsDraw d, float x0, float y0, float x1, float y1, uint32_t rgba, float z = 0, float s0 = 0,
                 float t0 = 0, float s1 = 0, float t1 = 0)
    {
        d.first_vertex = (uint32_t)verts.size();
        d.vertex_count = 6;
        float r = rgba & 0xFF, g = rgba >> 8 & 0xFF, b = rgba >> 16 & 0xFF, a = rgba >> 24;
        auto v = [&](float x, float y, float s, float t) { verts.push_back({x, y, z, 0, r, g, b, a, s, t, 1, 0}); };
        v(x0, y0, s0, t0), v(x1, y0, s1, t0), v(x0, y1, s0, t1);
        v(x1, y0, s1, t0), v(x1, y1, s1, t1), v(x0, y1, s0, t1);
        draws.push_back(d);
        return draws.back();
    }

    void upload(int32_t id, uint32_t w, uint32_t h, std::vector<uint32_t> px, uint32_t sx = 0, uint32_t sy = 0,
                uint32_t sw = 0, uint32_t sh = 0, uint32_t fill = 0)
    {
        uploads.push_back({id, w, h, nullptr, sx, sy, sw, sh, fill});
        pixels.push_back(std::move(px));
    }
};

// A 640-wide frame buffer at page 0, depth at page 0x100, everything drawn.
GsDraw plain()
{
    GsDraw d{};
    d.fbw = 10;
    d.zbp = 0x100;
    d.scax1 = 639;
    d.scay1 = 447;
    d.tex_id = -1;
    d.region_min_u = d.region_min_v = d.region_max_u = d.region_max_v = -1;
    return d;
}

uint32_t ch(uint32_t px, int c)
{
    return px >> (8 * c) & 0xFF;
}

// The display's left half red, the right half blue.
Picture red_and_blue()
{
    Picture p;
    p.quad(plain(), 0, 0, 320, 448, 0x800000FF);
    p.quad(plain(), 320, 0, 640, 448, 0x80FF0000);
    return p;
}

class GpuRenderer : public ::testing::Test {
  protected:
    uint32_t messages_before = 0;
    bool up = false;

    void SetUp() override
    {
        set_widescreen(0);
        messages_before = gpu_validation_messages();
        gpu_init_validation = true;
        if (gpu_init(nullptr) != 0) GTEST_SKIP() << "no Vulkan device";
        up = true;
        ASSERT_TRUE(gpu_validation_on(gpu_device)) << "the validation layer is not installed";
    }

    void TearDown() override
    {
        if (!up) return;
        gpu_shutdown();
        EXPECT_EQ(gpu_validation_messages(), messages_before) << "validation messages (see the log above)";
    }

    void draw(Picture &p, const GsVertex *v = nullptr)
    {
        const GsFrame *f = p.frame();
        gpu_frame_uploads(f);
        gpu_frame_draw(f, v);
    }

    // GS pixels of a region of a page's colour target (every gs_scale-th pixel).
    std::vector<uint32_t> read_gs(uint32_t fbp, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
    {
        GpuTexture *t = gpu_color_target(fbp);
        uint32_t s = (uint32_t)gs_scale;
        std::vector<uint32_t> out(w * h);
        GpuTransferBufferInfo ti{GPU_TRANSFERBUFFERUSAGE_DOWNLOAD, w * s * h * s * 4};
        GpuTransferBuffer *tb = gpu_transfer_buffer_create(gpu_device, &ti);
        GpuCommandBuffer *cmd = gpu_acquire_command_buffer(gpu_device);
        GpuCopyPass *cp = gpu_begin_copy_pass(cmd);
        GpuTextureRegion src{t, x * s, y * s, w * s, h * s};
        GpuTextureTransferInfo dst{tb, 0, 0, 0};
        gpu_download_from_texture(cp, &src, &dst);
        gpu_end_copy_pass(cp);
        GpuFence *f = gpu_submit_and_acquire_fence(cmd);
        EXPECT_TRUE(f && gpu_wait_for_fences(gpu_device, true, &f, 1));
        gpu_release_fence(gpu_device, f);
        const uint32_t *px = (const uint32_t *)gpu_map_transfer_buffer(gpu_device, tb, false);
        for (uint32_t j = 0; j < h; j++)
            for (uint32_t i = 0; i < w; i++) out[j * w + i] = px[(j * s) * (w * s) + i * s];
        gpu_unmap_transfer_buffer(gpu_device, tb);
        gpu_transfer_buffer_release(gpu_device, tb);
        return out;
    }

    uint32_t pixel(uint32_t fbp, uint32_t x, uint32_t y)
    {
        return read_gs(fbp, x, y, 1, 1)[0];
    }
};

TEST_F(GpuRenderer, FlatColoursAndScissorAreExact)
{
    Picture p;
    p.quad(plain(), 0, 0, 64, 64, 0x80102030);
    GsDraw cut = plain();
    cut.scax0 = 8, cut.scax1 = 15, cut.scay0 = 4, cut.scay1 = 11;
    p.quad(cut, 0, 0, 64, 64, 0x80C0B0A0);
    draw(p);
    std::vector<uint32_t> px = read_gs(0, 0, 0, 32, 32);
    for (uint32_t y = 0; y < 32; y++)
        for (uint32_t x = 0; x < 32; x++) {
            bool in = x >= 8 && x <= 15 && y >= 4 && y <= 11;
            ASSERT_EQ(px[y * 32 + x], in ? 0x80C0B0A0u : 0x80102030u) << x << "," << y;
        }
    EXPECT_EQ(gpu_color_target_count, 1u);
    EXPECT_EQ(gpu_depth_target_count, 1u);
}

// Every row of (A - B) x C + D for C = As, Ad and FIX, with alphas below and
// above 0x80, each cell a background then a blended square, against the GS
// arithmetic; the stored alpha is the source's byte.
TEST_F(GpuRenderer, BlendRowsFollowTheGsEquation)
{
    const int cs[3] = {200, 100, 30}, cd[3] = {60, 150, 220};
    const uint32_t alphas[2] = {0x40, 0xE0};
    Picture p;
    for (uint32_t k = 0; k < 2; k++)
        for (uint32_t c = 0; c < 3; c++)
            for (uint32_t row = 0; row < 27; row++) {
                float x = (float)(row * 8), y = (float)((k * 3 + c) * 8);
                uint32_t al = alphas[k];
                p.quad(plain(), x, y, x + 8, y + 8, 60 | 150 << 8 | 220 << 16 | (al + 0x10) << 24);
                GsDraw b = plain();
                b.abe = 1;
                b.alpha = (row / 9) | (row / 3 % 3) << 2 | c << 4 | (row % 3) << 6 | (uint64_t)al << 32;
                p.quad(b, x, y, x + 8, y + 8, 200 | 100 << 8 | 30 << 16 | al << 24);
            }
    draw(p);
    std::vector<uint32_t> px = read_gs(0, 0, 0, 27 * 8, 48);
    for (uint32_t k = 0; k < 2; k++)
        for (uint32_t c = 0; c < 3; c++)
            for (uint32_t row = 0; row < 27; row++) {
                uint32_t a = row / 9, b = row / 3 % 3, d = row % 3;
                int C = c == 0 ? (int)alphas[k] : c == 1 ? (int)alphas[k] + 0x10 : (int)alphas[k];
                uint32_t got = px[((k * 3 + c) * 8 + 4) * 27 * 8 + row * 8 + 4];
                for (int ch3 = 0; ch3 < 3; ch3++) {
                    int val[3] = {cs[ch3], cd[ch3], 0};
                    int want = std::clamp(((val[a] - val[b]) * C >> 7) + val[d], 0, 255);
                    EXPECT_NEAR((int)ch(got, ch3), want, 2) << "A" << a << " B" << b << " C" << c << " D" << d
                                                            << " alpha " << alphas[k] << " channel " << ch3;
                }
                EXPECT_EQ(ch(got, 3), alphas[k]) << "alpha is the source's";
            }
}

// The passes of a draw: one with every write where the alpha test cannot
// change what a pixel writes, else the passing pixels with theirs and the
// failing pixels with what AFAIL leaves them.
TEST(GpuRendererKeys, AlphaTestPasses)
{
    const GpuTestDiscard NONE = GPU_TEST_NONE, PASSING = GPU_TEST_DROP_FAILING, FAILING = GPU_TEST_DROP_PASSING;
    struct Case {
        const char *name;
        uint32_t fbmsk, fpsm, zwrite, ate, atst, afail;
        uint32_t count;
        GpuTestPass first, second;
    } cases[] = {
        {"all written", 0, 0, 1, 0, 0, 0, 1, {NONE, 0xF, true}, {}},
        {"RGB masked, 24-bit: nothing", 0x00FFFFFF, 1, 0, 0, 0, 0, 1, {NONE, 0, false}, {}},
        {"A masked", 0xFF000000, 0, 1, 0, 0, 0, 1, {NONE, 0x7, true}, {}},
        {"always ignores afail", 0, 0, 1, 1, 1, 3, 1, {NONE, 0xF, true}, {}},
        {"less, keep", 0, 0, 1, 1, 2, 0, 1, {PASSING, 0xF, true}, {}},
        {"less, frame only", 0, 0, 1, 1, 2, 1, 2, {PASSING, 0xF, true}, {FAILING, 0xF, false}},
        {"less, frame only, no depth write: no test", 0, 0, 0, 1, 2, 1, 1, {NONE, 0xF, false}, {}},
        {"less, depth only", 0, 0, 1, 1, 2, 2, 2, {PASSING, 0xF, true}, {FAILING, 0, true}},
        {"less, depth only, no depth write", 0, 0, 0, 1, 2, 2, 1, {PASSING, 0xF, false}, {}},
        {"less, RGB only", 0, 0, 1, 1, 2, 3, 2, {PASSING, 0xF, true}, {FAILING, 0x7, false}},
        {"less, RGB only, 24-bit, no depth write", 0, 1, 0, 1, 2, 3, 1, {NONE, 0x7, false}, {}},
        {"never, keep: nothing", 0, 0, 1, 1, 0, 0, 0, {}, {}},
        {"never, depth only", 0, 0, 1, 1, 0, 2, 1, {NONE, 0, true}, {}},
        {"never, frame only", 0, 0, 1, 1, 0, 1, 1, {NONE, 0xF, false}, {}},
        {"never, RGB only", 0, 0, 1, 1, 0, 3, 1, {NONE, 0x7, false}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GsDraw d = plain();
        d.fbmsk = c.fbmsk, d.fpsm = c.fpsm, d.zwrite = c.zwrite, d.ate = c.ate, d.atst = c.atst, d.afail = c.afail;
        GpuTestPlan plan = gpu_test_plan(d);
        ASSERT_EQ(plan.count, c.count);
        for (uint32_t k = 0; k < plan.count; k++) {
            const GpuTestPass &want = k ? c.second : c.first;
            EXPECT_EQ(plan.pass[k].discard, want.discard) << "pass " << k;
            EXPECT_EQ(plan.pass[k].mask, want.mask) << "pass " << k;
            EXPECT_EQ(plan.pass[k].zwrite, want.zwrite) << "pass " << k;
            uint64_t key = gpu_pipeline_key(d, {GPU_BLEND_NONE, GPU_BLENDOP_ADD, 0, 0}, plan.pass[k]);
            EXPECT_EQ(key >> 13 & 0xF, want.mask);
            EXPECT_EQ(key >> 12 & 1, want.zwrite ? 1u : 0u);
            EXPECT_EQ(key & 0x1FF, 0u);
        }
    }
}

// Fixed-function blending where its two terms stay within 0..1 (the source
// term may clamp alone when it is added), the destination copy elsewhere.
TEST(GpuRendererKeys, BlendPlans)
{
    const GpuBlendMode FIXED = GPU_BLEND_FIXED, DEST = GPU_BLEND_FROM_DEST;
    struct Case {
        const char *name;
        uint32_t a, b, c, d, fix, as_max;
        bool dual;
        GpuBlendMode mode;
        GpuBlendOp op;
    } cases[] = {
        {"(Cs - Cd) As + Cd, As to 0x80", 0, 1, 0, 1, 0, 0x80, true, FIXED, GPU_BLENDOP_ADD},
        {"(Cs - Cd) As + Cd, As to 0xFF", 0, 1, 0, 1, 0, 0xFF, true, DEST, GPU_BLENDOP_ADD},
        {"without dual-source blending", 0, 1, 0, 1, 0, 0x80, false, DEST, GPU_BLENDOP_ADD},
        {"(Cs - Cd) FIX + Cd, FIX 0xC0", 0, 1, 2, 1, 0xC0, 0, true, DEST, GPU_BLENDOP_ADD},
        {"Cs - Cd FIX, FIX 0x40", 2, 1, 2, 0, 0x40, 0, true, FIXED, GPU_BLENDOP_SUBTRACT},
        {"Cs - Cd FIX, FIX 0xC0", 2, 1, 2, 0, 0xC0, 0, true, DEST, GPU_BLENDOP_ADD},
        {"Cd - Cs As, As to 0xFF", 2, 0, 0, 1, 0, 0xFF, true, FIXED, GPU_BLENDOP_REVERSE_SUBTRACT},
        {"Cs (1 + FIX), FIX 0xFF", 0, 2, 2, 0, 0xFF, 0, true, FIXED, GPU_BLENDOP_ADD},
        {"Cs (1 + As) - Cd As", 0, 1, 0, 0, 0, 0x40, true, DEST, GPU_BLENDOP_ADD},
        {"Cd (1 - FIX), FIX 0xC0: never above 0", 2, 1, 2, 1, 0xC0, 0, true, FIXED, GPU_BLENDOP_SUBTRACT},
        {"(Cd - Cs) Ad + Cs", 1, 0, 1, 0, 0, 0x80, true, DEST, GPU_BLENDOP_ADD},
        {"(Cs - Cs) Ad + Cd: no C", 0, 0, 1, 1, 0, 0x80, true, FIXED, GPU_BLENDOP_ADD},
        {"3 acts as 2: 0 - 0", 3, 3, 0, 3, 0, 0xFF, true, FIXED, GPU_BLENDOP_ADD},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t alpha = c.a | c.b << 2 | c.c << 4 | c.d << 6 | (uint64_t)c.fix << 32;
        GpuBlendPlan plan = gpu_blend_plan(alpha, c.as_max, c.dual);
        EXPECT_EQ(plan.mode, c.mode);
        if (plan.mode == FIXED) {
            EXPECT_EQ(plan.op, c.op);
        }
    }
    GsDraw d = plain();
    GpuColorTargetBlendState b = gpu_blend_state(gpu_pipeline_key(d, {FIXED, GPU_BLENDOP_SUBTRACT, 0, 0}, {}));
    EXPECT_TRUE(b.enable_blend);
    EXPECT_EQ(b.src_color_blendfactor, GPU_BLENDFACTOR_ONE);
    EXPECT_EQ(b.dst_color_blendfactor, GPU_BLENDFACTOR_SRC1_ALPHA);
    EXPECT_EQ(b.color_blend_op, GPU_BLENDOP_SUBTRACT);
    EXPECT_EQ(b.dst_alpha_blendfactor, GPU_BLENDFACTOR_ZERO) << "the source's alpha is stored";
    EXPECT_FALSE(gpu_blend_state(gpu_pipeline_key(d, {DEST, GPU_BLENDOP_ADD, 0, 0}, {})).enable_blend);
}

TEST(GpuRendererKeys, AutomaticScale)
{
    struct {
        int w, h, scale;
    } cases[] = {{1920, 1080, 4}, {1280, 720, 3}, {3840, 2160, 5}, {640, 480, 2}, {7680, 4320, 8}};
    for (auto c : cases) EXPECT_EQ(gpu_scale_for_height(std::min(c.h, c.w * 3 / 4)), c.scale) << c.w << "x" << c.h;
}

// A background at depth 0.5 written, then squares at 0.25, 0.5, 0.75 per test.
TEST_F(GpuRenderer, DepthTests)
{
    const float zs[3] = {0.25f, 0.5f, 0.75f};
    // ztest: 1 never, 2 always, 3 greater or equal, 4 greater; 0 off draws always.
    const bool passes[5][3] = {{1, 1, 1}, {0, 0, 0}, {1, 1, 1}, {0, 1, 1}, {0, 0, 1}};
    Picture p;
    GsDraw bg = plain();
    bg.zwrite = 1;
    bg.ztest = 2;
    p.quad(bg, 0, 0, 40, 24, 0x80000080, 0.5f);
    for (uint32_t t = 0; t < 5; t++)
        for (uint32_t k = 0; k < 3; k++) {
            GsDraw d = plain();
            d.ztest = t;
            p.quad(d, t * 8.f, k * 8.f, t * 8.f + 8, k * 8.f + 8, 0x8000FF00, zs[k]);
        }
    // Depth was not written by the tests: the background's depth decides again.
    GsDraw again = plain();
    again.ztest = 3;
    p.quad(again, 0, 24, 8, 32, 0x800000FF, 0.5f);
    draw(p);
    for (uint32_t t = 0; t < 5; t++)
        for (uint32_t k = 0; k < 3; k++)
            EXPECT_EQ(pixel(0, t * 8 + 4, k * 8 + 4), passes[t][k] ? 0x8000FF00u : 0x80000080u)
                << "ztest " << t << " z " << zs[k];
    EXPECT_EQ(pixel(0, 4, 28), 0x800000FFu);
}

// Whole and rectangle uploads into slots, decal and modulate, and a slot
// whose id has moved on falls back to the blank texture.
TEST_F(GpuRenderer, TexturedDrawsSampleTheirSlots)
{
    std::vector<uint32_t> tex(16 * 16);
    for (uint32_t i = 0; i < tex.size(); i++) tex[i] = (i % 16) * 16 | (i / 16) * 16 << 8 | 0x80u << 24;
    Picture p;
    p.upload(5, 16, 16, tex);
    p.upload(7, 64, 64, std::vector<uint32_t>(16 * 16, 0x80FFFFFF), 8, 8, 16, 16, 0x80000040);
    // A rectangle past its texture is dropped before the layer sees it and not counted.
    p.upload(9, 64, 64, std::vector<uint32_t>(16 * 16), 56, 0, 16, 16);
    gpu_draw_stats = {};
    GsDraw d = plain();
    d.tme = 1, d.tfx = 1, d.tcc = 1, d.fst = 1, d.tex_id = 5, d.tex_w = 16, d.tex_h = 16;
    p.quad(d, 0, 0, 16, 16, 0x80808080, 0, 0, 0, 16, 16);
    GsDraw m = d;
    m.tfx = 0;  // modulate by half grey: half the texel
    p.quad(m, 16, 0, 32, 16, 0x80404040, 0, 0, 0, 16, 16);
    GsDraw r = d;
    r.tex_id = 7, r.tex_w = 64, r.tex_h = 64;
    p.quad(r, 32, 0, 96, 64, 0x80808080, 0, 0, 0, 64, 64);
    draw(p);
    EXPECT_EQ(gpu_draw_stats.uploads, 2u);
    EXPECT_EQ(gpu_draw_stats.upload_bytes, 2u * 16 * 16 * 4);
    EXPECT_EQ(gpu_slot_texture(9), nullptr);
    std::vector<uint32_t> px = read_gs(0, 0, 0, 96, 64);
    for (uint32_t y = 0; y < 16; y++)
        for (uint32_t x = 0; x < 16; x++) {
            ASSERT_EQ(px[y * 96 + x], tex[y * 16 + x]) << x << "," << y;
            uint32_t half = px[y * 96 + 16 + x];
            EXPECT_NEAR((int)ch(half, 0), (int)(x * 8), 1);
            EXPECT_NEAR((int)ch(half, 1), (int)(y * 8), 1);
        }
    EXPECT_EQ(px[4 * 96 + 32 + 4], 0x80000040u) << "outside the rectangle: the fill colour";
    EXPECT_EQ(px[12 * 96 + 32 + 12], 0x80FFFFFFu) << "inside the rectangle";

    Picture q;
    q.released.push_back(5);
    q.quad(d, 0, 0, 16, 16, 0x80808080, 0, 0, 0, 16, 16);
    draw(q);
    EXPECT_EQ(pixel(0, 9, 9), 0u) << "a released slot draws the blank texture";
}

// A draw that samples its own target reads a copy made before it; a second
// one with the same box and nothing drawn in between copies no more.
TEST_F(GpuRenderer, SelfSamplingCopiesOnlyWhenNeeded)
{
    Picture p;
    p.quad(plain(), 0, 0, 8, 8, 0x80FF0000);
    GsDraw s = plain();
    s.tme = 1, s.tfx = 1, s.tcc = 0, s.fst = 1, s.tex_id = -2 - 0, s.tex_w = 1024, s.tex_h = 1024;
    p.quad(s, 100, 0, 108, 8, 0x80000000, 0, 0, 0, 8, 8);    // reads 0..8: the first copy
    p.quad(s, 100, 20, 108, 28, 0x80000000, 0, 0, 0, 8, 8);  // same box, drawn elsewhere since: no copy
    p.quad(s, 0, 20, 8, 28, 0x80000000, 0, 100, 0, 108, 8);  // another box: a new copy
    gpu_draw_stats = {};
    draw(p);
    EXPECT_EQ(gpu_draw_stats.copies, 2u);
    for (auto [x, y] : {std::pair{104u, 4u}, {104u, 24u}, {4u, 24u}})
        EXPECT_EQ(pixel(0, x, y), 0x80FF0000u) << x << "," << y;
    EXPECT_EQ(pixel(0, 20, 4), 0u) << "nothing past what was drawn";
}

// A draw that blends by the destination's alpha copies the boxes of its
// primitives: once for the hundred that do not overlap, and again for the
// one that overlaps a box of the run, which then blends with what the first
// left. In widescreen, where 2D primitives are boxed where they are drawn,
// the same. Where the device reads its target in place, the same pixels
// with no copy at all.
TEST_F(GpuRenderer, DestinationCopiesFollowEachPrimitivesBox)
{
    const bool can = gpu_device_target_reads(gpu_device);
    if (!can) printf("the device cannot read its target in place: copies only\n");
    for (auto [wide, in_place] : {std::pair{0, false}, {1, false}, {0, true}, {1, true}}) {
        if (in_place && !can) continue;
        SCOPED_TRACE(testing::Message() << "widescreen " << wide << ", in place " << in_place);
        set_widescreen(wide);
        gpu_debug_flags = in_place ? 0 : 4;
        Picture p;
        p.quad(plain(), 0, 0, 640, 448, 0x80404040);
        GsDraw d = plain();
        d.abe = 1, d.alpha = 0 | 2 << 2 | 1 << 4 | 1 << 6;  // Cs Ad + Cd
        d.is_2d = 1;
        GsDraw &blended = p.quad(d, 16, 16, 32, 32, 0x40503020);
        uint32_t first = blended.first_vertex;
        for (int i = 1; i < 100; i++) {
            float x = 16 + (float)(i % 10) * 32, y = 16 + (float)(i / 10) * 32;
            p.quad(d, x, y, x + 16, y + 16, 0x40503020);
        }
        p.quad(d, 20, 20, 36, 36, 0x40503020);
        p.draws.resize(2);
        p.draws[1].first_vertex = first;
        p.draws[1].vertex_count = 101 * 6;
        gpu_draw_stats = {};
        draw(p);
        EXPECT_EQ(gpu_draw_stats.copies, in_place ? 0u : 2u);
        uint64_t s = (uint64_t)gs_scale;
        EXPECT_LE(gpu_draw_stats.copy_pixels, in_place ? 0 : 330ull * 330 * s * s) << "no more than the sprites' part";
        auto at = [&](float x) { return (uint32_t)(wide ? (x - 320) * 0.75f + 320 : x); };
        // Cs x 0x80 / 128 + Cd, then over it Cs x 0x40 / 128 + that.
        EXPECT_EQ(pixel(0, at(18), 18), 0x40907060u);
        EXPECT_EQ(pixel(0, at(27), 27), 0x40B88870u);
        EXPECT_EQ(pixel(0, at(34), 34), 0x40907060u) << "the overlapping one alone, over the background";
    }
    set_widescreen(0);
    gpu_debug_flags = 0;
}

// In place only the blends from the destination drawn in one pass that do
// not sample their own target: one that samples it, and one that the alpha
// test draws in two passes, still copy. Each draws what the copies give.
TEST_F(GpuRenderer, OnlyOnePassDrawsOfOtherTexturesReadTheirTargetInPlace)
{
    if (!gpu_device_target_reads(gpu_device)) GTEST_SKIP() << "the device cannot read its target in place";
    GsDraw d = plain();
    d.abe = 1, d.alpha = 0 | 2 << 2 | 1 << 4 | 1 << 6;  // Cs Ad + Cd
    GsDraw self = d;
    self.tme = 1, self.tfx = 0, self.tcc = 1, self.fst = 1, self.tex_id = -2 - 0, self.tex_w = 1024, self.tex_h = 1024;
    GsDraw two = d;
    two.zwrite = 1, two.ate = 1, two.atst = 2, two.aref = 0x30, two.afail = 1;  // less, frame only
    const struct {
        const char *name;
        GsDraw draw;
        bool in_place;
    } cases[] = {{"plain", d, true}, {"its own target sampled", self, false}, {"two test passes", two, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // (30, 30): where the second blends over the first; (50, 50): where
        // it samples what the first drew.
        uint32_t px[2][2];
        for (int forced : {0, 1}) {
            gpu_debug_flags = forced ? 4 : 0;
            Picture p;
            p.quad(plain(), 0, 0, 64, 64, 0x40204060);
            p.quad(c.draw, 8, 8, 40, 40, 0x40503020, 0, 0, 0, 32, 32);
            p.quad(c.draw, 24, 24, 56, 56, 0x20305070, 0, 0, 0, 32, 32);
            p.draws.resize(2);  // one draw of both
            p.draws[1].vertex_count = 12;
            gpu_draw_stats = {};
            draw(p);
            EXPECT_EQ(gpu_draw_stats.copies == 0, c.in_place && !forced) << "forced " << forced;
            px[forced][0] = pixel(0, 30, 30);
            px[forced][1] = pixel(0, 50, 50);
        }
        EXPECT_EQ(px[0][0], px[1][0]) << "in place and from copies";
        EXPECT_EQ(px[0][1], px[1][1]) << "in place and from copies";
    }
    gpu_debug_flags = 0;
}

// In-between vertices: paired draws move part of the way; a cut (a jump
// past 80 pixels), a changed draw and draws past the previous picture's count
// keep the newest positions. Drawn, they take the place of the picture's own.
TEST_F(GpuRenderer, InterpolatedVerticesAreDrawnInsteadOfThePictures)
{
    Picture old, now;
    GsDraw tex = plain();
    tex.tme = 1, tex.tex_id = 3;
    old.quad(plain(), 0, 0, 8, 8, 0x80FFFFFF, 0.0f);
    old.quad(plain(), 0, 100, 8, 108, 0x80FFFFFF);
    old.quad(plain(), 0, 200, 8, 208, 0x80FFFFFF);
    now.quad(plain(), 16, 0, 24, 8, 0x80FFFFFF, 0.5f);  // moves 16: halfway is 8
    now.quad(plain(), 100, 100, 108, 108, 0x80FFFFFF);  // jumps 100: a cut
    now.quad(tex, 16, 200, 24, 208, 0x80FFFFFF);        // textured now: not the same draw
    now.quad(plain(), 40, 0, 48, 8, 0x80FFFFFF);        // new
    std::vector<GsVertex> v(now.verts.size());
    gpu_interpolate_vertices(old.frame(), now.frame(), 0.5f, v.data());
    EXPECT_FLOAT_EQ(v[0].x, 8);
    EXPECT_FLOAT_EQ(v[1].x, 16);
    EXPECT_FLOAT_EQ(v[0].z, 0.25f);
    EXPECT_FLOAT_EQ(v[6].x, 100);
    EXPECT_FLOAT_EQ(v[12].x, 16);
    EXPECT_FLOAT_EQ(v[18].x, 40);

    Picture p;
    p.quad(plain(), 0, 0, 8, 8, 0x80FFFFFF);
    std::vector<GsVertex> moved = p.verts;
    for (GsVertex &m : moved) m.x += 16;
    draw(p, moved.data());
    EXPECT_EQ(pixel(0, 4, 4), 0u);
    EXPECT_EQ(pixel(0, 20, 4), 0x80FFFFFFu);
}

TEST_F(GpuRenderer, WidescreenMovesTwoDimensionalDraws)
{
    const float c = 320;
    Picture p;
    GsDraw full = plain();
    full.is_2d = 1;
    p.quad(full, 0, 0, 2 * c, 448, 0x80FFFFFF);
    GsDraw hud = full;
    hud.in_fight = 1;
    p.quad(hud, 0, 0, 20, 20, 0x80FFFFFF);              // top band, at the left edge
    p.quad(hud, 2 * c - 20, 0, 2 * c, 20, 0x80FFFFFF);  // top band, at the right edge
    p.quad(hud, -40, 200, -10, 220, 0x80FFFFFF);        // middle band, out of view
    p.quad(hud, 10, 400, 40, 420, 0x80FFFFFF);          // bottom band, left of centre
    GsDraw wide3d = plain();
    p.quad(wide3d, 0, 0, 8, 8, 0x80FFFFFF);  // not 2D: untouched
    const GsFrame *f = p.frame();
    std::vector<GsVertex> v = p.verts;
    gpu_widescreen_adjust(f, v.data());
    EXPECT_FLOAT_EQ(v[0].x, 0.25f * c);
    EXPECT_FLOAT_EQ(v[1].x, 1.75f * c);
    EXPECT_FLOAT_EQ(v[6].x, 0);
    EXPECT_FLOAT_EQ(v[13].x, 2 * c);
    EXPECT_FLOAT_EQ(v[18].x, -4 * c);
    EXPECT_FLOAT_EQ(v[24].x, (10 - c) * 0.75f + c - 0.25f * c);
    EXPECT_FLOAT_EQ(v[30].x, 0);
    EXPECT_FLOAT_EQ(p.verts[0].x, 0) << "the picture keeps its own positions";

    // Drawn with widescreen on: the full-screen sprite covers only the centre.
    set_widescreen(1);
    Picture q;
    q.quad(full, 0, 0, 2 * c, 448, 0x80FFFFFF);
    draw(q);
    EXPECT_EQ(pixel(0, 40, 100), 0u);
    EXPECT_EQ(pixel(0, 100, 100), 0x80FFFFFFu);
    EXPECT_EQ(pixel(0, 600, 100), 0u);
}

// The scale change keeps colour (blitted) and starts depth at 0;
// read_display returns GS-size pixels at every scale.
TEST_F(GpuRenderer, ScaleOneAndTwoAndTheScaleChange)
{
    Picture p = red_and_blue();
    draw(p);
    std::vector<uint32_t> at2(640 * 448);
    uint32_t w = 0, h = 0;
    ASSERT_EQ(read_display(at2.data(), 640, 448, &w, &h), 0);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 448u);
    EXPECT_EQ(at2[100 * 640 + 100], 0xFF0000FFu);
    EXPECT_EQ(at2[100 * 640 + 500], 0xFFFF0000u);

    gpu_wanted_scale = 1;
    Picture q;
    GsDraw dz = plain();
    dz.ztest = 3;  // greater or equal: passes only where depth is 0
    q.quad(dz, 0, 0, 8, 8, 0x8000FF00, 0.0f);
    draw(q);
    EXPECT_EQ(gs_scale, 1);
    std::vector<uint32_t> at1(640 * 448);
    ASSERT_EQ(read_display(at1.data(), 640, 448, &w, &h), 0);
    EXPECT_EQ(at1[4 * 640 + 4], 0xFF00FF00u);
    EXPECT_EQ(at1[100 * 640 + 100], 0xFF0000FFu) << "colour survives the scale change";
    EXPECT_EQ(at1[100 * 640 + 500], 0xFFFF0000u);
    EXPECT_EQ(gpu_texture_width(gpu_color_target(0)), 1024u);
}

// The display rectangle past the target reads zeros (DBX reaches 2047).
TEST_F(GpuRenderer, ReadDisplayIsCutToTheTarget)
{
    Picture p;
    GsDraw all = plain();
    all.scax1 = all.scay1 = 1023;
    p.quad(all, 0, 0, 1024, 1024, 0x80FFFFFF);
    p.disp.dispfb1 = 10ull << 9 | 700ull << 32;  // DBX 700: 640 wide reaches 1340
    draw(p);
    std::vector<uint32_t> px(640 * 448, 0x12345678);
    uint32_t w, h;
    ASSERT_EQ(read_display(px.data(), 640, 448, &w, &h), 0);
    EXPECT_EQ(px[10 * 640 + 10], 0xFFFFFFFFu);
    EXPECT_EQ(px[10 * 640 + 330], 0u);
    p.disp.dispfb1 = 10ull << 9 | 2047ull << 32 | 2047ull << 43;
    draw(p);
    ASSERT_EQ(read_display(px.data(), 640, 448, &w, &h), 0);
    EXPECT_EQ(px[0], 0u);
}

// A 640 x 448 display in 1920 x 1080: 1440 x 1080 centred with 240-pixel bars;
// with widescreen on and no full-width content, the centre shows the inner
// three quarters and the sides a blur of it.
TEST_F(GpuRenderer, LetterboxAndPillarbox)
{
    Picture p = red_and_blue();
    draw(p);
    std::vector<uint32_t> out(1920 * 1080);
    ASSERT_EQ(render_presented(out.data(), 1920, 1080), 0);
    EXPECT_EQ(out[540 * 1920 + 100], 0xFF000000u);
    EXPECT_EQ(out[540 * 1920 + 1820], 0xFF000000u);
    EXPECT_EQ(out[540 * 1920 + 260], 0xFF0000FFu);
    EXPECT_EQ(out[540 * 1920 + 1660], 0xFFFF0000u);
    EXPECT_EQ(out[540 * 1920 + 930], 0xFF0000FFu);

    set_widescreen(1);
    ASSERT_EQ(render_presented(out.data(), 1920, 1080), 0);
    // The centre 4:3 area (240..1680) shows GS x 80..560: red then blue.
    EXPECT_EQ(out[540 * 1920 + 250], 0xFF0000FFu);
    EXPECT_EQ(out[540 * 1920 + 1670], 0xFFFF0000u);
    // The sides are the blur: red on the left, blue on the right, never black.
    EXPECT_GT(ch(out[540 * 1920 + 20], 0), 150u);
    EXPECT_GT(ch(out[540 * 1920 + 1900], 2), 150u);

    // Full-width content fills the 16:9 view whole.
    Picture q = p;
    q.draws[0].outer_eighth = 1;
    draw(q);
    ASSERT_EQ(render_presented(out.data(), 1920, 1080), 0);
    EXPECT_EQ(out[540 * 1920 + 20], 0xFF0000FFu);
    EXPECT_EQ(out[540 * 1920 + 1900], 0xFFFF0000u);
}

// A 65th frame-buffer page is not drawn into another page's target.
TEST_F(GpuRenderer, PagesPastTheSixtyFourthAreNotDrawn)
{
    gpu_wanted_scale = 1;
    Picture p;
    for (uint32_t page = 0; page < 65; page++) {
        GsDraw d = plain();
        d.fbp = page * 0x20;
        p.quad(d, 0, 0, 4, 4, 0x80000000 | page);
    }
    draw(p);
    EXPECT_EQ(gpu_color_target_count, 64u);
    EXPECT_EQ(pixel(0, 1, 1), 0x80000000u) << "the first page keeps its own colour";
    EXPECT_EQ(pixel(63 * 0x20, 1, 1), 0x8000003Fu);
}

// A full pipeline cache replaces its entries in turn and releases what it
// drops: the device does not collect a pipeline per draw.
TEST_F(GpuRenderer, AFullPipelineCacheReplacesAndReleases)
{
    gpu_pipeline_limit = 2;
    auto picture = [] {
        Picture p;
        for (uint32_t i = 0; i < 6; i++) {
            GsDraw d = plain();
            // Three keys (more than the cache holds), each drawing whole.
            d.ztest = i % 3 ? 2 : 0;
            d.zwrite = i % 3 == 2;
            p.quad(d, i * 4.f, 0, i * 4.f + 4, 4, 0x80FFFFFF);
        }
        return p;
    };
    Picture first = picture();
    draw(first);
    gpu_wait_idle(gpu_device);
    size_t live = gpu_device->live_objects.size();
    uint64_t made = perf_counters.pipes;
    for (int round = 0; round < 4; round++) {
        Picture p = picture();
        draw(p);
    }
    gpu_wait_idle(gpu_device);
    EXPECT_GT(perf_counters.pipes, made) << "the keys keep displacing each other";
    EXPECT_EQ(gpu_device->live_objects.size(), live) << "replaced pipelines are released";
    EXPECT_EQ(gpu_pipeline_count, 2u);
    EXPECT_EQ(pixel(0, 21, 1), 0x80FFFFFFu);
    gpu_pipeline_limit = GPU_MAX_PIPELINES;
}

// ---- The same GS packets through the software rasteriser and the renderer.

constexpr uint32_t OFS = 1024;

void vtx(float x, float y, uint32_t z = 0)
{
    gs_write_reg(GS_XYZ2, (uint64_t)((x + OFS) * 16) | (uint64_t)((y + OFS) * 16) << 16 | (uint64_t)z << 32);
}

// A picture: a gouraud triangle, a flat sprite, a blended sprite and a
// textured sprite, on a 640 x 448 frame buffer at page 0.
void scene()
{
    gif_current_path = 3;
    gs_write_reg(GS_FRAME_1, 10ull << 16);
    gs_write_reg(GS_SCISSOR_1, 639ull << 16 | 447ull << 48);
    gs_write_reg(GS_XYOFFSET_1, (uint64_t)OFS * 16 | (uint64_t)OFS * 16 << 32);
    gs_write_reg(GS_ZBUF_1, 0x100 | 0x31ull << 24);    // 24-bit depth, written
    gs_write_reg(GS_TEST_1, 1ull << 16 | 1ull << 17);  // depth test on, always

    gs_write_reg(GS_PRIM, 6);  // flat sprite: the background
    gs_write_reg(GS_RGBAQ, 0x80203040);
    vtx(0, 0), vtx(640, 448);

    gs_write_reg(GS_PRIM, 3 | 1 << 3);  // gouraud triangle
    gs_write_reg(GS_RGBAQ, 0x800000FF);
    vtx(20, 20);
    gs_write_reg(GS_RGBAQ, 0x8000FF00);
    vtx(200, 40);
    gs_write_reg(GS_RGBAQ, 0x80FF0000);
    vtx(60, 180);

    gs_write_reg(GS_ALPHA_1, 0 | 1 << 2 | 0 << 4 | 1 << 6);  // Cs Cd As Cd
    gs_write_reg(GS_PRIM, 6 | 1 << 6);                       // blended sprite
    gs_write_reg(GS_RGBAQ, 0x40FFFFFF);
    vtx(100, 100), vtx(300, 200);

    // A 16 x 16 PSMCT32 texture at block 0x2000, decal, UV coordinates.
    std::vector<uint8_t> bytes(16 * 16 * 4);
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t px = (i % 16) * 15 | (i / 16) * 15 << 8 | (i * 7 & 0xFF) << 16 | 0x80u << 24;
        memcpy(&bytes[i * 4], &px, 4);
    }
    tex_upload(0x2000, 1, 0, 0, 0, 16, 16, bytes);
    gs_write_reg(GS_TEX0_1, tex0_word(0x2000, 1, 0, 4, 4) | 1ull << 35);  // TCC, decal
    gs_write_reg(GS_PRIM, 6 | 1 << 4 | 1 << 8);
    gs_write_reg(GS_UV, 0);
    vtx(400, 50);
    gs_write_reg(GS_UV, 256 | 256 << 16);
    vtx(464, 114);  // four GS pixels per texel
}

// The picture of scene_fn drawn by the renderer (gpu) and the software
// rasteriser (sw), 640 x 448.
void both_draw(void (*scene_fn)(), std::vector<uint32_t> &gpu, std::vector<uint32_t> &sw)
{
    gs_priv_write64(0x00, 1);
    gs_priv_write64(0x70, 10ull << 9);
    gs_priv_write64(0x80, 2559ull << 32 | 3ull << 23 | 447ull << 44);

    // The renderer first.
    gpu_renderer_on = 1;
    gs_reset();
    texcache_reset();
    gs_frames_reset();
    scene_fn();
    GsFrame *f;
    {
        std::lock_guard<std::mutex> lock(gs_frame_lock);
        ASSERT_EQ(gs_end_frame_locked(gs_display_regs_read()), 1);
    }
    f = gs_frame_pop();
    ASSERT_NE(f, nullptr);
    gpu_frame_uploads(f);
    gpu_frame_draw(f, nullptr);
    gs_frame_recycle(f);
    gpu.assign(640 * 448, 0);
    sw.assign(640 * 448, 0);
    uint32_t w, h;
    ASSERT_EQ(read_display(gpu.data(), 640, 448, &w, &h), 0);

    gpu_renderer_on = 0;
    gs_reset();
    scene_fn();
    ASSERT_EQ(sw_read_display(sw.data(), 640, 448, &w, &h), 0);
    gpu_renderer_on = 1;
    gs_frames_reset();
}

TEST_F(GpuRenderer, SamePacketsMatchTheSoftwareRasteriser)
{
    std::vector<uint32_t> gpu, sw;
    both_draw(scene, gpu, sw);
    if (HasFatalFailure()) return;
    int worst = 0;
    uint32_t worst_at = 0, over = 0;
    for (uint32_t i = 0; i < 640 * 448; i++)
        for (int c = 0; c < 3; c++) {
            int d = std::abs((int)ch(gpu[i], c) - (int)ch(sw[i], c));
            if (d > worst) worst = d, worst_at = i;
            if (d > 4) over++;
        }
    // Both take a GS pixel at its position with the same edge rule: only
    // gouraud rounding differs.
    printf("largest difference %d at (%u, %u); %u channel values differ by more than 4\n", worst, worst_at % 640,
           worst_at / 640, over);
    EXPECT_EQ(over, 0u);
    EXPECT_LE(worst, 2);
    // Inside each shape: the background, gouraud centre, blend, texels.
    for (uint32_t at : {5u * 640 + 5, 60u * 640 + 90, 150u * 640 + 200, 70u * 640 + 420, 100u * 640 + 450})
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR((int)ch(gpu[at], c), (int)ch(sw[at], c), 3) << at % 640 << "," << at / 640;
}

// Ordinary draws, then sprites that blend by the destination's alpha
// (Cs Ad + Cd), on one target.
void read_scene()
{
    gif_current_path = 3;
    gs_write_reg(GS_FRAME_1, 10ull << 16);
    gs_write_reg(GS_SCISSOR_1, 639ull << 16 | 447ull << 48);
    gs_write_reg(GS_XYOFFSET_1, (uint64_t)OFS * 16 | (uint64_t)OFS * 16 << 32);
    gs_write_reg(GS_ZBUF_1, 0x100 | 0x31ull << 24);
    gs_write_reg(GS_TEST_1, 1ull << 16 | 1ull << 17);
    gs_write_reg(GS_PRIM, 6);
    gs_write_reg(GS_RGBAQ, 0x40203040);
    vtx(0, 0), vtx(640, 448);
    gs_write_reg(GS_ALPHA_1, 0 | 1 << 2 | 0 << 4 | 1 << 6);  // Cs Cd As Cd: fixed-function
    gs_write_reg(GS_PRIM, 6 | 1 << 6);
    gs_write_reg(GS_RGBAQ, 0x80FFFFFF);
    vtx(100, 100), vtx(300, 200);
    gs_write_reg(GS_ALPHA_1, 0 | 2 << 2 | 1 << 4 | 1 << 6);  // Cs Ad + Cd: from the destination
    gs_write_reg(GS_RGBAQ, 0x40305070);
    for (int i = 0; i < 8; i++) vtx(80 + 30.f * (float)i, 150), vtx(120 + 30.f * (float)i, 190);  // overlapping
}

// Where the device reads its target in place, ordinary draws before the
// in-place ones on a target are drawn in the same target-reading pass: one
// pass in all; from copies (bit 2) more. The pixels are the software
// rasteriser's either way.
TEST_F(GpuRenderer, OrdinaryDrawsShareTheTargetReadingPass)
{
    const bool can = gpu_device_target_reads(gpu_device);
    for (int forced : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "forced copies " << forced);
        gpu_debug_flags = forced ? 4 : 0;
        gpu_draw_stats = {};
        std::vector<uint32_t> gpu, sw;
        both_draw(read_scene, gpu, sw);
        if (HasFatalFailure()) break;
        if (can && !forced) EXPECT_EQ(gpu_draw_stats.passes, 1u);
        else EXPECT_GT(gpu_draw_stats.passes, 1u);
        uint32_t differ = 0;
        for (uint32_t i = 0; i < 640 * 448; i++) differ += (gpu[i] & 0xFFFFFF) != (sw[i] & 0xFFFFFF);
        EXPECT_EQ(differ, 0u);
        EXPECT_EQ(gpu[170 * 640 + 125], sw[170 * 640 + 125]) << "under three sprites and the fixed blend";
    }
    gpu_debug_flags = 0;
}

}  // namespace
