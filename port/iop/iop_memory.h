// IOP main memory: 2 MiB, little-endian; every IOP address repeats every 2 MiB.
#pragma once

#include <cstdint>
#include <cstring>

constexpr uint32_t IOP_RAM_SIZE = 0x200000;
constexpr uint32_t IOP_RAM_MASK = 0x1FFFFF;
// Zero bytes past the 2 MiB so that a reader taking a whole word or a short
// block at the very top stays inside the array. The accessors below wrap
// instead and never touch it.
constexpr uint32_t IOP_RAM_GUARD = 16;

extern uint8_t iop_ram[];

// Word and halfword accesses at any byte address; one that crosses the top of
// memory continues at address 0, byte by byte.
inline uint32_t iop_read32(uint32_t addr)
{
    uint32_t a = addr & IOP_RAM_MASK, v;
    if (a <= IOP_RAM_SIZE - 4) {
        memcpy(&v, iop_ram + a, 4);
        return v;
    }
    v = 0;
    for (uint32_t i = 0; i < 4; i++) v |= (uint32_t)iop_ram[(a + i) & IOP_RAM_MASK] << (8 * i);
    return v;
}

inline uint16_t iop_read16(uint32_t addr)
{
    uint32_t a = addr & IOP_RAM_MASK;
    return (uint16_t)(iop_ram[a] | iop_ram[(a + 1) & IOP_RAM_MASK] << 8);
}

inline uint8_t iop_read8(uint32_t addr)
{
    return iop_ram[addr & IOP_RAM_MASK];
}

inline void iop_write32(uint32_t addr, uint32_t v)
{
    uint32_t a = addr & IOP_RAM_MASK;
    if (a <= IOP_RAM_SIZE - 4) {
        memcpy(iop_ram + a, &v, 4);
        return;
    }
    for (uint32_t i = 0; i < 4; i++) iop_ram[(a + i) & IOP_RAM_MASK] = (uint8_t)(v >> (8 * i));
}

inline void iop_write16(uint32_t addr, uint16_t v)
{
    uint32_t a = addr & IOP_RAM_MASK;
    iop_ram[a] = (uint8_t)v;
    iop_ram[(a + 1) & IOP_RAM_MASK] = (uint8_t)(v >> 8);
}

inline void iop_write8(uint32_t addr, uint8_t v)
{
    iop_ram[addr & IOP_RAM_MASK] = v;
}

// Block copies between IOP memory and the host, IOP addresses wrapping.
void iop_copy_out(uint32_t addr, void *dst, uint32_t size);
void iop_copy_in(uint32_t addr, const void *src, uint32_t size);
