// IOP main memory and its wrapping block copies.
#include "iop_memory.h"

// Holds the IOP's memory and splits each block copy at the top of it, so no memcpy runs past the 2
// MiB.
alignas(64) uint8_t iop_ram[IOP_RAM_SIZE + IOP_RAM_GUARD];

void iop_copy_out(uint32_t addr, void *dst, uint32_t size)
{
    uint8_t *d = static_cast<uint8_t *>(dst);
    uint32_t a = addr & IOP_RAM_MASK;
    while (size) {
        // At 0x1FFFFE, 6 bytes go as 2 up to the top, then 4 from address 0.
        uint32_t n = IOP_RAM_SIZE - a < size ? IOP_RAM_SIZE - a : size;
        memcpy(d, iop_ram + a, n);
        d += n;
        size -= n;
        a = 0;
    }
}

void iop_copy_in(uint32_t addr, const void *src, uint32_t size)
{
    const uint8_t *s = static_cast<const uint8_t *>(src);
    uint32_t a = addr & IOP_RAM_MASK;
    while (size) {
        uint32_t n = IOP_RAM_SIZE - a < size ? IOP_RAM_SIZE - a : size;
        memcpy(iop_ram + a, s, n);
        s += n;
        size -= n;
        a = 0;
    }
}
