// The EE memory map's slow path: hardware registers outside RAM and scratchpad,
// routed to their owners.
#include "mmio.h"

#include <cstring>

#include "ee_timers.h"
#include "gs/dmac.h"
#include "gs/gs_priv.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace {

// Routes each access that misses RAM by its physical address. The 64 KiB I/O window asks the DMA
// controller, the timers and a few live status words first, and only then falls back on a plain
// byte store that remembers writes; that order matters because the store covers the whole window.
// GS privileged registers go to their own module, and an address outside both ranges ends in
// ee_fatal. The 128-bit forms are built from the narrower ones.
enum : uint32_t {
    IO_BASE = 0x10000000,
    IO_SIZE = 0x10000,
    VIF0_STAT = 0x10003800,
    VIF1_STAT = 0x10003C00,
    GIF_STAT = 0x10003020,
    DMAC_BASE = 0x10008000,
    DMAC_END = 0x1000F000,
    GS_PRIV_BASE = 0x12000000,
    GS_PRIV_SIZE = 0x2000,
};

enum : uint8_t { LOGGED_READ = 1, LOGGED_WRITE = 2 };

uint8_t io_data[IO_SIZE], io_logged[IO_SIZE / 4];
RegStore io_store = {io_data, io_logged, IO_BASE, IO_SIZE};

// Bytes of an access that lie inside the store; an access near the end is cut.
uint32_t store_span(const RegStore &s, uint32_t off, uint32_t n)
{
    // off must be below s.size or the subtraction wraps; with 0x10000 bytes, off 0xFFFE and n 4
    // give 2.
    return n < s.size - off ? n : s.size - off;
}

}  // namespace

uint32_t store_read(RegStore &s, uint32_t addr, uint32_t p, int size)
{
    uint32_t off = p - s.base;
    uint8_t &log = s.logged[off >> 2];
    if (!(log & LOGGED_READ)) {
        log |= LOGGED_READ;
        log_printf("mmio", "read%d  %08X", size * 8, addr);
    }
    // Starts at zero so that a narrow or cut read comes back zero-extended.
    uint32_t v = 0;
    memcpy(&v, s.data + off, store_span(s, off, size < 4 ? size : 4));
    return v;
}

void store_write(RegStore &s, uint32_t addr, uint32_t p, int size, uint64_t value)
{
    uint32_t off = p - s.base;
    uint8_t &log = s.logged[off >> 2];
    if (!(log & LOGGED_WRITE)) {
        log |= LOGGED_WRITE;
        log_printf("mmio", "write%d %08X = %llX", size * 8, addr, (unsigned long long)value);
    }
    memcpy(s.data + off, &value, store_span(s, off, size));
}

namespace {

uint64_t size_mask(int size)
{
    // Shifting by 64 is undefined, so size 8 gets its own case; size 2 gives 0xFFFF.
    return size >= 8 ? ~0ull : (1ull << (size * 8)) - 1;
}

bool in_io(uint32_t p)
{
    // An address below the base wraps to a huge unsigned value, so one comparison checks both
    // ends.
    return p - IO_BASE < IO_SIZE;
}
bool in_dmac(uint32_t p)
{
    return p - DMAC_BASE < DMAC_END - DMAC_BASE;
}
bool in_gs_priv(uint32_t p)
{
    return p - GS_PRIV_BASE < GS_PRIV_SIZE;
}

uint32_t io_read(uint32_t addr, uint32_t p, int size)
{
    uint32_t v;
    if (in_dmac(p)) return dmac_read(p);
    if (ee_timer_read(p, &v)) return v;
    if (p == VIF0_STAT) return 0;
    // Computed at read time; a value written here goes to the store and a read at this address
    // does not see it.
    if (p == VIF1_STAT) return gs_thread_busy() ? 0x1F000000u : 0;
    if (p == GIF_STAT) return gs_thread_busy() ? 0x1F000E00u : 0;
    return store_read(io_store, addr, p, size);
}

// Translated code does not write its registers back before an access that
// leaves RAM (that would be most of its cold code), so the report says so.
const char *const STALE_NOTE = "(registers as the function last wrote them back: at its start or its last call)";

}  // namespace

extern "C" uint32_t mmio_read(EeCpu *ctx, uint32_t addr, int size)
{
    // Drops the top three bits, so 0xB0003800 and 0x10003800 reach the same register; addr itself
    // is kept for the messages.
    uint32_t p = addr & 0x1FFFFFFFu;
    uint32_t v;
    if (in_io(p)) v = io_read(addr, p, size);
    else if (in_gs_priv(p)) v = gs_priv_read(addr, p, size);
    else ee_fatal(ctx, "read%d from unmapped address %08X\n%s", size * 8, addr, STALE_NOTE);
    return (uint32_t)(v & size_mask(size < 4 ? size : 4));
}

extern "C" void mmio_write(EeCpu *ctx, uint32_t addr, int size, uint64_t value)
{
    uint32_t p = addr & 0x1FFFFFFFu;
    value &= size_mask(size);
    if (in_io(p)) {
        // 8-byte stores skip the controller and the timers.
        if (size <= 4) {
            // A zero return means the controller did not take the write, which then goes on to the
            // timers and the store.
            if (in_dmac(p) && dmac_write(ctx, p, (uint32_t)value)) return;
            if (ee_timer_write(p, (uint32_t)value)) return;
        }
        store_write(io_store, addr, p, size, value);
    } else if (in_gs_priv(p)) {
        gs_priv_write(addr, p, size, value);
    } else {
        ee_fatal(ctx, "write%d to unmapped address %08X\n%s", size * 8, addr, STALE_NOTE);
    }
}

extern "C" void mmio_read128(EeCpu *ctx, uint32_t addr, ee_u128 *out)
{
    for (int i = 0; i < 4; i++) out->w[i] = mmio_read(ctx, addr + 4 * i, 4);
}

extern "C" void mmio_write128(EeCpu *ctx, uint32_t addr, const ee_u128 *value)
{
    // Being 8 bytes wide, both halves bypass the controller and the timers.
    mmio_write(ctx, addr, 8, value->d[0]);
    mmio_write(ctx, addr + 8, 8, value->d[1]);
}
