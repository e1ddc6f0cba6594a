// Presentation: the display circuit's part of its target scaled into the
// window (letterbox, 16:9 with a blurred pillarbox), the overlays on top, the
// presentation mode and the read-backs for screenshots.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gpu_renderer_internal.h"
#include "gs/gs_draw.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/log.h"
#include "runtime/settings.h"

namespace {

// The texture and its size stay when an overlay is hidden, so showing it again can start from
// them. Drawing asks for both shown and a texture.
struct Overlay {
    GpuTexture *tex;
    uint32_t width, height;
    int shown;
};
Overlay perf_overlay, training_overlay, movie_overlay;
// The blurred background, made the first time a pillarbox is needed and then drawn anew for each
// composed picture.
GpuTexture *blur_texture;
// The last setting the swapchain accepted, not the last one asked for.
int vsync_on;

// step_x and step_y are distances in texture coordinates, taps the number of samples. keep_alpha
// is 0 for the game or movie picture and 1 for the blur and the overlays. The field order must
// match the fragment shader's uniform.
struct PresentUniform {
    float step_x, step_y, taps, keep_alpha;
};

// Null pixels or an empty size hide the overlay. Without a device the call does nothing, so an
// overlay set before start-up is not remembered.
void overlay_set(Overlay &o, const uint32_t *pixels, uint32_t w, uint32_t h)
{
    if (!gpu_device) return;
    if (!pixels || !w || !h) {
        o.shown = 0;
        return;
    }
    gpu_texture_upload_rgba(&o.tex, &o.width, &o.height, pixels, w, h);
    o.shown = 1;
}

// One full-viewport triangle sampling rect (left, top, right, bottom).
void present_draw(GpuRenderPass *rp, GpuCommandBuffer *cmd, GpuGraphicsPipeline *pipe, GpuTexture *tex, GpuSampler *smp,
                  const GpuViewport &vp, const float rect[4], const PresentUniform &u)
{
    gpu_set_viewport(rp, &vp);
    gpu_bind_graphics_pipeline(rp, pipe);
    gpu_push_vertex_uniform_data(cmd, 0, rect, 16);
    gpu_push_fragment_uniform_data(cmd, 0, &u, sizeof u);
    GpuTextureSamplerBinding b{tex, smp};
    gpu_bind_fragment_samplers(rp, 0, &b, 1);
    gpu_draw_primitives(rp, 3, 1, 0, 0);
}

// One tap per source pixel under a window pixel, rounded up and held to 1 to 4: 2560 over 1920 is
// 1.33 and gives 2, while 5120 over 960 is 5.33, rounds to 6 and is cut to 4.
float taps_for(float source_w, float viewport_w)
{
    float t = source_w / viewport_w;
    if (t <= 1) return 1;
    t = ceilf(t);
    return t > 4 ? 4 : t;
}

}  // namespace

// Works out from the display registers which colour target is shown and which part of it. rect is
// in fractions of a 1024 by 1024 target, width and height in unscaled pixels. They are filled in
// even when no target matches and null is returned.
GpuTexture *display_source(float rect[4], uint32_t *width, uint32_t *height)
{
    GsDisplayRegs r = gpu_display_snapshot_valid ? gpu_display_snapshot : gs_display_regs_read();
    // Bit 1 of PMODE picks the second display circuit, which therefore wins when both are on.
    bool two = r.pmode >> 1 & 1;
    uint64_t fb = two ? r.dispfb2 : r.dispfb1, disp = two ? r.display2 : r.display1;
    uint32_t dw = (uint32_t)(disp >> 32 & 0xFFF), magh = (uint32_t)(disp >> 23 & 0xF);
    uint32_t dh = (uint32_t)(disp >> 44 & 0x7FF);
    // The display width counts magnified clocks: dw 2559 with magh 3 is 2560 / 4 = 640 pixels.
    uint32_t w = (dw + 1) / (magh + 1), h = dh + 1;
    // Falls back to 640 by 448 for a width of zero or over 1024. Bit 54 is the top bit of the
    // height field, so it stands for a height beyond the 1024 lines of a target.
    if (dw + 1 < magh + 1 || w > 1024 || (disp >> 54 & 1)) w = 640, h = 448;
    if (vblank_is_60hz.load(std::memory_order_relaxed) && h > 448) h = 448;
    uint32_t dbx = (uint32_t)(fb >> 32 & 0x7FF), dby = (uint32_t)(fb >> 43 & 0x7FF);
    rect[0] = dbx / 1024.0f;
    rect[1] = dby / 1024.0f;
    rect[2] = (dbx + w) / 1024.0f;
    rect[3] = (dby + h) / 1024.0f;
    *width = w;
    *height = h;
    uint32_t fbp = (uint32_t)(fb & 0x1FF);
    // An exact match of the base comes first; the search below is only for buffers that start
    // inside another target.
    for (uint32_t i = 0; i < gpu_color_target_count; i++)
        if (gpu_color_targets[i].fbp == fbp) return gpu_color_targets[i].texture;
    // A frame buffer that starts whole page rows into a target of its width
    // is drawn there (the GS side moves its draws down): the nearest below.
    uint32_t fbw = (uint32_t)(fb >> 9 & 0x3F), psm = (uint32_t)(fb >> 15 & 0x1F);
    // A page is 64 lines high in the 16-bit formats and 32 in the others. Together with the width
    // in pages this turns a distance in pages into lines.
    uint32_t page_h = psm == 0x02 || psm == 0x0A ? 64 : 32, best = 0;
    GpuTexture *t = nullptr;
    // A width of 0 skips the search, which divides by it.
    for (uint32_t i = 0; fbw && i < gpu_color_target_count; i++) {
        // The subtraction wraps for a target above the buffer, but the next line rejects that
        // target before the value is used.
        uint32_t rel = fbp - gpu_color_targets[i].fbp;
        if (gpu_color_targets[i].fbp > fbp || rel % fbw || (t && rel >= best)) continue;
        if (rel / fbw * page_h + dby + h > 1024) continue;
        t = gpu_color_targets[i].texture;
        best = rel;
    }
    if (!t) return nullptr;
    // With a width of 10 pages, a buffer 70 pages past the target starts 7 rows down: 7 * 32 = 224
    // lines, or 0.21875 in texture coordinates.
    float down = (float)(best / fbw * page_h) / 1024.0f;
    rect[1] += down;
    rect[3] += down;
    return t;
}

// Records the complete window picture into dest, either the swapchain image or a screenshot's
// texture. The blur has a pass of its own, which must end before the main pass begins, because
// passes do not nest and the main one samples its result.
void present_compose(GpuCommandBuffer *cmd, GpuTexture *dest, uint32_t W, uint32_t H)
{
    float rect[4] = {0, 0, 1, 1};
    uint32_t src_w = 0, src_h = 0;
    GpuTexture *src;
    bool movie = movie_overlay.shown && movie_overlay.tex;
    float aspect = 4.0f / 3.0f;
    float source_w;  // source pixels across, for the taps
    if (movie) {
        src = movie_overlay.tex;
        src_w = movie_overlay.width;
        source_w = (float)src_w;
    } else {
        src = display_source(rect, &src_w, &src_h);
        if (gs_draw_services.widescreen_active()) aspect = 16.0f / 9.0f;
        // Targets are gs_scale times larger than the game's pixels, and the taps depend on the
        // real pixel count.
        source_w = (float)src_w * (float)gs_scale;
    }

    GpuViewport full{0, 0, (float)W, (float)H, 0, 1};
    GpuViewport vp = full;
    if (src) {
        // Fits the largest rectangle of the wanted shape, centred. At 4:3 in 1920 by 1080, 1920 /
        // 1.333 = 1440 exceeds 1080, so the height decides: 1440 by 1080 at x 240.
        float vw, vh;
        if ((float)W / aspect > (float)H) vw = aspect * (float)H, vh = (float)H;
        else vw = (float)W, vh = (float)W / aspect;
        vp = {((float)W - vw) * 0.5f, ((float)H - vh) * 0.5f, vw, vh, 0, 1};
    }
    // Kept before the pillarbox narrows vp, so the training overlay still spans the full view.
    GpuViewport picture_area = vp;

    // Pillarbox: a 4:3-only picture in a 16:9 view gets a blurred background.
    bool pillar = false;
    if (src && !movie && aspect > 1.5f) {
        bool full_width = false;
        for (uint32_t i = 0; i < gpu_color_target_count; i++)
            if (gpu_color_targets[i].texture == src && gpu_color_targets[i].full_width) full_width = true;
        pillar = !full_width;
    }
    float inner[4] = {rect[0], rect[1], rect[2], rect[3]};
    if (pillar) {
        // An eighth comes off each side: of 640 pixels, 80 to 560 remain. Three quarters of a 16:9
        // width is 4:3, so the remaining part keeps its shape.
        float dx = (rect[2] - rect[0]) / 8, dy = (rect[3] - rect[1]) / 8;
        inner[0] += dx;
        inner[2] -= dx;
        float blur_rect[4] = {inner[0], rect[1] + dy, inner[2], rect[3] - dy};
        if (!blur_texture)
            blur_texture = gpu_texture_make(192, 108, gpu_present_format,
                                            GPU_TEXTUREUSAGE_SAMPLER | GPU_TEXTUREUSAGE_COLOR_TARGET);
        // The old content can be dropped because the draw covers the whole texture.
        GpuColorTargetInfo bt{blur_texture, {0, 0, 0, 0}, GPU_LOADOP_DONT_CARE, GPU_STOREOP_STORE};
        if (GpuRenderPass *rp = gpu_begin_render_pass(cmd, &bt, 1, nullptr)) {
            GpuViewport bv{0, 0, 192, 108, 0, 1};
            PresentUniform u{(blur_rect[2] - blur_rect[0]) / 12, (blur_rect[3] - blur_rect[1]) / 12, 12, 1};
            present_draw(rp, cmd, gpu_present_pipeline, src, gpu_samplers[7], bv, blur_rect, u);
            gpu_end_render_pass(rp);
        }
    }

    // The clear supplies the black bars, and the whole picture when there is no source.
    GpuColorTargetInfo ct{dest, {0, 0, 0, 0}, GPU_LOADOP_CLEAR, GPU_STOREOP_STORE};
    GpuRenderPass *rp = gpu_begin_render_pass(cmd, &ct, 1, nullptr);
    if (!rp) return;
    static const float whole[4] = {0, 0, 1, 1};
    if (src) {
        // The background fills the full view first; only then is the viewport cut to its middle,
        // from 1920 wide at 0 to 1440 wide at 240.
        if (pillar) {
            present_draw(rp, cmd, gpu_present_pipeline, blur_texture, gpu_samplers[7], vp, whole,
                         PresentUniform{0, 0, 1, 1});
            vp.x += vp.w / 8;
            vp.w = vp.w * 3 / 4;
            source_w = (float)(src_w * 3 / 4) * (float)gs_scale;
        }
        const float *r = pillar ? inner : rect;
        PresentUniform u{(r[2] - r[0]) / vp.w, (r[3] - r[1]) / vp.h, taps_for(source_w, vp.w), 0};
        present_draw(rp, cmd, gpu_present_pipeline, src, gpu_samplers[7], vp, r, u);
    }
    if (training_overlay.shown && training_overlay.tex && !movie)
        present_draw(rp, cmd, gpu_overlay_pipeline, training_overlay.tex, gpu_samplers[6], picture_area, whole,
                     PresentUniform{0, 0, 1, 1});
    // Drawn last and in window pixels, so it lies on top of everything, keeps its size at any
    // scale and also shows over movies.
    if (perf_overlay.shown && perf_overlay.tex) {
        GpuViewport pv{4, 4, (float)perf_overlay.width, (float)perf_overlay.height, 0, 1};
        present_draw(rp, cmd, gpu_overlay_pipeline, perf_overlay.tex, gpu_samplers[6], pv, whole,
                     PresentUniform{0, 0, 1, 1});
    }
    gpu_end_render_pass(rp);
}

void gpu_present()
{
    if (!gpu_device || !gpu_window) return;
    GpuCommandBuffer *cmd = gpu_acquire_command_buffer(gpu_device);
    if (!cmd) return;
    GpuTexture *tex = nullptr;
    uint32_t W = 0, H = 0;
    // Without an image there is nothing to draw, but the command buffer still goes through
    // gpu_submit below.
    if (!gpu_wait_and_acquire_swapchain_texture(cmd, gpu_window, &tex, &W, &H)) tex = nullptr;
    if (tex) {
        if (!gs_scale_fixed) {
            int w = (int)W, h = (int)H;
            // The scale follows the height the picture really gets: a 1000 by 1000 window at 4:3
            // shows 750 lines, so 750 counts and not 1000.
            int e = gs_draw_services.widescreen_active() ? w * 9 / 16 : w * 3 / 4;
            gpu_wanted_scale = gpu_scale_for_height(h < e ? h : e);
        }
        present_compose(cmd, tex, W, H);
    }
    gpu_submit(cmd);
}

// Off prefers mailbox, which does not tear, and falls back to immediate. If the swapchain refuses
// the mode, vsync_on keeps its old value.
void set_vsync(int on)
{
    if (!gpu_device || !gpu_window) return;
    GpuPresentMode mode = GPU_PRESENTMODE_VSYNC;
    if (!on)
        mode = gpu_window_supports_present_mode(gpu_device, gpu_window, GPU_PRESENTMODE_MAILBOX)
                   ? GPU_PRESENTMODE_MAILBOX
                   : GPU_PRESENTMODE_IMMEDIATE;
    if (!gpu_set_swapchain_parameters(gpu_device, gpu_window, mode)) {
        log_printf("gpu", "present mode: %s", gpu_error());
        return;
    }
    vsync_on = on;
}

int vsync_enabled()
{
    return vsync_on;
}

void overlay_set_perf(const uint32_t *pixels, uint32_t width, uint32_t height)
{
    overlay_set(perf_overlay, pixels, width, height);
}

void overlay_set_training(const uint32_t *pixels, uint32_t width, uint32_t height)
{
    overlay_set(training_overlay, pixels, width, height);
}

void overlay_set_movie(const uint32_t *pixels, uint32_t width, uint32_t height)
{
    overlay_set(movie_overlay, pixels, width, height);
}

// Takes over cmd, with whatever is already recorded in it, and blocks until the copy is done. The
// caller must release the returned buffer, whose rows are w pixels with no padding. A null cmd
// gives null, so an acquire can be passed in directly.
GpuTransferBuffer *gpu_download_wait(GpuTexture *t, uint32_t x, uint32_t y, uint32_t w, uint32_t h, GpuCommandBuffer *cmd)
{
    if (!cmd) return nullptr;
    GpuTransferBufferInfo ti{GPU_TRANSFERBUFFERUSAGE_DOWNLOAD, w * h * 4};
    GpuTransferBuffer *tb = gpu_transfer_buffer_create(gpu_device, &ti);
    if (!tb) {
        log_printf("gpu", "read-back buffer (%u bytes): %s", w * h * 4, gpu_error());
        // The command buffer is submitted even without a buffer to copy into, since the caller no
        // longer deals with it.
        gpu_submit(cmd);
        return nullptr;
    }
    GpuCopyPass *cp = gpu_begin_copy_pass(cmd);
    GpuTextureRegion src{t, x, y, w, h};
    GpuTextureTransferInfo dst{tb, 0, 0, 0};
    gpu_download_from_texture(cp, &src, &dst);
    gpu_end_copy_pass(cp);
    GpuFence *f = gpu_submit_and_acquire_fence(cmd);
    if (!f || !gpu_wait_for_fences(gpu_device, true, &f, 1)) {
        log_printf("gpu", "read-back: %s", gpu_error());
        if (f) gpu_release_fence(gpu_device, f);
        gpu_transfer_buffer_release(gpu_device, tb);
        return nullptr;
    }
    gpu_release_fence(gpu_device, f);
    return tb;
}

// Composes a picture at any size without the window. pixels must hold width * height entries; the
// result is 0, or -1 on failure.
int render_presented(uint32_t *pixels, uint32_t width, uint32_t height)
{
    if (!gpu_device || !width || !height) return -1;
    GpuTexture *t =
        gpu_texture_make(width, height, gpu_present_format, GPU_TEXTUREUSAGE_SAMPLER | GPU_TEXTUREUSAGE_COLOR_TARGET);
    GpuCommandBuffer *cmd = gpu_acquire_command_buffer(gpu_device);
    if (!cmd) {
        gpu_texture_release(gpu_device, t);
        return -1;
    }
    present_compose(cmd, t, width, height);
    GpuTransferBuffer *tb = gpu_download_wait(t, 0, 0, width, height, cmd);
    gpu_texture_release(gpu_device, t);
    if (!tb) return -1;
    const uint32_t *p = (const uint32_t *)gpu_map_transfer_buffer(gpu_device, tb, false);
    // Callers get RGBA whatever the presentation format is.
    bool bgra = gpu_present_format == GPU_FORMAT_B8G8R8A8_UNORM || gpu_present_format == GPU_FORMAT_B8G8R8A8_UNORM_SRGB;
    for (size_t i = 0; i < (size_t)width * height; i++) {
        uint32_t v = p[i];
        // Swaps red and blue and leaves green and alpha: 0xFF112233 becomes 0xFF332211.
        if (bgra) v = (v & 0xFF00FF00u) | (v >> 16 & 0xFF) | (v & 0xFF) << 16;
        pixels[i] = v | 0xFF000000u;
    }
    gpu_unmap_transfer_buffer(gpu_device, tb);
    gpu_transfer_buffer_release(gpu_device, tb);
    return 0;
}

// Copies the game's own picture, without overlays or letterbox. pixels must hold max_w * max_h
// entries. A missing target still returns 0 with a zeroed picture; -1 means no device or a failed
// read-back.
int read_display(uint32_t *pixels, uint32_t max_w, uint32_t max_h, uint32_t *out_w, uint32_t *out_h)
{
    if (!gpu_device) return -1;
    float rect[4];
    uint32_t w, h;
    GpuTexture *t = display_source(rect, &w, &h);
    uint32_t fbps[3] = {};
    for (uint32_t i = 0; i < 3 && i < gpu_color_target_count; i++) fbps[i] = gpu_color_targets[i].fbp;
    log_printf("gpu", "read display: rect %.3f %.3f %.3f %.3f, %dx%d, target %s (%d targets:%s%X %X %X)", rect[0],
               rect[1], rect[2], rect[3], (int)w, (int)h, t ? "found" : "MISSING", (int)gpu_color_target_count, "",
               fbps[0], fbps[1], fbps[2]);
    if (w > max_w) w = max_w;
    if (h > max_h) h = max_h;
    *out_w = w;
    *out_h = h;
    memset(pixels, 0, (size_t)w * h * 4);
    if (!t || !w || !h) return 0;

    // The region is cut to the target (DBX and DBY reach 2047); the rest stays 0.
    uint32_t s = (uint32_t)gs_scale, size = 1024 * s;
    // Undoes the division by 1024 in display_source; rounding recovers the whole pixel before it
    // is scaled.
    uint32_t x0 = (uint32_t)lroundf(rect[0] * 1024) * s, y0 = (uint32_t)lroundf(rect[1] * 1024) * s;
    uint32_t rw = w * s, rh = h * s;
    // Full resolution is used only if the scaled picture fits the caller's limits; otherwise the
    // unscaled size set above stands.
    bool full = setting_on(SETTING_SHOT_FULL) && rw <= max_w && rh <= max_h;
    if (full) {
        *out_w = rw;
        *out_h = rh;
        memset(pixels, 0, (size_t)rw * rh * 4);
    }
    if (x0 >= size || y0 >= size) return 0;
    // At scale 2 the target is 2048 wide, so a region at 1600 that wants 1280 pixels is cut to
    // 448.
    uint32_t cw = rw < size - x0 ? rw : size - x0, ch = rh < size - y0 ? rh : size - y0;
    GpuTransferBuffer *tb = gpu_download_wait(t, x0, y0, cw, ch, gpu_acquire_command_buffer(gpu_device));
    if (!tb) return -1;
    const uint32_t *p = (const uint32_t *)gpu_map_transfer_buffer(gpu_device, tb, false);
    if (full) {
        // The rows differ in length: rw in the output, cw in the read-back.
        for (uint32_t y = 0; y < ch; y++)
            for (uint32_t x = 0; x < cw; x++) pixels[(size_t)y * rw + x] = p[(size_t)y * cw + x] | 0xFF000000u;
    } else {
        // Takes the top left pixel of each s by s block, so at scale 4 output column 10 reads
        // column 40.
        for (uint32_t y = 0; y < h && y * s < ch; y++)
            for (uint32_t x = 0; x < w && x * s < cw; x++)
                pixels[(size_t)y * w + x] = p[(size_t)y * s * cw + x * s] | 0xFF000000u;
    }
    gpu_unmap_transfer_buffer(gpu_device, tb);
    gpu_transfer_buffer_release(gpu_device, tb);
    return 0;
}

// Only forgets the textures and does not release them, so that a later start makes new ones
// instead of using old handles.
void gpu_present_shutdown()
{
    perf_overlay = training_overlay = movie_overlay = {};
    blur_texture = nullptr;
    vsync_on = 0;
}
