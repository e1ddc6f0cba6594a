// Debugging aids of the game hooks: freed-memory poisoning, which the
// runtime's fatal report reads, and the game's own print-outs.
#pragma once

#include <cstdint>

#include "runtime/r5900.h"

// Prints a line when value points into a block the game freed (poisoning on).
void freed_block_report(const char *reg_name, uint32_t value);

extern "C" {
void free_hook(EeCpu *ctx);        // a1 = the pointer being freed
void game_write_hook(EeCpu *ctx);  // a0 = bytes, a1 = count; v0 = count
void cri_printf_hook(EeCpu *ctx);  // a0 = format, arguments in a1-t3 and f12-f19
}
