// What every hook shares: its arguments and result in the game's registers,
// calls into game code, the saved context of a hook that lets the hooked
// function go on, the call-site test, and bounded copies to and from EE
// memory. Hooks are extern "C" functions taking the caller's EeCpu, bound to
// EE addresses by port/hooks.txt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "runtime/r5900.h"

enum : int { EE_V0 = 2, EE_A0 = 4, EE_T0 = 8, EE_S0 = 16, EE_SP = 29, EE_RA = 31 };

// Low 32 bits of a register: an EE address or a 32-bit argument.
inline uint32_t hook_reg(const EeCpu *c, int r)
{
    return (uint32_t)c->gpr[r].d[0];
}
// Argument i: a0-a3, then t0-t3.
inline uint32_t hook_arg(const EeCpu *c, int i)
{
    return hook_reg(c, EE_A0 + i);
}
// A 32-bit result in v0, sign-extended as the register rules want.
inline void hook_result(EeCpu *c, uint32_t v)
{
    c->gpr[EE_V0].d[0] = ee_sext32(v);
}

// The return address of the game's call of an injected hook's function.
inline bool hook_called_from(const EeCpu *c, uint32_t return_addr)
{
    return hook_reg(c, EE_RA) == return_addr;
}
inline bool hook_called_within(const EeCpu *c, uint32_t begin, uint32_t end)
{
    uint32_t ra = hook_reg(c, EE_RA);
    return ra >= begin && ra < end;
}

// Calls the game function at fn with its arguments in a0 on and ra = 0, so no
// call-site test below mistakes the hook for a game caller; ra has the
// hook's caller's value again afterwards. Returns v0's low 32 bits.
uint32_t hook_call(EeCpu *c, uint32_t fn, std::initializer_list<uint32_t> args = {});

// Every context field before thread_index: what a hook that calls game code
// and then lets the hooked function run must give back unchanged.
struct HookSavedContext {
    uint8_t bytes[offsetof(EeCpu, thread_index)];
};
void hook_save(const EeCpu *c, HookSavedContext *saved);
void hook_restore(EeCpu *c, const HookSavedContext *saved);

// Bytes from addr to the end of the EE RAM or scratchpad region holding it;
// 0 for any other address.
uint32_t hook_ee_span(uint32_t addr);
// True when [addr, addr + n) lies inside one RAM or scratchpad region.
bool hook_ee_range(uint32_t addr, uint64_t n);
// Copies into or out of EE memory: directly within the region that holds
// addr, cut (and logged) at its end; byte by byte through the memory map for
// any other address. Return the bytes moved.
uint32_t hook_ee_write(EeCpu *c, uint32_t addr, const void *src, uint32_t n);
uint32_t hook_ee_read(EeCpu *c, uint32_t addr, void *dst, uint32_t n);
// Reads a NUL-terminated game string into buf (size bytes, always
// terminated). Returns its length, or -1 when it runs past size - 1
// characters or past the end of its RAM or scratchpad region (buf then holds
// the cut text).
int hook_ee_string(EeCpu *c, uint32_t addr, char *buf, size_t size);
