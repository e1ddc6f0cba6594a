// UNPACK of 256 quadwords into VU1 memory: every unmasked form and the common
// masked ones, each against plain memcpys measured in the same run: of the
// same input bytes ("x_memcpy") and of the 4 KiB the command writes
// ("x_written"), as UNPACK time over memcpy time; "sse_x_written" is the
// second for the forms without 256-bit registers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstring>
#include <string>
#include <vector>

#include "gs/vu/vif.h"
#include "gs/vu/vu.h"

namespace {

// Processor time of this thread: on a busy machine the time the thread
// waits for a processor would otherwise count against whichever side of a
// ratio it fell in.
double thread_ns()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

// Nanoseconds per call of one short timed round of f.
template <class F> double round_ns(F f)
{
    constexpr int reps = 1000;
    double t0 = thread_ns();
    for (int k = 0; k < reps; k++) {
        f();
        benchmark::ClobberMemory();
    }
    return (thread_ns() - t0) / reps;
}

// A memcpy between buffers 4 KiB apart: a destination a few bytes past its
// source modulo 4 KiB makes the copy ten times slower on some processors,
// which would make the reference meaningless.
void copy(size_t bytes)
{
    alignas(4096) static uint8_t src[16384], dst[16384];
    memcpy(dst, src, bytes);
}

void BM_Unpack(benchmark::State &state, uint32_t code, bool masked, bool usn)
{
    // NUM 0: 256 quadwords at 0.
    uint32_t cmd = (code | (masked ? 0x10 : 0)) << 24 | (usn ? 1u << 14 : 0);
    Vif shape{};
    shape.CL = shape.WL = 1;
    std::vector<uint32_t> data(vif_data_words(&shape, cmd));
    for (size_t k = 0; k < data.size(); k++) data[k] = (uint32_t)k * 2654435761u;
    uint32_t row[4] = {1, 2, 3, 4}, col[4] = {5, 6, 7, 8};
    // Data in x, y, z; COL in w.
    VifUnpack ctx = {cmd, 1, 1, 0, 0x80808080u, row, col, 0};
    size_t bytes = 4 * data.size();
    for (auto _ : state) {
        vif_unpack(1, &ctx, data.data());
        benchmark::ClobberMemory();
    }
    // The ratios take the best of many short rounds, the three kinds in
    // turn, so that a busy machine disturbs them less.
    double ns = 1e30, sse = 1e30, in = 1e30, out = 1e30;
    for (int round = 0; round < 40; round++) {
        ns = std::min(ns, round_ns([&] { vif_unpack(1, &ctx, data.data()); }));
        sse = std::min(sse, round_ns([&] { vif_unpack(1, &ctx, data.data(), VIF_UNPACK_FAST_SSE); }));
        in = std::min(in, round_ns([&] { copy(bytes); }));
        out = std::min(out, round_ns([&] { copy(16 * 256); }));
    }
    state.counters["ns_per_qw"] = ns / 256;
    state.counters["x_memcpy"] = ns / in;
    state.counters["x_written"] = ns / out;
    state.counters["sse_x_written"] = sse / out;
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}

struct Form {
    const char *name;
    uint32_t code;
    bool masked, usn;
};

const Form forms[] = {
    {"S_32", 0x60, false, false},        {"S_16", 0x61, false, false},        {"S_8", 0x62, false, false},
    {"V2_32", 0x64, false, false},       {"V2_16", 0x65, false, false},       {"V2_8", 0x66, false, false},
    {"V3_32", 0x68, false, false},       {"V3_16", 0x69, false, false},       {"V3_8", 0x6A, false, false},
    {"V4_32", 0x6C, false, false},       {"V4_16", 0x6D, false, false},       {"V4_8", 0x6E, false, false},
    {"V4_5", 0x6F, false, false},        {"S_16_usn", 0x61, false, true},     {"S_8_usn", 0x62, false, true},
    {"V2_16_usn", 0x65, false, true},    {"V2_8_usn", 0x66, false, true},     {"V3_16_usn", 0x69, false, true},
    {"V3_8_usn", 0x6A, false, true},     {"V4_16_usn", 0x6D, false, true},    {"V4_8_usn", 0x6E, false, true},
    {"V4_32_masked", 0x6C, true, false}, {"V3_32_masked", 0x68, true, false}, {"V2_16_masked", 0x65, true, false},
    {"V4_8_masked", 0x6E, true, false},
};

}  // namespace

int main(int argc, char **argv)
{
    for (const Form &f : forms)
        benchmark::RegisterBenchmark((std::string("BM_Unpack/") + f.name).c_str(), BM_Unpack, f.code, f.masked, f.usn);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
