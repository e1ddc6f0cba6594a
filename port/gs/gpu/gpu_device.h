// The GPU layer the renderer draws with: a small device interface on Vulkan.
//
// Conventions the renderer can rely on:
// - Clip space has +Y up and depth 0..1; viewports, scissors and texture regions
//   are in pixels from the top-left corner. The layer flips Y once, in the viewport.
// - Shaders are SPIR-V with entry "main". A vertex shader reads its uniform block as
//   a push-constant block at offset 0 (at most 64 bytes); a fragment shader reads its
//   block at offset 64 (at most 64 bytes) and its samplers as set 0, bindings 0..n-1
//   (a pipeline that reads its target: the target as input attachment 0 at binding n).
// - Textures are 2D, one layer, one level. Layouts and barriers are the layer's
//   business: a texture may be copied, blitted, sampled and rendered to in any order,
//   within one command buffer or across several.
// - One command buffer is recorded at a time: acquiring another before the last
//   one is submitted is refused.
// - Releasing anything is safe while submitted work still uses it: destruction waits
//   until that work has finished.
// - Failures return null or false; gpu_error() then says why.
// Everything runs on one thread (the main thread).
#pragma once

#include <cstddef>
#include <cstdint>

struct SDL_Window;

struct GpuDevice;
struct GpuTexture;
struct GpuSampler;
struct GpuShader;
struct GpuGraphicsPipeline;
struct GpuBuffer;
struct GpuTransferBuffer;
struct GpuCommandBuffer;
struct GpuRenderPass;
struct GpuCopyPass;
struct GpuFence;

enum GpuTextureFormat : uint32_t {
    GPU_FORMAT_INVALID,
    GPU_FORMAT_R8G8B8A8_UNORM,
    GPU_FORMAT_B8G8R8A8_UNORM,
    GPU_FORMAT_R8G8B8A8_UNORM_SRGB,
    GPU_FORMAT_B8G8R8A8_UNORM_SRGB,
    GPU_FORMAT_D16_UNORM,
    GPU_FORMAT_D24_UNORM,
    GPU_FORMAT_D32_FLOAT,
    GPU_FORMAT_COUNT
};

enum : uint32_t {
    GPU_TEXTUREUSAGE_SAMPLER = 1u << 0,
    GPU_TEXTUREUSAGE_COLOR_TARGET = 1u << 1,
    GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET = 1u << 2,
};

enum GpuPresentMode : uint32_t { GPU_PRESENTMODE_VSYNC, GPU_PRESENTMODE_IMMEDIATE, GPU_PRESENTMODE_MAILBOX };
enum GpuShaderStage : uint32_t { GPU_SHADERSTAGE_VERTEX, GPU_SHADERSTAGE_FRAGMENT };
enum GpuFilter : uint32_t { GPU_FILTER_NEAREST, GPU_FILTER_LINEAR };
enum GpuSamplerMipmapMode : uint32_t { GPU_SAMPLERMIPMAPMODE_NEAREST, GPU_SAMPLERMIPMAPMODE_LINEAR };
enum GpuSamplerAddressMode : uint32_t { GPU_SAMPLERADDRESSMODE_REPEAT, GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE };
enum GpuTransferBufferUsage : uint32_t { GPU_TRANSFERBUFFERUSAGE_UPLOAD, GPU_TRANSFERBUFFERUSAGE_DOWNLOAD };
enum GpuVertexElementFormat : uint32_t { GPU_VERTEXELEMENTFORMAT_FLOAT4 };
enum GpuPrimitiveType : uint32_t { GPU_PRIMITIVETYPE_TRIANGLELIST };
enum GpuLoadOp : uint32_t { GPU_LOADOP_LOAD, GPU_LOADOP_CLEAR, GPU_LOADOP_DONT_CARE };
enum GpuStoreOp : uint32_t { GPU_STOREOP_STORE, GPU_STOREOP_DONT_CARE };

enum GpuCompareOp : uint32_t {
    GPU_COMPAREOP_NEVER,
    GPU_COMPAREOP_LESS,
    GPU_COMPAREOP_EQUAL,
    GPU_COMPAREOP_LESS_OR_EQUAL,
    GPU_COMPAREOP_GREATER,
    GPU_COMPAREOP_NOT_EQUAL,
    GPU_COMPAREOP_GREATER_OR_EQUAL,
    GPU_COMPAREOP_ALWAYS,
};

enum GpuBlendFactor : uint32_t {
    GPU_BLENDFACTOR_ZERO,
    GPU_BLENDFACTOR_ONE,
    GPU_BLENDFACTOR_SRC_ALPHA,
    GPU_BLENDFACTOR_ONE_MINUS_SRC_ALPHA,
    GPU_BLENDFACTOR_DST_ALPHA,
    GPU_BLENDFACTOR_ONE_MINUS_DST_ALPHA,
    GPU_BLENDFACTOR_CONSTANT_COLOR,
    GPU_BLENDFACTOR_ONE_MINUS_CONSTANT_COLOR,
    GPU_BLENDFACTOR_SRC1_ALPHA,  // the fragment shader's second output; needs dual-source blending
    GPU_BLENDFACTOR_COUNT
};

// Source and destination are the two operands: SUBTRACT is source - destination.
enum GpuBlendOp : uint32_t { GPU_BLENDOP_ADD, GPU_BLENDOP_SUBTRACT, GPU_BLENDOP_REVERSE_SUBTRACT };

enum : uint32_t {
    GPU_COLORCOMPONENT_R = 1u << 0,
    GPU_COLORCOMPONENT_G = 1u << 1,
    GPU_COLORCOMPONENT_B = 1u << 2,
    GPU_COLORCOMPONENT_A = 1u << 3,
};

struct GpuColor {
    float r, g, b, a;
};

struct GpuDeviceInfo {
    bool debug;  // validation layer (when installed) with its messages logged and counted
    // No window will be claimed: no window system is enabled, so nothing on
    // the way (a device-select layer) looks for a display server.
    bool windowless;
};

struct GpuTextureInfo {
    GpuTextureFormat format;
    uint32_t usage;  // GPU_TEXTUREUSAGE_*
    uint32_t width, height;
};

struct GpuSamplerInfo {
    GpuFilter min_filter, mag_filter;
    GpuSamplerMipmapMode mipmap_mode;
    GpuSamplerAddressMode address_mode_u, address_mode_v, address_mode_w;
    float max_anisotropy;
    bool enable_anisotropy;  // clamped to the device limit, off where unsupported
};

struct GpuShaderInfo {
    const uint32_t *code;
    size_t code_size;        // bytes
    const char *entrypoint;  // "main" when null
    GpuShaderStage stage;
    uint32_t num_samplers;         // fragment shaders only, at most GPU_MAX_FRAGMENT_SAMPLERS
    uint32_t num_uniform_buffers;  // 0 or 1
};

enum : uint32_t { GPU_MAX_FRAGMENT_SAMPLERS = 4, GPU_MAX_VERTEX_ATTRIBUTES = 4, GPU_UNIFORM_MAX_BYTES = 64 };

struct GpuVertexAttribute {
    uint32_t location;
    GpuVertexElementFormat format;
    uint32_t offset;
};

struct GpuColorTargetBlendState {
    GpuBlendFactor src_color_blendfactor, dst_color_blendfactor;
    GpuBlendOp color_blend_op;
    GpuBlendFactor src_alpha_blendfactor, dst_alpha_blendfactor;
    GpuBlendOp alpha_blend_op;
    uint32_t color_write_mask;  // GPU_COLORCOMPONENT_*
    bool enable_blend;
};

// One vertex buffer (pitch 0: no vertex input), no culling, one sample,
// dynamic viewport, scissor and blend constants.
struct GpuGraphicsPipelineInfo {
    GpuShader *vertex_shader, *fragment_shader;
    uint32_t vertex_pitch;
    uint32_t num_vertex_attributes;
    GpuVertexAttribute vertex_attributes[GPU_MAX_VERTEX_ATTRIBUTES];
    GpuPrimitiveType primitive_type;
    GpuTextureFormat color_format;
    GpuColorTargetBlendState blend_state;
    GpuTextureFormat depth_format;  // GPU_FORMAT_INVALID: no depth target
    GpuCompareOp compare_op;
    bool enable_depth_test, enable_depth_write;
    // Depth past the viewport's range is held at its ends instead of clipped
    // (where the device can: gpu_device_depth_clamp).
    bool enable_depth_clamp;
    // The fragment shader's specialisation constants: constant_id i takes
    // fragment_constants[i].
    const int32_t *fragment_constants;
    uint32_t num_fragment_constants;
    // The fragment shader reads the colour target where it draws, as input
    // attachment 0 (set 0, binding num_samplers). Drawn in passes begun by
    // gpu_begin_target_read_pass only; needs gpu_device_target_reads.
    bool read_target;
    // Drawn in passes begun by gpu_begin_target_read_pass without reading
    // the target: an ordinary shader and samplers (ignored with read_target).
    bool in_read_pass;
};
enum : uint32_t { GPU_MAX_SPECIALISATION_CONSTANTS = 16 };

struct GpuBufferInfo {
    uint32_t size;  // a vertex buffer
};

struct GpuTransferBufferInfo {
    GpuTransferBufferUsage usage;
    uint32_t size;
};

struct GpuColorTargetInfo {
    GpuTexture *texture;
    GpuColor clear_color;
    GpuLoadOp load_op;
    GpuStoreOp store_op;
};

struct GpuDepthStencilTargetInfo {
    GpuTexture *texture;
    float clear_depth;
    GpuLoadOp load_op;
    GpuStoreOp store_op;
    GpuLoadOp stencil_load_op;
    GpuStoreOp stencil_store_op;
};

struct GpuViewport {
    float x, y, w, h, min_depth, max_depth;
};

struct GpuRect {
    int32_t x, y, w, h;
};

struct GpuBufferBinding {
    GpuBuffer *buffer;
    uint32_t offset;
};

struct GpuTextureSamplerBinding {
    GpuTexture *texture;
    GpuSampler *sampler;
};

// Pixels of a texture in a transfer buffer; pixels_per_row 0 means the region's width.
struct GpuTextureTransferInfo {
    GpuTransferBuffer *transfer_buffer;
    uint32_t offset;
    uint32_t pixels_per_row;
    uint32_t rows_per_layer;
};

struct GpuTransferBufferLocation {
    GpuTransferBuffer *transfer_buffer;
    uint32_t offset;
};

struct GpuTextureRegion {
    GpuTexture *texture;
    uint32_t x, y, w, h;
};

struct GpuTextureLocation {
    GpuTexture *texture;
    uint32_t x, y;
};

struct GpuBufferRegion {
    GpuBuffer *buffer;
    uint32_t offset, size;
};

struct GpuBlitInfo {
    GpuTextureRegion source, destination;
    GpuFilter filter;
};

// Why the last call on this thread failed.
const char *gpu_error();

// Device and window.
GpuDevice *gpu_device_create(const GpuDeviceInfo *info);
void gpu_device_destroy(GpuDevice *dev);            // waits for the device; releases what is left
const char *gpu_device_driver(GpuDevice *dev);      // "vulkan"
bool gpu_device_dual_source(const GpuDevice *dev);  // GPU_BLENDFACTOR_SRC1_ALPHA is usable
bool gpu_device_depth_clamp(const GpuDevice *dev);  // enable_depth_clamp is honoured
// Target-reading passes and read_target pipelines are available.
bool gpu_device_target_reads(const GpuDevice *dev);
const char *gpu_device_name(GpuDevice *dev);        // the physical device, for log lines
// Validation messages seen by every device of the process so far (warnings and
// errors), including those reported while a device was destroyed.
uint32_t gpu_validation_messages();
bool gpu_validation_on(GpuDevice *dev);
bool gpu_texture_supports_format(GpuDevice *dev, GpuTextureFormat format, uint32_t usage);
void gpu_wait_idle(GpuDevice *dev);

// The window must have been made with SDL_WINDOW_VULKAN. One window per device.
bool gpu_claim_window(GpuDevice *dev, SDL_Window *window);
void gpu_release_window(GpuDevice *dev, SDL_Window *window);
GpuTextureFormat gpu_swapchain_format(GpuDevice *dev, SDL_Window *window);
bool gpu_window_supports_present_mode(GpuDevice *dev, SDL_Window *window, GpuPresentMode mode);
bool gpu_set_swapchain_parameters(GpuDevice *dev, SDL_Window *window, GpuPresentMode mode);
GpuPresentMode gpu_present_mode(GpuDevice *dev, SDL_Window *window);
// Waits for a free swapchain image. True with *texture null means no image this
// turn (minimised window, swapchain being remade): skip the picture, still submit.
bool gpu_wait_and_acquire_swapchain_texture(GpuCommandBuffer *cmd, SDL_Window *window, GpuTexture **texture,
                                            uint32_t *width, uint32_t *height);

// Resources.
GpuTexture *gpu_texture_create(GpuDevice *dev, const GpuTextureInfo *info);
void gpu_texture_release(GpuDevice *dev, GpuTexture *texture);
uint32_t gpu_texture_width(const GpuTexture *texture);
uint32_t gpu_texture_height(const GpuTexture *texture);
GpuSampler *gpu_sampler_create(GpuDevice *dev, const GpuSamplerInfo *info);
void gpu_sampler_release(GpuDevice *dev, GpuSampler *sampler);
GpuShader *gpu_shader_create(GpuDevice *dev, const GpuShaderInfo *info);
void gpu_shader_release(GpuDevice *dev, GpuShader *shader);
GpuGraphicsPipeline *gpu_graphics_pipeline_create(GpuDevice *dev, const GpuGraphicsPipelineInfo *info);
void gpu_graphics_pipeline_release(GpuDevice *dev, GpuGraphicsPipeline *pipeline);
GpuBuffer *gpu_buffer_create(GpuDevice *dev, const GpuBufferInfo *info);
void gpu_buffer_release(GpuDevice *dev, GpuBuffer *buffer);
GpuTransferBuffer *gpu_transfer_buffer_create(GpuDevice *dev, const GpuTransferBufferInfo *info);
void gpu_transfer_buffer_release(GpuDevice *dev, GpuTransferBuffer *buffer);
// cycle: when submitted or recorded work still uses the buffer's memory, map fresh
// memory instead, so that work keeps reading what it was given.
void *gpu_map_transfer_buffer(GpuDevice *dev, GpuTransferBuffer *buffer, bool cycle);
void gpu_unmap_transfer_buffer(GpuDevice *dev, GpuTransferBuffer *buffer);

// Command buffers and fences.
GpuCommandBuffer *gpu_acquire_command_buffer(GpuDevice *dev);
bool gpu_submit(GpuCommandBuffer *cmd);
GpuFence *gpu_submit_and_acquire_fence(GpuCommandBuffer *cmd);  // null on failure
bool gpu_wait_for_fences(GpuDevice *dev, bool wait_all, GpuFence *const *fences, uint32_t count);
bool gpu_query_fence(GpuDevice *dev, GpuFence *fence);  // true once signalled
void gpu_release_fence(GpuDevice *dev, GpuFence *fence);
// Uniform data for the next draws of this command buffer (slot 0 only).
void gpu_push_vertex_uniform_data(GpuCommandBuffer *cmd, uint32_t slot, const void *data, uint32_t size);
void gpu_push_fragment_uniform_data(GpuCommandBuffer *cmd, uint32_t slot, const void *data, uint32_t size);
bool gpu_blit_texture(GpuCommandBuffer *cmd, const GpuBlitInfo *info);  // outside passes

// Render passes: one colour target and an optional depth target. The viewport and
// scissor start as the whole target.
GpuRenderPass *gpu_begin_render_pass(GpuCommandBuffer *cmd, const GpuColorTargetInfo *color_targets,
                                     uint32_t num_color_targets, const GpuDepthStencilTargetInfo *depth_target);
// A render pass whose fragment shaders also read its colour target where they
// draw, each seeing the writes of the primitives before it (rasterization
// order) with no barrier between them. Only read_target and in_read_pass
// pipelines are drawn in it; refused without gpu_device_target_reads or on a swapchain image.
GpuRenderPass *gpu_begin_target_read_pass(GpuCommandBuffer *cmd, const GpuColorTargetInfo *color_target,
                                          const GpuDepthStencilTargetInfo *depth_target);
// Refused (false, gpu_error()): an empty or non-finite viewport, a scissor past 2^31.
bool gpu_set_viewport(GpuRenderPass *pass, const GpuViewport *viewport);
bool gpu_set_scissor(GpuRenderPass *pass, const GpuRect *scissor);
void gpu_set_blend_constants(GpuRenderPass *pass, GpuColor constants);
void gpu_bind_graphics_pipeline(GpuRenderPass *pass, GpuGraphicsPipeline *pipeline);
void gpu_bind_vertex_buffers(GpuRenderPass *pass, uint32_t first_slot, const GpuBufferBinding *bindings,
                             uint32_t count);
void gpu_bind_fragment_samplers(GpuRenderPass *pass, uint32_t first_slot, const GpuTextureSamplerBinding *bindings,
                                uint32_t count);
void gpu_draw_primitives(GpuRenderPass *pass, uint32_t num_vertices, uint32_t num_instances, uint32_t first_vertex,
                         uint32_t first_instance);
void gpu_end_render_pass(GpuRenderPass *pass);

// Copy passes. A refused copy (regions outside, formats that differ, depth
// formats not the same) records nothing and returns false with gpu_error().
GpuCopyPass *gpu_begin_copy_pass(GpuCommandBuffer *cmd);
bool gpu_upload_to_texture(GpuCopyPass *pass, const GpuTextureTransferInfo *source,
                           const GpuTextureRegion *destination);
bool gpu_upload_to_buffer(GpuCopyPass *pass, const GpuTransferBufferLocation *source,
                          const GpuBufferRegion *destination);
bool gpu_copy_texture_to_texture(GpuCopyPass *pass, const GpuTextureLocation *source,
                                 const GpuTextureLocation *destination, uint32_t w, uint32_t h);
// Rectangles of a colour texture into the same places of another of the
// same texel size, in one copy (the rectangles must not overlap).
bool gpu_copy_texture_rects(GpuCopyPass *pass, GpuTexture *source, GpuTexture *destination, const GpuRect *rects,
                            uint32_t count);
bool gpu_download_from_texture(GpuCopyPass *pass, const GpuTextureRegion *source,
                               const GpuTextureTransferInfo *destination);
void gpu_end_copy_pass(GpuCopyPass *pass);
