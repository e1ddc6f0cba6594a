// Texture cache look-ups on a hit at each level, the decoder against a plain
// copy of the same bytes, and the cost of a miss, a dump and a pack picture's
// first read (all on the GIF thread, outside the picture lock).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "gs/gs_frame.h"
#include "gs/gs_local_memory.h"
#include "gs/gs_regs.h"
#include "gs/texcache/texcache.h"
#include "gs/texcache/texpack.h"
#include "gs/texcache/texpack_png.h"

namespace {

// 256 x 256 PSMT8 at block 0 (8 pages) with its CLUT at page 256.
const uint64_t TEX0 =
    0 | (uint64_t)4 << 14 | (uint64_t)PSMT8 << 20 | (uint64_t)8 << 26 | (uint64_t)8 << 30 | (uint64_t)0x2000 << 37;

void fill_vram()
{
    for (uint32_t i = 0; i < GS_VRAM_WORDS; i++) gs_vram[i] = i * 2654435761u;
    vram_mark_written(0, 0x4000);
}

void close_picture()
{
    {
        std::lock_guard<std::mutex> lock(gs_frame_lock);
        gs_frame_add_draw(gs_frame_current);
        gs_frame_current->draw_count++;
        gs_end_frame_locked(GsDisplayRegs{});
    }
    gs_frame_recycle(gs_frame_pop());
}

struct Setup {
    Setup()
    {
        setenv("TOVASK_TEXTURES", "0", 1);
        fill_vram();
        texcache_reset();
        texcache_lookup_tex(TEX0, gs_regs.texa);
        close_picture();
    }
};

void BM_HitDirect(benchmark::State &state)
{
    static Setup s;
    for (auto _ : state) benchmark::DoNotOptimize(texcache_lookup_tex(TEX0, gs_regs.texa));
}
BENCHMARK(BM_HitDirect);

// A write to another page before each look-up.
void BM_HitContent(benchmark::State &state)
{
    static Setup s;
    for (auto _ : state) {
        gs_vram_writes++;
        benchmark::DoNotOptimize(texcache_lookup_tex(TEX0, gs_regs.texa));
    }
}
BENCHMARK(BM_HitContent);

// One texture page's generation raised (its contents unchanged) before each
// look-up: that page is hashed again.
void BM_HitByContents(benchmark::State &state)
{
    static Setup s;
    for (auto _ : state) {
        gs_vram_writes++;
        gs_page_gen[3]++;
        benchmark::DoNotOptimize(texcache_lookup_tex(TEX0, gs_regs.texa));
    }
}
BENCHMARK(BM_HitByContents);

// Best time of reps runs of f, in nanoseconds per run.
template <class F> double best_ns(F f, int reps)
{
    double best = 1e30;
    for (int round = 0; round < 5; round++) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < reps; i++) f();
        double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / reps;
        if (ns < best) best = ns;
    }
    return best;
}

// Also reported as ratios to copies of the texture's bytes (64 KiB) and of
// its RGBA picture (256 KiB), timed in the same run.
void BM_DecodePsmt8Clut256(benchmark::State &state)
{
    fill_vram();
    std::vector<uint32_t> out(256 * 256), copy(256 * 256);
    auto decode = [&] {
        texture_decode_rgba(out.data(), 0, 4, PSMT8, 256, 256, 0x2000, PSMCT32, 0);
        benchmark::ClobberMemory();
    };
    for (auto _ : state) decode();
    state.SetBytesProcessed((int64_t)state.iterations() * 256 * 256);
    double d = best_ns(decode, 200);
    double texels = best_ns(
        [&] {
            memcpy(copy.data(), gs_vram, 65536);
            benchmark::ClobberMemory();
        },
        2000);
    double rgba = best_ns(
        [&] {
            memcpy(copy.data(), out.data(), 262144);
            benchmark::ClobberMemory();
        },
        1000);
    state.counters["x_copy_texels"] = d / texels;
    state.counters["x_copy_rgba"] = d / rgba;
}
BENCHMARK(BM_DecodePsmt8Clut256);

// A miss on a 1024 x 1024 PSMT8 texture: hashing, decoding, naming, upload.
void BM_Miss1024(benchmark::State &state)
{
    static Setup s;
    const uint64_t big = 0 | (uint64_t)16 << 14 | (uint64_t)PSMT8 << 20 | (uint64_t)10 << 26 | (uint64_t)10 << 30 |
                         (uint64_t)0x3E00 << 37;
    for (auto _ : state) {
        state.PauseTiming();
        close_picture();
        gs_vram_writes++;
        gs_page_gen[0]++;
        gs_vram[0]++;
        state.ResumeTiming();
        benchmark::DoNotOptimize(texcache_lookup_tex(big, gs_regs.texa));
    }
}
BENCHMARK(BM_Miss1024)->Unit(benchmark::kMillisecond);

// The longest the picture lock is held: a 1 x 1 miss in a full cache whose
// every slot was used one picture ago, so all five eviction passes scan the
// 8191 slots and the last frees them all (nearly all of it under the lock).
void BM_LockedEvictAll(benchmark::State &state)
{
    static Setup s;
    uint32_t tbp = 1;
    for (auto _ : state) {
        state.PauseTiming();
        close_picture();
        texcache_reset();
        for (uint32_t i = 0; i < 8191; i++)
            texcache_lookup_tex((uint64_t)(tbp++ & 0x3FFF) | (uint64_t)1 << 14, gs_regs.texa);
        close_picture();
        uint64_t t = (uint64_t)(tbp++ & 0x3FFF) | (uint64_t)1 << 14;
        state.ResumeTiming();
        benchmark::DoNotOptimize(texcache_lookup_tex(t, gs_regs.texa));
    }
}
BENCHMARK(BM_LockedEvictAll)->Iterations(20)->Unit(benchmark::kMicrosecond);

// A dump of a 1024 x 1024 picture (TOVASK_TEX_DUMP).
void BM_DumpPng1024(benchmark::State &state)
{
    std::vector<uint32_t> px(1024 * 1024);
    for (uint32_t i = 0; i < px.size(); i++) px[i] = gs_vram[i] & 0x80FFFFFF;
    char path[] = "/tmp/texcache_bench_XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    char err[256];
    for (auto _ : state) benchmark::DoNotOptimize(texpack_png_write(path, px.data(), 1024, 1024, err, sizeof err));
    remove(path);
}
BENCHMARK(BM_DumpPng1024)->Unit(benchmark::kMillisecond);

// The first look-up of a pack picture reads it: 1024 x 1024 and 4096 x 4096.
void BM_LoadPng(benchmark::State &state)
{
    uint32_t side = (uint32_t)state.range(0);
    std::vector<uint32_t> px((size_t)side * side);
    for (size_t i = 0; i < px.size(); i++) px[i] = (uint32_t)(i * 2654435761u) & 0x80FFFFFF;
    char path[] = "/tmp/texcache_bench_XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    char err[256];
    texpack_png_write(path, px.data(), side, side, err, sizeof err);
    for (auto _ : state) {
        uint32_t w, h;
        FILE *f = fopen(path, "rb");
        uint32_t *p = f ? texpack_png_read(f, &w, &h, err, sizeof err) : nullptr;
        if (f) fclose(f);
        benchmark::DoNotOptimize(p);
        free(p);
    }
    remove(path);
}
BENCHMARK(BM_LoadPng)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
