// Host-to-local uploads through the fast paths, the per-pixel path and a
// plain memcpy of the same bytes; prints the times and their ratios. Sizes:
// 256 x 256 and 64 x 64 into even buffer widths, and 8- and 4-bit uploads
// into odd widths (1 and 3), whose pages of one row overlap the next.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "common/quiet_core.h"
#include "gs/gs_local_memory.h"
#include "gs/gs_regs.h"
#include "gs/gs_transfer.h"

namespace {

struct Format {
    const char *name;
    uint32_t psm, bw, w, h;
};

void start(const Format &f)
{
    gs_write_reg(GS_BITBLTBUF, (uint64_t)256 << 32 | (uint64_t)f.bw << 48 | (uint64_t)f.psm << 56);
    gs_write_reg(GS_TRXPOS, 0);
    gs_write_reg(GS_TRXREG, f.w | (uint64_t)f.h << 32);
    gs_write_reg(GS_TRXDIR, 0);
}

template <class T> struct Aligned64 {
    using value_type = T;
    Aligned64() = default;
    template <class U> Aligned64(const Aligned64<U> &) {}
    T *allocate(size_t n)
    {
        return static_cast<T *>(::operator new(n * sizeof(T), std::align_val_t(64)));
    }
    void deallocate(T *p, size_t)
    {
        ::operator delete(p, std::align_val_t(64));
    }
    bool operator==(const Aligned64 &) const = default;
};

// Nanoseconds per run of one sample of reps runs, after one run untimed:
// the other formats' samples came between this kind's, so its data is cold.
template <class F> double sample_ns(F f, int reps)
{
    f();
    double t0 = cpu_now();
    for (int i = 0; i < reps; i++) f();
    return (cpu_now() - t0) * 1e9 / reps;
}

// Every sample of one format, one per round.
struct Samples {
    std::vector<double> copy, fast, sse, setup, pixel;
};

// At least 60 rounds, as many as it takes for every format to have 10 with
// the core undisturbed around its samples.
const QuietRule RULE = {60, 10, 400};

}  // namespace

int main()
{
    const Format formats[] = {
        {"PSMCT32", PSMCT32, 4, 256, 256}, {"PSMCT16", PSMCT16, 4, 256, 256}, {"PSMT8", PSMT8, 4, 256, 256},
        {"PSMT4", PSMT4, 4, 256, 256},     {"PSMCT32", PSMCT32, 2, 64, 64},   {"PSMCT16", PSMCT16, 2, 64, 64},
        {"PSMT8", PSMT8, 2, 64, 64},       {"PSMT4", PSMT4, 2, 64, 64},       {"PSMT8", PSMT8, 1, 256, 256},
        {"PSMT4", PSMT4, 1, 256, 256},     {"PSMT8", PSMT8, 3, 256, 256},     {"PSMT4", PSMT4, 3, 256, 256},
        {"PSMT8", PSMT8, 1, 64, 64},       {"PSMT4", PSMT4, 1, 64, 64},
    };
    // Source and sink 64-byte aligned: a copy whose destination lies a few
    // bytes past its source modulo 4 KiB runs at a tenth of its speed on
    // some processors, which made the reference meaningless.
    alignas(64) static uint8_t sink[4 << 20];
    const int nformats = sizeof formats / sizeof formats[0];
    std::vector<std::vector<uint8_t, Aligned64<uint8_t>>> srcs;
    for (const Format &f : formats) {
        uint32_t bytes = f.w * f.h * gs_psm_bits(f.psm) / 8;
        srcs.emplace_back(bytes);
        for (uint32_t i = 0; i < bytes; i++) srcs.back()[i] = (uint8_t)(i * 131 + 7);
    }
    // Each round takes one sample of every kind of every format, so a spell
    // of a busy core spoils whole rounds rather than one side of a ratio,
    // and only rounds whose probes found the core undisturbed count.
    std::vector<Samples> samples((size_t)nformats);
    QuietRun run = quiet_run(RULE, nformats);
    do {
        quiet_open(run);
        for (int i = 0; i < nformats; i++) {
            const Format &f = formats[i];
            const uint8_t *src = srcs[(size_t)i].data();
            uint32_t bytes = (uint32_t)srcs[(size_t)i].size();
            Samples &s = samples[(size_t)i];
            int reps = (int)((4u << 20) / bytes);
            s.copy.push_back(sample_ns(
                [&] {
                    memcpy(sink, src, bytes);
                    asm volatile("" : : "r"(sink) : "memory");
                },
                reps));
            s.fast.push_back(sample_ns(
                [&] {
                    start(f);
                    gs_upload_pixels(src, bytes, GS_UPLOAD_FAST);
                },
                reps));
            s.sse.push_back(sample_ns(
                [&] {
                    start(f);
                    gs_upload_pixels(src, bytes, GS_UPLOAD_FAST_SSE);
                },
                reps));
            // The register writes that start a transfer, part of every fast run.
            s.setup.push_back(sample_ns([&] { start(f); }, 4096));
            // The per-pixel path is only a reference: one run a round.
            s.pixel.push_back(sample_ns(
                [&] {
                    start(f);
                    gs_upload_pixels(src, bytes, GS_UPLOAD_PER_PIXEL);
                },
                1));
            quiet_close(run, i);
        }
    } while (!quiet_round_done(run));
    printf("%-8s %7s %3s %9s %10s %10s %10s %10s %12s %11s\n", "format", "size", "bw", "bytes", "memcpy ns", "set-up ns",
           "fast ns", "pixel ns", "fast/memcpy", "sse/memcpy");
    for (int i = 0; i < nformats; i++) {
        const Format &f = formats[i];
        const Samples &s = samples[(size_t)i];
        double copy = quiet_best(run, i, s.copy), fast = quiet_best(run, i, s.fast), sse = quiet_best(run, i, s.sse),
               setup = quiet_best(run, i, s.setup), pixel = quiet_best(run, i, s.pixel);
        char size[16];
        snprintf(size, sizeof size, "%ux%u", f.w, f.h);
        printf("%-8s %7s %3u %9u %10.0f %10.0f %10.0f %10.0f %11.1fx %10.1fx   per-pixel/fast %.1fx\n", f.name, size,
               f.bw, (uint32_t)srcs[(size_t)i].size(), copy, setup, fast, pixel, fast / copy, sse / copy, pixel / fast);
    }
    printf("(best of the undisturbed rounds, at least %d of %d; processor ns per upload)\n", run.fewest, run.rounds);
    char name[32];
    const Format &f = formats[run.short_case];
    snprintf(name, sizeof name, "%s %ux%u bw %u", f.name, f.w, f.h, f.bw);
    quiet_report_busy(run, name, "ratios may be high");
    return 0;
}
