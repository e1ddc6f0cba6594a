// UNPACK of 256 quadwords into VU1 memory for the common formats, unmasked and
// masked, each against a plain memcpy of the same input bytes measured in the
// same run ("x_memcpy": UNPACK time over memcpy time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "gs/vu/vif.h"
#include "gs/vu/vu.h"

namespace {

// Nanoseconds of one memcpy of bytes, from a timed loop.
double memcpy_ns(size_t bytes)
{
    static std::vector<uint8_t> src(16384, 1);
    constexpr int reps = 200000;
    auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < reps; k++) {
        memcpy(vu1_mem, src.data(), bytes);
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / reps;
}

void BM_Unpack(benchmark::State &state, uint32_t code, bool masked)
{
    uint32_t cmd = (code | (masked ? 0x10 : 0)) << 24;  // NUM 0: 256 quadwords at 0
    Vif shape{};
    shape.CL = shape.WL = 1;
    std::vector<uint32_t> data(vif_data_words(&shape, cmd));
    for (size_t k = 0; k < data.size(); k++) data[k] = (uint32_t)k * 2654435761u;
    uint32_t row[4] = {1, 2, 3, 4}, col[4] = {5, 6, 7, 8};
    // Data in x, y, z; COL in w.
    VifUnpack ctx = {cmd, 1, 1, 0, 0x80808080u, row, col, 0};
    size_t bytes = 4 * data.size();
    double base = memcpy_ns(bytes);
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        vif_unpack(1, &ctx, data.data());
        benchmark::ClobberMemory();
    }
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                (double)state.iterations();
    state.counters["ns_per_qw"] = ns / 256;
    state.counters["x_memcpy"] = ns / base;
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}

BENCHMARK_CAPTURE(BM_Unpack, V4_32, 0x6C, false);
BENCHMARK_CAPTURE(BM_Unpack, V4_32_masked, 0x6C, true);
BENCHMARK_CAPTURE(BM_Unpack, V3_32, 0x68, false);
BENCHMARK_CAPTURE(BM_Unpack, V3_32_masked, 0x68, true);
BENCHMARK_CAPTURE(BM_Unpack, V2_16, 0x65, false);
BENCHMARK_CAPTURE(BM_Unpack, V2_16_masked, 0x65, true);
BENCHMARK_CAPTURE(BM_Unpack, V4_8, 0x6E, false);
BENCHMARK_CAPTURE(BM_Unpack, V4_8_masked, 0x6E, true);

}  // namespace

BENCHMARK_MAIN();
