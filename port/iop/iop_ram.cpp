// IOP main memory.
#include "iop/iop_ram.h"

#include <algorithm>
#include <cstring>

// Copies bytes and words to and from IOP memory in runs that stop at its end.
alignas(64) uint8_t iop_ram[IOP_RAM_SIZE];

void iop_read_bytes(void *dst, uint32_t a, uint32_t n)
{
    auto *d = static_cast<uint8_t *>(dst);
    while (n) {
        uint32_t k = std::min(n, iop_span(a));
        memcpy(d, iop_ram + iop_addr(a), k);
        d += k;
        // Here a may pass the end; iop_addr wraps it on the next turn.
        a += k;
        n -= k;
    }
}

void iop_write_bytes(uint32_t a, const void *src, uint32_t n)
{
    auto *s = static_cast<const uint8_t *>(src);
    while (n) {
        uint32_t k = std::min(n, iop_span(a));
        memcpy(iop_ram + iop_addr(a), s, k);
        s += k;
        a += k;
        n -= k;
    }
}

uint32_t iop_read32(uint32_t a)
{
    // Going through the byte copy lets the word straddle the end.
    uint32_t v;
    iop_read_bytes(&v, a, 4);
    return v;
}

void iop_write32(uint32_t a, uint32_t v)
{
    iop_write_bytes(a, &v, 4);
}
