// DMA transfers over a memory image: a flags byte (the renderer), a count of
// channel starts, each start's registers, then the image, which lies at the
// start of EE main memory and (its first 16 KiB) in the scratchpad.
#include <cstdlib>

#include "fuzz_gs.h"
#include "gs/dmac.h"
#include "runtime/log.h"
#include "runtime/memory/ee_memory.h"
#include "runtime/runtime.h"

namespace {

constexpr uint32_t bases[10] = {0x10008000, 0x10009000, 0x1000A000, 0x1000B000, 0x1000B400,
                                0x1000C000, 0x1000C400, 0x1000C800, 0x1000D000, 0x1000D400};
constexpr uint32_t D_STAT = 0x1000E010;

struct Start {
    uint32_t channel, chcr, madr, qwc, tadr, asr0, asr1, sadr;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    log_level = 0;
    // Transfers run on the calling thread, so each input is one run.
    setenv("TOVASK_GSTHREAD", "0", 1);
    ee_ram_alloc();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in{data, size};
    fuzz_gs_begin(in.u8());
    Start starts[4];
    int count = in.u8() % 4 + 1;
    bool ram_written = false;
    for (int i = 0; i < count; i++) {
        Start &s = starts[i];
        s.channel = in.u8() % 10;
        s.chcr = in.u32();
        s.madr = in.u32();
        s.qwc = in.u16();
        s.tadr = in.u32();
        s.asr0 = in.u32();
        s.asr1 = in.u32();
        s.sadr = in.u32();
        ram_written |= s.channel == 8;  // fromSPR writes main memory anywhere
    }
    size_t got;
    const uint8_t *image = in.take(EE_RAM_SIZE, &got);
    memcpy(ee_ram, image, got);
    memcpy(ee_spr, image, got < EE_SPR_SIZE ? got : EE_SPR_SIZE);
    for (int i = 0; i < count; i++) {
        const Start &s = starts[i];
        uint32_t b = bases[s.channel];
        dmac_write(nullptr, b + 0x10, s.madr);
        dmac_write(nullptr, b + 0x20, s.qwc);
        dmac_write(nullptr, b + 0x30, s.tadr);
        dmac_write(nullptr, b + 0x40, s.asr0);
        dmac_write(nullptr, b + 0x50, s.asr1);
        dmac_write(nullptr, b + 0x80, s.sadr);
        dmac_write(nullptr, b, s.chcr | 0x100);
    }
    dmac_write(nullptr, D_STAT, 0x3FF);
    fuzz_gs_end();
    // Memory as it was: zero.
    memset(ee_ram, 0, ram_written ? EE_RAM_SIZE : got);
    memset(ee_spr, 0, EE_SPR_SIZE);
    return 0;
}
