// Fuzz target: the SPU2 as the sound driver reaches it. The input is a list
// of commands (register writes, libsd calls with their arguments in IOP
// registers and on the IOP stack, writes into sound RAM and IOP memory,
// transfers) with mixing between them; the mixed output must stay finite.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "iop/iop_cpu.h"
#include "iop/iop_memory.h"
#include "iop/sound/libsd.h"
#include "iop/sound/spu2.h"
#include "fuzz_util.h"
#include "runtime/log.h"

namespace {

using Input = FuzzInput;

constexpr uint32_t STACK = 0x1FFF00;  // IOP stack of the calls, near the top to wrap

void check_mix(uint32_t frames)
{
    static float out[2 * 1024];
    if (frames > 1024) frames = 1024;
    memset(out, 0, sizeof out);
    spu2_mix(out, frames);
    for (uint32_t i = 0; i < 2 * frames; i++)
        if (!std::isfinite(out[i])) __builtin_trap();
}

void libsd_call(Input &in)
{
    const LibsdExport &e = libsd_exports[in.take(1) % LIBSD_EXPORT_COUNT];
    iop_cpu c{};
    c.r[IOP_SP] = STACK + (in.take(1) << 4);
    for (int i = 0; i < 4; i++) c.r[IOP_A0 + i] = in.take(4);
    iop_write32(c.r[IOP_SP] + 16, in.take(4));  // the fifth argument
    e.fn(&c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    log_level = 0;
    memset(spu2_ram, 0, SPU2_RAM_SIZE);
    memset(iop_ram, 0, IOP_RAM_SIZE);
    spu2_init();
    spu2_irq_bits.store(0);
    Input in{data, size};
    while (!in.empty()) {
        switch (in.take(1) % 12) {
        case 0: {
            const uint32_t w = in.take(2);
            spu2_set_param(w, (uint16_t)in.take(2));
            break;
        }
        case 1: {
            const uint32_t w = in.take(2);
            spu2_set_switch(w, in.take(3));
            break;
        }
        case 2: {
            const uint32_t w = in.take(2);
            spu2_set_addr(w, in.take(4));
            break;
        }
        case 3: {
            const uint32_t w = in.take(2);
            spu2_set_core_attr(w, in.take(1));
            break;
        }
        case 4: {
            const int core = (int)in.take(1);
            const uint32_t mode = in.take(2);
            const int16_t dl = (int16_t)in.take(2), dr = (int16_t)in.take(2);
            const uint32_t delay = in.take(2);
            spu2_set_effect_attr(core, mode, dl, dr, delay, in.take(2));
            break;
        }
        case 5: {
            const int core = (int)in.take(1);
            const uint32_t mode = in.take(1), addr = in.take(4);
            spu2_block_trans(core, mode, addr, in.take(4));
            break;
        }
        case 6: {  // bytes into sound RAM
            const uint32_t addr = in.take(4), count = in.take(1) * 16u;
            uint8_t buf[255 * 16] = {};
            for (uint32_t i = 0; i < count && !in.empty(); i++) buf[i] = (uint8_t)in.take(1);
            spu2_ram_write(addr, buf, count);
            break;
        }
        case 7: {  // bytes into IOP memory
            const uint32_t addr = in.take(4), count = in.take(1);
            for (uint32_t i = 0; i < count && !in.empty(); i++) iop_write8(addr + i, (uint8_t)in.take(1));
            break;
        }
        case 8: libsd_call(in); break;
        case 9: check_mix(in.take(2) & 0x3FF); break;
        case 10: {
            const uint32_t w = in.take(2);
            (void)spu2_get_param(w);
            (void)spu2_get_switch(w);
            (void)spu2_get_addr(w);
            (void)spu2_get_core_attr(w);
            (void)spu2_block_trans_status((int)w);
            (void)spu2_irq_take();
            break;
        }
        default: {  // a whole block of ADPCM at a voice's start, keyed on
            const uint32_t w = in.take(1) << 1;
            uint8_t blk[16];
            for (uint8_t &b : blk) b = (uint8_t)in.take(1);
            const uint32_t at = (in.take(2) << 4) & SPU2_ADDR_MASK;
            spu2_ram_write(at, blk, 16);
            spu2_set_addr(w | 32 << 8, at);
            spu2_set_param(w | 2 << 8, (uint16_t)in.take(2));
            spu2_set_switch((w & 1) | 21 << 8, 1u << ((w >> 1) % 24));
            break;
        }
        }
    }
    check_mix(256);
    return 0;
}
