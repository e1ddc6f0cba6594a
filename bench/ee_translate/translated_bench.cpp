// Translated against native: the same kernels, compiled natively and
// translated from the EE build, timed in one run; prints translated/native.
// Then the generated game-shaped program (tests/tools, its size set by
// TOVASK_SYNTH_FUNCTIONS) the same way.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_kernels.h"
#include "runtime/memory/ee_memory.h"
#include "synth.h"
#include "elf.h"
#include "runtime/runtime.h"

extern "C" {
void k_checksum(uint32_t *io);
void k_matmul(uint32_t *io);
void k_sort(uint32_t *io);
uint32_t synth_run(uint32_t seed, uint32_t reps);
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

template <class F> static double best_of(int reps, F f)
{
    double best = 1e30;
    for (int r = 0; r < reps; r++) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
    }
    return best;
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
    } kernels[] = {{"k_checksum", k_checksum, 65536}, {"k_matmul", k_matmul, 0}, {"k_sort", k_sort, 50000}};
    std::vector<uint32_t> host(16 + 3 * 24 * 24 + 65536 + 50000);
    printf("%-12s %12s %12s %8s\n", "kernel", "native ms", "translated ms", "ratio");
    for (auto &k : kernels) {
        uint32_t addr = find(k.name);
        if (!addr) return fprintf(stderr, "%s missing\n", k.name), 1;
        uint32_t native_result = 0, ee_result = 0;
        double tn = best_of(5, [&] {
            host[0] = k.size;
            host[1] = 12345;
            k.native(host.data());
            native_result = host[2];
        });
        double te = best_of(5, [&] {
            uint32_t hdr[2] = {k.size, 12345};
            memcpy(ee_ram + IO, hdr, 8);
            EeCpu ctx;
            memset(&ctx, 0, sizeof ctx);
            ctx.gpr[29].d[0] = 0x01F00000u;
            ctx.gpr[4].d[0] = IO;
            ee_call(&ctx, addr);
            memcpy(&ee_result, ee_ram + IO + 8, 4);
        });
        printf("%-12s %12.3f %12.3f %8.2f%s\n", k.name, tn * 1e3, te * 1e3, te / tn,
               native_result == ee_result ? "" : "  (results differ!)");
    }

    if (!load(SYNTH_ELF)) return 1;
    ee_func_table = synth;
    ee_func_count = synth_count;
    uint32_t run = find("synth_run");
    if (!run) return fprintf(stderr, "synth_run missing\n"), 1;
    uint32_t native_sum = 0, ee_sum = 0;
    double tn = best_of(3, [&] { native_sum = synth_run(777, 3); });
    double te = best_of(3, [&] {
        EeCpu ctx;
        memset(&ctx, 0, sizeof ctx);
        ctx.gpr[29].d[0] = 0x01F00000u;
        ctx.gpr[4].d[0] = 777;
        ctx.gpr[5].d[0] = 3;
        ee_call(&ctx, run);
        ee_sum = (uint32_t)ctx.gpr[2].d[0];
    });
    printf("%-12s %12.3f %12.3f %8.2f%s  (%u rows)\n", "synthetic", tn * 1e3, te * 1e3, te / tn,
           native_sum == ee_sum ? "" : "  (results differ!)", synth_count);
    return 0;
}
