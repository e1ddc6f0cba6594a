// The game program's entry point: the game's services and the releases it
// carries, options, the disc, the boot executable, timing and the renderer
// choice, then the "game" thread and the main loop.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

#include "ee_funcs_europe.h"
#include "ee_funcs_japan.h"
#include "game/game_services.h"
#include "gs/display/display.h"
#include "gs/display/shot_mode.h"
#include "gs/gsrec/gs_replay.h"
#include "gs/vu/vu_scan.h"
#include "runtime/disc/boot.h"
#include "runtime/disc/disc_image.h"
#include "runtime/disc/release.h"
#include "runtime/exit_actions.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/log.h"
#include "runtime/memory/ee_memory.h"
#include "runtime/options.h"
#include "runtime/platform.h"
#include "runtime/program.h"
#include "runtime/settings.h"

void tsc_calibrate()
{
    uint64_t t0 = monotonic_ns(), c0 = tsc_now();
    timespec ts{0, 20000000};
    nanosleep(&ts, nullptr);
    uint64_t t1 = monotonic_ns(), c1 = tsc_now();
    if (c1 > c0) tsc_ns_per_tick = (double)(t1 - t0) / (double)(c1 - c0);
}

// The translations built into this program, each with the digest of the
// executable it was made from.
static void register_releases()
{
    const ReleaseCode codes[] = {
        {0, ee_funcs_europe, ee_funcs_europe_count, ee_funcs_europe_fnv1a},
        {1, ee_funcs_japan, ee_funcs_japan_count, ee_funcs_japan_fnv1a},
    };
    releases_register(codes, 2);
}

static int load_and_check(const char *exe)
{
    ee_ram_alloc();
    return boot_load(exe, &ee_boot_entry);
}

int main(int argc, char **argv)
{
    game_services_register();
    register_releases();
    exit_on_signals();
    StartOptions o;
    const char *image_default = disc_path("game.iso");
    options_parse(argc, argv, image_default, &o);
    vujit_sources_at(o.sources_dir);

    if (o.gen_vu_dir) {
        const char *exe = o.exe_path ? o.exe_path : disc_path("ZZEU_123.45");
        if (load_and_check(exe) != 0) return 1;
        return vujit_gen_builtin(o.gen_vu_dir);
    }
    if (disc_open(o.image_path) != 0) {
        fprintf(stderr, "cannot open the disc image %s (use --iso <file>)\n", o.image_path);
        if (o.image_path == image_default && access(o.image_path, R_OK) != 0) disc_search_report("game.iso");
        return 1;
    }
    const char *boot_name = boot_name_from_disc();
    const char *exe = o.exe_path ? o.exe_path : disc_path(boot_name);
    if (load_and_check(exe) != 0) {
        if (!o.exe_path && access(exe, R_OK) != 0) disc_search_report(boot_name);
        return 1;
    }
    log_printf("main", "loaded %s, entry %08X", exe, ee_boot_entry);

    int compiled_now = 0, failed = 0;
    int programs = vujit_scan(o.compile_vu, &compiled_now, &failed);
    if (o.compile_vu) {
        // Counts what was really compiled; a failed compile fails the run.
        printf("%d VU1 programs, %d compiled now\n", programs, compiled_now);
        return programs > 0 && failed == 0 ? 0 : 1;
    }
    tsc_calibrate();
    if (o.replay_file) return gs_replay(o.replay_file, o.replay_warmup);
    prof_start();
    gpu_renderer_on = gpu_renderer_chosen();

    // Before the kernel starts: a lockstep shot run steps the vertical blanks.
    if (o.shot_count > 0 && setting_on(SETTING_SHOT_LOCKSTEP)) ee_vblank_stepped_set();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 0x4000000);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t game;
    if (pthread_create(&game, &attr, game_thread_main, nullptr) != 0) {
        fprintf(stderr, "cannot start the game thread\n");
        return 1;
    }
    pthread_attr_destroy(&attr);
    thread_set_name(game, "game");
    if (o.shot_count > 0) {
        // The game threads still run: end without tearing down under them.
        int status = shot_mode_run(o.shots, o.shot_count);
        exit_actions_run();
        fflush(nullptr);
        _exit(status);
    }
    return display_main_loop();
}
