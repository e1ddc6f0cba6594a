// Finding the functions of an executable, with or without its symbol table:
// where they start and end, their secondary entry points and their jump
// tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lists.h"
#include "program.h"

struct DiscoverStats {
    unsigned from_entry = 0, from_symbols = 0, from_list = 0;  // seeds
    unsigned from_calls = 0, from_jumps = 0, from_data = 0;    // functions found by each road
    unsigned secondary = 0, jump_tables = 0, rounds = 0;
    unsigned noreturn = 0;  // functions found never to return
    unsigned split = 0;     // code pointers that ended the function before them
};

// Starts from the entry point, the function symbols (when the executable has
// them) and the extra functions, and follows calls, jumps and code pointers
// in data until nothing new turns up. Names: extra list, then symbol, then
// "func_%08X". Fails when a seed is not code.
bool program_discover(const ElfFile &elf, const std::string &prefix, const std::vector<ExtraFunction> &extra,
                      Program &prog, DiscoverStats &stats, std::string &err);

// Binds the hooks to the functions they name. A hook address that is no
// function start fails, unless skip_missing is set: then the hook is left out
// and named in skipped.
bool program_bind_hooks(Program &prog, const std::vector<HookRow> &hooks, bool skip_missing,
                        std::vector<std::string> &skipped, std::string &err);
