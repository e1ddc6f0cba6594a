// The once-a-second figures of the performance overlay, their log line and
// the overlay picture.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "display_internal.h"
#include "gs/gpu/gpu_renderer.h"
#include "gs/gs_draw.h"
#include "gs/gs_frame.h"
#include "gs/perf.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/platform.h"
#include "runtime/program.h"
#include "runtime/settings.h"

// Turns running counters into rates about once a second and draws them as text.
// perf_overlay_update compares the counters with the snapshot in perf_last, writes perf_lines and
// takes a new snapshot. Rendering only reads those lines, so it can run between updates and
// repeats the last figures. The GPU path hands the finished box to overlay_set_perf, while the
// software loop calls perf_overlay_render itself.
char perf_lines[4][96];

static struct {
    uint64_t time_ns;  // 0: no update yet
    uint32_t vblanks;
    double cpu;
    uint64_t gs_ns, vu_ns, prims, uploads, skipped;
    uint32_t picture, displayed;
    uint64_t prims_seen;
    uint32_t logic_pictures;
} perf_last;

// Relaxed order will do for statistics: the counters are read one by one, not as one consistent
// set.
static uint64_t load(const std::atomic<uint64_t> &c)
{
    return c.load(std::memory_order_relaxed);
}

void perf_overlay_update()
{
    static const int log_on = setting_on(SETTING_PERF_LOG);
    // Timing is wanted only while something shows it, the log or the visible overlay.
    perf_timing_on.store(log_on || perf_overlay_visible, std::memory_order_relaxed);
    uint64_t prims = load(perf_counters.prims_overlay);
    // A call that finds the primitive count changed counts as one game picture. This has to stay
    // ahead of the one-second return below, or those pictures would be missed.
    if (prims != perf_last.prims_seen) perf_last.logic_pictures++;
    perf_last.prims_seen = prims;
    uint64_t now = monotonic_ns();
    uint32_t vb = vblank_count.load(std::memory_order_relaxed);
    double cpu_now = cpu_seconds();
    uint64_t gs_ns = load(perf_counters.gs_ns), vu_ns = load(perf_counters.vu_ns);
    uint64_t uploads = load(perf_counters.uploads), skipped = load(perf_counters.uploads_skipped);
    uint32_t picture = gs_frame_number(), displayed = display_count;
    auto remember = [&] {
        perf_last.time_ns = now;
        perf_last.vblanks = vb;
        perf_last.cpu = cpu_now;
        perf_last.gs_ns = gs_ns, perf_last.vu_ns = vu_ns;
        perf_last.prims = prims, perf_last.uploads = uploads, perf_last.skipped = skipped;
        perf_last.picture = picture, perf_last.displayed = displayed;
        perf_last.logic_pictures = 0;
    };
    // The first call takes every starting value, so the first figures count
    // only what happened since.
    if (perf_last.time_ns == 0) {
        remember();
        return;
    }
    double dt = (double)(now - perf_last.time_ns) / 1e9;
    // Leaves the snapshot alone, so the differences keep growing until they cover at least a
    // second.
    if (dt < 1.0) return;
    double cpu = cpu_now - perf_last.cpu;
    double gs = (double)(gs_ns - perf_last.gs_ns) / 1e9, vu = (double)(vu_ns - perf_last.vu_ns) / 1e9;
    double game = cpu - gs - vu;
    // The parts are measured separately and can add up to more than the CPU time: 0.50 s less 0.40
    // and 0.15 would show as -5%.
    if (game < 0) game = 0;
    // The GPU path uses the picture number, the software path the changes counted above: 25
    // pictures in 1.25 s make 20 fps.
    double logic = gpu_renderer_on ? (double)(picture - perf_last.picture) / dt : perf_last.logic_pictures / dt;
    snprintf(perf_lines[0], sizeof perf_lines[0], "logic %4.1f fps  display %5.1f fps  vblank %4.1f Hz", logic,
             (double)(displayed - perf_last.displayed) / dt, (double)(vb - perf_last.vblanks) / dt);
    snprintf(perf_lines[1], sizeof perf_lines[1], "CPU %3.0f%%  GS %3.0f%%  VU1 %3.0f%%  game %3.0f%%", 100 * cpu / dt,
             100 * gs / dt, 100 * vu / dt, 100 * game / dt);
    // The upload rate includes the skipped ones: 300 done and 100 skipped in one second print as
    // 400/s (100 skipped).
    snprintf(perf_lines[2], sizeof perf_lines[2], "%.0f primitives/s  uploads %.0f/s (%.0f skipped)",
             (double)(prims - perf_last.prims) / dt,
             (double)(uploads + skipped - perf_last.uploads - perf_last.skipped) / dt,
             (double)(skipped - perf_last.skipped) / dt);
    char size[32];
    if (window_size.width) snprintf(size, sizeof size, "%dx%d", window_size.width, window_size.height);
    else snprintf(size, sizeof size, "full screen");
    // The software loop answers F1 and F3 only.
    if (gpu_renderer_on)
        snprintf(perf_lines[3], sizeof perf_lines[3], "F1: %s  F2: %s  F3: hide  F4: vsync %s", size,
                 gs_draw_services.widescreen_active() ? "16:9" : "4:3", vsync_enabled() ? "on" : "off");
    else
        snprintf(perf_lines[3], sizeof perf_lines[3], "F1: %s  F3: hide", size);
    if (log_on) {
        struct mallinfo2 mi = mallinfo2();
        fprintf(stderr, "[perf %5u] %s | %s | %s | heap %zu MB mmap %zu MB\n", vb, perf_lines[0], perf_lines[1],
                perf_lines[2], mi.uordblks >> 20, mi.hblkhd >> 20);
    }
    remember();
}

void perf_overlay_render(uint32_t *px)
{
    // Red is the lowest byte and alpha the highest, so this is black at alpha 0xAA = 170, and
    // 0xFF00FFFF below is opaque yellow.
    for (int i = 0; i < perf_box_w * perf_box_h; i++) px[i] = 0xAA000000u;
    for (int i = 0; i < 4; i++) font8x8_draw(px, perf_box_w, perf_box_h, 4, 4 + 10 * i, perf_lines[i], 0xFF00FFFFu);
}

void perf_overlay_texture_update()
{
    // Static, so the pointer given to overlay_set_perf stays valid after the return.
    static uint32_t box[perf_box_w * perf_box_h];
    if (!perf_overlay_visible) {
        overlay_set_perf(nullptr, 0, 0);
        return;
    }
    perf_overlay_render(box);
    overlay_set_perf(box, perf_box_w, perf_box_h);
}
