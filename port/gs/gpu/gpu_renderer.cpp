// Renderer set-up: device and window, render scale, shaders, samplers, the
// targets per frame-buffer page and the pipelines per GS blend, test and mask.
#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "gpu_renderer_internal.h"
#include "gpu_shaders.h"
#include "gs/perf.h"
#include "runtime/log.h"
#include "runtime/settings.h"

// Target texels per GS pixel along each axis. Target sizes come from it, so gpu_init settles it
// before any target is made.
int gs_scale = 2;
// Set to 1 when the scale comes from the setting and not from the window size.
int gs_scale_fixed;
int gpu_wanted_scale;

GpuDevice *gpu_device;
SDL_Window *gpu_window;
GpuTextureFormat gpu_depth_format, gpu_present_format;
// Indexed by the three bits that gpu_sampler_info decodes.
GpuSampler *gpu_samplers[8];
// The copy target also serves as the colour attachment of depth clears, so it must exist before
// the first depth target is made.
GpuTexture *gpu_blank_texture, *gpu_copy_target;
GpuShader *gpu_present_vs, *gpu_present_fs;
GpuGraphicsPipeline *gpu_present_pipeline, *gpu_overlay_pipeline;
// Only the first gpu_color_target_count entries are live; slots past them may hold old values.
GpuColorTargetEntry gpu_color_targets[GPU_MAX_TARGETS];
uint32_t gpu_color_target_count;
GpuDepthTargetEntry gpu_depth_targets[GPU_MAX_TARGETS];
uint32_t gpu_depth_target_count;
// Bit 0 turns the depth test off in new pipelines, and bit 2 turns off shader reads of the target.
int gpu_debug_flags;
uint32_t gpu_pipeline_count;
// Can shrink the cache below the array's size; gpu_pipeline_for never goes past GPU_MAX_PIPELINES.
uint32_t gpu_pipeline_limit = GPU_MAX_PIPELINES;
// Read once, when gpu_init creates the device, so it has to be set before that.
bool gpu_init_validation;

namespace {

// draw_read_fs stays null on a device that cannot read its target in the shader, and
// gpu_target_reads_on tests for that.
GpuShader *draw_vs, *draw_fs, *draw_read_fs;
GpuPipelineEntry pipelines[GPU_MAX_PIPELINES];
// Once the cache is full, new keys take the place of old ones in turn, so a
// picture with many distinct states does not make a pipeline per draw.
uint32_t pipeline_victim;
// Each message is logged once until gpu_shutdown; colour and depth share pages_reported.
bool pages_reported, pipelines_reported;

GpuShader *shader_make(const GpuSpirv &code, GpuShaderStage stage, uint32_t samplers)
{
    GpuShaderInfo info{code.code, code.size, "main", stage, samplers, 1};
    GpuShader *s = gpu_shader_create(gpu_device, &info);
    if (!s) ee_fatal(nullptr, "GPU shader: %s", gpu_error());
    return s;
}

GpuGraphicsPipeline *present_pipeline_make(bool blend)
{
    GpuGraphicsPipelineInfo pi{};
    pi.vertex_shader = gpu_present_vs;
    pi.fragment_shader = gpu_present_fs;
    pi.primitive_type = GPU_PRIMITIVETYPE_TRIANGLELIST;
    pi.color_format = gpu_present_format;
    GpuColorTargetBlendState &b = pi.blend_state;
    b.enable_blend = blend;
    // With blending, a source alpha of 0.25 gives a quarter source and three quarters destination;
    // without it, the source simply replaces the picture. Alpha is taken from the source in both
    // cases.
    b.src_color_blendfactor = blend ? GPU_BLENDFACTOR_SRC_ALPHA : GPU_BLENDFACTOR_ONE;
    b.dst_color_blendfactor = blend ? GPU_BLENDFACTOR_ONE_MINUS_SRC_ALPHA : GPU_BLENDFACTOR_ZERO;
    b.src_alpha_blendfactor = GPU_BLENDFACTOR_ONE;
    b.dst_alpha_blendfactor = GPU_BLENDFACTOR_ZERO;
    b.color_write_mask = 0xF;
    pi.depth_format = GPU_FORMAT_INVALID;
    pi.compare_op = GPU_COMPAREOP_ALWAYS;
    GpuGraphicsPipeline *p = gpu_graphics_pipeline_create(gpu_device, &pi);
    if (!p) ee_fatal(nullptr, "GPU pipeline: %s", gpu_error());
    return p;
}

// A new target cleared in a pass of its own, in the caller's command buffer
// (no pass open) or in one submitted at once.
void target_clear(GpuTexture *t, bool depth, GpuCommandBuffer *in)
{
    GpuCommandBuffer *cmd = in ? in : gpu_acquire_command_buffer(gpu_device);
    if (!cmd) return;
    GpuRenderPass *rp;
    if (depth) {
        // The pass needs a colour attachment as well; gpu_copy_target is lent for it and its
        // contents are kept.
        rp = gpu_depth_clear_pass(cmd, t, gpu_copy_target);
    } else {
        // With this setting on, new colour targets start opaque red instead of transparent black,
        // so areas no draw has covered stand out.
        GpuColor c = setting_on(SETTING_GPU_RED) ? GpuColor{1, 0, 0, 1} : GpuColor{0, 0, 0, 0};
        GpuColorTargetInfo ct{t, c, GPU_LOADOP_CLEAR, GPU_STOREOP_STORE};
        rp = gpu_begin_render_pass(cmd, &ct, 1, nullptr);
    }
    // The pass holds no draws: its load operation does the clearing.
    if (rp) gpu_end_render_pass(rp);
    // A caller's command buffer is left for the caller to submit.
    if (!in) gpu_submit(cmd);
}

uint32_t target_size()
{
    return 1024u * (uint32_t)gs_scale;
}

}  // namespace

GpuSamplerInfo gpu_sampler_info(uint32_t i)
{
    // Bit 0 chooses linear filtering, bit 1 clamps u and bit 2 clamps v. Index 5 is therefore
    // linear, repeating in u and clamped in v.
    GpuFilter f = i & 1 ? GPU_FILTER_LINEAR : GPU_FILTER_NEAREST;
    GpuSamplerAddressMode u = i & 2 ? GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE : GPU_SAMPLERADDRESSMODE_REPEAT;
    GpuSamplerAddressMode v = i & 4 ? GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE : GPU_SAMPLERADDRESSMODE_REPEAT;
    return {f, f, GPU_SAMPLERMIPMAPMODE_NEAREST, u, v, GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE, 16, (i & 1) != 0};
}

int gpu_scale_for_height(int e)
{
    // k asks for one and a half times the height in steps of 448 lines, rounded up, but at most 4:
    // 3585 / 2 is 1792, exactly 4 x 448, and 3 * e = 3586 would already give 5.
    int k = 3 * e > 3585 ? 4 : (3 * e / 2 + 447) / 448;
    int s = (e + 447) / 448;
    // The larger of the two wins. A height of 720 gives k 3 and s 2, so 3; 1080 gives 4 and 3, so
    // 4; 2160 gives 4 and 5, so 5.
    if (k > s) s = k;
    // The result stays within 2 to 8, so a scale of 1 can come only from the setting.
    return s > 8 ? 8 : s < 2 ? 2 : s;
}

GpuRenderPass *gpu_depth_clear_pass(GpuCommandBuffer *cmd, GpuTexture *depth, GpuTexture *color)
{
    // The colour attachment is loaded and stored unchanged; depth alone is cleared, to 0.0, the
    // lowest Z, which the greater-or-equal test lets any later Z pass. The pass is returned open
    // and the caller must end it.
    GpuColorTargetInfo ct{color, {0, 0, 0, 0}, GPU_LOADOP_LOAD, GPU_STOREOP_STORE};
    GpuDepthStencilTargetInfo dt{
        depth, 0.0f, GPU_LOADOP_CLEAR, GPU_STOREOP_STORE, GPU_LOADOP_DONT_CARE, GPU_STOREOP_DONT_CARE};
    return gpu_begin_render_pass(cmd, &ct, 1, &dt);
}

GpuTexture *gpu_texture_make(uint32_t w, uint32_t h, GpuTextureFormat format, uint32_t usage)
{
    GpuTextureInfo info{format, usage, w, h};
    GpuTexture *t = gpu_texture_create(gpu_device, &info);
    if (!t) ee_fatal(nullptr, "GPU texture %ux%u: %s", w, h, gpu_error());
    return t;
}

void gpu_texture_upload_rgba(GpuTexture **slot, uint32_t *slot_w, uint32_t *slot_h, const uint32_t *pixels, uint32_t w,
                             uint32_t h)
{
    if (!gpu_device || !w || !h) return;
    // The texture is kept while the size stays the same, so only a change of size replaces the
    // handle in the slot. The slot must be null or hold a live texture on entry.
    if (*slot && (*slot_w != w || *slot_h != h)) {
        gpu_texture_release(gpu_device, *slot);
        *slot = nullptr;
    }
    if (!*slot) {
        *slot = gpu_texture_make(w, h, GPU_FORMAT_R8G8B8A8_UNORM, GPU_TEXTUREUSAGE_SAMPLER);
        *slot_w = w;
        *slot_h = h;
    }
    GpuTransferBufferInfo ti{GPU_TRANSFERBUFFERUSAGE_UPLOAD, w * h * 4};
    GpuTransferBuffer *tb = gpu_transfer_buffer_create(gpu_device, &ti);
    if (!tb) ee_fatal(nullptr, "GPU transfer buffer (%u bytes): %s", w * h * 4, gpu_error());
    void *p = gpu_map_transfer_buffer(gpu_device, tb, false);
    if (!p) ee_fatal(nullptr, "GPU transfer buffer map: %s", gpu_error());
    memcpy(p, pixels, (size_t)w * h * 4);
    gpu_unmap_transfer_buffer(gpu_device, tb);
    if (GpuCommandBuffer *cmd = gpu_acquire_command_buffer(gpu_device)) {
        GpuCopyPass *cp = gpu_begin_copy_pass(cmd);
        GpuTextureTransferInfo src{tb, 0, 0, 0};
        GpuTextureRegion dst{*slot, 0, 0, w, h};
        gpu_upload_to_texture(cp, &src, &dst);
        gpu_end_copy_pass(cp);
        gpu_submit(cmd);
    }
    // Let go only after the copy that reads it has been submitted.
    gpu_transfer_buffer_release(gpu_device, tb);
}

void gpu_copy_target_remake(uint32_t size)
{
    // The old texture is released, so gpu_copy_target must be read afresh after this call.
    if (gpu_copy_target) gpu_texture_release(gpu_device, gpu_copy_target);
    gpu_copy_target = gpu_texture_make(size, size, GPU_FORMAT_R8G8B8A8_UNORM,
                                       GPU_TEXTUREUSAGE_SAMPLER | GPU_TEXTUREUSAGE_COLOR_TARGET);
}

int gpu_init(SDL_Window *window)
{
    gpu_window = window;
    long fixed = setting_number(SETTING_SCALE);
    // A setting outside 1 to 8 leaves the choice to the window. Without a window either, gs_scale
    // keeps the value it had.
    if (fixed >= 1 && fixed <= 8) {
        gs_scale = (int)fixed;
        gs_scale_fixed = 1;
    } else if (window) {
        int w = 0, h = 0;
        SDL_GetWindowSizeInPixels(window, &w, &h);
        if (w <= 0 || h <= 0) w = 1440, h = 1080;
        // The height used is that of the largest 4:3 picture the window can hold. A 1920 x 1080
        // window is limited by its height, 1080, and gets scale 4; a 1000 x 1080 window is limited
        // by its width to 750 and gets 3.
        gs_scale = gpu_scale_for_height(h < w * 3 / 4 ? h : w * 3 / 4);
    }
    gpu_debug_flags = (int)setting_number(SETTING_GPU_DEBUG);

    GpuDeviceInfo di{gpu_init_validation, window == nullptr};
    gpu_device = gpu_device_create(&di);
    if (!gpu_device) {
        log_printf("gpu", "no GPU device: %s", gpu_error());
        gpu_window = nullptr;
        return -1;
    }
    if (window && !gpu_claim_window(gpu_device, window)) {
        log_printf("gpu", "window: %s", gpu_error());
        // Undone in full, because the other entry points take a non-null gpu_device to mean the
        // renderer is ready.
        gpu_device_destroy(gpu_device);
        gpu_device = nullptr;
        gpu_window = nullptr;
        return -1;
    }
    log_printf("gpu", "%s renderer, scale %d", gpu_device_driver(gpu_device), gs_scale);

    gpu_depth_format =
        gpu_texture_supports_format(gpu_device, GPU_FORMAT_D32_FLOAT, GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET)
            ? GPU_FORMAT_D32_FLOAT
            : GPU_FORMAT_D24_UNORM;
    // Without a window there is no swapchain to ask, so the present pipelines are built for plain
    // RGBA.
    gpu_present_format = window ? gpu_swapchain_format(gpu_device, window) : GPU_FORMAT_R8G8B8A8_UNORM;

    draw_vs = shader_make(gpu_spirv_draw_vert, GPU_SHADERSTAGE_VERTEX, 0);
    draw_fs = shader_make(gpu_spirv_draw_frag, GPU_SHADERSTAGE_FRAGMENT, 2);
    // Made only where the device can read its target; its sampler count is 1 where the ordinary
    // draw shader's is 2.
    if (gpu_device_target_reads(gpu_device))
        draw_read_fs = shader_make(gpu_spirv_draw_read_frag, GPU_SHADERSTAGE_FRAGMENT, 1);
    gpu_present_vs = shader_make(gpu_spirv_present_vert, GPU_SHADERSTAGE_VERTEX, 0);
    gpu_present_fs = shader_make(gpu_spirv_present_frag, GPU_SHADERSTAGE_FRAGMENT, 1);

    for (uint32_t i = 0; i < 8; i++) {
        GpuSamplerInfo si = gpu_sampler_info(i);
        gpu_samplers[i] = gpu_sampler_create(gpu_device, &si);
        if (!gpu_samplers[i]) ee_fatal(nullptr, "GPU sampler: %s", gpu_error());
    }
    // Zero, so a draw without its texture reads something defined.
    static const uint32_t zero = 0;
    // Zero sizes and the null slot make the upload create the 1 x 1 texture.
    uint32_t bw = 0, bh = 0;
    gpu_texture_upload_rgba(&gpu_blank_texture, &bw, &bh, &zero, 1, 1);
    // Has to come before any target is asked for, since clearing a new depth target attaches this
    // texture.
    gpu_copy_target_remake(target_size());
    // Needs the present shaders and gpu_present_format, both set above.
    gpu_present_pipeline = present_pipeline_make(false);
    gpu_overlay_pipeline = present_pipeline_make(true);
    if (window) set_vsync(setting_on(SETTING_VSYNC));
    return 0;
}

// A target per page; the list is full at 64, and a 65th page is not drawn
// (its draws would land in another page's picture).
template <class Entry>
static GpuTexture *page_target(Entry *list, uint32_t &count, uint32_t Entry::*page_field, uint32_t page, bool depth,
                               GpuCommandBuffer *cmd)
{
    // A page that already has a target returns it as it stands, with nothing recorded in cmd.
    // page_field lets one body search both lists, by fbp or by zbp.
    for (uint32_t i = 0; i < count; i++)
        if (list[i].*page_field == page) return list[i].texture;
    if (count == GPU_MAX_TARGETS) {
        if (!pages_reported)
            log_printf("gpu", "more than %u %s target pages: page %X is not drawn", (unsigned)GPU_MAX_TARGETS,
                       depth ? "depth" : "colour", page);
        pages_reported = true;
        // Callers must expect null here and leave the page out.
        return nullptr;
    }
    GpuTexture *t =
        depth ? gpu_texture_make(target_size(), target_size(), gpu_depth_format, GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET)
              : gpu_texture_make(target_size(), target_size(), GPU_FORMAT_R8G8B8A8_UNORM,
                                 GPU_TEXTUREUSAGE_SAMPLER | GPU_TEXTUREUSAGE_COLOR_TARGET);
    Entry &e = list[count++];
    // The slot may still hold an entry that was moved or dropped earlier, so its other fields are
    // reset too.
    e = {};
    e.*page_field = page;
    e.texture = t;
    log_printf("gpu", "new %s target %X (%u of them)", depth ? "depth" : "colour", page, count);
    // A null cmd makes the clear go out in its own submission; otherwise it lands in cmd ahead of
    // whatever the caller records next.
    target_clear(t, depth, cmd);
    return t;
}

GpuTexture *gpu_color_target(uint32_t fbp, GpuCommandBuffer *cmd)
{
    return page_target(gpu_color_targets, gpu_color_target_count, &GpuColorTargetEntry::fbp, fbp, false, cmd);
}

GpuTexture *gpu_depth_target(uint32_t zbp, GpuCommandBuffer *cmd)
{
    return page_target(gpu_depth_targets, gpu_depth_target_count, &GpuDepthTargetEntry::zbp, zbp, true, cmd);
}

bool gpu_targets_exist(uint32_t fbp, uint32_t zbp)
{
    // Creates nothing. When it returns true, gpu_color_target and gpu_depth_target for these pages
    // find their entries and record no clear.
    bool c = false, z = false;
    for (uint32_t i = 0; i < gpu_color_target_count; i++) c |= gpu_color_targets[i].fbp == fbp;
    for (uint32_t i = 0; i < gpu_depth_target_count; i++) z |= gpu_depth_targets[i].zbp == zbp;
    return c && z;
}

GpuBlendPlan gpu_blend_plan(uint64_t alpha, uint32_t as_max, bool dual_source)
{
    // Each selector is two bits wide, and 3 is treated like 2. For A, B and D that means zero, for
    // C it means FIX.
    auto sel = [&](int shift) {
        uint32_t v = (uint32_t)(alpha >> shift & 3);
        return v == 3 ? 2u : v;
    };
    uint32_t a = sel(0), b = sel(2), c = sel(4), d = sel(6);
    GpuBlendPlan fixed{GPU_BLEND_FIXED, GPU_BLENDOP_ADD}, from_dest{GPU_BLEND_FROM_DEST, GPU_BLENDOP_ADD};
    // Without C the equation is D alone.
    if (a == b) return dual_source ? fixed : from_dest;
    // Destination alpha is not a factor the shader can hand over.
    if (c == 1 || !dual_source) return from_dest;
    // C over the draw: 0 to the largest source alpha, or FIX.
    double fix = (double)(alpha >> 32 & 0xFF) / 128, lo = c == 0 ? 0 : fix, hi = c == 0 ? as_max / 128.0 : fix;
    // (A - B) x C + D = ka x Cs + kd x Cd, both linear in C: their signs
    // and sizes over the range show at its ends.
    auto ka = [&](double k) { return (a == 0 ? k : 0) - (b == 0 ? k : 0) + (d == 0 ? 1 : 0); };
    auto kd = [&](double k) { return (a == 1 ? k : 0) - (b == 1 ? k : 0) + (d == 1 ? 1 : 0); };
    // With A = Cs, B = Cd, C = source alpha and D = Cd, ka is k and kd is 1 - k. An as_max of 128
    // gives kd from 1 to 0, so fixed blending serves; 255 takes kd down to about -0.99, the sign
    // changes within the range and the result is from_dest.
    double a0 = ka(lo), a1 = ka(hi), d0 = kd(lo), d1 = kd(hi);
    // A factor of 0 throughout counts as both positive and negative, so the order of the tests
    // below settles such cases, with plain addition first.
    bool a_pos = a0 >= 0 && a1 >= 0, a_neg = a0 <= 0 && a1 <= 0;
    bool d_pos = d0 >= 0 && d1 >= 0, d_neg = d0 <= 0 && d1 <= 0;
    // The destination's factor stays within 0..1; a source term that is
    // added to or taken from may clamp at 1 alone, one taken from must not.
    if (std::fabs(d0) > 1 || std::fabs(d1) > 1) return from_dest;
    if (a_pos && d_pos) return fixed;
    // The shader's output is clamped at 1 before the subtraction. For (Cs - Cd) x 0.5 + Cs with
    // both colours at 1, the sum is 1.5 - 0.5 = 1, but a clamped source would leave 0.5.
    if (a_pos && d_neg) return a0 <= 1 && a1 <= 1 ? GpuBlendPlan{GPU_BLEND_FIXED, GPU_BLENDOP_SUBTRACT} : from_dest;
    // Destination minus source, as in Cd - Cs x C, where ka is -k and kd is 1.
    if (a_neg && d_pos) return {GPU_BLEND_FIXED, GPU_BLENDOP_REVERSE_SUBTRACT};
    if (a_neg && d_neg) return fixed;  // never above 0: both terms go to 0
    // A factor that changes sign over the range fits no single blend operation.
    return from_dest;
}

GpuColorTargetBlendState gpu_blend_state(uint64_t key)
{
    // Works from the pipeline key alone, so equal keys give equal blend state. The alpha factors
    // stay at one and zero: blending touches colour only, and the draw's alpha replaces the old
    // one.
    GpuColorTargetBlendState b{};
    b.color_write_mask = (uint32_t)(key >> 13 & 0xF);
    b.src_alpha_blendfactor = GPU_BLENDFACTOR_ONE;
    b.dst_alpha_blendfactor = GPU_BLENDFACTOR_ZERO;
    b.alpha_blend_op = GPU_BLENDOP_ADD;
    b.src_color_blendfactor = GPU_BLENDFACTOR_ONE;
    b.dst_color_blendfactor = GPU_BLENDFACTOR_ZERO;
    b.color_blend_op = GPU_BLENDOP_ADD;
    b.enable_blend = key >> 8 & 1;
    if (!b.enable_blend) return b;
    // The shader weighs the source; the destination's factor is its second output.
    b.dst_color_blendfactor = GPU_BLENDFACTOR_SRC1_ALPHA;
    // The operation sits in the key's lowest two bits, where gpu_pipeline_key puts it without a
    // mask, so its values must stay below 4.
    b.color_blend_op = (GpuBlendOp)(key & 3);
    return b;
}

bool gpu_target_reads_on()
{
    return draw_read_fs && !(gpu_debug_flags & 4);
}

uint64_t gpu_pipeline_key(const GsDraw &d, GpuBlendPlan blend, const GpuTestPass &pass, bool read_target,
                          bool in_read_pass)
{
    // Whatever changes the pipeline has to be in the key, or gpu_pipeline_for would hand back one
    // built for another state. The bit positions are shared with gpu_blend_state and key_constants
    // and must change together.
    uint64_t key = 0;
    // Bit 8 enables the blend unit. In the other modes it stays off, and the mode in bits 32 and
    // 33 tells the shader what to do.
    if (blend.mode == GPU_BLEND_FIXED) key = (uint64_t)blend.op | 1u << 8;
    key |= (uint64_t)(d.ztest & 7) << 9;
    key |= (uint64_t)(pass.zwrite ? 1 : 0) << 12;
    key |= (uint64_t)(pass.mask & 0xF) << 13;
    // The fragment shader's paths: texture function, test and blend.
    if (d.tme) {
        // Modes 0 and 1 need no path of their own in the shader, so both become 0 and share a
        // pipeline.
        uint32_t wms = d.wms >= 2 ? d.wms : 0, wmt = d.wmt >= 2 ? d.wmt : 0;
        key |= (uint64_t)(1 | (d.mmag & 1) << 1 | wms << 2 | wmt << 4) << 17;
        key |= (uint64_t)(d.tfx & 3) << 23 | (uint64_t)(d.tcc & 1) << 25 | (uint64_t)(d.fst & 1) << 26;
        // A colour target sampled: the GS pixel's own sample of it.
        if (d.tex_id <= -2) key |= 1ull << 43 | (uint64_t)(d.target_24 & 1) << 44;
    }
    key |= (uint64_t)(pass.discard & 3) << 27;
    // The test function is stored only when pixels can be discarded; otherwise draws that differ
    // in an unused atst would each need a pipeline.
    if (pass.discard) key |= (uint64_t)(d.atst & 7) << 29;
    key |= (uint64_t)(blend.mode & 3) << 32;
    if (blend.mode != GPU_BLEND_NONE) key |= (uint64_t)(blend.sel & 0xFF) << 34;
    if (blend.mode == GPU_BLEND_FROM_DEST && blend.mask) key |= 1ull << 42;
    // A draw that reads the target and one that merely shares a pass with such reads get different
    // pipelines, even when all other state is equal.
    if (read_target) key |= 1ull << 45;
    else if (in_read_pass) key |= 1ull << 46;
    return key;
}

// The fragment shader's constants of a key (see draw.frag).
static uint32_t key_constants(uint64_t key, int32_t *c)
{
    // Joins key bits 17 to 22 with bits 43 and 44. Texture bits of 0x0B and a sampled colour
    // target (bit 43) give 0x4B.
    c[0] = (int32_t)(key >> 17 & 0x3F) | (int32_t)(key >> 43 & 3) << 6;
    c[1] = (int32_t)(key >> 23 & 3);
    c[2] = (int32_t)(key >> 25 & 1);
    c[3] = (int32_t)(key >> 26 & 1);
    c[4] = (int32_t)(key >> 27 & 3);
    c[5] = (int32_t)(key >> 29 & 7);
    c[6] = (int32_t)(key >> 32 & 3);
    c[7] = (int32_t)(key >> 34 & 0xFF);
    c[8] = (int32_t)(key & 3);
    c[9] = (int32_t)(key >> 42 & 1);
    // The number of slots filled, which becomes num_fragment_constants. The order of the slots is
    // what the shader relies on, and the array must have room for them.
    return 10;
}

GpuGraphicsPipeline *gpu_pipeline_for(const GsDraw &d, GpuBlendPlan blend, const GpuTestPass &pass, bool read_target,
                                      bool in_read_pass)
{
    uint64_t key = gpu_pipeline_key(d, blend, pass, read_target, in_read_pass);
    // A hit returns at once; the timing and the counters below cover only pipelines that are newly
    // made.
    for (uint32_t i = 0; i < gpu_pipeline_count; i++)
        if (pipelines[i].key == key) return pipelines[i].pipeline;

    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    // Indexed by the three ztest bits of the key: 1 never passes, 3 is greater or equal, 4 is
    // greater, and the remaining values always pass.
    static const GpuCompareOp compare[8] = {GPU_COMPAREOP_ALWAYS,           GPU_COMPAREOP_NEVER,   GPU_COMPAREOP_ALWAYS,
                                            GPU_COMPAREOP_GREATER_OR_EQUAL, GPU_COMPAREOP_GREATER, GPU_COMPAREOP_ALWAYS,
                                            GPU_COMPAREOP_ALWAYS,           GPU_COMPAREOP_ALWAYS};
    GpuGraphicsPipelineInfo pi{};
    pi.vertex_shader = draw_vs;
    // read_target may be asked for only while gpu_target_reads_on holds, as draw_read_fs is null
    // without device support.
    pi.fragment_shader = read_target ? draw_read_fs : draw_fs;
    pi.read_target = read_target;
    pi.in_read_pass = in_read_pass;
    pi.vertex_pitch = sizeof(GsVertex);
    pi.num_vertex_attributes = 3;
    // Three groups of four floats at byte offsets 0, 16 and 32, which GsVertex has to match.
    for (uint32_t i = 0; i < 3; i++) pi.vertex_attributes[i] = {i, GPU_VERTEXELEMENTFORMAT_FLOAT4, 16 * i};
    pi.primitive_type = GPU_PRIMITIVETYPE_TRIANGLELIST;
    pi.color_format = GPU_FORMAT_R8G8B8A8_UNORM;
    pi.blend_state = gpu_blend_state(key);
    pi.depth_format = gpu_depth_format;
    pi.compare_op = compare[key >> 9 & 7];
    pi.enable_depth_test = !(gpu_debug_flags & 1);
    pi.enable_depth_write = key >> 12 & 1;
    // Depth past the buffer's maximum (1.0) is held there, as the GS holds it.
    pi.enable_depth_clamp = true;
    int32_t constants[GPU_MAX_SPECIALISATION_CONSTANTS];
    pi.num_fragment_constants = key_constants(key, constants);
    pi.fragment_constants = constants;
    GpuGraphicsPipeline *p = gpu_graphics_pipeline_create(gpu_device, &pi);
    if (!p) ee_fatal(nullptr, "GPU pipeline: %s", gpu_error());
    clock_gettime(CLOCK_MONOTONIC, &t1);
    perf_counters.pipe_ns += (uint64_t)((t1.tv_sec - t0.tv_sec) * 1000000000ll + (t1.tv_nsec - t0.tv_nsec));
    perf_counters.pipes += 1;

    // Also covers a limit lowered while running: the count is then past it, and new pipelines
    // replace those in the first limit slots.
    uint32_t limit = gpu_pipeline_limit < GPU_MAX_PIPELINES ? gpu_pipeline_limit : GPU_MAX_PIPELINES;
    uint32_t slot = gpu_pipeline_count;
    if (slot < limit) {
        gpu_pipeline_count++;
    } else {
        if (!pipelines_reported) log_printf("gpu", "pipeline cache full: older pipelines are replaced");
        pipelines_reported = true;
        // Goes round the slots in turn, whatever their recent use: with a limit of 4, the victims
        // are 0, 1, 2, 3 and then 0 again. A pipeline returned earlier may be the one released, so
        // callers should look it up again for later draws.
        slot = pipeline_victim++ % limit;
        // Released only once the pictures in flight that use it are done.
        gpu_graphics_pipeline_release(gpu_device, pipelines[slot].pipeline);
    }
    pipelines[slot] = {key, p};
    return p;
}

void gpu_shutdown()
{
    if (!gpu_device) return;
    // Both shutdowns run while the device still exists, since it is destroyed right after them.
    gpu_draw_shutdown();
    gpu_present_shutdown();
    gpu_device_destroy(gpu_device);  // releases what is left
    gpu_device = nullptr;
    gpu_window = nullptr;
    // draw_read_fs must be cleared because gpu_init sets it only on some devices; an old handle
    // would make gpu_target_reads_on answer true on the next one.
    draw_vs = draw_fs = draw_read_fs = gpu_present_vs = gpu_present_fs = nullptr;
    memset(gpu_samplers, 0, sizeof gpu_samplers);
    // A later gpu_init passes these through code that releases a non-null texture first, which
    // would hand the new device a handle from the old one.
    gpu_blank_texture = gpu_copy_target = nullptr;
    gpu_present_pipeline = gpu_overlay_pipeline = nullptr;
    // Zero counts are enough to empty the tables, as lookups stop at the count.
    gpu_color_target_count = gpu_depth_target_count = gpu_pipeline_count = 0;
    pipeline_victim = 0;
    pages_reported = pipelines_reported = false;
    // gpu_init does not reset these itself: without a window or a scale setting it uses gs_scale
    // as it finds it, and it only ever sets gs_scale_fixed to 1.
    gs_scale = 2;
    gs_scale_fixed = 0;
    gpu_wanted_scale = 0;
}
