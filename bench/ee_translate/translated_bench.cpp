// Translated against native: the same kernels, compiled natively and
// translated from the EE build (k_simd is EE assembly against a C model of
// it), timed in one run; prints translated/native.
// Then the generated game-shaped program (tests/tools, its size set by
// TOVASK_SYNTH_FUNCTIONS) the same way.
// run bench/ee_translate/spread.sh to see how far one run's figures hold.
// `translated_bench --count CASE N` only runs that case N times natively, then
// N times translated, for bench/ee_translate/icount.sh to count instructions.
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_kernels.h"
#include "common/quiet_core.h"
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

// Clears EE memory and places the program's segments in it.
static void place(const ElfFile &elf)
{
    ee_ram_alloc();
    for (const auto &s : elf.segments)
        if (s.type == ELF_PT_LOAD && s.vaddr < EE_RAM_SIZE && s.memsz <= EE_RAM_SIZE - s.vaddr)
            memcpy(ee_ram + s.vaddr, elf.data.data() + s.offset, s.filesz);
}

static uint32_t find(const char *name)
{
    for (uint32_t i = 0; i < ee_func_count; i++)
        if (!strcmp(ee_func_table[i].name, name)) return ee_func_table[i].ee_addr;
    return 0;
}

// One sample runs a case `reps` times, with reps chosen so that a native
// sample takes about SAMPLE_S of processor time; the time is the thread's
// own processor time, and the best sample of each side counts. Each round
// takes one native and one translated sample of every case, with the core
// probed around them (common/quiet_core.h).
static const QuietRule RULE = {41, 10, 400};
static const double SAMPLE_S = 0.005;

struct Program {
    const char *path;
    const EeFuncEntry *table;
    uint32_t count;
    ElfFile elf;
};

struct Case {
    const char *name, *entry;  // the row's name and the EE function's
    int program;
    void (*kernel)(uint32_t *io);  // native form of a kernel; none for the synthetic program
    uint32_t size;
    uint32_t addr = 0, reps = 1;
    uint32_t native_result = 0, ee_result = 0;
    double tn = 1e30, te = 1e30;
};

static std::vector<uint32_t> host(1u << 20);
static EeCpu ctx;

static void run_native(Case &c)
{
    if (!c.kernel) {
        c.native_result = synth_run(777, 3);
        return;
    }
    host[0] = c.size;
    host[1] = 12345;
    c.kernel(host.data());
    c.native_result = host[2];
}

static void run_translated(Case &c)
{
    memset(&ctx, 0, sizeof ctx);
    ctx.gpr[29].d[0] = 0x01F00000u;
    if (!c.kernel) {
        ctx.gpr[4].d[0] = 777;
        ctx.gpr[5].d[0] = 3;
        ee_call(&ctx, c.addr);
        c.ee_result = (uint32_t)ctx.gpr[2].d[0];
        return;
    }
    uint32_t hdr[2] = {c.size, 12345};
    memcpy(ee_ram + IO, hdr, 8);
    ctx.gpr[4].d[0] = IO;
    ee_call(&ctx, c.addr);
    memcpy(&c.ee_result, ee_ram + IO + 8, 4);
}

static double sample(Case &c, void (*run)(Case &))
{
    double t0 = cpu_now();
    for (uint32_t r = 0; r < c.reps; r++) run(c);
    return cpu_now() - t0;
}

static void calibrate(Case &c)
{
    run_native(c);
    c.reps = 1;
    double t = sample(c, run_native);
    double reps = SAMPLE_S / (t > 1e-7 ? t : 1e-7);
    c.reps = reps < 1 ? 1u : reps > 1e6 ? 1000000u : (uint32_t)reps;
}

static void use_program(const Program &p)
{
    place(p.elf);
    ee_func_table = p.table;
    ee_func_count = p.count;
}

// The calls that icount.sh counts: the native ones, then the translated ones.
static int count_case(Program *programs, Case *cases, int ncases, const char *name, uint32_t n)
{
    for (int i = 0; i < ncases; i++) {
        Case &c = cases[i];
        if (strcmp(c.name, name)) continue;
        use_program(programs[c.program]);
        c.addr = find(c.entry);
        if (!c.addr) return fprintf(stderr, "%s missing\n", c.entry), 1;
        for (uint32_t r = 0; r < n; r++) run_native(c);
        for (uint32_t r = 0; r < n; r++) run_translated(c);
        if (c.native_result != c.ee_result) return fprintf(stderr, "%s: results differ!\n", name), 1;
        return 0;
    }
    return fprintf(stderr, "no case %s\n", name), 2;
}

int main(int argc, char **argv)
{
    Program programs[] = {{BENCH_KERNELS_ELF, bench_kernels, bench_kernels_count, {}},
                          {SYNTH_ELF, synth, synth_count, {}}};
    Case cases[] = {{"k_checksum", "k_checksum", 0, k_checksum, 65536},
                    {"k_matmul", "k_matmul", 0, k_matmul, 0},
                    {"k_sort", "k_sort", 0, k_sort, 50000},
                    {"k_vecmath", "k_vecmath", 0, k_vecmath, 4096},
                    {"k_bytecopy", "k_bytecopy", 0, k_bytecopy, 65536},
                    {"k_state", "k_state", 0, k_state, 4096},
                    {"k_tree", "k_tree", 0, k_tree, 8192},
                    {"k_simd", "k_simd", 0, k_simd_native, 4096},
                    {"synthetic", "synth_run", 1, nullptr, 0}};
    const int nprograms = sizeof programs / sizeof programs[0];
    const int ncases = sizeof cases / sizeof cases[0];
    for (int p = 0; p < nprograms; p++) {
        std::string err;
        if (!elf_read(programs[p].path, programs[p].elf, err)) return fprintf(stderr, "%s\n", err.c_str()), 1;
    }
    if (argc == 4 && !strcmp(argv[1], "--count"))
        return count_case(programs, cases, ncases, argv[2], (uint32_t)strtoul(argv[3], nullptr, 10));
    for (int p = 0; p < nprograms; p++) {
        use_program(programs[p]);
        for (Case &c : cases) {
            if (c.program != p) continue;
            c.addr = find(c.entry);
            if (!c.addr) return fprintf(stderr, "%s missing\n", c.entry), 1;
            calibrate(c);
        }
    }
    QuietRun run = quiet_run(RULE, ncases);
    do {
        for (int p = 0; p < nprograms; p++) {
            use_program(programs[p]);
            quiet_open(run);
            for (int i = 0; i < ncases; i++) {
                Case &c = cases[i];
                if (c.program != p) continue;
                c.tn = std::min(c.tn, sample(c, run_native));
                c.te = std::min(c.te, sample(c, run_translated));
                quiet_close(run, i);
            }
        }
    } while (!quiet_round_done(run));
    printf("%-12s %7s %12s %14s %8s   (best of %d samples, at least %d undisturbed; processor ms per call)\n", "kernel",
           "calls", "native ms", "translated ms", "ratio", run.rounds, run.fewest);
    bool same = true;
    for (const Case &c : cases) {
        printf("%-12s %7u %12.3f %14.3f %8.2f%s\n", c.name, c.reps, c.tn * 1e3 / c.reps, c.te * 1e3 / c.reps,
               c.te / c.tn, c.native_result == c.ee_result ? "" : "  (results differ!)");
        same = same && c.native_result == c.ee_result;
    }
    printf("(synthetic: %u rows)\n", synth_count);
    quiet_report_busy(run, cases[run.short_case].name, "ratios may be high");
    return same ? 0 : 1;
}
