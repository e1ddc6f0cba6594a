// IOP memory as the SIF side reaches it: addresses reduced to 21 bits and
// block copies that wrap at the end.
#pragma once

#include <cstdint>

#include "iop_memory.h"

constexpr uint32_t IOP_ADDR_MASK = IOP_RAM_MASK;

inline uint32_t iop_addr(uint32_t a)
{
    return a & IOP_ADDR_MASK;
}

// Bytes from a to the end of IOP memory: the most a host pointer at a may cover.
inline uint32_t iop_span(uint32_t a)
{
    return IOP_RAM_SIZE - iop_addr(a);
}

inline void iop_read_bytes(void *dst, uint32_t a, uint32_t n)
{
    iop_copy_out(a, dst, n);
}

inline void iop_write_bytes(uint32_t a, const void *src, uint32_t n)
{
    iop_copy_in(a, src, n);
}
