// The libsd replacement: the sound driver's calls turned into SPU2 register
// operations, voice and block transfers, and the callback slots that the IOP
// kernel's dispatcher serves.
#include "libsd.h"

#include <algorithm>

#include "iop/iop_memory.h"
#include "runtime/log.h"
#include "spu2.h"

// Serves the sound driver's calls by passing arguments from iop_arg to the SPU2 functions and
// leaving a result in v0. Voice transfers are copied before the call returns, while block
// transfers are handed to spu2_block_trans. Completion comes back through spu2_dma_done, which
// raises the flag of the core concerned. The handler slots are only stored here; the kernel's
// dispatcher reads them together with the flags.
std::atomic<uint32_t> libsd_trans_done[2];
uint32_t libsd_trans_handler[2], libsd_trans_arg[2];
uint32_t libsd_irq_handler, libsd_irq_arg;

namespace {

// Values of a mode's low two bits, so their order matters: 2 neither copies nor signals, 3 signals
// without copying.
enum : uint32_t { TRANS_WRITE, TRANS_READ, TRANS_NONE, TRANS_DONE_ONLY };

inline void set_v0(iop_cpu *c, uint32_t v)
{
    c->r[IOP_V0] = v;
}

// Copies between IOP memory and SPU RAM, both wrapping at 2 MiB. Past 2 MiB a
// copy only writes the same bytes again, so it stops there.
void voice_copy(uint32_t mode, uint32_t iop_addr, uint32_t spu_addr, uint32_t size)
{
    uint32_t left = std::min(size, IOP_RAM_SIZE);
    while (left) {
        // Splits only where IOP RAM ends, since the SPU2 side wraps inside the RAM functions. From
        // 0x1FFF00, 0x200 bytes go as 0x100, then 0x100 from address 0.
        const uint32_t a = iop_addr & IOP_RAM_MASK, k = std::min(left, IOP_RAM_SIZE - a);
        if (mode == TRANS_WRITE) spu2_ram_write(spu_addr, iop_ram + a, k);
        else spu2_ram_read(spu_addr, iop_ram + a, k);
        iop_addr += k;
        spu_addr += k;
        left -= k;
    }
}

}  // namespace

void libsd_init(iop_cpu *c)
{
    spu2_init();
    set_v0(c, 0);
}

void libsd_set_param(iop_cpu *c)
{
    // The value is cut to 16 bits: 0x12345 is passed on as 0x2345.
    spu2_set_param(iop_arg(c, 0), (uint16_t)iop_arg(c, 1));
    set_v0(c, 0);
}

void libsd_get_param(iop_cpu *c)
{
    set_v0(c, spu2_get_param(iop_arg(c, 0)));
}

void libsd_set_switch(iop_cpu *c)
{
    spu2_set_switch(iop_arg(c, 0), iop_arg(c, 1) & SPU2_VOICE_MASK);
    set_v0(c, 0);
}

void libsd_get_switch(iop_cpu *c)
{
    set_v0(c, spu2_get_switch(iop_arg(c, 0)));
}

void libsd_set_addr(iop_cpu *c)
{
    spu2_set_addr(iop_arg(c, 0), iop_arg(c, 1) & SPU2_ADDR_MASK);
    set_v0(c, 0);
}

void libsd_get_addr(iop_cpu *c)
{
    set_v0(c, spu2_get_addr(iop_arg(c, 0)));
}

void libsd_set_core_attr(iop_cpu *c)
{
    spu2_set_core_attr(iop_arg(c, 0), iop_arg(c, 1));
    set_v0(c, 0);
}

void libsd_get_core_attr(iop_cpu *c)
{
    set_v0(c, spu2_get_core_attr(iop_arg(c, 0)));
}

void libsd_voice_trans(iop_cpu *c)
{
    const uint32_t channel = iop_arg(c, 0), mode = iop_arg(c, 1), iop_addr = iop_arg(c, 2), spu_addr = iop_arg(c, 3),
                   size = iop_arg(c, 4);
    if (log_level >= 2)
        log_printf("iop-lle", "VoiceTrans ch %u mode %X iop %08X spu %06X size %X", channel, mode, iop_addr, spu_addr,
                   size);
    const uint32_t kind = mode & 3;
    // The copy must be complete before the done flag goes up, so that a callback finds the data in
    // place.
    if (kind == TRANS_WRITE || kind == TRANS_READ) voice_copy(kind, iop_addr, spu_addr, size);
    if (kind != TRANS_NONE) spu2_dma_done((int)(channel & 1));
    set_v0(c, size);
}

void libsd_block_trans(iop_cpu *c)
{
    spu2_block_trans((int)(iop_arg(c, 0) & 1), iop_arg(c, 1), iop_arg(c, 2), iop_arg(c, 3));
    set_v0(c, 0);
}

// The copy ends inside libsd_voice_trans, so no voice transfer can still be pending when this is
// asked.
void libsd_voice_trans_status(iop_cpu *c)
{
    set_v0(c, 1);
}

void libsd_block_trans_status(iop_cpu *c)
{
    set_v0(c, spu2_block_trans_status((int)(iop_arg(c, 0) & 1)));
}

void libsd_set_effect_attr(iop_cpu *c)
{
    const uint32_t core = iop_arg(c, 0) & 1, at = iop_arg(c, 1);
    const uint32_t mode = iop_read32(at + 4), delay = iop_read32(at + 12), feedback = iop_read32(at + 16);
    // Depths are signed halves of one word: 0xC000 is read as -16384.
    const int16_t depth_l = (int16_t)iop_read16(at + 8), depth_r = (int16_t)iop_read16(at + 10);
    log_printf("iop-lle", "SetEffectAttr core %u: mode %u depth %d/%d delay %d feedback %d", core, mode, depth_l,
               depth_r, (int)delay, (int)feedback);
    spu2_set_effect_attr((int)core, mode, depth_l, depth_r, delay, feedback);
    set_v0(c, 0);
}

void libsd_nothing(iop_cpu *c)
{
    set_v0(c, 0);
}

void libsd_set_trans_handler(iop_cpu *c)
{
    const uint32_t core = iop_arg(c, 0) & 1;
    // The old handler is returned, so it has to be read before the slot is overwritten.
    set_v0(c, libsd_trans_handler[core]);
    libsd_trans_handler[core] = iop_arg(c, 1);
    libsd_trans_arg[core] = iop_arg(c, 2);
}

// One slot serves both cores, so there is no core argument, unlike the transfer handlers.
void libsd_set_irq_handler(iop_cpu *c)
{
    set_v0(c, libsd_irq_handler);
    libsd_irq_handler = iop_arg(c, 0);
    libsd_irq_arg = iop_arg(c, 1);
}

// Numbers have gaps, so look entries up by number and not by index: number 17 sits at index 9.
// Keep LIBSD_EXPORT_COUNT equal to the rows, as a larger count would leave entries with a null
// hook.
const LibsdExport libsd_exports[LIBSD_EXPORT_COUNT] = {
    {4, libsd_init},
    {5, libsd_set_param},
    {6, libsd_get_param},
    {7, libsd_set_switch},
    {8, libsd_get_switch},
    {9, libsd_set_addr},
    {10, libsd_get_addr},
    {11, libsd_set_core_attr},
    {12, libsd_get_core_attr},
    {17, libsd_voice_trans},
    {18, libsd_block_trans},
    {19, libsd_voice_trans_status},
    {20, libsd_block_trans_status},
    {23, libsd_set_effect_attr},
    {24, libsd_nothing},
    {25, libsd_nothing},
    {26, libsd_set_trans_handler},
    {27, libsd_set_irq_handler},
};
