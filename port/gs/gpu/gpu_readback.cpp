// Targets read back into GS local memory: each GS pixel takes the target
// pixel standing at its position, packed as the frame's format holds it; and
// depth targets loaded from local memory's Z values.
#include <cmath>
#include <cstring>

#include "gpu_renderer_internal.h"
#include "gs/gs_draw.h"
#include "gs/gs_local_memory.h"
#include "gs/gs_writeback.h"
#include "runtime/log.h"

namespace {

// Looks through the live entries and gives the slot index, or -1 when the page has no target. The
// index holds only until gpu_color_target_release moves entries.
int target_index(uint32_t fbp)
{
    for (uint32_t i = 0; i < gpu_color_target_count; i++)
        if (gpu_color_targets[i].fbp == fbp) return (int)i;
    return -1;
}

// RGBA with the GS alpha byte as the frame format's raw value.
uint32_t packed(uint32_t v, const PsmInfo &info)
{
    // Sixteen-bit formats keep the top five bits of R, G and B and the top bit of alpha. For
    // example 0x80FF8040 (A 80, B FF, G 80, R 40) becomes 8 | 16 << 5 | 31 << 10 | 1 << 15 =
    // 0xFE08.
    if (info.layout == GS_LAYOUT_16 || info.layout == GS_LAYOUT_16S)
        return ((v >> 3) & 0x1F) | ((v >> 11) & 0x1F) << 5 | ((v >> 19) & 0x1F) << 10 | (v >> 31) << 15;
    return v;
}


// The Z scale of the vertices: a Z format's largest value + 1 is 1.0.
double z_scale(uint32_t psm)
{
    // Only the low four bits count, so a full depth format and a bare zpsm field give the same
    // scale.
    uint32_t zpsm = psm & 0xF;
    return zpsm == 0 ? 4294967296.0 : zpsm == 1 ? 16777216.0 : 65536.0;
}

// Pixels 0 .. width - 1 (at most 1024) of row y of a buffer into local
// memory as the format holds them.
void write_row(uint32_t bp, uint32_t bw, uint32_t psm, uint32_t y, uint32_t width, const uint32_t *values)
{
    const PsmInfo &info = gs_psm_info(psm);
    uint32_t at[1024];
    if (width > 1024) width = 1024;
    // When no address list can be had for the row, each pixel goes through gs_write_pixel instead.
    if (!gs_row_addresses(bp, bw, info, y, 0, width, at)) {
        for (uint32_t x = 0; x < width; x++) gs_write_pixel(bp, bw, psm, x, y, values[x]);
        return;
    }
    if (info.layout == GS_LAYOUT_32) {
        // Bits of the word outside the format's field belong to other data and must survive. A
        // mask of 0xFFFFFF with shift 0 gives keep = 0xFF000000, so the top byte stays as it was.
        uint32_t keep = ~(info.mask << info.shift);
        for (uint32_t x = 0; x < width; x++)
            gs_vram[at[x]] = (gs_vram[at[x]] & keep) | ((values[x] & info.mask) << info.shift);
        return;
    }
    for (uint32_t x = 0; x < width; x++) {
        // Here the addresses count halfwords: address 5 is the upper half of word 2, and the lower
        // half is kept.
        uint32_t &word = gs_vram[at[x] >> 1], shift = (at[x] & 1) * 16;
        word = (word & ~(0xFFFFu << shift)) | ((values[x] & 0xFFFF) << shift);
    }
}

// Local memory of rows first .. end - 1 of a buffer written: every page of
// their page rows.
void mark_rows(uint32_t bp, uint32_t bw, uint32_t page_rows, uint32_t first, uint32_t end)
{
    // Rounds outward to whole page rows. Rows 40 to 99 with 32-row pages give top 1 and bottom 4,
    // so three page rows of bw pages are marked, at 32 blocks a page.
    uint32_t top = first / page_rows, bottom = (end + page_rows - 1) / page_rows;
    vram_mark_written(bp + top * bw * 32, (bottom - top) * bw * 32);
}

void depth_write_back(const GsWriteback &w)
{
    GpuTexture *t = nullptr;
    for (uint32_t i = 0; i < gpu_depth_target_count; i++)
        if (gpu_depth_targets[i].zbp == w.fbp) t = gpu_depth_targets[i].texture;
    if (!t || !w.rows) return;
    // The read loop takes the downloaded texels as floats, so another depth format is refused,
    // with one log line for the whole run.
    if (gpu_depth_format != GPU_FORMAT_D32_FLOAT) {
        static bool reported;
        if (!reported) log_printf("gpu", "depth read-back needs 32-bit float depth: local memory keeps older Z");
        reported = true;
        return;
    }
    // A buffer width of 0 counts as 1 (64 pixels). Width and rows stop at 1024, the extent of a
    // target in GS pixels and the size of the values array.
    uint32_t bw = w.fbw ? w.fbw : 1, width = bw * 64 > 1024 ? 1024 : bw * 64, rows = w.rows > 1024 ? 1024 : w.rows;
    if (w.first >= rows) return;
    uint32_t s = (uint32_t)gs_scale, cw = width * s, first = w.first;
    // The download starts at row first, so row y of the buffer lies at (y - first) * s in the
    // mapped data.
    GpuTransferBuffer *tb =
        gpu_download_wait(t, 0, first * s, cw, (rows - first) * s, gpu_acquire_command_buffer(gpu_device));
    if (!tb) return;
    const float *p = (const float *)gpu_map_transfer_buffer(gpu_device, tb, false);
    double scale = z_scale(w.fpsm), most = scale - 1;
    uint32_t values[1024];
    for (uint32_t y = first; y < rows; y++) {
        for (uint32_t x = 0; x < width; x++) {
            // The top left texel of each s x s block stands for the GS pixel. A 16-bit Z of 0.5
            // gives 32768, while 1.0 gives 65536 and is held at 65535; without that limit it would
            // not fit the format.
            double z = std::floor((double)p[(size_t)(y - first) * s * cw + x * s] * scale + 0.5);
            values[x] = (uint32_t)(z < 0 ? 0 : z > most ? most : z);
        }
        write_row(w.fbp * 32, bw, w.fpsm, y, width, values);
    }
    gpu_unmap_transfer_buffer(gpu_device, tb);
    gpu_transfer_buffer_release(gpu_device, tb);
    // A page is 32 rows tall for 32 and 24-bit Z and 64 rows for 16-bit Z.
    mark_rows(w.fbp * 32, bw, (w.fpsm & 0xF) < 2 ? 32 : 64, first, rows);
}

}  // namespace

void gpu_color_target_release(uint32_t fbp)
{
    int i = target_index(fbp);
    if (i < 0) return;
    gpu_texture_release(gpu_device, gpu_color_targets[i].texture);
    // The last entry fills the gap, so the list stays dense but not in order: releasing slot 0 of
    // three moves slot 2 there and leaves two.
    gpu_color_targets[i] = gpu_color_targets[--gpu_color_target_count];
}

void gpu_depth_load(GpuCommandBuffer *cmd, const GsFrame *f, const GsDraw &d)
{
    const TexUpload *u = nullptr;
    for (uint32_t i = 0; i < f->upload_count; i++)
        if (f->uploads[i].tex_id == d.tex_id && f->uploads[i].pixels) u = &f->uploads[i];
    // Asked for before the checks, so a missing target is created and cleared in cmd even when
    // there is nothing to load. No pass may be open in cmd.
    GpuTexture *t = gpu_depth_target(d.zbp, cmd);
    if (!u || !t || gpu_depth_format != GPU_FORMAT_D32_FLOAT) return;
    uint32_t s = (uint32_t)gs_scale, w = u->width, h = u->height;
    // A rectangle that leaves the 1024 x 1024 area is dropped whole, not clipped: 640 pixels from
    // x 512 would end at 1152.
    if (d.scax0 + w > 1024 || d.scay0 + h > 1024) return;
    static GpuTransferBuffer *tb;
    static uint32_t cap;
    uint64_t bytes = (uint64_t)w * s * h * s * 4;
    if (!tb || bytes > cap) {
        if (tb) gpu_transfer_buffer_release(gpu_device, tb);
        GpuTransferBufferInfo ti{GPU_TRANSFERBUFFERUSAGE_UPLOAD, (uint32_t)bytes};
        tb = gpu_transfer_buffer_create(gpu_device, &ti);
        cap = tb ? (uint32_t)bytes : 0;
        if (!tb) {
            log_printf("gpu", "depth load buffer (%llu bytes): %s", (unsigned long long)bytes, gpu_error());
            return;
        }
    }
    float *p = (float *)gpu_map_transfer_buffer(gpu_device, tb, true);
    if (!p) return;
    double scale = 1.0 / z_scale(0x30 | d.zpsm);
    // Each Z value fills an s x s block: at scale 2, texels 6 and 7 across both take pixel 3. A
    // 32-bit Z of 0xFFFFFFFF rounds to 1.0 as a float, and depth_write_back's upper limit turns it
    // back into 0xFFFFFFFF.
    for (uint32_t y = 0; y < h * s; y++)
        for (uint32_t x = 0; x < w * s; x++) p[(size_t)y * w * s + x] = (float)(u->pixels[(y / s) * w + x / s] * scale);
    gpu_unmap_transfer_buffer(gpu_device, tb);
    // Recorded in the caller's command buffer and not submitted here, so the load keeps its place
    // among the caller's other work.
    GpuCopyPass *cp = gpu_begin_copy_pass(cmd);
    GpuTextureTransferInfo src{tb, 0, 0, 0};
    GpuTextureRegion dst{t, d.scax0 * s, d.scay0 * s, w * s, h * s};
    gpu_upload_to_texture(cp, &src, &dst);
    gpu_end_copy_pass(cp);
}

void gpu_target_write_back(const GsWriteback &w)
{
    if (!gpu_device) return;
    // Depth requests end here and never reach the retire step below.
    if (w.depth) {
        depth_write_back(w);
        return;
    }
    int i = target_index(w.fbp);
    const PsmInfo &info = gs_psm_info(w.fpsm);
    uint32_t width = (w.fbw ? w.fbw : 1) * 64, rows = w.rows;
    if (width > 1024) width = 1024;
    if (rows > 1024) rows = 1024;
    // Other layouts are not read back, though retire still applies to them.
    bool colour = info.layout == GS_LAYOUT_32 || info.layout == GS_LAYOUT_16 || info.layout == GS_LAYOUT_16S;
    if (i >= 0 && w.first < rows && colour) {
        uint32_t s = (uint32_t)gs_scale, cw = width * s, first = w.first;
        GpuTransferBuffer *tb = gpu_download_wait(gpu_color_targets[i].texture, 0, first * s, cw, (rows - first) * s,
                                                  gpu_acquire_command_buffer(gpu_device));
        if (tb) {
            const uint32_t *p = (const uint32_t *)gpu_map_transfer_buffer(gpu_device, tb, false);
            uint32_t bp = w.fbp * 32, bw = w.fbw ? w.fbw : 1;
            uint32_t values[1024];
            for (uint32_t y = first; y < rows; y++) {
                // Rows and columns are both stepped by s, taking one texel per GS pixel.
                const uint32_t *row = p + (size_t)(y - first) * s * cw;
                for (uint32_t x = 0; x < width; x++) values[x] = packed(row[x * s], info);
                write_row(bp, bw, w.fpsm, y, width, values);
            }
            gpu_unmap_transfer_buffer(gpu_device, tb);
            gpu_transfer_buffer_release(gpu_device, tb);
            mark_rows(bp, bw, info.layout == GS_LAYOUT_32 ? 32 : 64, first, rows);
        }
    }
    // Must follow the download, since it releases the texture that was read. It also runs when
    // nothing was read back.
    if (w.retire) gpu_color_target_release(w.fbp);
}
