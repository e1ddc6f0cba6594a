// Writes the C translation of EE functions and the function table.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "program.h"

struct EmitStats {
    unsigned instructions = 0;
    unsigned unimplemented = 0;   // instructions written as ee_unimplemented
    unsigned indirect_calls = 0;  // JAL/branch targets that are no known function
};

// Appends the translation of one function to out and the native names it
// calls to externs. Fails (with the address and word in err) on a word that
// is no EE instruction.
bool emit_function(const Program &prog, const Function &fn, std::string &out, std::set<std::string> &externs,
                   EmitStats &stats, std::string &err);

// Fills prog.call_writes: what each function's code and the functions it
// calls write. A function with a hook, a system call or a call or jump by
// register may change every register.
void emit_call_summaries(Program &prog);

// The lines every generated source starts with.
std::string emit_file_prologue();

// Digests of the executable the table was made from.
struct TableDigests {
    uint64_t fnv1a = 0;
    std::string sha1;
};

// The table source: one row per entry point (functions and their secondary
// entry points), strictly ascending by address, with the count and the
// digests. Fails when two rows share an address.
bool emit_table(const Program &prog, const std::string &table, const TableDigests &digests, std::string &out,
                std::string &err);
// The header that declares the table, its count and its digests.
std::string emit_table_header(const std::string &table);
