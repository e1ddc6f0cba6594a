// Headless screenshots: the game runs with the scripted presses, and at each
// listed vertical blank the displayed picture (and on request GS local memory
// and EE memory) goes into the build folder.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "display_internal.h"
#include "gs/dmac.h"
#include "gs/gpu/gpu_renderer.h"
#include "gs/gs_frame.h"
#include "gs/gs_local_memory.h"
#include "gs/perf.h"
#include "gs/sw/gs_sw.h"
#include "gs/vu/vif.h"
#include "iop/sif/pad.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/program.h"
#include "runtime/runtime.h"
#include "runtime/settings.h"
#include "shot_mode.h"

static constexpr int small_px = 1024 * 1024;
static constexpr int large_side = 4096;

// Closes a stale picture, applies every ready picture's uploads and draws the
// newest (or the one kept from before) with its own vertices.
static void gpu_drain_frames()
{
    static GsFrame *kept;
    gs_flush_stale();
    while (GsFrame *f = gs_frame_pop()) {
        gpu_frame_uploads(f);
        gs_frame_recycle(kept);
        kept = f;
    }
    if (kept) gpu_frame_draw(kept, nullptr);
}

// "P6" with R, G, B of each RGBA pixel: 0, or -1 when it could not be written.
int write_ppm(const char *path, const uint32_t *px, uint32_t w, uint32_t h)
{
    FILE *f = fopen(path, "wb");
    if (!f) return -1;
    fprintf(f, "P6\n%u %u\n255\n", w, h);
    std::vector<uint8_t> row((size_t)w * 3);
    for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < w; x++) {
            uint32_t p = px[(size_t)y * w + x];
            row[x * 3] = (uint8_t)p, row[x * 3 + 1] = (uint8_t)(p >> 8), row[x * 3 + 2] = (uint8_t)(p >> 16);
        }
        fwrite(row.data(), 1, row.size(), f);
    }
    int bad = ferror(f);
    return fclose(f) != 0 || bad ? -1 : 0;
}

static int write_file(const char *path, const void *data, size_t size)
{
    FILE *f = fopen(path, "wb");
    if (!f) return -1;
    size_t n = fwrite(data, 1, size, f);
    return fclose(f) != 0 || n != size ? -1 : 0;
}

// TOVASK_SHOT_PRESENT "WxH" within 1..4096: 1 with the size.
int present_size(uint32_t *w, uint32_t *h)
{
    const char *s = setting_text(SETTING_SHOT_PRESENT);
    int pw = 0, ph = 0;
    if (!s || sscanf(s, "%dx%d", &pw, &ph) != 2) return 0;
    if (pw < 1 || pw > large_side || ph < 1 || ph > large_side) return 0;
    *w = (uint32_t)pw, *h = (uint32_t)ph;
    return 1;
}

// A lockstep run: the shot loop steps each vertical blank once the game is
// done with the one before (its EE threads all wait, the GS worker has
// finished, the movie player waits for a later time), never sooner than
// its period after the last. Only a game that never settles waits out the
// limit, which is a guard against a hang, not a pace.
constexpr uint64_t SETTLE_LIMIT_NS = 10000000000ull;

static bool game_settled()
{
    return ee_kernel_settled() && !gs_thread_busy() && display_services.movie_settled();
}

static void wait_settled()
{
    const uint64_t give_up = monotonic_ns() + SETTLE_LIMIT_NS;
    while (!game_settled()) {
        if (monotonic_ns() > give_up) {
            log_printf("shot", "the game did not settle in %llu s: the clock goes on",
                       (unsigned long long)(SETTLE_LIMIT_NS / 1000000000));
            return;
        }
        sleep_until(monotonic_ns() + 100000);
    }
}

static void step_to(uint32_t target)
{
    static uint64_t deadline;
    for (;;) {
        wait_settled();
        const uint32_t vb = vblank_count.load(std::memory_order_relaxed);
        perf_overlay_update();
        if (gpu_renderer_on) {
            training_overlay_update();
            gpu_drain_frames();
        }
        if (vb >= target) return;
        // What the pads hold at this vertical blank, the next one reads.
        __atomic_store_n(&pad_buttons[0], display_services.training_menu_pad(press_mask(vb)), __ATOMIC_RELAXED);
        const uint64_t now = monotonic_ns();
        if (deadline < now) deadline = now;
        sleep_until(deadline);
        ee_vblank_step();
        deadline += ee_vblank_period_ns();
    }
}

static void wait_for(uint32_t target)
{
    if (ee_vblank_stepped()) return step_to(target);
    uint32_t seen = vblank_count.load(std::memory_order_relaxed);
    bool first = true;
    for (;;) {
        uint32_t vb = vblank_count.load(std::memory_order_relaxed);
        if (vb >= target) return;
        __atomic_store_n(&pad_buttons[0], display_services.training_menu_pad(press_mask(vb)), __ATOMIC_RELAXED);
        if (vb != seen || first) {
            seen = vb;
            first = false;
            perf_overlay_update();
            if (gpu_renderer_on) {
                training_overlay_update();
                gpu_drain_frames();
            }
        }
        SDL_Delay(2);
    }
}

int sdl_video_init_windowless()
{
    // The GPU renderer needs no window here; probing for a display server
    // only prints its libraries' errors when there is none. (The GPU device
    // made without a window enables no window system either.)
    const char *named = getenv("SDL_VIDEODRIVER");
    if (!named || !*named) SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return 0;
    log_printf("display", "no video for the GPU renderer: %s", SDL_GetError());
    return -1;
}

int shot_mode_run(const int32_t *vblanks, int count)
{
    gs_init();
    if (gpu_renderer_on && (sdl_video_init_windowless() != 0 || gpu_init(nullptr) != 0)) gpu_renderer_on = 0;
    std::vector<uint32_t> small(small_px);
    std::vector<uint32_t> large;
    int status = 0;
    static const int ram_dump = setting_on(SETTING_RAM_DUMP);
    for (int i = 0; i < count; i++) {
        int n = vblanks[i];
        wait_for(n < 0 ? 0 : (uint32_t)n);
        if (gpu_renderer_on) {
            gpu_drain_frames();
            movie_overlay_poll();
        }
        uint32_t w = 0, h = 0;
        uint32_t *px = small.data();
        uint32_t pw, ph;
        bool present = present_size(&pw, &ph);
        bool full = setting_on(SETTING_SHOT_FULL);
        if (gpu_renderer_on && (present || full)) {
            if (large.empty()) large.resize((size_t)large_side * large_side);
            px = large.data();
        }
        if (!gpu_renderer_on) sw_read_display(px, 1024, 1024, &w, &h);
        else if (present && render_presented(px, pw, ph) == 0) w = pw, h = ph;
        else if (!present) read_display(px, full ? large_side : 1024, full ? large_side : 1024, &w, &h);
        if (px == small.data()) {
            int mw = 0, mh = 0, seq = 0;
            if (movie_frame_poll(px, small_px, &mw, &mh, &seq) && mw > 0 && mh > 0) w = (uint32_t)mw, h = (uint32_t)mh;
        }
        char name[64];
        snprintf(name, sizeof name, "build/shot_%04d.ppm", n);
        const bool written = write_ppm(name, px, w, h) == 0;
        if (!written) {
            log_printf("shot", "cannot write %s", name);
            status = 1;
        }
        if (setting_on(SETTING_VRAM)) {
            vram_dump_rgba(small.data());
            char vram[64];
            snprintf(vram, sizeof vram, "build/vram_%04d.ppm", n);
            if (write_ppm(vram, small.data(), 1024, 1024) != 0) {
                log_printf("shot", "cannot write %s", vram);
                status = 1;
            }
            GsDisplayRegs d = gs_display_regs_read();
            log_printf("gs", "PMODE %llX DISPFB1 %llX DISPLAY1 %llX DISPFB2 %llX DISPLAY2 %llX",
                       (unsigned long long)d.pmode, (unsigned long long)d.dispfb1, (unsigned long long)d.display1,
                       (unsigned long long)d.dispfb2, (unsigned long long)d.display2);
        }
        if (ram_dump) {
            char ram[64];
            snprintf(ram, sizeof ram, "build/ram_%04d.bin", n);
            if (write_file(ram, ee_ram, 32u << 20) != 0) {
                log_printf("shot", "cannot write %s", ram);
                status = 1;
            }
        }
        if (written)
            log_printf("gs", "%s (%ux%u), %llu primitives so far", name, w, h,
                       (unsigned long long)perf_counters.prims.load(std::memory_order_relaxed));
    }
    vif_log_stats();
    vu_log_stats();
    prof_report();
    return status;
}
