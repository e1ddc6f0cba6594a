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

// An index of the selected table for the calls by address. Slots follow
// the addresses: an entry's home slot is its offset into the table's range
// scaled to the slot count (about two slots a row), and rows, taken in their
// ascending order, go to their home or the first slot after the previous
// row. So the slots stay sorted, an entry sits at or a few slots past its
// home with every slot between taken, and functions that lie near each
// other in EE code share cache lines here too. A slot holds the address and
// the function as an offset from index_base, eight bytes, so a hit reads
// one slot and nothing else. Rows whose function lies too far for an offset
// stay out and are found by the search. A free slot holds the address of
// the next row that has a slot, so that a scan stops at it: a row's own
// scan never meets one.
// The index is built on the first call after another table (pointer or row
// count) is selected; like the rows, which never change once selected, it
// is read without a lock. Old indexes are kept: another thread may still be
// reading one.
struct CallSlot {
    uint32_t addr;
    int32_t fn;
};
struct CallIndex {
    const EeFuncEntry *table = nullptr;
    uint32_t count = 0, low = 0, range = 0;  // range: highest address with a slot - low
    uint64_t scale = 0;                      // slots per address, times 2^32
    const CallSlot *slot = nullptr;          // free ones past the last row
};
// Fits the empty selection, and every look-up misses.
static constexpr CallSlot no_slot{UINT32_MAX, 0};
static constexpr CallIndex no_index{nullptr, 0, 0, 0, 0, &no_slot};
static std::atomic<const CallIndex *> call_index{&no_index};
static std::mutex call_index_lock;
struct KeptIndex {
    std::unique_ptr<CallIndex> index;
    std::unique_ptr<CallSlot[]> slots;
};
static std::vector<KeptIndex> call_indexes;

// Never a row's function, so no offset is 0.
__attribute__((noinline)) static void index_base(EeCpu *) {}

static inline bool index_fits(const CallIndex *x)
{
    return x->table == ee_func_table && x->count == ee_func_count;
}

// How far past its home a row may sit. While some row would sit further,
// the build tries twice the slots, up to eight a row; rows that still would
// are left out (a table with thousands of entry points in a few bytes).
enum { MAX_DISPLACEMENT = 16 };

static void index_build()
{
    std::lock_guard<std::mutex> g(call_index_lock);
    if (index_fits(call_index.load(std::memory_order_acquire))) return;
    auto x = std::make_unique<CallIndex>();
    const EeFuncEntry *t = ee_func_table;
    const uint32_t n = ee_func_count;
    x->table = t;
    x->count = n;
    // Rows out of order or whose function lies too far for an offset (a
    // table that breaks the rules, a function in another object) are left
    // to the search, and so are addresses outside the rows that have slots
    // and the last address, which stops every scan.
    std::vector<uint32_t> rows;
    rows.reserve(n);
    for (uint32_t r = 0; r < n; r++) {
        intptr_t off = (intptr_t)t[r].fn - (intptr_t)index_base;
        if (!t[r].fn || off == 0 || off != (int32_t)off) continue;
        if (t[r].ee_addr == UINT32_MAX || (!rows.empty() && t[r].ee_addr <= t[rows.back()].ee_addr)) continue;
        rows.push_back(r);
    }
    if (!rows.empty()) {
        x->low = t[rows.front()].ee_addr;
        x->range = t[rows.back()].ee_addr - x->low;
    }
    std::vector<uint32_t> pos(rows.size());
    size_t size = 0;
    std::unique_ptr<CallSlot[]> held;
    for (uint64_t slots = 2ull * n + 1;; slots *= 2) {
        x->scale = (slots << 32) / ((uint64_t)x->range + 1);
        const bool last = slots >= 8ull * n;
        uint32_t next = 0;
        bool crowded = false;
        for (size_t i = 0; i < rows.size(); i++) {
            uint32_t home = (uint32_t)(((uint64_t)(t[rows[i]].ee_addr - x->low) * x->scale) >> 32);
            pos[i] = UINT32_MAX;
            if (home >= next) pos[i] = home;
            else if (next - home <= MAX_DISPLACEMENT) pos[i] = next;
            else crowded = true;
            if (pos[i] != UINT32_MAX) next = pos[i] + 1;
        }
        if (!crowded || last) {
            // Room for the home of every address in range and a free slot after it.
            uint64_t top = (((uint64_t)x->range * x->scale) >> 32) + 1;
            size = (size_t)(next > top ? next : top) + 1;
            held = std::make_unique<CallSlot[]>(size);
            break;
        }
    }
    for (size_t i = 0; i < rows.size(); i++)
        if (pos[i] != UINT32_MAX)
            held[pos[i]] = {t[rows[i]].ee_addr, (int32_t)((intptr_t)t[rows[i]].fn - (intptr_t)index_base)};
    // Free slots, from the end: the next row's address.
    uint32_t after = UINT32_MAX;
    for (size_t p = size; p-- > 0;) {
        if (held[p].fn) after = held[p].addr;
        else held[p].addr = after;
    }
    x->slot = held.get();
    call_index.store(x.get(), std::memory_order_release);
    call_indexes.push_back({std::move(x), std::move(held)});
}

// The slot of an indexed entry point, or null.
static inline const CallSlot *indexed(uint32_t addr)
{
    const CallIndex *x = call_index.load(std::memory_order_acquire);
    if (__builtin_expect(!index_fits(x), 0)) return nullptr;
    uint32_t d = addr - x->low;
    if (__builtin_expect(d > x->range, 0)) return nullptr;
    for (const CallSlot *s = &x->slot[((uint64_t)d * x->scale) >> 32];; s++) {
        if (__builtin_expect(s->addr == addr, 1)) return s;
        if (s->addr > addr) return nullptr;
    }
}

static inline EeFunc slot_fn(const CallSlot *s)
{
    return (EeFunc)((intptr_t)index_base + s->fn);
}

extern "C" const EeFuncEntry *ee_func_find(uint32_t addr)
{
    return search(addr);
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

// Out of line, so that a hit saves no registers.
__attribute__((noinline)) static EeFunc func_unindexed(EeCpu *ctx, uint32_t addr)
{
    if (!index_fits(call_index.load(std::memory_order_acquire))) {
        index_build();
        if (const CallSlot *s = indexed(addr)) return slot_fn(s);
    }
    const EeFuncEntry *e = search(addr);
    if (__builtin_expect(!e, 0)) unknown_target(ctx, addr);
    return e->fn;
}

__attribute__((noinline)) static void call_unindexed(EeCpu *ctx, uint32_t addr)
{
    return func_unindexed(ctx, addr)(ctx);
}

// For a call through a register in translated code: the caller makes the
// call itself, so that each call site has an indirect branch of its own to
// predict, where the calls through ee_call all share one.
extern "C" EeFunc ee_func_at(EeCpu *ctx, uint32_t addr)
{
    if (const CallSlot *s = indexed(addr)) return slot_fn(s);
    return func_unindexed(ctx, addr);
}

// Both end in a sibling call, so no runtime frame sits between caller and callee.
extern "C" void ee_call(EeCpu *ctx, uint32_t addr)
{
    if (const CallSlot *s = indexed(addr)) return slot_fn(s)(ctx);
    return call_unindexed(ctx, addr);
}

extern "C" void ee_jump(EeCpu *ctx, uint32_t addr)
{
    if (const CallSlot *s = indexed(addr)) return slot_fn(s)(ctx);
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
