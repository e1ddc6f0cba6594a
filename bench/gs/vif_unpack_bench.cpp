// UNPACK of 256 quadwords into VU1 memory: every unmasked form and the common
// masked ones, each against plain memcpys measured in the same run: of the
// same input bytes ("x_memcpy") and of the 4 KiB the command writes
// ("x_written"), as UNPACK time over memcpy time; "sse_x_written" is the
// second for the forms without 256-bit registers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/quiet_core.h"
#include "gs/vu/vif.h"
#include "gs/vu/vu.h"

namespace {

// Nanoseconds per call of one short timed sample of f.
template <class F> double sample_ns(F f)
{
    constexpr int reps = 1000;
    double t0 = cpu_now();
    for (int k = 0; k < reps; k++) {
        f();
        benchmark::ClobberMemory();
    }
    return (cpu_now() - t0) * 1e9 / reps;
}

// A memcpy between buffers 4 KiB apart: a destination a few bytes past its
// source modulo 4 KiB makes the copy ten times slower on some processors,
// which would make the reference meaningless.
void copy(size_t bytes)
{
    alignas(4096) static uint8_t src[16384], dst[16384];
    memcpy(dst, src, bytes);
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

const int NFORMS = sizeof forms / sizeof forms[0];

// One form's command with its input, 256 quadwords at 0 (NUM 0).
struct Unpack {
    uint32_t row[4] = {1, 2, 3, 4}, col[4] = {5, 6, 7, 8};
    std::vector<uint32_t> data;
    VifUnpack ctx;

    explicit Unpack(const Form &f)
    {
        uint32_t cmd = (f.code | (f.masked ? 0x10 : 0)) << 24 | (f.usn ? 1u << 14 : 0);
        Vif shape{};
        shape.CL = shape.WL = 1;
        data.resize(vif_data_words(&shape, cmd));
        for (size_t k = 0; k < data.size(); k++) data[k] = (uint32_t)k * 2654435761u;
        // Data in x, y, z; COL in w.
        ctx = {cmd, 1, 1, 0, 0x80808080u, row, col, 0};
    }
    Unpack(const Unpack &) = delete;
};

// Per form and round, the times of UNPACK, of its SSE path and of the two memcpys.
struct Samples {
    std::vector<double> ns, sse, in, out;
};

struct Ratios {
    QuietRun run = quiet_run({40, 10, 400}, NFORMS);
    std::vector<Samples> samples = std::vector<Samples>((size_t)NFORMS);
};

// The ratios of every form, measured on first use for all of them in rounds
// of one sample of each (common/quiet_core.h): at least 40 rounds, and as
// many as it takes for every form to have 10 with the core undisturbed
// around its samples.
std::unique_ptr<Ratios> measured;

const Ratios &ratios()
{
    if (measured) return *measured;
    measured = std::make_unique<Ratios>();
    QuietRun &run = measured->run;
    std::vector<std::unique_ptr<Unpack>> unpacks;
    for (const Form &f : forms) unpacks.push_back(std::make_unique<Unpack>(f));
    do {
        quiet_open(run);
        for (int i = 0; i < NFORMS; i++) {
            const VifUnpack *ctx = &unpacks[(size_t)i]->ctx;
            const uint32_t *data = unpacks[(size_t)i]->data.data();
            size_t bytes = 4 * unpacks[(size_t)i]->data.size();
            Samples &s = measured->samples[(size_t)i];
            s.ns.push_back(sample_ns([&] { vif_unpack(1, ctx, data); }));
            s.sse.push_back(sample_ns([&] { vif_unpack(1, ctx, data, VIF_UNPACK_FAST_SSE); }));
            s.in.push_back(sample_ns([&] { copy(bytes); }));
            s.out.push_back(sample_ns([&] { copy(16 * 256); }));
            quiet_close(run, i);
        }
    } while (!quiet_round_done(run));
    return *measured;
}

void BM_Unpack(benchmark::State &state, int form)
{
    Unpack u(forms[form]);
    size_t bytes = 4 * u.data.size();
    for (auto _ : state) {
        vif_unpack(1, &u.ctx, u.data.data());
        benchmark::ClobberMemory();
    }
    const QuietRun &run = ratios().run;
    const Samples &s = ratios().samples[(size_t)form];
    double ns = quiet_best(run, form, s.ns), sse = quiet_best(run, form, s.sse), in = quiet_best(run, form, s.in),
           out = quiet_best(run, form, s.out);
    state.counters["ns_per_qw"] = ns / 256;
    state.counters["x_memcpy"] = ns / in;
    state.counters["x_written"] = ns / out;
    state.counters["sse_x_written"] = sse / out;
    state.counters["quiet_rounds"] = quiet_rounds(run, form);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 0; i < NFORMS; i++)
        benchmark::RegisterBenchmark((std::string("BM_Unpack/") + forms[i].name).c_str(), BM_Unpack, i);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (measured) quiet_report_busy(measured->run, forms[measured->run.short_case].name, "ratios may be high");
    benchmark::Shutdown();
    return 0;
}
