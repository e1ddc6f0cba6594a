// Colour targets read back into GS local memory: each GS pixel takes the
// target pixel standing at its position, packed as the frame's format holds it.
#include "gpu_renderer_internal.h"
#include "gs/gs_local_memory.h"
#include "gs/gs_writeback.h"
#include "runtime/log.h"

namespace {

int target_index(uint32_t fbp)
{
    for (uint32_t i = 0; i < gpu_color_target_count; i++)
        if (gpu_color_targets[i].fbp == fbp) return (int)i;
    return -1;
}

// RGBA with the GS alpha byte as the frame format's raw value.
uint32_t packed(uint32_t v, const PsmInfo &info)
{
    if (info.layout == GS_LAYOUT_16 || info.layout == GS_LAYOUT_16S)
        return ((v >> 3) & 0x1F) | ((v >> 11) & 0x1F) << 5 | ((v >> 19) & 0x1F) << 10 | (v >> 31) << 15;
    return v;
}

}  // namespace

void gpu_color_target_release(uint32_t fbp)
{
    int i = target_index(fbp);
    if (i < 0) return;
    gpu_texture_release(gpu_device, gpu_color_targets[i].texture);
    gpu_color_targets[i] = gpu_color_targets[--gpu_color_target_count];
}

void gpu_target_write_back(const GsWriteback &w)
{
    if (!gpu_device) return;
    int i = target_index(w.fbp);
    const PsmInfo &info = gs_psm_info(w.fpsm);
    uint32_t width = (w.fbw ? w.fbw : 1) * 64, rows = w.rows;
    if (width > 1024) width = 1024;
    if (rows > 1024) rows = 1024;
    bool colour = info.layout == GS_LAYOUT_32 || info.layout == GS_LAYOUT_16 || info.layout == GS_LAYOUT_16S;
    if (i >= 0 && rows && colour) {
        uint32_t s = (uint32_t)gs_scale, cw = width * s;
        GpuTransferBuffer *tb = gpu_download_wait(gpu_color_targets[i].texture, 0, 0, cw, rows * s,
                                                  gpu_acquire_command_buffer(gpu_device));
        if (tb) {
            const uint32_t *p = (const uint32_t *)gpu_map_transfer_buffer(gpu_device, tb, false);
            uint32_t bp = w.fbp * 32, bw = w.fbw ? w.fbw : 1;
            for (uint32_t y = 0; y < rows; y++) {
                const uint32_t *row = p + (size_t)y * s * cw;
                for (uint32_t x = 0; x < width; x++) gs_write_pixel(bp, bw, w.fpsm, x, y, packed(row[x * s], info));
            }
            gpu_unmap_transfer_buffer(gpu_device, tb);
            gpu_transfer_buffer_release(gpu_device, tb);
            uint32_t page_rows = info.layout == GS_LAYOUT_32 ? 32 : 64;
            vram_mark_written(bp, ((rows + page_rows - 1) / page_rows) * bw * 32);
        }
    }
    if (w.retire) gpu_color_target_release(w.fbp);
}
