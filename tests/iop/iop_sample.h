// IOP sample programs for the tests: a flat image placed at IOP address 0 and
// its symbol table.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "iop/iop_cpu.h"

struct IopSample {
    std::map<std::string, uint32_t> symbols;
    // Address of a symbol; fails the test when it is missing.
    uint32_t at(const std::string &name) const;
};

// Clears IOP memory below the heap and copies build/samples/<name>.bin to 0.
bool iop_sample_load(const char *name, IopSample *out);
