// Function-table look-ups and the calls by EE address.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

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

// An open-addressed index of row numbers for the selected table, at most
// half full, so that every row is found without evictions however many
// functions a program calls through pointers. It is built on the first
// look-up after another table is selected; a hit is checked against the row
// itself, and a miss falls back to the search, so an index that no longer
// fits its table (a table rebuilt at the same place) only costs a rebuild.
// Old indexes are kept: another thread may still be reading one.
struct RowIndex {
    const EeFuncEntry *table = nullptr;
    uint32_t count = 0, bits = 0;
    std::unique_ptr<uint32_t[]> slots;  // row + 1; 0 is free
};
static std::atomic<const RowIndex *> row_index{nullptr};
static std::mutex row_index_lock;
static std::vector<std::unique_ptr<RowIndex>> row_indexes;

static inline uint32_t index_slot(uint32_t addr, uint32_t bits)
{
    return (addr * 0x9E3779B1u) >> (32 - bits);
}

static const RowIndex *index_build(bool stale)
{
    std::lock_guard<std::mutex> g(row_index_lock);
    const RowIndex *now = row_index.load(std::memory_order_acquire);
    if (!stale && now && now->table == ee_func_table && now->count == ee_func_count) return now;
    if (!ee_func_count) return nullptr;
    auto x = std::make_unique<RowIndex>();
    x->table = ee_func_table;
    x->count = ee_func_count;
    x->bits = 4;
    while ((1ull << x->bits) < 2ull * ee_func_count) x->bits++;
    uint32_t mask = (1u << x->bits) - 1;
    x->slots = std::make_unique<uint32_t[]>((size_t)mask + 1);
    for (uint32_t r = 0; r < ee_func_count; r++) {
        uint32_t s = index_slot(ee_func_table[r].ee_addr, x->bits);
        while (x->slots[s]) s = (s + 1) & mask;
        x->slots[s] = r + 1;
    }
    row_index.store(x.get(), std::memory_order_release);
    row_indexes.push_back(std::move(x));
    return row_indexes.back().get();
}

// The row through the index, or null.
static inline const EeFuncEntry *indexed(uint32_t addr)
{
    const RowIndex *x = row_index.load(std::memory_order_acquire);
    if (__builtin_expect(!x || x->table != ee_func_table || x->count != ee_func_count, 0)) x = index_build(false);
    if (!x) return nullptr;
    uint32_t mask = (1u << x->bits) - 1;
    for (uint32_t s = index_slot(addr, x->bits);; s = (s + 1) & mask) {
        uint32_t r = x->slots[s];
        if (!r) return nullptr;
        if (__builtin_expect(x->table[r - 1].ee_addr == addr, 1)) return &x->table[r - 1];
    }
}

static const EeFuncEntry *find_row(uint32_t addr)
{
    if (const EeFuncEntry *e = indexed(addr)) return e;
    const EeFuncEntry *e = search(addr);
    if (e) index_build(true);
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
__attribute__((noinline)) static void call_unindexed(EeCpu *ctx, uint32_t addr)
{
    const EeFuncEntry *e = find_row(addr);
    if (__builtin_expect(!e, 0)) unknown_target(ctx, addr);
    return e->fn(ctx);
}

// Both end in a sibling call, so no runtime frame sits between caller and callee.
extern "C" void ee_call(EeCpu *ctx, uint32_t addr)
{
    if (const EeFuncEntry *e = indexed(addr)) return e->fn(ctx);
    return call_unindexed(ctx, addr);
}

extern "C" void ee_jump(EeCpu *ctx, uint32_t addr)
{
    if (const EeFuncEntry *e = indexed(addr)) return e->fn(ctx);
    return call_unindexed(ctx, addr);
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
