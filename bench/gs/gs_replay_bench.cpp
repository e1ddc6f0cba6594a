// Pictures per second of a GS recording's replay, the GS benchmark:
//   gs_replay_bench FILE [gs|gpu|sw] [runs]
// gs: the GS side builds the pictures (what --gs-replay times); gpu: each
// picture also drawn by the GPU renderer, the last one waited for; sw: the
// software rasteriser draws into local memory instead. Each run reloads the
// recording's state and replays all of it; the best run is reported.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gs/gpu/gpu_renderer.h"
#include "gs/gsrec/gs_replay.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/program.h"

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: gs_replay_bench FILE [gs|gpu|sw] [runs]\n");
        return 2;
    }
    const char *mode = argc > 2 ? argv[2] : "gs";
    int runs = argc > 3 ? atoi(argv[3]) : 5;
    bool gpu = !strcmp(mode, "gpu"), sw = !strcmp(mode, "sw");
    if (!gpu && !sw && strcmp(mode, "gs") != 0) {
        fprintf(stderr, "gs_replay_bench: no mode %s\n", mode);
        return 2;
    }
    log_level = 0;
    if (gpu && (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0 || gpu_init(nullptr) != 0)) {
        fprintf(stderr, "gs_replay_bench: no GPU\n");
        return 1;
    }
    double best = 0;
    uint32_t pictures = 0;
    static uint32_t shown[1024 * 1024];
    for (int r = 0; r < (runs > 0 ? runs : 1); r++) {
        gpu_renderer_on = !sw;
        uint8_t *data;
        size_t size;
        if (replay_open(argv[1], &data, &size) != 0) return 1;
        ReplayWalk w{};
        w.draw = gpu;
        uint64_t t0 = monotonic_ns();
        int status = replay_records(data, size, &w);
        uint32_t sw_w, sw_h;
        // The GPU works behind the draws: reading the picture back waits for it.
        if (gpu) read_display(shown, 1024, 1024, &sw_w, &sw_h);
        double s = (double)(monotonic_ns() - t0) / 1e9;
        free(data);
        if (status != 0) {
            fprintf(stderr, "gs_replay_bench: %s at record byte %zu\n", w.bad, w.bad_at);
            return 1;
        }
        pictures = w.pictures;
        double rate = s > 0 ? w.pictures / s : 0;
        if (rate > best) best = rate;
    }
    printf("%s: %u pictures, %.0f pictures per second (%.2fx 60)\n", mode, pictures, best, best / 60);
    return 0;
}
