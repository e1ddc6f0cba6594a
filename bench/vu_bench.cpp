// Interpreted VU1 speed on a typical vertex-transform loop: load, four
// multiply-adds, divide, store, and one XGKICK per batch.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "gs/vu/vu.h"
#include "gs/vu/vu_asm.h"

static uint64_t kicks;

extern "C" void gif_path1(const uint8_t *, uint32_t)
{
    kicks++;
}

static const char transform_loop[] =
    "         NOP | IADDIU vi1, vi0, 48\n"
    "         NOP | IADDIU vi2, vi0, 16\n"
    "vertex:  NOP | LQI.xyzw vf1, (vi2++)\n"
    "         MULAx.xyzw ACC, vf4, vf1 | NOP\n"
    "         MADDAy.xyzw ACC, vf5, vf1 | NOP\n"
    "         MADDAz.xyzw ACC, vf6, vf1 | NOP\n"
    "         MADDw.xyzw vf2, vf7, vf1 | NOP\n"
    "         NOP | DIV Q, vf0w, vf2w\n"
    "         NOP | ISUBIU vi1, vi1, 1\n"
    "         NOP | WAITQ\n"
    "         MULq.xyz vf2, vf2, Q | NOP\n"
    "         FTOI4.xyzw vf3, vf2 | NOP\n"
    "         NOP | SQ.xyzw vf3, 100(vi2)\n"
    "         NOP | IBNE vi1, vi0, vertex\n"
    "         NOP | NOP\n"
    "         NOP | XGKICK vi3\n"
    "         NOP [E] | NOP\n"
    "         NOP | NOP\n";

static void BM_VuInterpretTransform(benchmark::State &state)
{
    std::vector<uint32_t> words;
    std::string err = vu_asm(transform_loop, &words);
    if (!err.empty()) {
        state.SkipWithError(err.c_str());
        return;
    }
    memcpy(vu1_code, words.data(), words.size() * 4);
    memset(vu_decoded[1], 0, sizeof vu_decoded[1]);
    Vu *v = &vu_units[1];
    float m[4][4] = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {1, 1, 1, 1}};
    memcpy(v->vf[4].f, m, sizeof m);
    for (int k = 0; k < 48; k++) {
        float p[4] = {(float)k, (float)(k * 2), 3.0f, 1.0f};
        memcpy(vu1_mem + (16 + k) * 16, p, 16);
    }
    v->vi[3] = 200;
    uint64_t pairs_before = vu_stats.pairs;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) vu_run(1, 0, 0);
    auto t1 = std::chrono::steady_clock::now();
    double pairs = (double)(vu_stats.pairs - pairs_before);
    state.counters["pairs/run"] = pairs / (double)state.iterations();
    state.counters["ns/pair"] = std::chrono::duration<double, std::nano>(t1 - t0).count() / pairs;
}
BENCHMARK(BM_VuInterpretTransform);

BENCHMARK_MAIN();
