// Fuzz target: what the game hands the debugging aids. The middleware printf
// with any format (also one running into the end of RAM), integer and float
// arguments and string pointers; and the free hook with poisoning on, any
// pointer and stack pointer over RAM holding heap headers where the input
// puts them. The output must stay within its 1023 characters, and poisoning
// must stay inside the block it found, at most 4 MiB past the pointer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_util.h"
#include "game/debug_aids.h"
#include "game/debug_aids_internal.h"
#include "runtime/log.h"
#include "runtime/memory/ee_memory.h"
#include "runtime/runtime.h"

namespace {

bool init()
{
    log_level = 0;
    ee_ram_alloc();
    setenv("TOVASK_POISON_FREE", "1", 1);
    return true;
}

// Somewhere in RAM, often near its end.
uint32_t ram_place(FuzzInput &in)
{
    static const uint32_t places[] = {0x100000, 0x1FFFF00, EE_RAM_SIZE - 16, EE_RAM_SIZE - 1};
    uint32_t at = places[in.u8() % 4];
    return at + in.u8() % (EE_RAM_SIZE - at);
}

void printf_case(FuzzInput &in)
{
    EeCpu c{};
    uint32_t fmt = ram_place(in);
    size_t len = in.u8() + (in.u8() & 1 ? 256 : 0);
    size_t k = 0;
    for (; k < len && fmt + k < EE_RAM_SIZE && in.n; k++) ee_ram[fmt + k] = in.u8();
    if (fmt + k < EE_RAM_SIZE) ee_ram[fmt + k] = in.u8() & 1 ? 0 : '%';
    memcpy(ee_ram + 0x200000, "middleware", 11);
    c.gpr[4].d[0] = fmt;
    // Any number may be taken as a string's address: keep them in RAM, as an
    // unmapped one stops the program like any game access there.
    for (int r = 5; r < 12; r++) c.gpr[r].d[0] = in.u8() & 1 ? 0x200000 + in.u8() % 12 : in.u32() & 0x1FFFFFF;
    for (int f = 12; f < 20; f++) c.fpr[f] = in.u32();
    char out[1024];
    memset(out, 0x5A, sizeof out);
    size_t n = cri_format(&c, out, sizeof out);
    if (n > 1023 || out[n] != 0) abort();
}

void free_case(FuzzInput &in)
{
    uint32_t headers[8];
    int nh = in.u8() % 8;
    for (int h = 0; h < nh; h++) memcpy(ee_ram + (headers[h] = ram_place(in) & ~15u), "MEM", 3);
    uint32_t p = in.u8() & 1 ? ram_place(in) : in.u32();
    uint32_t off = p & 0x1FFFFFF;
    uint32_t end = off ? freed_block_end(off) : 0;
    uint8_t before = off ? ee_ram[off - 1] : 0;
    uint8_t after = end && end < EE_RAM_SIZE ? ee_ram[end] : 0;
    EeCpu c{};
    c.gpr[5].d[0] = p;
    c.gpr[29].d[0] = in.u32();
    free_hook(&c);
    if (off && ee_ram[off - 1] != before) abort();
    if (end && end < EE_RAM_SIZE && ee_ram[end] != after) abort();
    if (off && (end < off || end - off > 0x400010 || (end > off && ee_ram[off] != 0xA5))) abort();
    for (int h = 0; h < nh; h++) memset(ee_ram + headers[h], 0, 3);  // the next input places its own
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = init();
    (void)ready;
    FuzzInput in{data, size};
    if (in.u8() & 1) free_case(in);
    else printf_case(in);
    return 0;
}
