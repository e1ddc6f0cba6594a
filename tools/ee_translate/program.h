// What the emitter translates: the executable, its functions with their
// entry points and hooks, and what is known about their control flow.
#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "elf.h"
#include "lists.h"

// An address inside a function that is entered from elsewhere.
struct SecondaryEntry {
    uint32_t addr = 0;
    std::string name;   // "<function name>+0x<offset>"
    std::string cname;  // native name of its stub
};

struct Function {
    uint32_t addr = 0, size = 0;
    std::string name;                     // table name: a known name or "func_%08X"
    std::string cname;                    // native C name, carrying the release prefix
    std::vector<SecondaryEntry> entries;  // ascending
    HookKind hook_kind = HookKind::None;
    std::string hook;  // C name of the hook bound at the primary entry
};

struct Program {
    const ElfFile *elf = nullptr;
    std::string prefix;           // prefix of every native name
    std::vector<Function> funcs;  // sorted by addr, not overlapping
    // Labels that a JR through a register other than ra may reach, by the
    // JR's address; any other value goes through ee_jump.
    std::map<uint32_t, std::vector<uint32_t>> jump_targets;
    // By function start: the registers that a call of the function may
    // change (bits 0-31 general registers, 32-63 float registers, 64-95
    // upper halves), from emit_call_summaries. A function missing here may
    // change any.
    std::map<uint32_t, std::bitset<96>> call_writes;

    // The function that starts at addr, or null.
    const Function *at(uint32_t addr) const;
    Function *at(uint32_t addr);
    // The function whose code holds addr, or null.
    const Function *containing(uint32_t addr) const;
    // Native name of the entry point (function start or secondary entry) at
    // addr, or null.
    const std::string *entry_cname(uint32_t addr) const;
    // Number of secondary entry points.
    size_t secondary_count() const;
};

// Adds a secondary entry point inside fn, named after it.
void program_add_entry(const Program &prog, Function &fn, uint32_t addr);

std::string func_default_name(uint32_t addr);
