// VU1 speed on typical programs, interpreted and compiled: the compiled form
// is the program's generated C built with gcc as the compile service builds
// it, loaded into this program (which exports the names it uses).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gs/vu/vu.h"
#include "gs/vu/vu_jit_gen.h"
#include "vu_asm.h"
#include "vu_programs.h"

// Assembles small VU1 programs and times vu_run on each, interpreted and as generated C that gcc
// builds and dlopen loads. load_program must come first, because compile_program generates its C
// from what is in vu1_code. current_fn then picks the form: vujit_run calls it when it is set and
// declines when it is null. The registered benchmarks go through run_bench, and print_ratios
// afterwards measures both forms side by side.
static uint64_t kicks;

// Counts the packet and drops it, so no graphics work enters the times.
extern "C" void gif_path1(const uint8_t *, uint32_t)
{
    kicks++;
}

typedef int (*VuProgFn)(Vu *);
static VuProgFn current_fn;

// The compile service reduced to the one program being measured.
int vujit_run(Vu *v)
{
    // The null test comes first, so an unset function is never called. A compiled program that
    // returns anything but 0 counts as not run.
    return current_fn && v->id == 1 && current_fn(v) == 0;
}

// Transform and clip test per vertex; vertices outside skip the store.
static const char clip_loop[] = "         NOP | IADDIU vi1, vi0, 48\n"
                                "         NOP | IADDIU vi2, vi0, 16\n"
                                "vertex:  NOP | LQI.xyzw vf1, (vi2++)\n"
                                "         MULAx.xyzw ACC, vf4, vf1 | NOP\n"
                                "         MADDAy.xyzw ACC, vf5, vf1 | NOP\n"
                                "         MADDAz.xyzw ACC, vf6, vf1 | NOP\n"
                                "         MADDw.xyzw vf2, vf7, vf1 | NOP\n"
                                "         CLIP.xyz vf2, vf2 | ISUBIU vi1, vi1, 1\n"
                                "         NOP | NOP\n"
                                "         NOP | NOP\n"
                                "         NOP | NOP\n"
                                "         NOP | FCAND vi1, 0x3F\n"
                                "         NOP | IBNE vi1, vi0, skip\n"
                                "         NOP | NOP\n"
                                "         FTOI4.xyzw vf3, vf2 | NOP\n"
                                "         NOP | SQ.xyzw vf3, 100(vi2)\n"
                                "skip:    NOP | IBNE vi1, vi0, vertex\n"
                                "         NOP | NOP\n"
                                "         NOP | XGKICK vi3\n"
                                "         NOP [E] | NOP\n"
                                "         NOP | NOP\n";

// The transform without a loop or branches: 1 pair to load, 16 blocks of 6 and 3 to finish, 100
// pairs in all. Block k stores to quadword 200 + k, and 200 is also where transform_start_state
// points vi3 for the XGKICK.
static std::string straight_line()
{
    std::string s = "NOP | LQ.xyzw vf1, 16(vi0)\n";
    for (int k = 0; k < 16; k++) {
        // Loads the next vertex into vf8 while vf1 is still being multiplied; the MOVE three pairs
        // later hands it over. The last block so loads quadword 32, which is never transformed.
        s += "MULAx.xyzw ACC, vf4, vf1 | LQ.xyzw vf8, " + std::to_string(17 + k) + "(vi0)\n";
        s += "MADDAy.xyzw ACC, vf5, vf1 | NOP\n";
        s += "MADDAz.xyzw ACC, vf6, vf1 | NOP\n";
        s += "MADDw.xyzw vf2, vf7, vf1 | MOVE.xyzw vf1, vf8\n";
        s += "FTOI4.xyzw vf3, vf2 | NOP\n";
        s += "NOP | SQ.xyzw vf3, " + std::to_string(200 + k) + "(vi0)\n";
    }
    return s + "NOP | XGKICK vi3\nNOP [E] | NOP\nNOP | NOP\n";
}

static bool load_program(const std::string &text)
{
    std::vector<uint32_t> words;
    std::string err = vu_asm(text, &words);
    if (!err.empty()) {
        fprintf(stderr, "%s\n", err.c_str());
        return false;
    }
    // Cleared whole, so a shorter program is not followed by the tail of a longer one.
    memset(vu1_code, 0, sizeof vu1_code);
    memcpy(vu1_code, words.data(), words.size() * 4);
    // The decoded forms belong to the previous program and have to go whenever vu1_code changes.
    memset(vu_decoded[1], 0, sizeof vu_decoded[1]);
    transform_start_state();
    return true;
}

// The program's text, compiled as the service compiles it; *seconds is gcc's time.
static VuProgFn compile_program(double *seconds)
{
    u8 reach[2048];
    // Start address 0 here and in vujit_generate matches the one the callers pass to vu_run.
    vujit_reach(vu1_code, 0, reach);
    char *text = vujit_generate(vu1_code, 0, reach);
    char dir[] = "/tmp/vu_bench.XXXXXX";
    if (!text || !mkdtemp(dir)) return nullptr;
    std::string src = std::string(dir) + "/p.c", obj = std::string(dir) + "/p.so";
    FILE *f = fopen(src.c_str(), "w");
    if (!f) return nullptr;
    fputs(text, f);
    fclose(f);
    free(text);
    std::string root = TOVASK_SOURCE_DIR;
    // With -march=native gcc may fuse a multiply and an add into one rounding; -ffp-contract=off
    // keeps them separate.
    std::string cmd = "gcc -march=native -shared -fPIC -O2 -fno-strict-aliasing -ffp-contract=off -w -I'" + root +
                      "/port/runtime' -I'" + root + "/port/gs' -o '" + obj + "' '" + src + "' -lm";
    // Only gcc is timed, not the generating before it or the loading after.
    auto t0 = std::chrono::steady_clock::now();
    int status = system(cmd.c_str());
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // RTLD_NOW resolves the names at load, so a missing one gives a null handle here instead of a
    // failure in a timed run. The handle stays open because the returned function lives in the
    // library.
    void *h = status == 0 ? dlopen(obj.c_str(), RTLD_NOW) : nullptr;
    // The loaded library stays mapped after its file is unlinked, and rmdir needs the directory
    // empty.
    unlink(src.c_str());
    unlink(obj.c_str());
    rmdir(dir);
    return h ? (VuProgFn)dlsym(h, "vu_prog") : nullptr;
}

struct BenchProgram {
    const char *name;
    std::string text;
};

static std::vector<BenchProgram> programs()
{
    return {{"transform", transform_loop}, {"clipping", clip_loop}, {"straight", straight_line()}};
}

static void run_bench(benchmark::State &state, const std::string &text, bool compiled)
{
    if (!load_program(text)) {
        state.SkipWithError("assembly failed");
        return;
    }
    // Cleared before anything runs, so no earlier program's function can stand in for this one.
    current_fn = nullptr;
    double gcc_s = 0;
    // The benchmark library may call run_bench several times while it settles on an iteration
    // count, and each call runs gcc again, outside the timed loop.
    if (compiled && !(current_fn = compile_program(&gcc_s))) {
        state.SkipWithError("compile failed");
        return;
    }
    uint64_t pairs_before = vu_stats.pairs;
    vu_run(1, 0, 0);  // pairs of one interpreted run, counted before timing
    current_fn = compiled ? current_fn : nullptr;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) vu_run(1, 0, 0);
    auto t1 = std::chrono::steady_clock::now();
    double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / (double)state.iterations();
    state.counters["ns/program"] = ns;
    if (!compiled) {
        // The count also covers the run made before timing, hence the + 1: 999 iterations are
        // divided by 1000 runs.
        double pairs = (double)(vu_stats.pairs - pairs_before) / (double)(state.iterations() + 1);
        state.counters["pairs/run"] = pairs;
        state.counters["ns/pair"] = ns / pairs;
    } else {
        state.counters["gcc_s"] = gcc_s;
    }
    current_fn = nullptr;
}

static void BM_VuInterpretTransform(benchmark::State &state)
{
    run_bench(state, transform_loop, false);
}
BENCHMARK(BM_VuInterpretTransform);
BENCHMARK_CAPTURE(run_bench, compiled_transform, std::string(transform_loop), true);
BENCHMARK_CAPTURE(run_bench, interpreted_clipping, std::string(clip_loop), false);
BENCHMARK_CAPTURE(run_bench, compiled_clipping, std::string(clip_loop), true);
BENCHMARK_CAPTURE(run_bench, interpreted_straight, straight_line(), false);
BENCHMARK_CAPTURE(run_bench, compiled_straight, straight_line(), true);

// One run of each program both ways, printed as interpreted / compiled time.
static void print_ratios()
{
    printf("\n%-10s %8s %12s %12s %12s %8s %8s\n", "program", "pairs", "interp ns", "compiled ns", "ns/pair i/c",
           "ratio", "gcc s");
    // A program that fails to assemble or compile is left out of the table, and the rest still
    // print.
    for (const BenchProgram &p : programs()) {
        if (!load_program(p.text)) continue;
        double gcc_s = 0;
        VuProgFn fn = compile_program(&gcc_s);
        if (!fn) continue;
        const int runs = 20000;
        double ns[2];
        uint64_t pairs = 0;
        // Pass 0 interprets and pass 1 runs the compiled form.
        for (int c = 0; c < 2; c++) {
            current_fn = c ? fn : nullptr;
            uint64_t before = vu_stats.pairs;
            vu_run(1, 0, 0);
            // Taken from the single untimed interpreted run; both ns/pair figures divide by it.
            if (!c) pairs = vu_stats.pairs - before;
            auto t0 = std::chrono::steady_clock::now();
            for (int k = 0; k < runs; k++) vu_run(1, 0, 0);
            ns[c] = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / runs;
        }
        current_fn = nullptr;
        // For example, 100 pairs at 5000 ns interpreted and 250 ns compiled print as 50.00/2.50
        // with a ratio of 20.0.
        printf("%-10s %8llu %12.0f %12.0f %6.2f/%-5.2f %8.1f %8.2f\n", p.name, (unsigned long long)pairs, ns[0], ns[1],
               ns[0] / (double)pairs, ns[1] / (double)pairs, ns[0] / ns[1], gcc_s);
    }
}

// The table is printed on every run, whatever benchmarks the command line selects.
int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_ratios();
    return 0;
}
