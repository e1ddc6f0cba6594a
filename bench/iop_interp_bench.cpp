// Speed of the IOP interpreter's inner loop: a three-instruction count-down
// loop, in millions of IOP instructions per second.
#include <cstdio>
#include <cstdlib>

#include "iop/iop_cpu.h"
#include "iop/iop_memory.h"
#include "runtime/platform.h"

int main(int argc, char **argv)
{
    const uint32_t loops = argc > 1 ? (uint32_t)strtoul(argv[1], nullptr, 0) : 100000000u;
    const uint32_t code[] = {
        0x00001021,  // addu  v0, zero, zero
        0x2484FFFF,  // addiu a0, a0, -1
        0x1480FFFE,  // bnez  a0, back one
        0x24420001,  // addiu v0, v0, 1 (delay slot)
        0x03E00008,  // jr    ra
        0x00000000,  // nop
    };
    iop_copy_in(0x1000, code, sizeof code);
    iop_cpu ctx{};
    ctx.r[IOP_SP] = 0x1F000;
    const uint64_t t0 = monotonic_ns();
    const uint32_t n = iop_call(&ctx, 0x1000, loops, 0, 0, 0);
    const double s = (double)(monotonic_ns() - t0) / 1e9;
    const double instructions = 3.0 * loops + 3;
    printf("%u loops, %.0f instructions in %.3f s: %.1f million IOP instructions per second\n", n, instructions, s,
           instructions / s / 1e6);
    return n == loops ? 0 : 1;
}
