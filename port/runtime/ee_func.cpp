// Function-table look-ups and the calls by EE address.
#include <atomic>
#include <cstdint>

#include "log.h"
#include "runtime.h"

const EeFuncEntry *ee_func_table;
uint32_t ee_func_count;

static const EeFuncEntry *search(uint32_t addr)
{
    if (!ee_func_count) return nullptr;
    int64_t low = 0, high = (int64_t)ee_func_count - 1;
    while (low <= high) {
        int64_t mid = (low + high) / 2;
        uint32_t a = ee_func_table[mid].ee_addr;
        if (a == addr) return &ee_func_table[mid];
        if (a < addr) low = mid + 1;
        else high = mid - 1;
    }
    return nullptr;
}

// A direct-mapped cache of row numbers in front of the search. A slot is
// checked against the row itself, so it needs no invalidation when another
// table is selected, and a slot another thread is filling is only a miss:
// each slot is one atomic word.
static const unsigned CACHE_BITS = 13;
static std::atomic<uint32_t> row_cache[1u << CACHE_BITS];

static inline uint32_t cache_slot(uint32_t addr)
{
    return (addr * 0x9E3779B1u) >> (32 - CACHE_BITS);
}

// The row in the cache, or null.
static inline const EeFuncEntry *cached(uint32_t addr)
{
    uint32_t i = row_cache[cache_slot(addr)].load(std::memory_order_relaxed);
    if (__builtin_expect(i < ee_func_count && ee_func_table[i].ee_addr == addr, 1)) return &ee_func_table[i];
    return nullptr;
}

static const EeFuncEntry *find_row(uint32_t addr)
{
    if (const EeFuncEntry *e = cached(addr)) return e;
    const EeFuncEntry *e = search(addr);
    if (e) row_cache[cache_slot(addr)].store((uint32_t)(e - ee_func_table), std::memory_order_relaxed);
    return e;
}

extern "C" const EeFuncEntry *ee_func_find(uint32_t addr)
{
    return find_row(addr);
}

extern "C" const char *ee_func_name(uint32_t addr)
{
    const char *name = "?";
    for (uint32_t i = 0; i < ee_func_count && ee_func_table[i].ee_addr <= addr; i++) name = ee_func_table[i].name;
    return name;
}

[[noreturn]] static void unknown_target(EeCpu *ctx, uint32_t addr)
{
    ee_fatal(ctx, "call to %08X, which is not a known function (from %s)", addr,
             ee_func_name((uint32_t)ctx->gpr[31].d[0] - 8));
}

// Out of line, so that a hit saves no registers before its sibling call.
__attribute__((noinline)) static void call_uncached(EeCpu *ctx, uint32_t addr)
{
    const EeFuncEntry *e = find_row(addr);
    if (__builtin_expect(!e, 0)) unknown_target(ctx, addr);
    return e->fn(ctx);
}

// Both end in a sibling call, so no runtime frame sits between caller and callee.
extern "C" void ee_call(EeCpu *ctx, uint32_t addr)
{
    if (const EeFuncEntry *e = cached(addr)) return e->fn(ctx);
    return call_uncached(ctx, addr);
}

extern "C" void ee_jump(EeCpu *ctx, uint32_t addr)
{
    if (const EeFuncEntry *e = cached(addr)) return e->fn(ctx);
    return call_uncached(ctx, addr);
}

extern "C" void ee_break(EeCpu *ctx, uint32_t pc)
{
    ee_fatal(ctx, "break at %08X (%s)", pc, ee_func_name(pc));
}

extern "C" void ee_unimplemented(EeCpu *ctx, uint32_t pc, uint32_t word)
{
    ee_fatal(ctx, "unimplemented instruction %08X at %08X (%s)", word, pc, ee_func_name(pc));
}

extern "C" void ee_fell_off(EeCpu *ctx, uint32_t pc)
{
    ee_fatal(ctx, "execution fell off the end of a function at %08X (%s)", pc, ee_func_name(pc - 4));
}
