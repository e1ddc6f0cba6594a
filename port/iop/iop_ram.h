// The IOP's 2 MiB main memory. Every IOP address is reduced to 21 bits, so the
// memory repeats every 2 MiB; the accessors here wrap at its end.
#pragma once

#include <cstdint>

constexpr uint32_t IOP_RAM_SIZE = 0x200000;
constexpr uint32_t IOP_ADDR_MASK = 0x1FFFFF;

extern uint8_t iop_ram[IOP_RAM_SIZE];

inline uint32_t iop_addr(uint32_t a)
{
    return a & IOP_ADDR_MASK;
}

// Bytes from a to the end of IOP memory: the most a host pointer at a may cover.
inline uint32_t iop_span(uint32_t a)
{
    return IOP_RAM_SIZE - iop_addr(a);
}

// Little-endian words at any byte address, wrapping past the end.
uint32_t iop_read32(uint32_t a);
void iop_write32(uint32_t a, uint32_t v);
void iop_read_bytes(void *dst, uint32_t a, uint32_t n);
void iop_write_bytes(uint32_t a, const void *src, uint32_t n);
