// Game switches read from the environment, the scene timer, 50 Hz, 30 fps
// scenes, unlock-all and the widescreen setting.
#include "game/game_switches.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "game/game_switches_internal.h"
#include "game/hooks.h"
#include "gs/display/display.h"
#include "runtime/disc/release.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/program.h"
#include "runtime/runtime.h"
#include "runtime/settings.h"

namespace {

struct SwitchRow {
    Setting setting;
    std::atomic<int> value;  // -1 until first read
};
SwitchRow switches[GAME_SWITCH_COUNT] = {
    {SETTING_50HZ, -1},
    {SETTING_30FPS_SCENES, -1},
    {SETTING_UNLOCK_ALL, -1},
    {SETTING_POISON_FREE, -1},
};

// -1 until first read, then 0 or 1; flipped only by F2. setting_lock makes
// the first read and a flip one step each when the EE thread (projection
// hook) and the main thread meet; it nests under no other lock.
std::atomic<int> widescreen_setting{-1};
std::mutex setting_lock;

int widescreen_file_path(char *buf, size_t size)
{
    int n = data_file_path(buf, size, "widescreen");
    return n >= 0 && (size_t)n < size ? 0 : -1;
}

int widescreen_read()
{
    if (setting_set(SETTING_WIDESCREEN)) return setting_on(SETTING_WIDESCREEN) ? 1 : 0;
    char path[4200];
    if (widescreen_file_path(path, sizeof path) != 0) return 1;
    FILE *f = open_regular_stream(path);
    if (!f) return 1;
    char line[8];
    const char *text = fgets(line, sizeof line, f) ? line : "1";
    fclose(f);
    return switch_text_on(text) ? 1 : 0;
}

// Under setting_lock.
int widescreen_setting_locked()
{
    int v = widescreen_setting.load(std::memory_order_relaxed);
    if (v < 0) {
        v = widescreen_read();
        widescreen_setting.store(v, std::memory_order_release);
    }
    return v;
}

int widescreen_setting_get()
{
    int v = widescreen_setting.load(std::memory_order_acquire);
    if (v >= 0) return v;
    std::lock_guard<std::mutex> g(setting_lock);
    return widescreen_setting_locked();
}

// Scene timer state (EE thread only): the scene id last seen and when.
int last_scene_id = -1;
uint64_t scene_start_ns;

}  // namespace

bool switch_text_on(const char *text)
{
    return strtol(text, nullptr, 10) != 0;
}

bool game_switch(GameSwitch s)
{
    SwitchRow &row = switches[s];
    int v = row.value.load(std::memory_order_acquire);
    if (v >= 0) return v != 0;
    int want = setting_on(row.setting) ? 1 : 0;
    // Whoever comes first decides; every reader sees that one value.
    row.value.compare_exchange_strong(v, want, std::memory_order_acq_rel);
    return row.value.load(std::memory_order_acquire) != 0;
}

void game_switches_forget()
{
    for (SwitchRow &row : switches) row.value.store(-1);
    std::lock_guard<std::mutex> g(setting_lock);
    widescreen_setting.store(-1);
    last_scene_id = -1;
}

uint32_t scene_lines(uint64_t elapsed_ns, bool is_60hz)
{
    const uint64_t rate = is_60hz ? 15734 : 15625;
    // 0xFFFF lines take at most 4.2 s; anything longer saturates before
    // the product could overflow.
    if (elapsed_ns >= 10000000000ull) return 0xFFFF;
    uint64_t lines = elapsed_ns * rate / 1000000000ull;
    return lines > 0xFFFF ? 0xFFFF : (uint32_t)lines;
}

extern "C" void scene_timer_lines(EeCpu *c)
{
    uint32_t scene = ee_load32(c, release_addrs.data_scene);
    if (!scene) {
        hook_result(c, 0);
        return;
    }
    int id = (int)ee_load16(c, scene + 376);
    uint64_t now = monotonic_ns();
    uint64_t elapsed = 0;
    if (id != last_scene_id) {
        last_scene_id = id;
        scene_start_ns = now;
    } else {
        elapsed = now - scene_start_ns;
    }
    hook_result(c, scene_lines(elapsed, vblank_is_60hz.load(std::memory_order_relaxed) != 0));
}

extern "C" void video_50hz_setting(EeCpu *c)
{
    ee_store32(c, release_addrs.data_video_mode, game_switch(SWITCH_50HZ) ? 2 : 1);
}

extern "C" void scene_30fps_setting(EeCpu *c)
{
    uint32_t flags = ee_load32(c, release_addrs.data_scene_flags);
    // No flag object yet: nothing to write (address 32 is no game flag).
    if (!flags) return;
    ee_store8(c, flags + 32, game_switch(SWITCH_30FPS_SCENES) ? hook_arg(c, 0) & 0xFF : 0);
}

void unlock_all_tick(EeCpu *c)
{
    if (!game_switch(SWITCH_UNLOCK_ALL)) return;
    enum { UNLOCK_FLAGS = 212 };
    uint32_t base = release_addrs.data_unlock_flags;
    int set = 0;
    for (uint32_t i = 0; i < UNLOCK_FLAGS; i++) {
        uint32_t b = ee_load8(c, base + i);
        if (b & 1) continue;
        ee_store8(c, base + i, b | 1);
        set++;
    }
    // The game saves these flags: the change outlives the switch.
    if (set)
        log_printf("game", "unlock-all set %d of %d unlock flags; saves made from now on keep them", set, UNLOCK_FLAGS);
}

int widescreen_active()
{
    return gpu_renderer_on && widescreen_setting_get() == 1;
}

void widescreen_toggle()
{
    int v;
    {
        std::lock_guard<std::mutex> g(setting_lock);
        v = widescreen_setting_locked() ? 0 : 1;
        widescreen_setting.store(v, std::memory_order_release);
    }
    char path[4200];
    const char text[2] = {(char)('0' + v), '\n'};
    if (widescreen_file_path(path, sizeof path) == 0) write_file_replacing(path, text, sizeof text);
    log_printf("display", "widescreen %s", v ? "on" : "off");
}

extern "C" void widescreen_scale_hook(EeCpu *c)
{
    if (!widescreen_active()) return;
    float f;
    memcpy(&f, &c->fpr[13], 4);
    f *= 0.75f;
    memcpy(&c->fpr[13], &f, 4);
}
