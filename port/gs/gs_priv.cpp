// The GS privileged registers: the CSR field toggle, the picture flip on a
// display-buffer write, and a store for the rest.
#include "gs_priv.h"

#include <cstring>

#include "gs/dmac.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/memory/mmio.h"

namespace {

enum : uint32_t {
    GS_PRIV_BASE = 0x12000000,
    GS_PRIV_SIZE = 0x2000,
    GS_CSR = 0x12001000,
    GS_DISPFB1 = 0x12000070,
    GS_DISPFB2 = 0x12000090,
};

uint8_t gs_priv_data[GS_PRIV_SIZE], gs_priv_logged[GS_PRIV_SIZE / 4];
RegStore gs_priv_store = {gs_priv_data, gs_priv_logged, GS_PRIV_BASE, GS_PRIV_SIZE};

}  // namespace

uint32_t gs_priv_read(uint32_t addr, uint32_t p, int size)
{
    // The field bit follows the vertical blanks so a wait for it ends.
    if (p == GS_CSR) return (vblank_count.load(std::memory_order_relaxed) & 1) ? 0x200Cu : 0xCu;
    return store_read(gs_priv_store, addr, p, size);
}

void gs_priv_write(uint32_t addr, uint32_t p, int size, uint64_t value)
{
    store_write(gs_priv_store, addr, p, size, value);
    if (p == GS_DISPFB1 || p == GS_DISPFB2) gs_picture_flip();
}

uint64_t gs_priv_read64(uint32_t addr)
{
    uint64_t v;
    memcpy(&v, gs_priv_data + (addr & 0x1FF8u), 8);
    return v;
}

void gs_priv_write64(uint32_t addr, uint64_t value)
{
    memcpy(gs_priv_data + (addr & 0x1FF8u), &value, 8);
}
