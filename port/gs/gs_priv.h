// The GS privileged registers (0x12000000-0x12001FFF): CSR, the display
// registers and the rest, as the memory map routes them here and as the
// display side reads and restores them.
#pragma once

#include <cstdint>

// gs_priv.cpp
// A read or write of the program; p is the physical address, addr the one used.
uint32_t gs_priv_read(uint32_t addr, uint32_t p, int size);
void gs_priv_write(uint32_t addr, uint32_t p, int size, uint64_t value);
// The 64-bit register at (addr & 0x1FF8); no side effect, no log line.
uint64_t gs_priv_read64(uint32_t addr);
void gs_priv_write64(uint32_t addr, uint64_t value);
