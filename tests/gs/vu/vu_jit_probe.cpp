// One start of the compile service in a process of its own, as the game
// starts it: runs a small VU1 program again and again until the service has
// native code for it or the time is up, and prints what happened.
//   vu_jit_probe ROOT [GCC] [MILLISECONDS] [OPTION,...]
// Options: open (wait for the cache's opening before the first run), wait
// (for it and for the compile's outcome before printing), version=MS and
// compile=MS (gcc's time limits), scan (the program as the game's VU1 code
// area, scanned and waited for as --compile-vu does, instead of the runs),
// programs=N (the scan's area holds N small programs instead), until=FILE
// (the runs go on, past MILLISECONDS, until FILE exists), target=TEXT (the
// processor the cache is for), window=MS (a pause between a compiler's start
// and its registration), noreaper (no helper process for the compilers).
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
#include "gs/vu/vu_scan.h"
#include "runtime/disc/release.h"
#include "runtime/memory/ee_memory.h"
#include "runtime/runtime.h"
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
    const double limit_ms = argc > 3 && *argv[3] ? atof(argv[3]) : 60000;
    const std::string options = argc > 4 ? argv[4] : "";
    auto option = [&](const std::string &name) -> const char * {
        size_t at = ("," + options).find("," + name);
        return at == std::string::npos ? nullptr : options.c_str() + at + name.size();
    };
    if (option("version=") || option("compile="))
        vujit_set_limits_for_test(option("version=") ? atoi(option("version=")) : 30000,
                                  option("compile=") ? atoi(option("compile=")) : 60000);
    if (const char *t = option("target="))
        vujit_set_target_for_test(std::string(t).substr(0, std::string(t).find(',')).c_str());
    if (option("window=") || option("noreaper"))
        vujit_set_spawn_for_test(!option("noreaper"), option("window=") ? atoi(option("window=")) : 0);
    std::vector<uint32_t> words;
    if (!vu_asm(program, &words).empty()) return 2;
    if (option("scan")) {
        if (const char *n = option("programs=")) {
            std::string text;
            for (int k = 0; k < atoi(n); k++)
                text += "ADDi.x vf1, vf2, I | LOI " + std::to_string(k) + "\nNOP [E] | NOP\nNOP | NOP\n";
            words.clear();
            if (!vu_asm(text, &words).empty()) return 2;
        }
        ee_ram_alloc();
        release_addrs = release_addrs_table[0];
        std::vector<uint32_t> area = vu_mpg_packet(words);
        memcpy(ee_ram + (release_addrs.data_vu1_code & 0x0FFFFFFF), area.data(), area.size() * 4);
        int compiled = -1, failed = -1;
        int programs = vujit_scan(1, &compiled, &failed);
        printf("programs=%d compiled=%d failed=%d usable=%d cache=%s\n", programs, compiled, failed,
               vujit_cache_usable.load(), vujit_cache_folder);
        fflush(stdout);
        return 0;
    }
    memcpy(vu1_code, words.data(), words.size() * 4);
    vujit_code_changed();

    if (option("open") && vujit_init()) vujit_cache_wait();
    Vu *v = &vu_units[1];
    auto t0 = std::chrono::steady_clock::now();
    double ms = 0, first_native_ms = -1;
    long runs = 0, first_native_run = -1;
    const char *until = option("until=");
    const std::string until_file = until ? std::string(until).substr(0, std::string(until).find(',')) : "";
    while (ms < limit_ms || (until && access(until_file.c_str(), F_OK) != 0)) {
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
    if (option("wait") && vujit_init() && vujit_cache_wait())
        while (vujit_pair_state(0) == VUJIT_PENDING) usleep(10000);  // the compile's outcome
    printf("native=%d first_native_run=%ld first_native_ms=%.2f runs=%ld queued=%llu cached=%llu usable=%d cache=%s\n",
           first_native_run >= 0, first_native_run, first_native_ms, runs,
           (unsigned long long)perf_counters.jit_queued.load(), (unsigned long long)perf_counters.jit_cached.load(),
           vujit_cache_usable.load(), vujit_cache_folder);
    fflush(stdout);
    return 0;
}
