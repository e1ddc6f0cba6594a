// Host-to-local uploads through the fast paths, the per-pixel path and a
// plain memcpy of the same bytes; prints the times and their ratios.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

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

// Best of seven rounds, each of reps runs, in nanoseconds per run.
template <class F> double best_ns(F f, int reps)
{
    double best = 1e30;
    for (int round = 0; round < 7; round++) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < reps; i++) f();
        double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / reps;
        if (ns < best) best = ns;
    }
    return best;
}

}  // namespace

int main()
{
    const Format formats[] = {
        {"PSMCT32", PSMCT32, 4, 256, 256},
        {"PSMCT16", PSMCT16, 4, 256, 256},
        {"PSMT8", PSMT8, 4, 256, 256},
        {"PSMT4", PSMT4, 4, 256, 256},
    };
    static uint8_t sink[4 << 20];
    printf("%-8s %9s %10s %10s %10s %12s\n", "format", "bytes", "memcpy ns", "fast ns", "pixel ns", "fast/memcpy");
    for (const Format &f : formats) {
        uint32_t bytes = f.w * f.h * gs_psm_bits(f.psm) / 8;
        std::vector<uint8_t> src(bytes);
        for (uint32_t i = 0; i < bytes; i++) src[i] = (uint8_t)(i * 131 + 7);
        // Each round of the fast path and the copy moves 64 MiB, so that one
        // run gives a stable ratio; the per-pixel path is only a reference.
        int reps = (int)((64u << 20) / bytes);
        double copy = best_ns(
            [&] {
                memcpy(sink, src.data(), bytes);
                asm volatile("" : : "r"(sink) : "memory");
            },
            reps);
        double fast = best_ns(
            [&] {
                start(f);
                gs_upload_pixels(src.data(), bytes, GS_UPLOAD_FAST);
            },
            reps);
        double pixel = best_ns(
            [&] {
                start(f);
                gs_upload_pixels(src.data(), bytes, GS_UPLOAD_PER_PIXEL);
            },
            20);
        printf("%-8s %9u %10.0f %10.0f %10.0f %11.1fx   per-pixel/fast %.1fx\n", f.name, bytes, copy, fast, pixel,
               fast / copy, pixel / fast);
    }
    return 0;
}
