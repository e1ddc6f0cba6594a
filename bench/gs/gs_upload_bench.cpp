// Host-to-local uploads through the fast paths, the per-pixel path and a
// plain memcpy of the same bytes; prints the times and their ratios. Sizes:
// 256 x 256 and 64 x 64 into even buffer widths, and 8- and 4-bit uploads
// into odd widths (1 and 3), whose pages of one row overlap the next.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "gs/gs_local_memory.h"
#include "gs/gs_regs.h"
#include "gs/gs_transfer.h"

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

// Nanoseconds per run of one round of reps runs.
template <class F> double round_ns(F f, int reps)
{
    double t0 = thread_ns();
    for (int i = 0; i < reps; i++) f();
    return (thread_ns() - t0) / reps;
}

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
    printf("%-8s %7s %3s %9s %10s %10s %10s %10s %12s %11s\n", "format", "size", "bw", "bytes", "memcpy ns", "set-up ns",
           "fast ns", "pixel ns", "fast/memcpy", "sse/memcpy");
    for (const Format &f : formats) {
        uint32_t bytes = f.w * f.h * gs_psm_bits(f.psm) / 8;
        std::vector<uint8_t, Aligned64<uint8_t>> src(bytes);
        for (uint32_t i = 0; i < bytes; i++) src[i] = (uint8_t)(i * 131 + 7);
        // Many short rounds, the copy, the fast path and the set-up in turn,
        // each kind keeping its best: on a busy machine a disturbance then
        // spoils single rounds rather than one side of a ratio.
        int reps = (int)((4u << 20) / bytes);
        double copy = 1e30, fast = 1e30, sse = 1e30, setup = 1e30;
        for (int round = 0; round < 60; round++) {
            copy = std::min(copy, round_ns(
                                      [&] {
                                          memcpy(sink, src.data(), bytes);
                                          asm volatile("" : : "r"(sink) : "memory");
                                      },
                                      reps));
            fast = std::min(fast, round_ns(
                                      [&] {
                                          start(f);
                                          gs_upload_pixels(src.data(), bytes, GS_UPLOAD_FAST);
                                      },
                                      reps));
            sse = std::min(sse, round_ns(
                                    [&] {
                                        start(f);
                                        gs_upload_pixels(src.data(), bytes, GS_UPLOAD_FAST_SSE);
                                    },
                                    reps));
            // The register writes that start a transfer, part of every fast run.
            setup = std::min(setup, round_ns([&] { start(f); }, 4096));
        }
        // The per-pixel path is only a reference.
        double pixel = 1e30;
        for (int round = 0; round < 5; round++)
            pixel = std::min(pixel, round_ns(
                                        [&] {
                                            start(f);
                                            gs_upload_pixels(src.data(), bytes, GS_UPLOAD_PER_PIXEL);
                                        },
                                        4));
        char size[16];
        snprintf(size, sizeof size, "%ux%u", f.w, f.h);
        printf("%-8s %7s %3u %9u %10.0f %10.0f %10.0f %10.0f %11.1fx %10.1fx   per-pixel/fast %.1fx\n", f.name, size,
               f.bw, bytes, copy, setup, fast, pixel, fast / copy, sse / copy, pixel / fast);
    }
    return 0;
}
