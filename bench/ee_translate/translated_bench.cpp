// Translated against native: the same kernels, compiled natively and
// translated from the EE build (k_simd is EE assembly against a C model of
// it), timed in one run; prints translated/native.
// Then the generated game-shaped program (tests/tools, its size set by
// TOVASK_SYNTH_FUNCTIONS) the same way.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "bench_kernels.h"
#include "elf.h"
#include "runtime/memory/ee_memory.h"
#include "runtime/runtime.h"
#include "synth.h"

extern "C" {
void k_checksum(uint32_t *io);
void k_matmul(uint32_t *io);
void k_sort(uint32_t *io);
void k_vecmath(uint32_t *io);
void k_bytecopy(uint32_t *io);
void k_state(uint32_t *io);
void k_tree(uint32_t *io);
uint32_t synth_run(uint32_t seed, uint32_t reps);
}

// What the assembly kernel k_simd (kernels_simd.S) computes, lane by lane.
static void k_simd_native(uint32_t *io)
{
    uint32_t n = io[0], v = io[1], *d = io + 16;
    for (uint32_t i = 0; i < 4 * n; i++, v += 0x9E3779B9u) d[i] = v;
    uint32_t k[4] = {d[0], d[1], d[2], d[3]}, acc[4] = {0, 0, 0, 0};
    uint64_t h = 0;
    for (int pass = 0; pass < 4; pass++)
        for (uint32_t i = 0; i < n; i++) {
            uint32_t *x = d + 4 * i, y[4];
            for (int j = 0; j < 4; j++) y[j] = x[j] + k[j];
            for (int j = 0; j < 2; j++) {
                uint64_t p = (uint64_t)((int64_t)(int32_t)y[2 * j] * (int32_t)x[2 * j]);
                acc[2 * j] += (uint32_t)p;
                acc[2 * j + 1] += (uint32_t)(p >> 32);
            }
            for (int j = 0; j < 4; j++) x[j] = (y[j] << 3) ^ x[j];
            h = ((h << 7) | (h >> 57)) ^ ((uint64_t)x[1] << 32 | x[0]);
        }
    io[2] = acc[0] ^ acc[1] ^ acc[2] ^ acc[3] ^ (uint32_t)h ^ (uint32_t)(h >> 32);
}

static const uint32_t IO = 0x01000000u;

static bool load(const char *path)
{
    ElfFile elf;
    std::string err;
    if (!elf_read(path, elf, err)) {
        fprintf(stderr, "%s\n", err.c_str());
        return false;
    }
    ee_ram_alloc();
    for (const auto &s : elf.segments)
        if (s.type == ELF_PT_LOAD && s.vaddr < EE_RAM_SIZE && s.memsz <= EE_RAM_SIZE - s.vaddr)
            memcpy(ee_ram + s.vaddr, elf.data.data() + s.offset, s.filesz);
    return true;
}

static uint32_t find(const char *name)
{
    for (uint32_t i = 0; i < ee_func_count; i++)
        if (!strcmp(ee_func_table[i].name, name)) return ee_func_table[i].ee_addr;
    return 0;
}

// One sample runs a body `reps` times, with reps chosen so that a native
// sample takes about 10 ms of processor time. Native and translated samples
// alternate and the best of each counts, and the time is the thread's own
// processor time. Many short samples rather than a few long ones: on a
// loaded (or virtual) machine most samples are slowed by other work, and
// the more samples, the likelier some of each kind ran undisturbed.
enum { SAMPLES = 41 };
static const double SAMPLE_S = 0.01;

static double cpu_now()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

template <class F> static double sample(uint32_t reps, F &f)
{
    double t0 = cpu_now();
    for (uint32_t r = 0; r < reps; r++) f();
    return cpu_now() - t0;
}

template <class N, class T> static void best_of(uint32_t reps, N &native, T &translated, double &tn, double &te)
{
    tn = te = 1e30;
    for (int s = 0; s < SAMPLES; s++) {
        tn = std::min(tn, sample(reps, native));
        te = std::min(te, sample(reps, translated));
    }
}

template <class F> static uint32_t calibrate(F &f)
{
    f();
    double t = sample(1, f);
    double reps = SAMPLE_S / (t > 1e-7 ? t : 1e-7);
    return reps < 1 ? 1u : reps > 1e6 ? 1000000u : (uint32_t)reps;
}

static void row(const char *name, uint32_t reps, double tn, double te, bool same)
{
    printf("%-12s %7u %12.3f %14.3f %8.2f%s\n", name, reps, tn * 1e3 / reps, te * 1e3 / reps, te / tn,
           same ? "" : "  (results differ!)");
}

int main()
{
    if (!load(BENCH_KERNELS_ELF)) return 1;
    ee_func_table = bench_kernels;
    ee_func_count = bench_kernels_count;
    struct Kernel {
        const char *name;
        void (*native)(uint32_t *);
        uint32_t size;
    } kernels[] = {{"k_checksum", k_checksum, 65536}, {"k_matmul", k_matmul, 0},         {"k_sort", k_sort, 50000},
                   {"k_vecmath", k_vecmath, 4096},    {"k_bytecopy", k_bytecopy, 65536}, {"k_state", k_state, 4096},
                   {"k_tree", k_tree, 8192},          {"k_simd", k_simd_native, 4096}};
    std::vector<uint32_t> host(1u << 20);
    printf("%-12s %7s %12s %14s %8s   (best of %d samples; processor ms per call)\n", "kernel", "calls", "native ms",
           "translated ms", "ratio", SAMPLES);
    for (auto &k : kernels) {
        uint32_t addr = find(k.name);
        if (!addr) return fprintf(stderr, "%s missing\n", k.name), 1;
        uint32_t native_result = 0, ee_result = 0;
        auto native = [&] {
            host[0] = k.size;
            host[1] = 12345;
            k.native(host.data());
            native_result = host[2];
        };
        EeCpu ctx;
        auto translated = [&] {
            uint32_t hdr[2] = {k.size, 12345};
            memcpy(ee_ram + IO, hdr, 8);
            memset(&ctx, 0, sizeof ctx);
            ctx.gpr[29].d[0] = 0x01F00000u;
            ctx.gpr[4].d[0] = IO;
            ee_call(&ctx, addr);
            memcpy(&ee_result, ee_ram + IO + 8, 4);
        };
        uint32_t reps = calibrate(native);
        double tn, te;
        best_of(reps, native, translated, tn, te);
        row(k.name, reps, tn, te, native_result == ee_result);
    }

    if (!load(SYNTH_ELF)) return 1;
    ee_func_table = synth;
    ee_func_count = synth_count;
    uint32_t run = find("synth_run");
    if (!run) return fprintf(stderr, "synth_run missing\n"), 1;
    uint32_t native_sum = 0, ee_sum = 0;
    auto native = [&] { native_sum = synth_run(777, 3); };
    EeCpu ctx;
    auto translated = [&] {
        memset(&ctx, 0, sizeof ctx);
        ctx.gpr[29].d[0] = 0x01F00000u;
        ctx.gpr[4].d[0] = 777;
        ctx.gpr[5].d[0] = 3;
        ee_call(&ctx, run);
        ee_sum = (uint32_t)ctx.gpr[2].d[0];
    };
    uint32_t reps = calibrate(native);
    double tn, te;
    best_of(reps, native, translated, tn, te);
    row("synthetic", reps, tn, te, native_sum == ee_sum);
    printf("(synthetic: %u rows)\n", synth_count);
    return 0;
}
