/*
 * Finds functions and entry points by address and adds secondary entries. The address lookups
 * share one binary search, so funcs must stay sorted and free of overlap.
 */
#include "program.h"

#include <algorithm>
#include <cstdio>

std::string func_default_name(uint32_t addr)
{
    char b[16];
    snprintf(b, sizeof b, "func_%08X", addr);
    return b;
}

// Finds the first function above addr and steps back to the last one starting at or below it; null
// if there is none. The pointer leads into funcs, so it is lost when the vector reallocates.
template <typename Funcs> static auto *first_above(Funcs &funcs, uint32_t addr)
{
    auto it =
        std::upper_bound(funcs.begin(), funcs.end(), addr, [](uint32_t a, const Function &f) { return a < f.addr; });
    return it == funcs.begin() ? nullptr : &*std::prev(it);
}

const Function *Program::at(uint32_t addr) const
{
    const Function *f = first_above(funcs, addr);
    return f && f->addr == addr ? f : nullptr;
}

Function *Program::at(uint32_t addr)
{
    Function *f = first_above(funcs, addr);
    return f && f->addr == addr ? f : nullptr;
}

const Function *Program::containing(uint32_t addr) const
{
    const Function *f = first_above(funcs, addr);
    // No wrap-around here, since f starts at or below addr; a function of size 0 contains nothing.
    return f && addr - f->addr < f->size ? f : nullptr;
}

const std::string *Program::entry_cname(uint32_t addr) const
{
    const Function *f = containing(addr);
    if (!f) return nullptr;
    if (f->addr == addr) return &f->cname;
    for (const auto &e : f->entries)
        if (e.addr == addr) return &e.cname;
    return nullptr;
}

size_t Program::secondary_count() const
{
    size_t n = 0;
    for (const auto &f : funcs) n += f.entries.size();
    return n;
}

void program_add_entry(const Program &prog, Function &fn, uint32_t addr)
{
    // Inserting at the lower bound keeps entries ascending, and a repeated address is ignored.
    auto it = std::lower_bound(fn.entries.begin(), fn.entries.end(), addr,
                               [](const SecondaryEntry &e, uint32_t a) { return e.addr < a; });
    if (it != fn.entries.end() && it->addr == addr) return;
    char off[16];
    snprintf(off, sizeof off, "+0x%x", addr - fn.addr);
    fn.entries.insert(it, SecondaryEntry{addr, fn.name + off, prog.prefix + func_default_name(addr)});
}
