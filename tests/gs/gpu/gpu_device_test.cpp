// The GPU layer without a window: targets, copies, blending, depth and the
// transfer ring, checked by reading the pixels back.
#include <cmath>

#include "gpu_test_util.h"
#include "gs/gpu/gpu_internal.h"
#include "gs/gpu/gpu_renderer_internal.h"

namespace {

void expect_near_px(uint32_t got, uint32_t want, int tolerance, const char *what, int index)
{
    for (int c = 0; c < 4; c++) {
        int d = (int)channel(got, c) - (int)channel(want, c);
        if (d < -tolerance || d > tolerance) {
            ADD_FAILURE() << what << " pixel " << index << " channel " << c << ": got " << channel(got, c) << ", want "
                          << channel(want, c);
            return;
        }
    }
}

TEST_F(GpuTest, ClearReadBackAndFormats)
{
    EXPECT_STREQ(gpu_device_driver(dev), "vulkan");
    EXPECT_TRUE(gpu_texture_supports_format(dev, GPU_FORMAT_R8G8B8A8_UNORM,
                                            GPU_TEXTUREUSAGE_SAMPLER | GPU_TEXTUREUSAGE_COLOR_TARGET));
    EXPECT_TRUE(gpu_texture_supports_format(dev, GPU_FORMAT_D32_FLOAT, GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET) ||
                gpu_texture_supports_format(dev, GPU_FORMAT_D24_UNORM, GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET));
    EXPECT_FALSE(gpu_texture_supports_format(dev, GPU_FORMAT_D32_FLOAT, GPU_TEXTUREUSAGE_COLOR_TARGET));
    // The renderer's eight samplers: anisotropy 16 is clamped or left off as the device allows.
    for (uint32_t i = 0; i < 8; i++) {
        GpuSamplerInfo si = gpu_sampler_info(i);
        EXPECT_TRUE(gpu_sampler_create(dev, &si)) << gpu_error();
    }

    GpuTexture *t = target(64, 48);
    GpuCommandBuffer *cmd = gpu_acquire_command_buffer(dev);
    GpuColorTargetInfo ct{t, {0.25f, 0.5f, 0.75f, 1.0f}, GPU_LOADOP_CLEAR, GPU_STOREOP_STORE};
    GpuRenderPass *rp = gpu_begin_render_pass(cmd, &ct, 1, nullptr);
    ASSERT_TRUE(rp);
    gpu_end_render_pass(rp);
    ASSERT_TRUE(gpu_submit(cmd));
    std::vector<uint32_t> px = read(t);
    for (size_t i = 0; i < px.size(); i++) expect_near_px(px[i], rgba(64, 128, 191, 255), 1, "clear", (int)i);
}

TEST_F(GpuTest, WholeAndSubRectangleUploads)
{
    GpuTexture *t = texture(64, 64, GPU_TEXTUREUSAGE_SAMPLER);
    std::vector<uint32_t> base = noise(64 * 64, 1);
    upload(t, base, 0, 0, 64, 64);
    ASSERT_EQ(read(t), base);

    // 16 x 16 at (8, 24) from a buffer with an offset and rows of 20 pixels.
    std::vector<uint32_t> src = noise(4 + 20 * 16, 2);
    GpuTransferBuffer *tb = transfer(GPU_TRANSFERBUFFERUSAGE_UPLOAD, (uint32_t)src.size() * 4);
    memcpy(gpu_map_transfer_buffer(dev, tb, true), src.data(), src.size() * 4);
    GpuCommandBuffer *cmd = gpu_acquire_command_buffer(dev);
    GpuCopyPass *cp = gpu_begin_copy_pass(cmd);
    GpuTextureTransferInfo from{tb, 16, 20, 16};
    GpuTextureRegion to{t, 8, 24, 16, 16};
    gpu_upload_to_texture(cp, &from, &to);
    // Refused without a Vulkan error: past the texture, and past the buffer.
    GpuTextureRegion outside{t, 56, 56, 16, 16};
    gpu_upload_to_texture(cp, &from, &outside);
    GpuTextureTransferInfo too_long{tb, 16, 40, 16};
    gpu_upload_to_texture(cp, &too_long, &to);
    gpu_end_copy_pass(cp);
    ASSERT_TRUE(gpu_submit(cmd));

    std::vector<uint32_t> want = base;
    for (uint32_t y = 0; y < 16; y++)
        for (uint32_t x = 0; x < 16; x++) want[(24 + y) * 64 + 8 + x] = src[4 + y * 20 + x];
    EXPECT_EQ(read(t), want);
}

// The blend equation as the blend unit computes it on a UNORM target: the
// source clamped to 0..1 and taken at the target's 8 bits, as the destination.
float blend_factor(GpuBlendFactor f, const float *s, const float *d, const float *k, int c)
{
    switch (f) {
    case GPU_BLENDFACTOR_ZERO: return 0;
    case GPU_BLENDFACTOR_ONE: return 1;
    case GPU_BLENDFACTOR_SRC_ALPHA: return s[3];
    case GPU_BLENDFACTOR_ONE_MINUS_SRC_ALPHA: return 1 - s[3];
    case GPU_BLENDFACTOR_DST_ALPHA: return d[3];
    case GPU_BLENDFACTOR_ONE_MINUS_DST_ALPHA: return 1 - d[3];
    case GPU_BLENDFACTOR_CONSTANT_COLOR: return k[c];
    case GPU_BLENDFACTOR_SRC1_ALPHA: return 0;  // the draw shader's second output, 0 when it does not blend
    case GPU_BLENDFACTOR_ONE_MINUS_CONSTANT_COLOR: return 1 - k[c];
    default: return 0;
    }
}

uint32_t cpu_blend(uint32_t texel, uint32_t dst_px, GpuBlendFactor sf, GpuBlendFactor df, GpuBlendOp op, const float *k)
{
    float s[4], d[4];
    for (int c = 0; c < 4; c++) {
        s[c] = channel(texel, c) / 255.0f;  // alpha is stored as its GS byte
        d[c] = channel(dst_px, c) / 255.0f;
    }
    uint32_t out = 0;
    for (int c = 0; c < 4; c++) {
        float a = s[c] * blend_factor(sf, s, d, k, c), b = d[c] * blend_factor(df, s, d, k, c);
        float v = op == GPU_BLENDOP_ADD ? a + b : op == GPU_BLENDOP_SUBTRACT ? a - b : b - a;
        out |= (uint32_t)std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f) << (8 * c);
    }
    return out;
}

// A device made for no window enables no window system (so nothing asks for a
// display server) and cannot claim a window later.
TEST(GpuWindowless, DeviceHasNoWindowSystem)
{
    GpuDeviceInfo info{false, true};
    GpuDevice *dev = gpu_device_create(&info);
    if (!dev) GTEST_SKIP() << "no Vulkan device: " << gpu_error();
    EXPECT_FALSE(dev->window_systems);
    EXPECT_FALSE(dev->has_swapchain);
    EXPECT_FALSE(gpu_claim_window(dev, nullptr));
    EXPECT_STREQ(gpu_error(), "the device cannot present");
    gpu_device_destroy(dev);
}

// Misuse is refused before Vulkan sees it: the call reports failure and says
// why, and the validation layer stays silent (the fixture checks).
TEST_F(GpuTest, MisusesAreRefusedWithAReason)
{
    auto refused = [](bool ok, const char *what) {
        EXPECT_FALSE(ok) << what;
        EXPECT_NE(strstr(gpu_error(), "refused"), nullptr) << what << ": " << gpu_error();
    };
    GpuTexture *a = target(16, 16), *b = target(16, 16);
    GpuTransferBuffer *down = transfer(GPU_TRANSFERBUFFERUSAGE_DOWNLOAD, 16 * 16 * 4);
    GpuBuffer *vb = vertices(cover(16));
    GpuCommandBuffer *cmd = gpu_acquire_command_buffer(dev);
    GpuBlitInfo outside{{a, 8, 8, 16, 16}, {b, 0, 0, 16, 16}, GPU_FILTER_LINEAR};
    refused(gpu_blit_texture(cmd, &outside), "blit outside its texture");
    GpuCopyPass *cp = gpu_begin_copy_pass(cmd);
    GpuTextureLocation from{a, 0, 0}, to{b, 0, 0};
    EXPECT_TRUE(gpu_copy_texture_to_texture(cp, &from, &to, 16, 16)) << gpu_error();
    refused(gpu_copy_texture_to_texture(cp, &from, &to, 17, 16), "copy outside");
    GpuTextureRegion big{a, 0, 0, 16, 17};
    GpuTextureTransferInfo into{down, 0, 0, 0};
    refused(gpu_download_from_texture(cp, &big, &into), "download outside");
    if (gpu_texture_supports_format(dev, GPU_FORMAT_D24_UNORM, GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET) &&
        gpu_texture_supports_format(dev, GPU_FORMAT_D32_FLOAT, GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET)) {
        GpuTextureLocation d24{texture(16, 16, GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET, GPU_FORMAT_D24_UNORM), 0, 0};
        GpuTextureLocation d32{texture(16, 16, GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET, GPU_FORMAT_D32_FLOAT), 0, 0};
        refused(gpu_copy_texture_to_texture(cp, &d24, &d32, 16, 16), "D24 into D32");
    }
    gpu_end_copy_pass(cp);

    GpuColorTargetInfo ct{a, {0, 0, 0, 0}, GPU_LOADOP_LOAD, GPU_STOREOP_STORE};
    GpuRenderPass *rp = gpu_begin_render_pass(cmd, &ct, 1, nullptr);
    ASSERT_TRUE(rp);
    GpuViewport empty{0, 0, 0, 16, 0, 1};
    refused(gpu_set_viewport(rp, &empty), "viewport of width 0");
    GpuRect far{INT32_MAX - 4, 0, 16, 16};
    refused(gpu_set_scissor(rp, &far), "scissor past 2^31");
    GpuBufferBinding past{vb, 48 * 3};
    gpu_bind_vertex_buffers(rp, 0, &past, 1);
    EXPECT_NE(strstr(gpu_error(), "vertex buffer refused"), nullptr) << gpu_error();
    gpu_end_render_pass(rp);
    ASSERT_TRUE(gpu_submit(cmd));
}

// The texture cache's 8191 slots plus the targets would pass the 4096
// allocations Vulkan promises: textures share large blocks of memory, and
// neighbours in a block keep their own texels.
TEST_F(GpuTest, ManySmallTexturesShareMemoryBlocks)
{
    std::vector<GpuTexture *> many;
    for (int i = 0; i < 5000; i++) many.push_back(texture(16, 16, GPU_TEXTUREUSAGE_SAMPLER));
    EXPECT_LE(gpu_memory_allocations(dev), 2u);
    for (size_t i = 0; i < many.size(); i += 2) gpu_texture_release(dev, many[i]);
    gpu_wait_idle(dev);
    std::vector<uint32_t> a = noise(16 * 16, 3), b = noise(16 * 16, 4);
    GpuTexture *fresh = texture(16, 16, GPU_TEXTUREUSAGE_SAMPLER);  // in a freed place
    upload(fresh, a, 0, 0, 16, 16);
    upload(many[1], b, 0, 0, 16, 16);
    upload(many[3], a, 0, 0, 16, 16);
    EXPECT_EQ(read(fresh), a);
    EXPECT_EQ(read(many[1]), b);
    EXPECT_EQ(read(many[3]), a);
    EXPECT_LE(gpu_memory_allocations(dev), 2u);
}

// One command buffer is recorded at a time; the next may be acquired once it
// is submitted.
TEST_F(GpuTest, ASecondCommandBufferWaitsForTheFirstsSubmission)
{
    GpuCommandBuffer *a = gpu_acquire_command_buffer(dev);
    ASSERT_TRUE(a);
    texture(8, 8, GPU_TEXTUREUSAGE_SAMPLER);  // the layer's own set-up work is not refused
    EXPECT_EQ(gpu_acquire_command_buffer(dev), nullptr);
    EXPECT_NE(strstr(gpu_error(), "still being recorded"), nullptr) << gpu_error();
    ASSERT_TRUE(gpu_submit(a));
    GpuCommandBuffer *b = gpu_acquire_command_buffer(dev);
    ASSERT_TRUE(b) << gpu_error();
    EXPECT_TRUE(gpu_submit(b));
}

TEST_F(GpuTest, TexturedTrianglesBlendAsTheEquation)
{
    // Every factor pair with each operation, one 16 x 16 cell each, the cell
    // chosen by the scissor; the cells left over must stay as they were.
    enum { SIZE = 256, CELL = 16 };
    GpuTexture *tex = texture(CELL, CELL, GPU_TEXTUREUSAGE_SAMPLER);
    std::vector<uint32_t> texels = noise(CELL * CELL, 3);
    upload(tex, texels, 0, 0, CELL, CELL);
    GpuTexture *t = target(SIZE, SIZE);
    std::vector<uint32_t> dst = noise(SIZE * SIZE, 4);
    upload(t, dst, 0, 0, SIZE, SIZE);
    GpuBuffer *vb = vertices(cover(SIZE));
    const float k[4] = {0.25f, 0.5f, 0.75f, 0.6f};

    struct Case {
        GpuBlendFactor sf, df;
        GpuBlendOp op;
    };
    std::vector<Case> cases;
    for (uint32_t op = 0; op < 3; op++)
        for (uint32_t sf = 0; sf < GPU_BLENDFACTOR_COUNT; sf++)
            for (uint32_t df = 0; df < GPU_BLENDFACTOR_COUNT; df++)
                cases.push_back({(GpuBlendFactor)sf, (GpuBlendFactor)df, (GpuBlendOp)op});

    GpuCommandBuffer *cmd = gpu_acquire_command_buffer(dev);
    GpuRenderPass *rp =
        begin_draw(cmd, {t, {}, GPU_LOADOP_LOAD, GPU_STOREOP_STORE}, nullptr, vb, tex, decal(CELL, CELL));
    ASSERT_TRUE(rp);
    gpu_set_blend_constants(rp, {k[0], k[1], k[2], k[3]});
    std::vector<GpuGraphicsPipeline *> pipes;
    for (size_t i = 0; i < cases.size(); i++) {
        GpuColorTargetBlendState b{cases[i].sf, cases[i].df, cases[i].op, cases[i].sf,
                                   cases[i].df, cases[i].op, 0xF,         true};
        pipes.push_back(draw_pipeline(b));
        gpu_bind_graphics_pipeline(rp, pipes.back());
        GpuRect r{(int32_t)(i % (SIZE / CELL) * CELL), (int32_t)(i / (SIZE / CELL) * CELL), CELL, CELL};
        gpu_set_scissor(rp, &r);
        gpu_draw_primitives(rp, 3, 1, 0, 0);
    }
    gpu_end_render_pass(rp);
    ASSERT_TRUE(gpu_submit(cmd));
    std::vector<uint32_t> px = read(t);

    for (uint32_t y = 0; y < SIZE; y++)
        for (uint32_t x = 0; x < SIZE; x++) {
            size_t cell = y / CELL * (SIZE / CELL) + x / CELL;
            uint32_t d = dst[y * SIZE + x];
            uint32_t want = d;
            if (cell < cases.size()) {
                const Case &c = cases[cell];
                want = cpu_blend(texels[y % CELL * CELL + x % CELL], d, c.sf, c.df, c.op, k);
            }
            int before = ::testing::Test::HasFailure();
            expect_near_px(px[y * SIZE + x], want, 1, "blend", (int)(y * SIZE + x));
            if (!before && ::testing::Test::HasFailure() && cell < cases.size())
                ADD_FAILURE() << "factors " << cases[cell].sf << ", " << cases[cell].df << ", operation "
                              << cases[cell].op;
            if (::testing::Test::HasFailure()) return;
        }
}

TEST_F(GpuTest, DepthCompareModesAndDepthWrite)
{
    GpuTextureFormat df = gpu_texture_supports_format(dev, GPU_FORMAT_D32_FLOAT, GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET)
                              ? GPU_FORMAT_D32_FLOAT
                              : GPU_FORMAT_D24_UNORM;
    enum { SIZE = 64, CELL = 8 };
    GpuTexture *t = target(SIZE, SIZE);
    GpuTexture *depth = texture(SIZE, SIZE, GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET, df);
    GpuTexture *blank = texture(1, 1, GPU_TEXTUREUSAGE_SAMPLER);
    const float zs[3] = {0.25f, 0.5f, 0.75f};
    // Green where a draw passes; the second set writes depth 0.75 where asked
    // (row 3), then draws blue in front of 0.5 but behind 0.75.
    std::vector<GpuVertex> v;
    for (float z : zs) {
        std::vector<GpuVertex> c = cover(SIZE, z, 0, 255, 0, 128);
        v.insert(v.end(), c.begin(), c.end());
    }
    for (auto [z, b] : {std::pair{0.75f, 0.f}, {0.6f, 255.f}}) {
        std::vector<GpuVertex> c = cover(SIZE, z, 255, 0, b, 128);
        v.insert(v.end(), c.begin(), c.end());
    }
    GpuBuffer *vb = vertices(v);

    GpuCommandBuffer *cmd = gpu_acquire_command_buffer(dev);
    GpuDepthStencilTargetInfo dt{
        depth, 0.5f, GPU_LOADOP_CLEAR, GPU_STOREOP_STORE, GPU_LOADOP_DONT_CARE, GPU_STOREOP_DONT_CARE};
    GpuRenderPass *rp = begin_draw(cmd, {t, {0, 0, 0, 0}, GPU_LOADOP_CLEAR, GPU_STOREOP_STORE}, &dt, vb, blank, flat());
    ASSERT_TRUE(rp);
    for (uint32_t op = 0; op <= GPU_COMPAREOP_ALWAYS; op++) {
        gpu_bind_graphics_pipeline(rp, draw_pipeline(opaque(), df, (GpuCompareOp)op));
        for (int row = 0; row < 3; row++) {
            GpuRect r{(int32_t)op * CELL, row * CELL, CELL, CELL};
            gpu_set_scissor(rp, &r);
            gpu_draw_primitives(rp, 3, 1, 3 * row, 0);
        }
    }
    GpuGraphicsPipeline *write_on = draw_pipeline(opaque(), df, GPU_COMPAREOP_ALWAYS, true);
    GpuGraphicsPipeline *write_off = draw_pipeline(opaque(), df, GPU_COMPAREOP_ALWAYS, false);
    GpuGraphicsPipeline *greater = draw_pipeline(opaque(), df, GPU_COMPAREOP_GREATER, false);
    for (int i = 0; i < 2; i++) {
        GpuRect r{i * CELL, 3 * CELL, CELL, CELL};
        gpu_set_scissor(rp, &r);
        gpu_bind_graphics_pipeline(rp, i == 0 ? write_on : write_off);
        gpu_draw_primitives(rp, 3, 1, 9, 0);
        gpu_bind_graphics_pipeline(rp, greater);
        gpu_draw_primitives(rp, 3, 1, 12, 0);
    }
    gpu_end_render_pass(rp);
    ASSERT_TRUE(gpu_submit(cmd));
    std::vector<uint32_t> px = read(t);

    auto passes = [](uint32_t op, float z) {
        switch (op) {
        case GPU_COMPAREOP_NEVER: return false;
        case GPU_COMPAREOP_LESS: return z < 0.5f;
        case GPU_COMPAREOP_EQUAL: return z == 0.5f;
        case GPU_COMPAREOP_LESS_OR_EQUAL: return z <= 0.5f;
        case GPU_COMPAREOP_GREATER: return z > 0.5f;
        case GPU_COMPAREOP_NOT_EQUAL: return z != 0.5f;
        case GPU_COMPAREOP_GREATER_OR_EQUAL: return z >= 0.5f;
        default: return true;
        }
    };
    for (uint32_t op = 0; op <= GPU_COMPAREOP_ALWAYS; op++)
        for (int row = 0; row < 3; row++) {
            uint32_t got = px[(row * CELL + 4) * SIZE + op * CELL + 4];
            EXPECT_EQ(got, passes(op, zs[row]) ? rgba(0, 255, 0, 128) : 0u) << "compare " << op << " z " << zs[row];
        }
    EXPECT_EQ(px[(3 * CELL + 4) * SIZE + 4], rgba(255, 0, 0, 128)) << "depth written: the second draw is behind";
    EXPECT_EQ(px[(3 * CELL + 4) * SIZE + CELL + 4], rgba(255, 0, 255, 128)) << "depth not written";
}

TEST_F(GpuTest, ScissorAndYDirection)
{
    // A triangle over the upper half of GS space lands in the first rows;
    // the scissor keeps it inside its rectangle.
    enum { SIZE = 64 };
    GpuTexture *t = target(SIZE, SIZE);
    GpuTexture *blank = texture(1, 1, GPU_TEXTUREUSAGE_SAMPLER);
    std::vector<GpuVertex> v = {
        {0, 0, 0, 1, 0, 255, 0, 128, 0, 0, 1, 1},        {2 * SIZE, 0, 0, 1, 0, 255, 0, 128, 0, 0, 1, 1},
        {0, SIZE / 2, 0, 1, 0, 255, 0, 128, 0, 0, 1, 1}, {2 * SIZE, 0, 0, 1, 0, 255, 0, 128, 0, 0, 1, 1},
        {0, SIZE / 2, 0, 1, 0, 255, 0, 128, 0, 0, 1, 1}, {2 * SIZE, SIZE / 2, 0, 1, 0, 255, 0, 128, 0, 0, 1, 1}};
    GpuBuffer *vb = vertices(v);
    GpuCommandBuffer *cmd = gpu_acquire_command_buffer(dev);
    GpuRenderPass *rp =
        begin_draw(cmd, {t, {0, 0, 0, 0}, GPU_LOADOP_CLEAR, GPU_STOREOP_STORE}, nullptr, vb, blank, flat());
    ASSERT_TRUE(rp);
    gpu_bind_graphics_pipeline(rp, draw_pipeline(opaque()));
    GpuRect r{10, 20, 30, 40};  // rows 20..31 of the upper half
    gpu_set_scissor(rp, &r);
    gpu_draw_primitives(rp, 6, 1, 0, 0);
    gpu_end_render_pass(rp);
    ASSERT_TRUE(gpu_submit(cmd));
    std::vector<uint32_t> px = read(t);
    for (int y = 0; y < SIZE; y++)
        for (int x = 0; x < SIZE; x++) {
            bool in = x >= 10 && x < 40 && y >= 20 && y < SIZE / 2;
            ASSERT_EQ(px[y * SIZE + x], in ? rgba(0, 255, 0, 128) : 0u) << x << "," << y;
        }
}

TEST_F(GpuTest, TextureCopyLinearBlitAndSampledCopyOfTheTarget)
{
    GpuTexture *a = texture(32, 32, GPU_TEXTUREUSAGE_SAMPLER);
    std::vector<uint32_t> pa = noise(32 * 32, 5);
    upload(a, pa, 0, 0, 32, 32);

    // Copy a 10 x 12 block to (20, 30) of a cleared texture.
    GpuTexture *b = texture(64, 64, GPU_TEXTUREUSAGE_SAMPLER);
    upload(b, std::vector<uint32_t>(64 * 64, 0), 0, 0, 64, 64);
    GpuCommandBuffer *cmd = gpu_acquire_command_buffer(dev);
    GpuCopyPass *cp = gpu_begin_copy_pass(cmd);
    GpuTextureLocation from{a, 4, 6}, to{b, 20, 30};
    gpu_copy_texture_to_texture(cp, &from, &to, 10, 12);
    gpu_end_copy_pass(cp);
    // A linear blit to twice the size.
    GpuTexture *c = target(64, 64);
    GpuBlitInfo bl{{a, 0, 0, 32, 32}, {c, 0, 0, 64, 64}, GPU_FILTER_LINEAR};
    gpu_blit_texture(cmd, &bl);
    ASSERT_TRUE(gpu_submit(cmd));

    std::vector<uint32_t> want(64 * 64, 0);
    for (int y = 0; y < 12; y++)
        for (int x = 0; x < 10; x++) want[(30 + y) * 64 + 20 + x] = pa[(6 + y) * 32 + 4 + x];
    EXPECT_EQ(read(b), want);

    std::vector<uint32_t> pc = read(c);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            float sx = (x + 0.5f) / 2 - 0.5f, sy = (y + 0.5f) / 2 - 0.5f;
            int x0 = (int)std::floor(sx), y0 = (int)std::floor(sy);
            float fx = sx - x0, fy = sy - y0;
            auto at = [&](int xx, int yy, int ch) {
                return (float)channel(pa[std::clamp(yy, 0, 31) * 32 + std::clamp(xx, 0, 31)], ch);
            };
            uint32_t w = 0;
            for (int ch = 0; ch < 4; ch++) {
                float v = (at(x0, y0, ch) * (1 - fx) + at(x0 + 1, y0, ch) * fx) * (1 - fy) +
                          (at(x0, y0 + 1, ch) * (1 - fx) + at(x0 + 1, y0 + 1, ch) * fx) * fy;
                w |= (uint32_t)std::lround(v) << (8 * ch);
            }
            expect_near_px(pc[y * 64 + x], w, 2, "blit", y * 64 + x);
            if (HasFailure()) return;
        }

    // Within one command buffer: draw green into the left half of a target,
    // copy that half out, and draw the copy into the right half of the same
    // target: colour attachment, copy source and sampled copy in a row.
    enum { SIZE = 64 };
    GpuTexture *x = target(SIZE, SIZE), *copy = target(SIZE, SIZE);
    GpuTexture *blank = texture(1, 1, GPU_TEXTUREUSAGE_SAMPLER);
    std::vector<GpuVertex> v = cover(SIZE, 0, 0, 255, 0, 128);
    for (GpuVertex &p : v) p.s -= SIZE / 2;  // right half samples the copied left half
    GpuBuffer *vb = vertices(v);
    GpuGraphicsPipeline *pipe = draw_pipeline(opaque());
    cmd = gpu_acquire_command_buffer(dev);
    for (int step = 0; step < 2; step++) {
        GpuColorTargetInfo ct{x, {1, 0, 0, 1}, step ? GPU_LOADOP_LOAD : GPU_LOADOP_CLEAR, GPU_STOREOP_STORE};
        GpuRenderPass *rp = begin_draw(cmd, ct, nullptr, vb, step ? copy : blank, step ? decal(SIZE, SIZE) : flat());
        ASSERT_TRUE(rp);
        gpu_bind_graphics_pipeline(rp, pipe);
        GpuRect r{step * SIZE / 2, 0, SIZE / 2, SIZE};
        gpu_set_scissor(rp, &r);
        gpu_draw_primitives(rp, 3, 1, 0, 0);
        gpu_end_render_pass(rp);
        if (step == 0) {
            cp = gpu_begin_copy_pass(cmd);
            GpuTextureLocation f{x, 0, 0}, d{copy, 0, 0};
            gpu_copy_texture_to_texture(cp, &f, &d, SIZE / 2, SIZE);
            gpu_end_copy_pass(cp);
        }
    }
    ASSERT_TRUE(gpu_submit(cmd));
    for (uint32_t p : read(x)) ASSERT_EQ(p, rgba(0, 255, 0, 128));
}

// A target-reading pass: three triangles over each other in one draw, each
// adding its colour to what the one before left (Cs x Ad / 128 + Cd, read
// from the target), with a depth target alongside. Pipelines of the other
// kind of pass are not bound in it, nor a target-reading one in an ordinary
// pass. The next pass samples what it drew. Its framebuffer goes with its
// texture.
TEST_F(GpuTest, TargetReadingPassSeesEarlierPrimitivesOfOneDraw)
{
    if (!gpu_device_target_reads(dev)) GTEST_SKIP() << "the device cannot read its target in place";
    const GpuTextureFormat depth = GPU_FORMAT_D32_FLOAT;
    ASSERT_TRUE(gpu_texture_supports_format(dev, depth, GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET));
    GpuTexture *t = target(16, 16), *z = texture(16, 16, GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET, depth);
    std::vector<GpuVertex> v;
    for (int i = 0; i < 3; i++)
        for (const GpuVertex &p : cover(16, 0, 20, 30, 40, 128)) v.push_back(p);
    GpuBuffer *vb = vertices(v);
    GpuGraphicsPipeline *reading = draw_pipeline(opaque(), depth, GPU_COMPAREOP_ALWAYS, false, true);
    ASSERT_TRUE(reading);
    GpuGraphicsPipeline *ordinary = draw_pipeline(opaque(), depth);
    if (!draw_sampler) draw_sampler = nearest_repeat();

    GpuCommandBuffer *cmd = gpu_acquire_command_buffer(dev);
    GpuColorTargetInfo ct{
        t, {10 / 255.0f, 10 / 255.0f, 10 / 255.0f, 128 / 255.0f}, GPU_LOADOP_CLEAR, GPU_STOREOP_STORE};
    GpuDepthStencilTargetInfo dt{
        z, 0, GPU_LOADOP_CLEAR, GPU_STOREOP_STORE, GPU_LOADOP_DONT_CARE, GPU_STOREOP_DONT_CARE};
    GpuRenderPass *rp = gpu_begin_target_read_pass(cmd, &ct, &dt);
    ASSERT_TRUE(rp) << gpu_error();
    // Blend from the destination: (Cs - 0) x Ad + Cd.
    GpuVertexUniform vu{{16, 16, 1 / 16.0f, 1 / 16.0f}, {0, 0, 0, 0}, {2, 0 | 2 << 2 | 1 << 4 | 1 << 6, 0, 0}, {}};
    gpu_push_vertex_uniform_data(cmd, 0, &vu, sizeof vu);
    DrawUniform u = flat();
    gpu_push_fragment_uniform_data(cmd, 0, &u, sizeof u);
    GpuBufferBinding vbind{vb, 0};
    gpu_bind_vertex_buffers(rp, 0, &vbind, 1);
    GpuTextureSamplerBinding sbind{texture(1, 1, GPU_TEXTUREUSAGE_SAMPLER), draw_sampler};
    gpu_bind_fragment_samplers(rp, 0, &sbind, 1);
    gpu_bind_graphics_pipeline(rp, reading);
    gpu_draw_primitives(rp, 9, 1, 0, 0);
    gpu_bind_graphics_pipeline(rp, ordinary);  // not bound: the draw is skipped
    gpu_draw_primitives(rp, 3, 1, 0, 0);
    gpu_end_render_pass(rp);
    GpuColorTargetInfo load{t, {}, GPU_LOADOP_LOAD, GPU_STOREOP_STORE};
    dt.load_op = GPU_LOADOP_LOAD;
    rp = gpu_begin_render_pass(cmd, &load, 1, &dt);
    ASSERT_TRUE(rp);
    gpu_bind_graphics_pipeline(rp, reading);  // not bound either
    gpu_draw_primitives(rp, 3, 1, 0, 0);
    gpu_end_render_pass(rp);
    // Sampled by the very next pass, into another target.
    GpuTexture *sampled = target(16, 16);
    rp = begin_draw(cmd, {sampled, {}, GPU_LOADOP_CLEAR, GPU_STOREOP_STORE}, nullptr, vb, t, decal(16, 16));
    ASSERT_TRUE(rp);
    gpu_bind_graphics_pipeline(rp, draw_pipeline(opaque()));
    gpu_draw_primitives(rp, 3, 1, 0, 0);
    gpu_end_render_pass(rp);
    wait(cmd);
    for (uint32_t px : read(t)) ASSERT_EQ(px, rgba(70, 100, 130, 128));
    for (uint32_t px : read(sampled)) ASSERT_EQ(px, rgba(70, 100, 130, 128));

    EXPECT_EQ(dev->framebuffers.size(), 1u);
    gpu_texture_release(dev, t);
    gpu_wait_idle(dev);
    EXPECT_EQ(dev->framebuffers.size(), 0u) << "released with its colour target";
}

TEST_F(GpuTest, CycledTransferBufferKeepsPicturesInFlightApart)
{
    // Two pictures, each uploading its texture and its vertices through the
    // same two transfer buffers mapped with cycle, then drawing the texture.
    // The second picture's vertex buffer is larger: the first one is released
    // while the first picture may still use it.
    enum { SIZE = 32 };
    GpuTexture *tex = texture(SIZE, SIZE, GPU_TEXTUREUSAGE_SAMPLER);
    GpuGraphicsPipeline *pipe = draw_pipeline(opaque());
    GpuTransferBuffer *pixels = transfer(GPU_TRANSFERBUFFERUSAGE_UPLOAD, SIZE * SIZE * 4);
    GpuTransferBuffer *verts = transfer(GPU_TRANSFERBUFFERUSAGE_UPLOAD, 6 * sizeof(GpuVertex));

    for (bool submit_at_once : {false, true}) {
        SCOPED_TRACE(submit_at_once ? "each picture submitted at once"
                                    : "the second mapped while the first is recorded, not yet submitted");
        GpuTexture *targets[2];
        GpuCommandBuffer *cmds[2];
        std::vector<uint32_t> images[2];
        GpuBuffer *vb = nullptr;
        void *mapped[2];
        for (int i = 0; i < 2; i++) {
            targets[i] = target(SIZE, SIZE);
            images[i] = noise(SIZE * SIZE, 10 + i + 2 * submit_at_once);
            mapped[i] = gpu_map_transfer_buffer(dev, pixels, true);
            memcpy(mapped[i], images[i].data(), SIZE * SIZE * 4);
            std::vector<GpuVertex> v = cover(SIZE);
            uint32_t bytes = (uint32_t)(v.size() * sizeof(GpuVertex));
            memcpy(gpu_map_transfer_buffer(dev, verts, true), v.data(), bytes);
            if (vb) gpu_buffer_release(dev, vb);
            GpuBufferInfo bi{bytes * (i + 1)};
            vb = gpu_buffer_create(dev, &bi);
            ASSERT_TRUE(vb);

            // One command buffer is recorded at a time.
            if (!submit_at_once && i == 1) {
                ASSERT_TRUE(gpu_submit(cmds[0]));
            }
            GpuCommandBuffer *cmd = cmds[i] = gpu_acquire_command_buffer(dev);
            GpuCopyPass *cp = gpu_begin_copy_pass(cmd);
            GpuTextureTransferInfo from{pixels, 0, 0, 0};
            GpuTextureRegion to{tex, 0, 0, SIZE, SIZE};
            gpu_upload_to_texture(cp, &from, &to);
            GpuTransferBufferLocation vfrom{verts, 0};
            GpuBufferRegion vto{vb, 0, bytes};
            gpu_upload_to_buffer(cp, &vfrom, &vto);
            gpu_end_copy_pass(cp);
            GpuRenderPass *rp = begin_draw(cmd, {targets[i], {}, GPU_LOADOP_DONT_CARE, GPU_STOREOP_STORE}, nullptr, vb,
                                           tex, decal(SIZE, SIZE));
            ASSERT_TRUE(rp);
            gpu_bind_graphics_pipeline(rp, pipe);
            gpu_draw_primitives(rp, 3, 1, 0, 0);
            gpu_end_render_pass(rp);
            if (submit_at_once) {
                ASSERT_TRUE(gpu_submit(cmd));
            }
        }
        if (!submit_at_once) {
            EXPECT_NE(mapped[0], mapped[1]) << "a cycled map reused memory a recorded copy still reads";
            ASSERT_TRUE(gpu_submit(cmds[1]));
        }
        gpu_buffer_release(dev, vb);
        // Colour only.
        for (int i = 0; i < 2; i++) {
            std::vector<uint32_t> got = read(targets[i]);
            for (uint32_t &p : got) p &= 0xFFFFFF;
            for (uint32_t &p : images[i]) p &= 0xFFFFFF;
            EXPECT_EQ(got, images[i]) << "picture " << i;
        }
    }
    // Without cycle a map returns the memory in use.
    void *a = gpu_map_transfer_buffer(dev, pixels, false);
    EXPECT_EQ(a, gpu_map_transfer_buffer(dev, pixels, false));
}

}  // namespace
