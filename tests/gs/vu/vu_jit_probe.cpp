// One start of the compile service in a process of its own, as the game
// starts it: runs a small VU1 program again and again until the service has
// native code for it or the time is up, and prints what happened.
//   vu_jit_probe ROOT [GCC] [MILLISECONDS]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gs/perf.h"
#include "gs/vu/vu.h"
#include "gs/vu/vu_jit.h"
#include "gs/vu/vu_jit_cache.h"
#include "gs/vu/vu_jit_service.h"
#include "vu_asm.h"

static const char program[] = "      NOP | IADDIU vi1, vi0, 40\n"
                              "loop:  ADD.xyzw vf1, vf1, vf2 | ISUBIU vi1, vi1, 1\n"
                              "       NOP | IBNE vi1, vi0, loop\n"
                              "       NOP | NOP\n"
                              "       NOP | SQ.xyzw vf1, 0(vi0)\n"
                              "       NOP [E] | NOP\n"
                              "       NOP | NOP\n";

int main(int argc, char **argv)
{
    if (argc < 2) return 2;
    vujit_set_paths_for_test(argv[1], argc > 2 ? argv[2] : "");
    const double limit_ms = argc > 3 ? atof(argv[3]) : 60000;
    std::vector<uint32_t> words;
    if (!vu_asm(program, &words).empty()) return 2;
    memcpy(vu1_code, words.data(), words.size() * 4);
    vujit_code_changed();

    Vu *v = &vu_units[1];
    auto t0 = std::chrono::steady_clock::now();
    double ms = 0, first_native_ms = -1;
    long runs = 0, first_native_run = -1;
    while (ms < limit_ms) {
        v->vf[2].f[0] = 1.0f;
        v->vf[1].f[0] = 0.0f;
        uint64_t before = vu_stats.vu1_native;
        vu_run(1, 0, 0);
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (v->vf[1].f[0] != 40.0f) {
            printf("wrong result %g\n", v->vf[1].f[0]);
            return 1;
        }
        runs++;
        if (vu_stats.vu1_native > before) {
            first_native_ms = ms;
            first_native_run = runs - 1;
            break;
        }
        usleep(200);
    }
    printf("native=%d first_native_run=%ld first_native_ms=%.2f runs=%ld queued=%llu cached=%llu usable=%d cache=%s\n",
           first_native_run >= 0, first_native_run, first_native_ms, runs,
           (unsigned long long)perf_counters.jit_queued.load(), (unsigned long long)perf_counters.jit_cached.load(),
           vujit_cache_usable, vujit_cache_folder);
    fflush(stdout);
    return 0;
}
