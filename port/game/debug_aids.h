// Debugging aids of the game hooks that the runtime's fatal report calls.
#pragma once

#include <cstdint>

// Prints a line when value points into a block the game freed (poisoning on).
void freed_block_report(const char *reg_name, uint32_t value);
