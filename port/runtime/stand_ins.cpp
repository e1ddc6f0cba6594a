// Minimal definitions of operations whose owners have not landed yet. Each one
// goes when its owner does.
#include <atomic>

#include "ee_kernel.h"
#include "game/debug_aids.h"
#include "log.h"
#include "runtime.h"

// EE kernel.
std::atomic<uint32_t> vblank_count;
std::atomic<int> vblank_is_60hz;
std::atomic<int> ee_cur_thread{-1};
uint32_t ee_irq_pending;

extern "C" void ee_kernel_poll(EeCpu *)
{
    __atomic_store_n(&ee_irq_pending, 0, __ATOMIC_RELAXED);
}

extern "C" void ee_syscall(EeCpu *ctx, uint32_t pc)
{
    ee_fatal(ctx, "syscall %d at %08X: no EE kernel", (int)ctx->gpr[3].d[0], pc);
}

// Memory-mapped I/O: nothing is mapped.
extern "C" uint32_t mmio_read(EeCpu *ctx, uint32_t addr, int size)
{
    ee_fatal(ctx, "read%d from unmapped address %08X", size * 8, addr);
}

extern "C" void mmio_write(EeCpu *ctx, uint32_t addr, int size, uint64_t)
{
    ee_fatal(ctx, "write%d to unmapped address %08X", size * 8, addr);
}

extern "C" void mmio_read128(EeCpu *ctx, uint32_t addr, ee_u128 *)
{
    ee_fatal(ctx, "read32 from unmapped address %08X", addr);
}

extern "C" void mmio_write128(EeCpu *ctx, uint32_t addr, const ee_u128 *)
{
    ee_fatal(ctx, "write64 to unmapped address %08X", addr);
}

// COP0 and COP2.
extern "C" uint32_t ee_mfc0(EeCpu *, int)
{
    return 0;
}
extern "C" void ee_mtc0(EeCpu *, int, uint32_t) {}
extern "C" void ee_ei(EeCpu *) {}
extern "C" void ee_di(EeCpu *) {}

extern "C" void vu0_macro_exec(EeCpu *ctx, uint32_t word)
{
    ee_fatal(ctx, "VU0 macro operation %08X: no VU0", word);
}

extern "C" uint32_t ee_cfc2(EeCpu *, int)
{
    return 0;
}
extern "C" void ee_ctc2(EeCpu *, int, uint32_t) {}

// Game debugging aids: freed-memory poisoning is off.
void freed_block_report(const char *, uint32_t) {}

// Release tables: written by the translator into the generated sources. Until
// then no file is recognised.
#include "release.h"
extern "C" {
const EeFuncEntry ee_funcs_europe[1] = {};
const uint32_t ee_funcs_europe_count = 0;
const uint64_t ee_funcs_europe_fnv1a = 0;
const char ee_funcs_europe_sha1[41] = "";
const EeFuncEntry ee_funcs_japan[1] = {};
const uint32_t ee_funcs_japan_count = 0;
const uint64_t ee_funcs_japan_fnv1a = 0;
const char ee_funcs_japan_sha1[41] = "";
}

// Scripted presses: owned by the window and input code.
#include "gs/press.h"
void press_list_parse(const char *) {}
