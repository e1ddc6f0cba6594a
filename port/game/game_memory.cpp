// Checked access to game objects for the hooks.
#include "game_memory.h"

#include "game/hooks.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

// Every access goes through bytes, whose first failed range check clears ok; call and method test
// that flag before entering game code.
uint8_t *GameMem::bytes(uint32_t addr, uint32_t n)
{
    if (!ok) return nullptr;
    uint8_t *p = ee_host_ptr(addr);
    // The range check must cover all n bytes, as the pointer is looked up from addr alone.
    if (p && hook_ee_range(addr, n)) return p;
    log_printf(tag, "game address %08X (%u bytes) is outside EE memory: the hook stops here", addr, n);
    ok = false;
    return nullptr;
}

uint32_t GameMem::call(uint32_t fn, std::initializer_list<uint32_t> args)
{
    return ok ? hook_call(c, fn, args) : 0;
}

uint32_t GameMem::method(uint32_t table, uint32_t offset, std::initializer_list<uint32_t> args)
{
    uint32_t fn = u32(table + offset);
    // A failed table read is already logged and gave 0, which must not be looked up as a function.
    if (!ok) return 0;
    if (!ee_func_find(fn)) {
        log_printf(tag, "game method %08X (table %08X + %u) is no function: the hook stops here", fn, table, offset);
        ok = false;
        return 0;
    }
    return hook_call(c, fn, args);
}
