// Minimal definitions of operations whose owners have not landed yet. Each one
// goes when its owner does.
#include "game/debug_aids.h"
#include "game/game_switches.h"
#include "gs/display.h"
#include "iop/pad.h"
#include "iop/sif.h"
#include "log.h"
#include "runtime.h"

// SIF and RPC (IOP, SIF and sound): no IOP answers yet.
void sif_init() {}
int32_t sif_ee_syscall(EeCpu *, uint32_t number, int, uint32_t, uint32_t, uint32_t)
{
    return number == 118 ? -1 : 0;
}
void sif_ee_call_poll(EeCpu *) {}
int sif_reply_pending()
{
    return 0;
}
void sif_reply_drain(EeCpu *, void (*)(EeCpu *)) {}

// Pad emulation (IOP, SIF and sound): no pad buffers.
void pad_update(EeCpu *) {}

// Display (GS and display).
void display_set_crt(uint32_t, uint32_t, uint32_t) {}

// Game switches (game hooks): unlock-all is off.
void unlock_all_tick(EeCpu *) {}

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
