// The start of a benchmark of the GPU renderer: its rounds from the first
// argument, the logs off, the GPU device made and the draw services set.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "gs/gpu/gpu_renderer.h"
#include "gs/gs_draw.h"
#include "runtime/log.h"

// The rounds (5 without an argument), or 0 without a GPU device (said).
inline int gpu_bench_start(const char *name, int argc, char **argv, int (*widescreen_active)())
{
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    if (rounds < 1) rounds = 1;
    log_level = 0;
    if (gpu_init(nullptr) != 0) {
        fprintf(stderr, "%s: no GPU device\n", name);
        return 0;
    }
    GsDrawServices services{nullptr, widescreen_active};
    gs_draw_services_set(&services);
    return rounds;
}
