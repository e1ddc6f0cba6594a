// The IOP processor (R3000) interpreter: contexts, calls into IOP code and the
// native functions bound to IOP code addresses.
#pragma once

#include <cstddef>
#include <cstdint>

// r0-r31, then HI, LO, PC (the instruction about to run) and NPC (the one after
// it; a branch changes NPC, which is how the delay slot runs).
struct iop_cpu {
    uint32_t r[32];
    uint32_t hi, lo, pc, npc;
};
static_assert(sizeof(iop_cpu) == 36 * 4, "36 words");
static_assert(offsetof(iop_cpu, hi) == 128 && offsetof(iop_cpu, npc) == 140, "iop_cpu layout");

enum : int { IOP_V0 = 2, IOP_A0 = 4, IOP_T9 = 25, IOP_SP = 29, IOP_RA = 31 };

// A native function run in place of the IOP code at its address: it reads its
// arguments with iop_arg, leaves its result in v0 and returns; execution goes
// on at ra.
typedef void (*IopHook)(iop_cpu *ctx);

// Stored in ra when a call starts; reaching it ends the call.
constexpr uint32_t IOP_RETURN_SENTINEL = 0xFFFFFFF0u;

// Runs the IOP function at addr until it returns and gives its v0. The whole
// context is saved and restored around it, so a hook may call in again on the
// context that is running it.
uint32_t iop_call(iop_cpu *ctx, uint32_t addr, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);

// Binds fn to the word at addr in every mirror of IOP memory; nullptr unbinds.
void iop_hle_hook_set(uint32_t addr, IopHook fn);

// Argument index of the current call: a0-a3, then the caller's stack words
// from sp + 16.
uint32_t iop_arg(const iop_cpu *ctx, int index);
