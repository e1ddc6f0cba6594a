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

// The lines every generated source starts with.
std::string emit_file_prologue();

// The table source: every function's row, sorted by address, with the count.
std::string emit_table(const Program &prog, const std::string &table);
// The header that declares the table and its count.
std::string emit_table_header(const std::string &table);
