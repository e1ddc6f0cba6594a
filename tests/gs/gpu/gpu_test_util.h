// Helpers for the GPU layer tests: a device with validation, textures filled and
// read back, and the renderer's draw pipeline with a chosen blend and depth state.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gs/gpu/gpu_device.h"
#include "gs/gpu/gpu_shaders.h"

// Gives each test its own device and the steps to put pixels in, draw and get pixels out. Data
// goes through a transfer buffer and a copy pass in both directions; only reading back waits for
// the GPU. A drawing test makes a pipeline with draw_pipeline, opens a pass with begin_draw, binds
// the pipeline, draws, ends the pass and submits, then compares the words from read. The free
// functions supply vertices, uniforms and pixel words that match the draw shaders' layouts.
struct GpuVertex {
    float x, y, z, w;
    float r, g, b, a;  // 0-255
    float s, t, q, qw;
};
// Three groups of four floats without padding: draw_pipeline describes them by the offsets 0, 16
// and 32, and vertices copies the structs as raw bytes.
static_assert(sizeof(GpuVertex) == 48);

using DrawUniform = GpuDrawUniform;

// A device with the validation layer; tests skip without a Vulkan device and
// fail on any validation message, those at destruction included.
class GpuTest : public ::testing::Test {
  protected:
    GpuDevice *dev = nullptr;
    uint32_t messages_before = 0;

    void SetUp() override
    {
        messages_before = gpu_validation_messages();
        GpuDeviceInfo info{true, false};
        dev = gpu_device_create(&info);
        if (!dev) GTEST_SKIP() << "no Vulkan device: " << gpu_error();
        ASSERT_TRUE(gpu_validation_on(dev)) << "the validation layer is not installed";
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp skipped or failed, so there may be no device
        // here.
        if (!dev) return;
        // The device goes before the count is compared, otherwise messages from its destruction
        // would be missed.
        gpu_device_destroy(dev);
        dev = nullptr;
        EXPECT_EQ(gpu_validation_messages(), messages_before) << "validation messages (see the log above)";
    }

    GpuTexture *texture(uint32_t w, uint32_t h, uint32_t usage, GpuTextureFormat f = GPU_FORMAT_R8G8B8A8_UNORM)
    {
        GpuTextureInfo info{f, usage, w, h};
        GpuTexture *t = gpu_texture_create(dev, &info);
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
        // After a failure the caller therefore still gets the null pointer; the other creating
        // helpers do the same.
        EXPECT_TRUE(t) << gpu_error();
        return t;
    }

    GpuTexture *target(uint32_t w, uint32_t h)
    {
        return texture(w, h, GPU_TEXTUREUSAGE_SAMPLER | GPU_TEXTUREUSAGE_COLOR_TARGET);
    }

    GpuTransferBuffer *transfer(GpuTransferBufferUsage usage, uint32_t size)
    {
        GpuTransferBufferInfo info{usage, size};
        GpuTransferBuffer *tb = gpu_transfer_buffer_create(dev, &info);
        EXPECT_TRUE(tb) << gpu_error();
        return tb;
    }

    // Submits the command buffer and blocks until the GPU has finished it, so the caller must not
    // submit it again. A failed ASSERT leaves only this function, not the caller.
    void wait(GpuCommandBuffer *cmd)
    {
        GpuFence *f = gpu_submit_and_acquire_fence(cmd);
        ASSERT_TRUE(f) << gpu_error();
        ASSERT_TRUE(gpu_wait_for_fences(dev, true, &f, 1));
        gpu_release_fence(dev, f);
    }

    // Pixels (RGBA words) of a region, row by row.
    void upload(GpuTexture *t, const std::vector<uint32_t> &px, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
    {
        // Four bytes a pixel, rows without gaps: a 2 x 2 region takes 16 bytes. px must hold at
        // least w * h words, as the copy below reads that many.
        GpuTransferBuffer *tb = transfer(GPU_TRANSFERBUFFERUSAGE_UPLOAD, w * h * 4);
        memcpy(gpu_map_transfer_buffer(dev, tb, false), px.data(), w * h * 4);
        gpu_unmap_transfer_buffer(dev, tb);
        GpuCommandBuffer *cmd = gpu_acquire_command_buffer(dev);
        GpuCopyPass *cp = gpu_begin_copy_pass(cmd);
        GpuTextureTransferInfo src{tb, 0, 0, 0};
        GpuTextureRegion dst{t, x, y, w, h};
        gpu_upload_to_texture(cp, &src, &dst);
        gpu_end_copy_pass(cp);
        // Submitted without a wait, so the copy may still be pending when the transfer buffer is
        // released on the next line. This relies on the device keeping the buffer until the GPU is
        // done with it.
        ASSERT_TRUE(gpu_submit(cmd));
        gpu_transfer_buffer_release(dev, tb);
    }

    std::vector<uint32_t> read(GpuTexture *t, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
    {
        std::vector<uint32_t> px(w * h);
        GpuTransferBuffer *tb = transfer(GPU_TRANSFERBUFFERUSAGE_DOWNLOAD, w * h * 4);
        GpuCommandBuffer *cmd = gpu_acquire_command_buffer(dev);
        GpuCopyPass *cp = gpu_begin_copy_pass(cmd);
        GpuTextureRegion src{t, x, y, w, h};
        GpuTextureTransferInfo dst{tb, 0, 0, 0};
        gpu_download_from_texture(cp, &src, &dst);
        gpu_end_copy_pass(cp);
        // The buffer may be read only after the GPU has written it; mapping it before this wait
        // could give old contents.
        wait(cmd);
        memcpy(px.data(), gpu_map_transfer_buffer(dev, tb, false), w * h * 4);
        gpu_unmap_transfer_buffer(dev, tb);
        gpu_transfer_buffer_release(dev, tb);
        return px;
    }

    std::vector<uint32_t> read(GpuTexture *t)
    {
        return read(t, 0, 0, gpu_texture_width(t), gpu_texture_height(t));
    }

    GpuShader *shader(const GpuSpirv &code, GpuShaderStage stage, uint32_t samplers)
    {
        GpuShaderInfo info{code.code, code.size, "main", stage, samplers, 1};
        GpuShader *s = gpu_shader_create(dev, &info);
        EXPECT_TRUE(s) << gpu_error();
        return s;
    }

    // Made by the first draw_pipeline call that needs them and shared by later pipelines of the
    // same test. GoogleTest builds a new fixture object for each test, so they start as null with
    // every new device.
    GpuShader *draw_vs = nullptr, *draw_fs = nullptr, *draw_read_fs = nullptr;

    // read_target: the fragment shader that reads the destination from the
    // target, for target-reading passes.
    GpuGraphicsPipeline *draw_pipeline(const GpuColorTargetBlendState &blend,
                                       GpuTextureFormat depth = GPU_FORMAT_INVALID,
                                       GpuCompareOp compare = GPU_COMPAREOP_ALWAYS, bool depth_write = false,
                                       bool read_target = false)
    {
        if (!draw_vs) draw_vs = shader(gpu_spirv_draw_vert, GPU_SHADERSTAGE_VERTEX, 0);
        if (!draw_fs) draw_fs = shader(gpu_spirv_draw_frag, GPU_SHADERSTAGE_FRAGMENT, 2);
        if (read_target && !draw_read_fs) draw_read_fs = shader(gpu_spirv_draw_read_frag, GPU_SHADERSTAGE_FRAGMENT, 1);
        GpuGraphicsPipelineInfo pi{};
        pi.vertex_shader = draw_vs;
        pi.fragment_shader = read_target ? draw_read_fs : draw_fs;
        pi.read_target = read_target;
        pi.vertex_pitch = sizeof(GpuVertex);
        pi.num_vertex_attributes = 3;
        // Attribute i is four floats at byte 16 * i: position at 0, colour at 16, texture
        // coordinates at 32.
        for (uint32_t i = 0; i < 3; i++) pi.vertex_attributes[i] = {i, GPU_VERTEXELEMENTFORMAT_FLOAT4, 16 * i};
        pi.primitive_type = GPU_PRIMITIVETYPE_TRIANGLELIST;
        pi.color_format = GPU_FORMAT_R8G8B8A8_UNORM;
        pi.blend_state = blend;
        pi.depth_format = depth;
        pi.compare_op = compare;
        // The test is on whenever there is a depth format, even with the ALWAYS comparison,
        // because Vulkan writes no depth while the depth test is off.
        pi.enable_depth_test = depth != GPU_FORMAT_INVALID;
        pi.enable_depth_write = depth_write;
        GpuGraphicsPipeline *p = gpu_graphics_pipeline_create(dev, &pi);
        EXPECT_TRUE(p) << gpu_error();
        return p;
    }

    static GpuColorTargetBlendState opaque()
    {
        GpuColorTargetBlendState b{};
        // Source times one plus destination times zero: the result is the source colour, whatever
        // was in the target.
        b.src_color_blendfactor = b.src_alpha_blendfactor = GPU_BLENDFACTOR_ONE;
        b.dst_color_blendfactor = b.dst_alpha_blendfactor = GPU_BLENDFACTOR_ZERO;
        b.color_write_mask = 0xF;
        return b;
    }

    GpuSampler *nearest_repeat()
    {
        // The zeroed structure is the whole setting: nearest filtering and repeat addressing are
        // the values at zero.
        GpuSamplerInfo si{};
        GpuSampler *s = gpu_sampler_create(dev, &si);
        EXPECT_TRUE(s) << gpu_error();
        return s;
    }

    GpuSampler *draw_sampler = nullptr;

    // A render pass ready for the draw shaders over its whole colour target:
    // vertices, texture (nearest, repeat) and uniforms bound; the caller binds
    // pipelines and draws.
    GpuRenderPass *begin_draw(GpuCommandBuffer *cmd, const GpuColorTargetInfo &ct, const GpuDepthStencilTargetInfo *dt,
                              GpuBuffer *vb, GpuTexture *tex, const DrawUniform &u)
    {
        GpuRenderPass *rp = gpu_begin_render_pass(cmd, &ct, 1, dt);
        EXPECT_TRUE(rp) << gpu_error();
        if (!rp) return nullptr;
        // The vertex shader gets the target's size and its reciprocal, so vertex positions can be
        // given in pixels. A target 64 wide passes 64 and 0.015625.
        float w = (float)gpu_texture_width(ct.texture), h = (float)gpu_texture_height(ct.texture);
        GpuVertexUniform vu{{w, h, 1 / w, 1 / h}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
        gpu_push_vertex_uniform_data(cmd, 0, &vu, sizeof vu);
        gpu_push_fragment_uniform_data(cmd, 0, &u, sizeof u);
        GpuBufferBinding vbind{vb, 0};
        gpu_bind_vertex_buffers(rp, 0, &vbind, 1);
        if (!draw_sampler) draw_sampler = nearest_repeat();
        // The ordinary draw fragment shader is created with two samplers, so both slots are
        // filled, here with the same texture.
        GpuTextureSamplerBinding sbind[2] = {{tex, draw_sampler}, {tex, draw_sampler}};
        gpu_bind_fragment_samplers(rp, 0, sbind, 2);
        return rp;
    }

    // A vertex buffer holding the vertices, uploaded and ready.
    GpuBuffer *vertices(const std::vector<GpuVertex> &v)
    {
        uint32_t bytes = (uint32_t)(v.size() * sizeof(GpuVertex));
        GpuBufferInfo bi{bytes};
        GpuBuffer *b = gpu_buffer_create(dev, &bi);
        EXPECT_TRUE(b) << gpu_error();
        GpuTransferBuffer *tb = transfer(GPU_TRANSFERBUFFERUSAGE_UPLOAD, bytes);
        memcpy(gpu_map_transfer_buffer(dev, tb, false), v.data(), bytes);
        GpuCommandBuffer *cmd = gpu_acquire_command_buffer(dev);
        GpuCopyPass *cp = gpu_begin_copy_pass(cmd);
        GpuTransferBufferLocation src{tb, 0};
        GpuBufferRegion dst{b, 0, bytes};
        gpu_upload_to_buffer(cp, &src, &dst);
        gpu_end_copy_pass(cp);
        EXPECT_TRUE(gpu_submit(cmd));
        gpu_transfer_buffer_release(dev, tb);
        return b;
    }
};

// A triangle covering the square 0..size, texture coordinates in pixels.
inline std::vector<GpuVertex> cover(float size, float z = 0, float r = 0, float g = 0, float b = 0, float a = 128)
{
    std::vector<GpuVertex> v;
    // The long side runs along x + y = 2 * size and so just touches the square's far corner. With
    // size 64 the corners are (0, 0), (128, 0) and (0, 128), and (64, 64) lies on the edge.
    for (auto [x, y] : {std::pair{0.f, 0.f}, {2 * size, 0.f}, {0.f, 2 * size}})
        v.push_back({x, y, z, 1, r, g, b, a, x, y, 1, 1});
    return v;
}

// Decal: the texel unchanged (TME, TFX 1, TCC), coordinates in texels (FST).
inline DrawUniform decal(float tex_w, float tex_h)
{
    return {1, 1, 1, 1, 0, 1, 0, 0, tex_w, tex_h, 1 / tex_w, 1 / tex_h, -1, -1, -1, -1};
}

// Untextured: the vertex colour.
inline DrawUniform flat()
{
    return {0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 1, 1, -1, -1, -1, -1};
}

// Red is the lowest byte, which on a little-endian host is the byte order of R8G8B8A8 in memory:
// rgba(255, 0, 0, 255) is 0xFF0000FF. Arguments must stay within 0-255, as larger ones spill into
// the next channel.
inline uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return r | g << 8 | b << 16 | a << 24;
}

// c counts from the lowest byte, 0 for red to 3 for alpha: channel(0x80402010, 1) is 0x20.
inline uint32_t channel(uint32_t px, int c)
{
    return px >> (8 * c) & 0xFF;
}

// A fixed pseudo-random pattern.
inline std::vector<uint32_t> noise(size_t n, uint32_t seed)
{
    std::vector<uint32_t> v(n);
    for (uint32_t &p : v) {
        // Unsigned arithmetic wraps at 32 bits, so the same seed gives the same pattern on every
        // run.
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat quickly, the lowest one merely alternating, so
        // the upper half is mixed into them. Seed 0 steps to 0x3C6EF35F and gives 0x3C6ECF31.
        p = seed ^ seed >> 16;
    }
    return v;
}
