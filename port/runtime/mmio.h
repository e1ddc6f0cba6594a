// The GS privileged registers as the display side reads and restores them.
#pragma once

#include <cstdint>

// The 64-bit register at (addr & 0x1FF8); no side effect, no log line.
uint64_t gs_priv_read64(uint32_t addr);
void gs_priv_write64(uint32_t addr, uint64_t value);
