// What the renderer's files share: the device, targets, pipelines, samplers
// and the picture state that presentation reads.
#pragma once

#include <algorithm>
#include <vector>

#include "gpu_device.h"
#include "gpu_renderer.h"
#include "gs/gs_frame.h"

enum : uint32_t { GPU_MAX_TARGETS = 64, GPU_MAX_PIPELINES = 2048, GPU_TEX_SLOTS = 8192 };

struct GpuColorTargetEntry {
    uint32_t fbp;
    GpuTexture *texture;
    int full_width;
};
struct GpuDepthTargetEntry {
    uint32_t zbp;
    GpuTexture *texture;
};
struct GpuPipelineEntry {
    uint64_t key;
    GpuGraphicsPipeline *pipeline;
};

// How a draw blends: not at all, by fixed-function blending (the shader
// weighs the source and hands the destination's factor over as its second
// output, so As and FIX up to 0xFF count in full), or in the shader from a
// copy of the destination where no fixed-function form gives the GS result.
enum GpuBlendMode : int32_t { GPU_BLEND_NONE, GPU_BLEND_FIXED, GPU_BLEND_FROM_DEST };
struct GpuBlendPlan {
    GpuBlendMode mode;
    GpuBlendOp op;
    uint32_t sel;   // ALPHA's low byte as the shader takes it
    uint32_t mask;  // FBMSK bits the shader merges from the destination
};

// Which pixels a pass over a draw drops by its alpha test, and what it writes.
enum GpuTestDiscard : int32_t { GPU_TEST_NONE, GPU_TEST_DROP_FAILING, GPU_TEST_DROP_PASSING };
struct GpuTestPass {
    GpuTestDiscard discard;
    uint32_t mask;  // GPU_COLORCOMPONENT_*
    bool zwrite;
};
// The passes that draw a draw's pixels as its alpha test and AFAIL say: none
// (nothing is written), one, or the passing pixels then the failing ones
// (each primitive's pixels in one pass before the next primitive's, so the
// two passes go over runs of primitives that do not overlap).
struct GpuTestPlan {
    uint32_t count;
    GpuTestPass pass[2];
};

// gpu_draw_rules.cpp
// The channels FBMSK and the frame's format leave written.
uint32_t gpu_color_mask(const GsDraw &d);
GpuTestPlan gpu_test_plan(const GsDraw &d);
// FBMSK of the written channels when it keeps part of one (the shader then
// merges the destination's bits in), else 0: whole channels are write masks.
uint32_t gpu_mask_bits(const GsDraw &d);
// The ALPHA register a draw blends by here.
uint64_t gpu_draw_alpha(const GsDraw &d);

// gpu_renderer.cpp
extern GpuDevice *gpu_device;
extern SDL_Window *gpu_window;
extern GpuTextureFormat gpu_depth_format, gpu_present_format;
extern GpuSampler *gpu_samplers[8];
extern GpuTexture *gpu_blank_texture, *gpu_copy_target;
extern GpuShader *gpu_present_vs, *gpu_present_fs;
extern GpuGraphicsPipeline *gpu_present_pipeline, *gpu_overlay_pipeline;
extern GpuColorTargetEntry gpu_color_targets[GPU_MAX_TARGETS];
extern uint32_t gpu_color_target_count;
extern GpuDepthTargetEntry gpu_depth_targets[GPU_MAX_TARGETS];
extern uint32_t gpu_depth_target_count;
extern uint32_t gpu_pipeline_count;
extern uint32_t gpu_pipeline_limit;  // entries the cache keeps (tests lower it)
// TOVASK_GPU_DEBUG: bit 0 no depth test, bit 1 no blending, bit 2 the
// destination read from copies even where the target could be read in place.
extern int gpu_debug_flags;
extern bool gpu_init_validation;  // the device gpu_init makes runs the validation layer (tests)

// Sampler i: bit 0 linear with anisotropy 16, bit 1 U clamped, bit 2 V clamped.
GpuSamplerInfo gpu_sampler_info(uint32_t i);
// Textures and shaders the renderer cannot do without: failure ends the program.
GpuTexture *gpu_texture_make(uint32_t w, uint32_t h, GpuTextureFormat format, uint32_t usage);
void gpu_texture_upload_rgba(GpuTexture **slot, uint32_t *slot_w, uint32_t *slot_h, const uint32_t *pixels, uint32_t w,
                             uint32_t h);
// The target of a page, made on first use and cleared in cmd (no pass open
// in it) or, without one, in a command buffer of its own; null past the 64th
// page (reported once).
GpuTexture *gpu_color_target(uint32_t fbp, GpuCommandBuffer *cmd = nullptr);
GpuTexture *gpu_depth_target(uint32_t zbp, GpuCommandBuffer *cmd = nullptr);
bool gpu_targets_exist(uint32_t fbp, uint32_t zbp);
// read_target: a blend from the destination that reads it from the target
// itself, for target-reading passes (gpu_target_reads_on); in_read_pass: any
// other draw made for those passes.
uint64_t gpu_pipeline_key(const GsDraw &d, GpuBlendPlan blend, const GpuTestPass &pass, bool read_target = false,
                          bool in_read_pass = false);
GpuGraphicsPipeline *gpu_pipeline_for(const GsDraw &d, GpuBlendPlan blend, const GpuTestPass &pass,
                                      bool read_target = false, bool in_read_pass = false);
// Draws that blend from the destination may read it from their target in
// place: the device can, and bit 2 of the debug flags does not forbid it.
bool gpu_target_reads_on();
// The blend of ALPHA for a draw whose source alpha is at most as_max.
GpuBlendPlan gpu_blend_plan(uint64_t alpha, uint32_t as_max, bool dual_source);
GpuColorTargetBlendState gpu_blend_state(uint64_t key);
// A pass clearing a depth target to 0; the layer's passes need a colour
// target, so a same-sized one rides along unchanged.
GpuRenderPass *gpu_depth_clear_pass(GpuCommandBuffer *cmd, GpuTexture *depth, GpuTexture *color);
// Remakes the copy target at the current scale.
void gpu_copy_target_remake(uint32_t size);
// Releases everything and forgets the device (tests).
void gpu_shutdown();

// gpu_draw.cpp
struct GpuRectI {
    int x0, y0, x1, y1;
};
GpuRectI clip_rect_1024(float x0, float y0, float x1, float y1);
static inline bool rect_empty(const GpuRectI &r)
{
    return r.x1 <= r.x0 || r.y1 <= r.y0;
}
static inline bool rects_overlap(const GpuRectI &a, const GpuRectI &b)
{
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}
static inline GpuRectI rect_union(const GpuRectI &a, const GpuRectI &b)
{
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}
static inline GpuRectI rect_meet(const GpuRectI &a, const GpuRectI &b)
{
    GpuRectI r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
    return rect_empty(r) ? GpuRectI{} : r;
}
int wide_hud_candidate(const GsDraw &d, int outer);
// The pixels a whole draw may touch: its vertices' extent widened by one,
// within the scissor (GS pixels).
GpuRectI draw_box(const GsDraw &d, const GsVertex *v, const GpuRectI &scissor);
// Widescreen adjustment of a picture's vertex copy.
void gpu_widescreen_adjust(const GsFrame *f, GsVertex *v);
// The five display registers of the last drawn picture.
extern GsDisplayRegs gpu_display_snapshot;
extern int gpu_display_snapshot_valid;
extern uint32_t gpu_frame_counter;
// Statistics since the last report.
struct GpuDrawStats {
    uint64_t uploads, upload_bytes, copies, copy_pixels;
    uint64_t passes;  // render passes begun
};
extern GpuDrawStats gpu_draw_stats;
// Waits for the pictures in flight and forgets the slots and buffers (tests).
void gpu_draw_shutdown();
// The GPU texture of a texture-cache id, or null.
GpuTexture *gpu_slot_texture(int32_t id);

// gpu_draw_order.cpp
// The primitives of a draw whose pixels must each see those of the primitives
// before (a blend from the destination, the alpha test's two passes), in
// levels: a primitive comes a level after every earlier one whose box it
// overlaps, so the primitives of one level touch pixels apart and can be
// drawn after one copy of the destination.
struct GpuPrimitive {
    uint32_t first, count;  // vertices, from the draw's first
    GpuRectI box;           // its pixels within the scissor (GS pixels)
    uint32_t level;
};
struct GpuDrawOrder {
    std::vector<GpuPrimitive> prims;  // by level, in the draw's order within one
    std::vector<uint32_t> starts;     // where each level begins in prims, and the end
};
// Of draw d with vertices v as drawn; primitives with no pixels in the
// scissor are left out.
void gpu_draw_order(const GsDraw &d, const GsVertex *v, const GpuRectI &scissor, GpuDrawOrder *out);

// gpu_dest_alpha.cpp
// Each draw's ALPHA as drawn (out, one per draw): gpu_draw_alpha's, with
// C = Ad as FIX of the value where the picture's own draws before it filled
// the destination alpha under all its pixels with one value. v: the
// vertices as drawn; sc: each draw's scissor in target pixels at scale.
void gpu_draw_alphas(const GsFrame *f, const GsVertex *v, const GpuRect *sc, int scale, uint64_t *out);

// gpu_present.cpp
// The colour target shown and its rectangle (normalised) and size, or null.
GpuTexture *display_source(float rect[4], uint32_t *width, uint32_t *height);
void present_compose(GpuCommandBuffer *cmd, GpuTexture *dest, uint32_t width, uint32_t height);
void gpu_present_shutdown();
// Downloads a region of t (cmd submitted) and waits; the transfer buffer is
// the caller's to release. Null, logged, when it failed.
GpuTransferBuffer *gpu_download_wait(GpuTexture *t, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                     GpuCommandBuffer *cmd);

// gpu_readback.cpp
// Forgets the colour target of a page and releases its texture.
void gpu_color_target_release(uint32_t fbp);
// A depth load record (raw 2) of f into the depth target, in cmd outside passes.
void gpu_depth_load(GpuCommandBuffer *cmd, const GsFrame *f, const GsDraw &d);
