// What the emitter translates: the executable, its functions and what is
// known about their control flow.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "elf.h"

struct Function {
    uint32_t addr = 0, size = 0;
    std::string name;   // table name: a known name or "func_%08X"
    std::string cname;  // native C name, carrying the release prefix
};

struct Program {
    const ElfFile *elf = nullptr;
    std::string prefix;              // prefix of every native name
    std::vector<Function> funcs;     // sorted by addr, not overlapping
    // Labels that a JR through a register other than ra may reach, by the
    // JR's address; any other value goes through ee_jump.
    std::map<uint32_t, std::vector<uint32_t>> jump_targets;

    // The function that starts at addr, or null.
    const Function *at(uint32_t addr) const;
};

// Functions from the ELF symbol table: function symbols inside executable
// segments, one per address (a global name wins over a local one); a symbol
// without a size extends to the next function or the end of its segment.
bool program_from_symbols(const ElfFile &elf, const std::string &prefix, Program &prog, std::string &err);

// Words of the executable's data that point at instructions: a JR through a
// register inside a function may reach every such address in that function
// (switch tables live there). Fills jump_targets for every such JR.
void program_add_data_code_pointers(Program &prog);

std::string func_default_name(uint32_t addr);
