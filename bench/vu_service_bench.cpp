// The VU1 compile service end to end: time from the first sighting of a
// program to its compiled form running (cold cache, real gcc), and on a warm
// cache the per-call cost of the look-up against the interpreter's time for
// the same program.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gs/vu/vu.h"
#include "gs/vu/vu_jit.h"
#include "gs/vu/vu_jit_cache.h"
#include "gs/vu/vu_jit_service.h"
#include "vu_asm.h"
#include "vu_programs.h"

extern "C" void gif_path1(const uint8_t *, uint32_t) {}

static const char tiny[] = "NOP | IADDIU vi1, vi0, 1\nADD.xyzw vf1, vf1, vf2 | NOP\nNOP [E] | NOP\nNOP | NOP\n";

static double now_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Places the program at pair `at`; returns its pc.
static u32 place(const char *text, int at)
{
    std::vector<uint32_t> words;
    if (!vu_asm(text, &words).empty()) exit(1);
    memcpy(vu1_code + at * 8, words.data(), words.size() * 4);
    memset(vu_decoded[1], 0, sizeof vu_decoded[1]);
    vujit_code_changed();
    return (u32)at * 8;
}

static double ns_per_run(int start_pair, int runs)
{
    double t0 = now_ms();
    for (int k = 0; k < runs; k++) vu_run(1, start_pair, 0);
    return (now_ms() - t0) * 1e6 / runs;
}

int main()
{
    char dir[] = "/tmp/vu_service_bench.XXXXXX";
    if (!mkdtemp(dir)) return 1;
    setenv("XDG_CACHE_HOME", dir, 1);
    vujit_set_paths_for_test(TOVASK_SOURCE_DIR, "");
    transform_start_state();
    Vu *v = &vu_units[1];

    printf("%-10s %12s %12s %12s %12s %10s\n", "program", "cold ms", "interp ns", "compiled ns", "lookup ns",
           "lookup/int");
    const struct {
        const char *name, *text;
        int at;
    } progs[] = {{"transform", transform_loop, 0}, {"tiny", tiny, 512}};
    for (auto &p : progs) {
        place(p.text, p.at);
        // Cold: first sighting (look-up, reach, key, text) to compiled code running.
        double t0 = now_ms();
        uint64_t native = vu_stats.vu1_native;
        while (vu_stats.vu1_native == native) {
            vu_run(1, p.at, 0);
            usleep(100);
        }
        double cold = now_ms() - t0;
        const int runs = 200000;
        ns_per_run(p.at, 1000);
        double compiled = ns_per_run(p.at, runs);
        // The look-up alone: one per-pc cache hit.
        v->pc = (u32)p.at * 8;
        double l0 = now_ms();
        for (int k = 0; k < runs * 10; k++) {
            v->pc = (u32)p.at * 8;
            if (!vujit_lookup(v)) return 1;
        }
        double lookup = (now_ms() - l0) * 1e6 / (runs * 10);
        // The interpreter on the same program, placed where nothing gets compiled.
        int saved = vujit_cache_usable;
        vujit_cache_usable = 0;
        place(p.text, p.at + 1024);
        vu_run(1, p.at + 1024, 0);
        double interp = ns_per_run(p.at + 1024, runs / 4);
        vujit_cache_usable = saved;
        printf("%-10s %12.1f %12.0f %12.0f %12.1f %9.2f%%\n", p.name, cold, interp, compiled, lookup,
               100.0 * lookup / interp);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
