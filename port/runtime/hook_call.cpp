// Hook conventions: calls into game code, the saved context and EE copies.
#include "hook_call.h"

#include <algorithm>
#include <cstring>

#include "iop/sif/sif.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

uint32_t hook_call(EeCpu *c, uint32_t fn, std::initializer_list<uint32_t> args)
{
    int r = EE_A0;
    for (uint32_t a : args) c->gpr[r++].d[0] = ee_sext32(a);
    // The game's caller of a replaced hook checks ra when the hook returns:
    // it must find its own return address again, not the 0 used here.
    const uint64_t ra = c->gpr[EE_RA].d[0];
    c->gpr[EE_RA].d[0] = 0;
    ee_call(c, fn);
    c->gpr[EE_RA].d[0] = ra;
    return hook_reg(c, EE_V0);
}

void hook_save(const EeCpu *c, HookSavedContext *saved)
{
    memcpy(saved->bytes, c, sizeof saved->bytes);
}

void hook_restore(EeCpu *c, const HookSavedContext *saved)
{
    memcpy(c, saved->bytes, sizeof saved->bytes);
}

uint32_t hook_ee_span(uint32_t addr)
{
    return sif_ee_span(addr);
}

bool hook_ee_range(uint32_t addr, uint64_t n)
{
    return n == 0 || n <= hook_ee_span(addr);
}

uint32_t hook_ee_write(EeCpu *c, uint32_t addr, const void *src, uint32_t n)
{
    return sif_ee_write(c, addr, static_cast<const uint8_t *>(src), n);
}

uint32_t hook_ee_read(EeCpu *c, uint32_t addr, void *dst, uint32_t n)
{
    uint8_t *d = static_cast<uint8_t *>(dst);
    uint32_t span = hook_ee_span(addr);
    if (!span) {
        for (uint32_t i = 0; i < n; i++) d[i] = (uint8_t)ee_load8(c, addr + i);
        return n;
    }
    uint32_t k = std::min(n, span);
    memcpy(d, ee_host_ptr(addr), k);
    if (k < n) log_printf("hook", "EE read of %u bytes at %08X cut to %u at the end of memory", n, addr, k);
    return k;
}

int hook_ee_string(EeCpu *c, uint32_t addr, char *buf, size_t size)
{
    // A string in RAM or the scratchpad ends with its region at the latest.
    uint32_t span = hook_ee_span(addr);
    size_t n = 0;
    for (; n + 1 < size && (!span || n < span); n++) {
        char ch = (char)ee_load8(c, addr + (uint32_t)n);
        if (!ch) {
            buf[n] = 0;
            return (int)n;
        }
        buf[n] = ch;
    }
    buf[n] = 0;
    if (span && n == span) return -1;
    return (char)ee_load8(c, addr + (uint32_t)n) ? -1 : (int)n;
}
