// Picture drawing: texture uploads into the slots, the picture's draws into
// the page targets at the render scale, the widescreen vertex adjustment, the
// self-sampling copy, the scale change.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpu_renderer_internal.h"
#include "gpu_shaders.h"
#include "gs/gs_draw.h"
#include "gs/texcache/texcache.h"
#include "runtime/log.h"
#include "runtime/settings.h"

GsDisplayRegs gpu_display_snapshot;
int gpu_display_snapshot_valid;
uint32_t gpu_frame_counter;
GpuDrawStats gpu_draw_stats;

namespace {

struct TexSlot {
    int32_t id;
    GpuTexture *tex;
    uint32_t width, height;
    uint32_t partial;    // made for rectangle uploads, with colour-target use
    uint32_t max_alpha;  // the largest alpha byte in the texture
};
TexSlot slots[GPU_TEX_SLOTS];

GpuTransferBuffer *upload_tb;
uint32_t upload_cap;
GpuBuffer *vertex_buf;
GpuTransferBuffer *vertex_tb;
uint32_t vertex_cap;  // bytes, both buffers
GpuFence *in_flight[2];
uint32_t flight_index;
std::vector<GsVertex> wide_vertices;  // the picture's vertices as drawn in widescreen
std::vector<GpuRect> copy_rects;      // of the copy being made, in target pixels
std::vector<GpuRectI> level_boxes;    // the boxes of a level, joined for its copy
GpuDrawOrder order;                   // of the serial draw being drawn
std::vector<GpuRect> scissors;        // of the picture's draws, in target pixels
std::vector<uint64_t> alphas;         // their ALPHA as drawn
std::vector<GpuBlendPlan> plans;      // and their blends

int wide_2d_on()
{
    static const int on = setting_on(SETTING_WIDE_2D);
    return on;
}

int wide_hud_on()
{
    static const int on = setting_on(SETTING_WIDE_HUD);
    return on;
}

// Draws whose vertices lie inside the array the picture carries.
bool draw_vertices_ok(const GsDraw &d, uint32_t vertex_count)
{
    return (uint64_t)d.first_vertex + d.vertex_count <= vertex_count;
}

float wide_squeeze(float x, float c)
{
    return (x - c) * 0.75f + c;
}

// The top band's mapping: edges stay anchored to the screen edges.
float wide_top(float x, float c)
{
    if (x > c) return 2 * c - wide_top(2 * c - x, c);
    if (x <= 0.45f * c) return 0.75f * x;
    if (x >= 0.89f * c) return 0.75f * x + 0.25f * c;
    return 0.3375f * c + (x - 0.45f * c) * ((0.9175f - 0.3375f) / (0.89f - 0.45f));
}

uint32_t pixels_max_alpha(const uint32_t *px, size_t n)
{
    uint32_t most = 0;
    for (size_t i = 0; i < n; i++) most = std::max(most, px[i] >> 24);
    return most;
}

// The largest source alpha a draw can have, from its vertices and texture.
uint32_t source_alpha_max(const GsDraw &d, const GsVertex *v, uint32_t tex_alpha)
{
    float most = 0;
    for (uint32_t i = 0; i < d.vertex_count; i++) most = fmaxf(most, v[d.first_vertex + i].a);
    uint32_t va = most >= 255 ? 255 : (uint32_t)ceilf(most);
    if (!d.tme || !d.tcc) return va;
    if (d.tfx == 0) return std::min((tex_alpha * va) >> 7, 255u);
    if (d.tfx == 2) return std::min(tex_alpha + va, 255u);
    return tex_alpha;
}

// The most alpha a draw's texture holds (0 without one).
uint32_t draw_tex_alpha(const GsDraw &d)
{
    if (d.tme && d.tex_id >= 1 && d.tex_id <= 8191)
        return gpu_slot_texture(d.tex_id) ? slots[d.tex_id & 0x1FFF].max_alpha : 0;
    if (d.tme && d.tex_id <= -2) return d.target_24 ? d.target_texa & 0xFF : 255;
    return 0;
}

// The blend a draw takes, with ALPHA's selection and the FBMSK bits merged;
// alpha: the draw's ALPHA as the picture has it (gpu_draw_alphas), and after
// the call as the shader takes it.
GpuBlendPlan draw_blend(const GsDraw &d, const GsVertex *src, bool dual, uint64_t &alpha)
{
    GpuBlendPlan blend{GPU_BLEND_NONE, GPU_BLENDOP_ADD};
    if (d.abe && !(gpu_debug_flags & 2))
        blend = gpu_blend_plan(alpha, source_alpha_max(d, src, draw_tex_alpha(d)), dual);
    // Bits of a channel kept: the shader merges them from the destination
    // (without blending, by the equation that gives the source: Cs).
    const uint32_t mask_bits = gpu_mask_bits(d);
    if (mask_bits && blend.mode != GPU_BLEND_FROM_DEST) {
        if (blend.mode == GPU_BLEND_NONE) alpha = 0;
        blend = {GPU_BLEND_FROM_DEST, GPU_BLENDOP_ADD};
    }
    blend.sel = (uint32_t)(alpha & 0xFF);
    blend.mask = mask_bits;
    return blend;
}

int64_t rect_area(const GpuRectI &r)
{
    return (int64_t)(r.x1 - r.x0) * (r.y1 - r.y0);
}

// Fewer, larger boxes to copy: a copy region costs more than a few pixels,
// so boxes in a row join where the box of both adds little (looking at the
// last few joined, the boxes being in rows), and joined boxes that then
// overlap join too (no two copied boxes overlap).
void join_boxes(std::vector<GpuRectI> &boxes)
{
    auto by_rows = [](const GpuRectI &a, const GpuRectI &b) { return a.y0 != b.y0 ? a.y0 < b.y0 : a.x0 < b.x0; };
    std::sort(boxes.begin(), boxes.end(), by_rows);
    size_t n = 0;
    bool any = false;
    for (size_t k = 0; k < boxes.size(); k++) {
        const GpuRectI r = boxes[k];
        bool joined = false;
        for (size_t i = n; i-- > 0 && i + 8 >= n && !joined;) {
            GpuRectI u = rect_union(boxes[i], r);
            if (rect_area(u) * 4 <= (rect_area(boxes[i]) + rect_area(r)) * 5 + 1024) boxes[i] = u, joined = true;
        }
        if (!joined) boxes[n++] = r;
        any |= joined;
    }
    boxes.resize(n);
    // Sorted by their tops, a box can only meet those that start above its
    // bottom.
    for (bool again = any; again;) {
        again = false;
        std::sort(boxes.begin(), boxes.end(), by_rows);
        for (size_t i = 0; i < boxes.size(); i++)
            for (size_t j = i + 1; j < boxes.size() && boxes[j].y0 < boxes[i].y1; j++)
                if (rects_overlap(boxes[i], boxes[j])) {
                    boxes[i] = rect_union(boxes[i], boxes[j]);
                    boxes.erase(boxes.begin() + (ptrdiff_t)j);
                    again = true;
                    j = i;
                }
    }
}

void wait_and_release(GpuFence *&f)
{
    if (!f) return;
    gpu_wait_for_fences(gpu_device, true, &f, 1);
    gpu_release_fence(gpu_device, f);
    f = nullptr;
}

// Scale change: colour targets blitted to the new size, depth starts at 0.
void apply_wanted_scale()
{
    if (!gpu_device || !gpu_wanted_scale || gpu_wanted_scale == gs_scale) return;
    uint32_t old_size = 1024u * (uint32_t)gs_scale, size = 1024u * (uint32_t)gpu_wanted_scale;
    GpuCommandBuffer *cmd = gpu_acquire_command_buffer(gpu_device);
    if (!cmd) return;
    GpuTexture *old[GPU_MAX_TARGETS];
    gpu_copy_target_remake(size);
    for (uint32_t i = 0; i < gpu_color_target_count; i++) {
        old[i] = gpu_color_targets[i].texture;
        GpuTexture *t = gpu_texture_make(size, size, GPU_FORMAT_R8G8B8A8_UNORM,
                                         GPU_TEXTUREUSAGE_SAMPLER | GPU_TEXTUREUSAGE_COLOR_TARGET);
        GpuBlitInfo bi{{old[i], 0, 0, old_size, old_size}, {t, 0, 0, size, size}, GPU_FILTER_LINEAR};
        gpu_blit_texture(cmd, &bi);
        gpu_color_targets[i].texture = t;
    }
    for (uint32_t i = 0; i < gpu_depth_target_count; i++) {
        gpu_texture_release(gpu_device, gpu_depth_targets[i].texture);
        GpuTexture *t = gpu_texture_make(size, size, gpu_depth_format, GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET);
        if (GpuRenderPass *rp = gpu_depth_clear_pass(cmd, t, gpu_copy_target)) gpu_end_render_pass(rp);
        gpu_depth_targets[i].texture = t;
    }
    GpuFence *f = gpu_submit_and_acquire_fence(cmd);
    wait_and_release(f);
    for (uint32_t i = 0; i < gpu_color_target_count; i++) gpu_texture_release(gpu_device, old[i]);
    log_printf("gpu", "scale %d -> %d", gs_scale, gpu_wanted_scale);
    gs_scale = gpu_wanted_scale;
}

// Vertex and upload buffers grow, never shrink.
GpuTransferBuffer *transfer_grow(GpuTransferBuffer *tb, uint32_t &cap, uint64_t need, uint64_t grown)
{
    if (tb && need <= cap) return tb;
    if (tb) gpu_transfer_buffer_release(gpu_device, tb);
    if (grown > 0xFFFFFFF0u) grown = 0xFFFFFFF0u;
    GpuTransferBufferInfo ti{GPU_TRANSFERBUFFERUSAGE_UPLOAD, (uint32_t)grown};
    tb = gpu_transfer_buffer_create(gpu_device, &ti);
    if (!tb) ee_fatal(nullptr, "GPU transfer buffer (%u bytes): %s", (uint32_t)grown, gpu_error());
    cap = (uint32_t)grown;
    return tb;
}

void *transfer_map(GpuTransferBuffer *tb)
{
    void *p = gpu_map_transfer_buffer(gpu_device, tb, true);
    if (!p) ee_fatal(nullptr, "GPU transfer buffer map: %s", gpu_error());
    return p;
}

// Box of the texels a draw reads from its own target, in GS pixels.
GpuRectI self_copy_box(const GsDraw &d, const GsVertex *v)
{
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    bool whole = false;
    for (uint32_t i = 0; i < d.vertex_count; i++) {
        const GsVertex &p = v[d.first_vertex + i];
        float s = p.s, t = p.t;
        if (!d.fst) {
            if (p.q <= 0) {
                whole = true;
                break;
            }
            s = p.s / p.q * (float)d.tex_w;
            t = p.t / p.q * (float)d.tex_h;
        }
        x0 = fminf(x0, s), y0 = fminf(y0, t), x1 = fmaxf(x1, s), y1 = fmaxf(y1, t);
    }
    if (whole || !d.vertex_count) x0 = y0 = 0, x1 = y1 = 1024;
    // A region clamp limits the box; a region repeat reads from MAX to
    // MAX | MIN wherever the coordinates go.
    auto region = [](uint32_t mode, float lo, float hi, float &a, float &b) {
        if (mode == 2) a = fmaxf(a, lo), b = fminf(b, hi + 1);
        if (mode == 3) a = hi, b = (float)((uint32_t)lo | (uint32_t)hi) + 1;
        if (b <= a) b = a + 1;
    };
    region(d.wms, d.region_min_u, d.region_max_u, x0, x1);
    region(d.wmt, d.region_min_v, d.region_max_v, y0, y1);
    GpuRectI r = clip_rect_1024(x0 - 2, y0 - 2, x1 + 2, y1 + 2);
    if (rect_empty(r)) r = {0, 0, 1, 1};
    return r;
}

// The render pass of a picture and what is set in it.
struct Pass {
    GpuCommandBuffer *cmd;
    GpuRenderPass *rp;
    GpuTexture *color, *depth;
    GpuGraphicsPipeline *pipeline;
    GpuRect scissor;
    GpuVertexUniform vertex;
    GpuDrawUniform uniform;
    GpuTexture *tex, *dest;
    GpuSampler *sampler;
    bool scissor_set, uniform_set;
    bool read_target;  // a target-reading pass, for blends from the destination
};

void pass_end(Pass &p)
{
    if (p.rp) gpu_end_render_pass(p.rp);
    p.rp = nullptr;
}

void push_vertex_uniform(Pass &p)
{
    gpu_push_vertex_uniform_data(p.cmd, 0, &p.vertex, sizeof p.vertex);
}

void pass_begin(Pass &p, GpuTexture *color, GpuTexture *depth, bool read_target)
{
    pass_end(p);
    GpuColorTargetInfo ct{color, {0, 0, 0, 0}, GPU_LOADOP_LOAD, GPU_STOREOP_STORE};
    GpuDepthStencilTargetInfo dt{
        depth, 0, GPU_LOADOP_LOAD, GPU_STOREOP_STORE, GPU_LOADOP_DONT_CARE, GPU_STOREOP_DONT_CARE};
    p.rp = read_target ? gpu_begin_target_read_pass(p.cmd, &ct, &dt) : gpu_begin_render_pass(p.cmd, &ct, 1, &dt);
    p.color = color;
    p.depth = depth;
    p.read_target = read_target;
    p.pipeline = nullptr;
    p.tex = p.dest = nullptr;
    p.sampler = nullptr;
    p.scissor_set = p.uniform_set = false;
    if (!p.rp) return;
    gpu_draw_stats.passes++;
    float size = 1024.0f * (float)gs_scale;
    GpuViewport vp{0, 0, size, size, 0, 1};
    gpu_set_viewport(p.rp, &vp);
    GpuBufferBinding vb{vertex_buf, 0};
    gpu_bind_vertex_buffers(p.rp, 0, &vb, 1);
    // A target pixel's centre falls on the GS pixel position it stands for,
    // where the GS takes its samples: GS coverage and interpolation.
    float shift = 0.5f / (float)gs_scale;
    float vertex_clamp = gpu_device_depth_clamp(gpu_device) ? 0.0f : 1.0f;
    p.vertex = {{1024, 1024, 1.0f / 1024, 1.0f / 1024}, {shift, shift, vertex_clamp, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    push_vertex_uniform(p);
    gpu_set_blend_constants(p.rp, {0, 0, 0, 0});
}

// One pass over vertices [first, first + n) of a draw: its pipeline, scissor,
// blend (vblend: the vertex uniform's blend and mask) and uniforms set where
// they differ from what the pass has.
// A draw's scissor in target pixels; squeezed with its vertices where
// widescreen squeezes 2D draws.
GpuRect draw_scissor(const GsDraw &d, int wide, int outer, int wide2d)
{
    const float s = (float)gs_scale;
    bool squeezed = wide && d.is_2d && !(d.full_fill && outer);
    GpuRect sc;
    if (squeezed && !wide_hud_candidate(d, outer) && !wide2d) {
        float c = (float)d.fbw * 32;
        int x = (int)(wide_squeeze((float)d.scax0, c) * s);
        sc = {x, (int)(d.scay0 * s), (int)(wide_squeeze((float)d.scax1 + 1, c) * s) - x,
              (int)((d.scay1 - d.scay0 + 1) * s)};
    } else {
        sc = {(int)(d.scax0 * s), (int)(d.scay0 * s), (int)((d.scax1 - d.scax0 + 1) * s),
              (int)((d.scay1 - d.scay0 + 1) * s)};
    }
    if (sc.w < 0) sc.w = 0;
    if (sc.h < 0) sc.h = 0;
    return sc;
}

void draw_pass(Pass &p, const GsDraw &d, GpuBlendPlan blend, const GpuTestPass &test, const GpuRect &sc,
               const int32_t vblend[8], GpuDrawUniform u, GpuTexture *tex, GpuSampler *smp, GpuTexture *dest,
               uint32_t first, uint32_t n)
{
    // In a target-reading pass only blends from the destination read it.
    const bool reads = p.read_target && blend.mode == GPU_BLEND_FROM_DEST;
    GpuGraphicsPipeline *pipe = gpu_pipeline_for(d, blend, test, reads, p.read_target && !reads);
    if (pipe != p.pipeline) {
        gpu_bind_graphics_pipeline(p.rp, pipe);
        p.pipeline = pipe;
        p.tex = nullptr;  // a new pipeline needs its samplers set again
    }
    if (!p.scissor_set || memcmp(&sc, &p.scissor, sizeof sc)) {
        gpu_set_scissor(p.rp, &sc);
        p.scissor = sc;
        p.scissor_set = true;
    }
    if (memcmp(vblend, p.vertex.blend, sizeof p.vertex.blend) ||
        memcmp(vblend + 4, p.vertex.mask, sizeof p.vertex.mask)) {
        memcpy(p.vertex.blend, vblend, sizeof p.vertex.blend);
        memcpy(p.vertex.mask, vblend + 4, sizeof p.vertex.mask);
        push_vertex_uniform(p);
    }
    u.test_on = test.discard;
    if (!p.uniform_set || memcmp(&u, &p.uniform, sizeof u)) {
        gpu_push_fragment_uniform_data(p.cmd, 0, &u, sizeof u);
        p.uniform = u;
        p.uniform_set = true;
    }
    if (tex != p.tex || smp != p.sampler || dest != p.dest) {
        GpuTextureSamplerBinding b[2] = {{tex, smp}, {dest, gpu_samplers[6]}};
        gpu_bind_fragment_samplers(p.rp, 0, b, 2);
        p.tex = tex;
        p.sampler = smp;
        p.dest = dest;
    }
    gpu_draw_primitives(p.rp, n, 1, first, 0);
}

}  // namespace

// The pixels a whole draw may touch: its vertices' extent widened by one,
// within the scissor.
GpuRectI draw_box(const GsDraw &d, const GsVertex *v, const GpuRectI &scissor)
{
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    for (uint32_t j = 0; j < d.vertex_count; j++) {
        const GsVertex &p = v[d.first_vertex + j];
        x0 = fminf(x0, p.x), y0 = fminf(y0, p.y), x1 = fmaxf(x1, p.x), y1 = fmaxf(y1, p.y);
    }
    return rect_meet(clip_rect_1024(x0 - 1, y0 - 1, x1 + 1, y1 + 1), scissor);
}

GpuRectI clip_rect_1024(float x0, float y0, float x1, float y1)
{
    auto lo = [](float v) { return v < 0 ? 0 : v > 1024 ? 1024 : (int)floorf(v); };
    auto hi = [](float v) { return v < 0 ? 0 : v > 1024 ? 1024 : (int)ceilf(v); };
    GpuRectI r{lo(x0), lo(y0), hi(x1), hi(y1)};
    if (rect_empty(r)) r = {0, 0, 0, 0};
    return r;
}

int wide_hud_candidate(const GsDraw &d, int outer)
{
    return wide_hud_on() && d.in_fight && d.is_2d && !(d.full_fill && outer) && d.vertex_count % 3 == 0;
}

void gpu_widescreen_adjust(const GsFrame *f, GsVertex *v)
{
    int outer = 0;
    for (uint32_t i = 0; i < f->draw_count; i++) outer |= f->draws[i].outer_eighth != 0;
    for (uint32_t i = 0; i < f->draw_count; i++) {
        const GsDraw &d = f->draws[i];
        if (!d.is_2d || (d.full_fill && outer) || !draw_vertices_ok(d, f->vertex_count)) continue;
        float c = (float)d.fbw * 32;
        GsVertex *p = v + d.first_vertex;
        if (!wide_hud_candidate(d, outer)) {
            for (uint32_t k = 0; k < d.vertex_count; k++) p[k].x = wide_squeeze(p[k].x, c);
            continue;
        }
        float h = (float)(d.scay1 + 1) - (float)d.scay0;
        float top = (float)d.scay0 + 0.22f * h, bottom = (float)d.scay0 + 0.83f * h;
        for (uint32_t k = 0; k + 2 < d.vertex_count; k += 3) {
            GsVertex *t = p + k;
            float x0 = fminf(t[0].x, fminf(t[1].x, t[2].x)), x1 = fmaxf(t[0].x, fmaxf(t[1].x, t[2].x));
            float y0 = fminf(t[0].y, fminf(t[1].y, t[2].y)), y1 = fmaxf(t[0].y, fmaxf(t[1].y, t[2].y));
            for (int j = 0; j < 3; j++) {
                float &x = t[j].x;
                if (y1 < top) x = wide_top(x, c);
                else if (y0 >= bottom)
                    x = wide_squeeze(x, c) + (x1 < c - 16 ? -0.25f * c : x0 > c + 16 ? 0.25f * c : 0);
                else if (x1 <= 0 || x0 >= 2 * c) x = -4 * c;
                else x = wide_squeeze(x, c);
            }
        }
    }
}

GpuTexture *gpu_slot_texture(int32_t id)
{
    const TexSlot &s = slots[id & 0x1FFF];
    return s.id == id ? s.tex : nullptr;
}

void gpu_frame_uploads(const GsFrame *f)
{
    if (!gpu_device || !f) return;
    for (uint32_t i = 0; i < f->released_count; i++) {
        TexSlot &s = slots[f->released[i] & 0x1FFF];
        if (s.tex) gpu_texture_release(gpu_device, s.tex);
        s = {};
    }
    if (!f->upload_count) return;

    // Uploads whose pixels do not fit their texture are dropped here, before
    // they reach the layer or the statistics.
    uint64_t total = 0;
    bool any = false;
    auto valid = [](const TexUpload &u) {
        if (!u.pixels || !u.width || !u.height || u.width > 4096 || u.height > 4096) return false;
        if (!u.sub_w) return true;
        return u.sub_h && (uint64_t)u.sub_x + u.sub_w <= u.width && (uint64_t)u.sub_y + u.sub_h <= u.height;
    };
    for (uint32_t i = 0; i < f->upload_count; i++) {
        const TexUpload &u = f->uploads[i];
        if (!valid(u)) {
            log_printf("gpu", "texture %d upload %ux%u (%u,%u %ux%u) does not fit: dropped", u.tex_id, u.width,
                       u.height, u.sub_x, u.sub_y, u.sub_w, u.sub_h);
            continue;
        }
        total += u.sub_w ? (uint64_t)u.sub_w * u.sub_h * 4 : (uint64_t)u.width * u.height * 4;
        any = true;
    }
    if (!any) return;
    upload_tb = transfer_grow(upload_tb, upload_cap, total, total * 3 / 2);
    uint8_t *map = (uint8_t *)transfer_map(upload_tb);

    GpuCommandBuffer *cmd = gpu_acquire_command_buffer(gpu_device);
    if (!cmd) {
        gpu_unmap_transfer_buffer(gpu_device, upload_tb);
        return;
    }
    GpuCopyPass *cp = nullptr;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < f->upload_count; i++) {
        const TexUpload &u = f->uploads[i];
        if (!valid(u)) continue;
        TexSlot &s = slots[u.tex_id & 0x1FFF];
        bool rect = u.sub_w != 0;
        bool reuse = s.tex && s.width == u.width && s.height == u.height && (!rect || s.partial);
        if (!reuse) {
            if (s.tex) gpu_texture_release(gpu_device, s.tex);
            s.width = u.width;
            s.height = u.height;
            s.partial = rect;
            s.tex = gpu_texture_make(u.width, u.height, GPU_FORMAT_R8G8B8A8_UNORM,
                                     rect ? GPU_TEXTUREUSAGE_SAMPLER | GPU_TEXTUREUSAGE_COLOR_TARGET
                                          : GPU_TEXTUREUSAGE_SAMPLER);
        }
        s.id = u.tex_id;
        s.max_alpha = pixels_max_alpha(u.pixels, rect ? (size_t)u.sub_w * u.sub_h : (size_t)u.width * u.height);
        if (rect && u.fill_colour >> 24 > s.max_alpha) s.max_alpha = u.fill_colour >> 24;
        if (rect) {
            if (cp) gpu_end_copy_pass(cp);
            cp = nullptr;
            uint32_t c = u.fill_colour;
            GpuColorTargetInfo ct{
                s.tex,
                {(c & 0xFF) / 255.0f, (c >> 8 & 0xFF) / 255.0f, (c >> 16 & 0xFF) / 255.0f, (c >> 24) / 255.0f},
                GPU_LOADOP_CLEAR,
                GPU_STOREOP_STORE};
            if (GpuRenderPass *rp = gpu_begin_render_pass(cmd, &ct, 1, nullptr)) gpu_end_render_pass(rp);
        }
        if (!cp) cp = gpu_begin_copy_pass(cmd);
        uint32_t w = rect ? u.sub_w : u.width, h = rect ? u.sub_h : u.height;
        // Rectangle pixels are sub_w x sub_h, row by row.
        memcpy(map + offset, u.pixels, (size_t)w * h * 4);
        GpuTextureTransferInfo src{upload_tb, offset, 0, 0};
        GpuTextureRegion dst{s.tex, rect ? u.sub_x : 0, rect ? u.sub_y : 0, w, h};
        gpu_upload_to_texture(cp, &src, &dst);
        offset += w * h * 4;
        gpu_draw_stats.uploads++;
        gpu_draw_stats.upload_bytes += (uint64_t)w * h * 4;
    }
    if (cp) gpu_end_copy_pass(cp);
    gpu_unmap_transfer_buffer(gpu_device, upload_tb);
    gpu_submit(cmd);
}

void gpu_frame_draw(const GsFrame *f, const GsVertex *vertices)
{
    apply_wanted_scale();
    if (!gpu_device || !f || !f->draw_count) return;
    wait_and_release(in_flight[flight_index]);

    gpu_display_snapshot = {f->pmode, f->dispfb1, f->display1, f->dispfb2, f->display2};
    gpu_display_snapshot_valid = 1;
    const GsVertex *src = vertices ? vertices : f->vertices;
    uint32_t counter_before = gpu_frame_counter++;
    if (gpu_debug_flags && counter_before % 100 == 0) {
        const GsDraw &d = f->draws[0];
        GsVertex v0{};
        if (d.first_vertex < f->vertex_count) v0 = src[d.first_vertex];
        log_printf("gpu",
                   "frame %u: %u draws, %u verts, %u uploads; draw0 fbp %X zbp %X tex %d count %u v0 (%.1f %.1f "
                   "%.4f) rgba %.0f %.0f %.0f %.0f",
                   gpu_frame_counter, f->draw_count, f->vertex_count, f->upload_count, d.fbp, d.zbp, d.tex_id,
                   d.vertex_count, v0.x, v0.y, v0.z, v0.r, v0.g, v0.b, v0.a);
    }
    if (setting_on(SETTING_GPU_STATS) && gpu_frame_counter % 50 == 0) {
        uint64_t live_bytes = 0;
        uint32_t live = texcache_stats(&live_bytes);
        printf("[gpu] frame %u: %u draws, %u verts; last 50 frames: %llu uploads, %.1f MB, %llu target copies, "
               "%.1f Mpx; live textures %llu, %.1f MB\n",
               gpu_frame_counter, f->draw_count, f->vertex_count, (unsigned long long)gpu_draw_stats.uploads,
               gpu_draw_stats.upload_bytes / 1048576.0, (unsigned long long)gpu_draw_stats.copies,
               gpu_draw_stats.copy_pixels / 1e6, (unsigned long long)live, live_bytes / 1048576.0);
        gpu_draw_stats = {};
    }

    GpuCommandBuffer *cmd = gpu_acquire_command_buffer(gpu_device);
    if (!cmd) return;
    uint64_t bytes = (uint64_t)f->vertex_count * sizeof(GsVertex);
    if (bytes) {
        if (!vertex_buf || bytes > vertex_cap) {
            if (vertex_buf) gpu_buffer_release(gpu_device, vertex_buf);
            uint64_t grown = bytes * 2 > 0xFFFFFFF0u ? 0xFFFFFFF0u : bytes * 2;
            vertex_tb = transfer_grow(vertex_tb, vertex_cap, grown, grown);
            GpuBufferInfo bi{(uint32_t)grown};
            vertex_buf = gpu_buffer_create(gpu_device, &bi);
            if (!vertex_buf) ee_fatal(nullptr, "GPU vertex buffer (%u bytes): %s", (uint32_t)grown, gpu_error());
        }
        GsVertex *map = (GsVertex *)transfer_map(vertex_tb);
        if (gs_draw_services.widescreen_active()) {
            // Kept here too: the boxes of copies and drawn pixels are where
            // the vertices are drawn.
            wide_vertices.assign(src, src + f->vertex_count);
            gpu_widescreen_adjust(f, wide_vertices.data());
            memcpy(map, wide_vertices.data(), bytes);
        } else {
            memcpy(map, src, bytes);
        }
        gpu_unmap_transfer_buffer(gpu_device, vertex_tb);
        GpuCopyPass *cp = gpu_begin_copy_pass(cmd);
        GpuTransferBufferLocation from{vertex_tb, 0};
        GpuBufferRegion to{vertex_buf, 0, (uint32_t)bytes};
        gpu_upload_to_buffer(cp, &from, &to);
        gpu_end_copy_pass(cp);
    }

    const bool dual = gpu_device_dual_source(gpu_device);
    int outer = 0, wide_bg = 0;
    for (uint32_t i = 0; i < f->draw_count; i++) {
        outer |= f->draws[i].outer_eighth != 0;
        wide_bg |= f->draws[i].wide_background != 0;
    }
    const int wide = gs_draw_services.widescreen_active();
    const int wide2d = wide_2d_on() && wide_bg;
    const GsVertex *drawn = wide && bytes ? wide_vertices.data() : src;
    // Each draw's scissor, ALPHA as the picture makes it known and blend,
    // worked out once for the scan below and the drawing.
    scissors.resize(f->draw_count);
    alphas.resize(f->draw_count);
    plans.resize(f->draw_count);
    for (uint32_t i = 0; i < f->draw_count; i++) scissors[i] = draw_scissor(f->draws[i], wide, outer, wide2d);
    gpu_draw_alphas(f, drawn, scissors.data(), gs_scale, alphas.data());
    for (uint32_t i = 0; i < f->draw_count; i++) {
        const GsDraw &d = f->draws[i];
        if (d.raw || !d.vertex_count || !draw_vertices_ok(d, f->vertex_count)) continue;
        plans[i] = draw_blend(d, src, dual, alphas[i]);
    }
    // Targets (colour and depth pages) with a draw that reads its colour in
    // place: drawn in target-reading passes from their first draw, so that
    // no pass changes at that draw.
    struct TargetPair {
        uint32_t fbp, zbp;
    } read_pairs[GPU_MAX_TARGETS];
    uint32_t read_pair_count = 0;
    auto reads_in_place = [&](uint32_t fbp, uint32_t zbp) {
        for (uint32_t k = 0; k < read_pair_count; k++)
            if (read_pairs[k].fbp == fbp && read_pairs[k].zbp == zbp) return true;
        return false;
    };
    for (uint32_t i = 0; i < f->draw_count; i++) {
        const GsDraw &d = f->draws[i];
        if (!gpu_target_reads_on() || d.raw == 2 || !d.vertex_count || !draw_vertices_ok(d, f->vertex_count)) continue;
        const bool self = d.tme && d.tex_id <= -2 && (uint32_t)(-2 - (int64_t)d.tex_id) == d.fbp;
        if (self || plans[i].mode != GPU_BLEND_FROM_DEST || gpu_test_plan(d).count != 1) continue;
        if (!reads_in_place(d.fbp, d.zbp) && read_pair_count < GPU_MAX_TARGETS)
            read_pairs[read_pair_count++] = {d.fbp, d.zbp};
    }

    struct PageFlag {
        uint32_t fbp;
        int full;
    } page_flags[GPU_MAX_TARGETS];
    uint32_t page_count = 0;
    // The copy cache of this picture.
    GpuTexture *copied = nullptr;
    GpuRectI copied_box{}, dirty{};

    Pass p{};
    p.cmd = cmd;
    // Copies boxes of colour into the copy target, each to its place.
    auto copy_boxes = [&](GpuTexture *color, const GpuRectI *boxes, size_t count) {
        uint32_t sc = (uint32_t)gs_scale;
        copy_rects.clear();
        uint64_t pixels = 0;
        for (size_t b = 0; b < count; b++) {
            const GpuRectI &r = boxes[b];
            if (rect_empty(r)) continue;
            GpuRect t{(int32_t)(r.x0 * sc), (int32_t)(r.y0 * sc), (int32_t)((r.x1 - r.x0) * sc),
                      (int32_t)((r.y1 - r.y0) * sc)};
            copy_rects.push_back(t);
            pixels += (uint64_t)t.w * (uint64_t)t.h;
        }
        if (copy_rects.empty()) return;
        pass_end(p);
        GpuCopyPass *cp = gpu_begin_copy_pass(cmd);
        gpu_copy_texture_rects(cp, color, gpu_copy_target, copy_rects.data(), (uint32_t)copy_rects.size());
        gpu_end_copy_pass(cp);
        gpu_draw_stats.copies++;
        gpu_draw_stats.copy_pixels += pixels;
    };
    // Copies the box of colour into the copy target unless the copy there
    // already holds it and nothing drawn since touches it.
    auto copy_fresh = [&](GpuTexture *color, const GpuRectI &box) {
        bool fresh = copied == color && copied_box.x0 <= box.x0 && copied_box.y0 <= box.y0 && copied_box.x1 >= box.x1 &&
                     copied_box.y1 >= box.y1 && (rect_empty(dirty) || !rects_overlap(dirty, box));
        if (fresh) return;
        copy_boxes(color, &box, 1);
        copied = color;
        copied_box = box;
        dirty = {};
    };
    auto grow_dirty = [&](const GpuRectI &r) {
        if (rect_empty(r)) return;
        dirty = rect_empty(dirty) ? r : rect_union(dirty, r);
    };
    for (uint32_t i = 0; i < f->draw_count; i++) {
        const GsDraw &d = f->draws[i];
        if (d.raw == 2) {
            pass_end(p);
            gpu_depth_load(cmd, f, d);
            continue;
        }
        if (!d.vertex_count || !draw_vertices_ok(d, f->vertex_count)) continue;
        // A new target is cleared in this command buffer, outside any pass.
        if (!gpu_targets_exist(d.fbp, d.zbp)) pass_end(p);
        GpuTexture *color = gpu_color_target(d.fbp, cmd), *depth = gpu_depth_target(d.zbp, cmd);
        if (!color || !depth) continue;

        uint32_t k = 0;
        while (k < page_count && page_flags[k].fbp != d.fbp) k++;
        if (k == page_count && page_count < GPU_MAX_TARGETS) page_flags[page_count++] = {d.fbp, 0};
        if (k < page_count && (d.outer_eighth || (wide2d && d.wide_background))) page_flags[k].full |= 1;

        GpuTexture *tex = gpu_blank_texture;
        bool target_tex = false, self = false;
        if (d.tme && d.tex_id >= 1 && d.tex_id <= 8191) {
            if (GpuTexture *t = gpu_slot_texture(d.tex_id)) tex = t;
        } else if (d.tme && d.tex_id <= -2) {
            target_tex = true;
            uint32_t page = (uint32_t)(-2 - (int64_t)d.tex_id);
            GpuTexture *t = nullptr;
            for (uint32_t j = 0; j < gpu_color_target_count; j++)
                if (gpu_color_targets[j].fbp == page) t = gpu_color_targets[j].texture;
            if (t) tex = t;
            self = t && t == color;
        }
        GpuRectI tex_box = self ? self_copy_box(d, f->vertices) : GpuRectI{};

        const uint64_t alpha = alphas[i];
        const GpuBlendPlan blend = plans[i];
        const uint32_t mask_bits = blend.mask;
        const bool from_dest = blend.mode == GPU_BLEND_FROM_DEST;
        const GpuRect sc = scissors[i];
        // The same in GS pixels, for the boxes of what the draw touches.
        const int si = gs_scale;
        const GpuRectI scissor = clip_rect_1024((float)(sc.x / si), (float)(sc.y / si), (float)((sc.x + sc.w + si - 1) / si),
                                                (float)((sc.y + sc.h + si - 1) / si));

        const GpuTestPlan tests = gpu_test_plan(d);
        if (!tests.count) continue;
        GpuDrawUniform u;
        u.tme = (int32_t)(d.tme | d.mmag << 1 | (d.wms & 3) << 2 | (d.wmt & 3) << 4 | (target_tex ? 64 : 0) |
                        (target_tex && d.target_24 ? 128 | (d.target_texa >> 15 & 1) << 8 | (d.target_texa & 0xFF) << 16 : 0)),
        u.tfx = (int32_t)d.tfx,
        u.tcc = (int32_t)d.tcc, u.fst = (int32_t)d.fst;
        u.atst = (int32_t)d.atst, u.aref = (int32_t)d.aref, u.afail = (int32_t)d.afail;
        float sw = target_tex ? 1024.0f : (float)(d.tex_w ? d.tex_w : 1);
        float sh = target_tex ? 1024.0f : (float)(d.tex_h ? d.tex_h : 1);
        u.tex_w = (float)d.tex_w, u.tex_h = (float)d.tex_h, u.inv_w = 1 / sw, u.inv_h = 1 / sh;
        u.min_u = d.region_min_u, u.min_v = d.region_min_v, u.max_u = d.region_max_u, u.max_v = d.region_max_v;
        const int32_t vblend[8] = {
            blend.mode, (int32_t)(alpha & 0xFF), (int32_t)blend.op, (int32_t)((alpha >> 32 & 0xFF) | (d.fba & 1) << 8),
            (int32_t)mask_bits, 0, 0, 0};
        GpuSampler *smp = target_tex ? gpu_samplers[d.mmag ? 7 : 6]
                                     : gpu_samplers[(d.clamp_u ? 2 : 0) + (d.clamp_v ? 4 : 0) + (d.mmag ? 1 : 0)];

        // One run of vertices, or for a draw that blends from the destination
        // or is drawn in two passes, its primitives level by level, each
        // level after its own copy. A blend from the destination in one pass
        // that does not sample its own target reads the target in place
        // where the device can, each primitive seeing those before it: one
        // run, no copies.
        // Other draws are drawn in whichever pass is open on their targets, or
        // in a target-reading one where the picture reads those in place.
        bool in_place = from_dest && !self && tests.count == 1 && gpu_target_reads_on();
        if (in_place && (!p.rp || p.color != color || p.depth != depth || !p.read_target)) {
            pass_begin(p, color, depth, true);
            in_place = p.rp != nullptr;  // else from copies
        }
        const bool any_pass = !from_dest;
        const bool serial = (from_dest || tests.count == 2) && !in_place;
        uint32_t levels = 1;
        if (serial) {
            gpu_draw_order(d, drawn, scissor, &order);
            levels = (uint32_t)order.starts.size() - 1;
        }
        for (uint32_t level = 0; level < levels; level++) {
            GpuRectI bound{};
            if (serial) {
                level_boxes.clear();
                for (uint32_t q = order.starts[level]; q < order.starts[level + 1]; q++) {
                    const GpuRectI &b = order.prims[q].box;
                    level_boxes.push_back(b);
                    bound = rect_empty(bound) ? b : rect_union(bound, b);
                }
            }
            if (from_dest && !in_place) {
                // The destination under each primitive, and what a draw that
                // samples its own target reads (with the level's pixels in one
                // box then, so that no two copied boxes overlap).
                if (self) {
                    GpuRectI both = rect_empty(bound) ? tex_box : rect_union(tex_box, bound);
                    copy_boxes(color, &both, 1);
                } else {
                    join_boxes(level_boxes);
                    copy_boxes(color, level_boxes.data(), level_boxes.size());
                }
                copied = color;
                copied_box = self ? tex_box : GpuRectI{};
                dirty = {};
            } else if (self) {
                copy_fresh(color, tex_box);
            }
            if (self) tex = gpu_copy_target;
            GpuTexture *dest = from_dest && !in_place ? gpu_copy_target : gpu_blank_texture;

            if (!p.rp || p.color != color || p.depth != depth || (!any_pass && p.read_target != in_place)) {
                const bool read = in_place || (any_pass && reads_in_place(d.fbp, d.zbp));
                pass_begin(p, color, depth, read);
                if (!p.rp && read) pass_begin(p, color, depth, false);
            }
            if (!p.rp) break;
            for (uint32_t t = 0; t < tests.count; t++) {
                if (!serial) {
                    draw_pass(p, d, blend, tests.pass[t], sc, vblend, u, tex, smp, dest, d.first_vertex, d.vertex_count);
                    continue;
                }
                // Primitives of the level that follow each other in one draw.
                for (uint32_t q = order.starts[level]; q < order.starts[level + 1];) {
                    uint32_t first = order.prims[q].first, count = order.prims[q].count;
                    for (q++; q < order.starts[level + 1] && order.prims[q].first == first + count; q++)
                        count += order.prims[q].count;
                    draw_pass(p, d, blend, tests.pass[t], sc, vblend, u, tex, smp, dest, d.first_vertex + first, count);
                }
            }
            if (copied == color) grow_dirty(serial ? bound : draw_box(d, drawn, scissor));
        }
    }
    pass_end(p);

    for (uint32_t k = 0; k < page_count; k++)
        for (uint32_t j = 0; j < gpu_color_target_count; j++)
            if (gpu_color_targets[j].fbp == page_flags[k].fbp) gpu_color_targets[j].full_width = page_flags[k].full;

    in_flight[flight_index] = gpu_submit_and_acquire_fence(cmd);
    flight_index ^= 1;
}

void gpu_draw_shutdown()
{
    for (GpuFence *&f : in_flight) wait_and_release(f);
    memset(slots, 0, sizeof slots);
    upload_tb = vertex_tb = nullptr;
    vertex_buf = nullptr;
    upload_cap = vertex_cap = 0;
    flight_index = 0;
    gpu_frame_counter = 0;
    gpu_display_snapshot_valid = 0;
    gpu_draw_stats = {};
}
