/* SetSyscall vectors: a vector that is a function runs in place of the
 * kernel call; the interrupt form ignores it; a vector that is no function is
 * skipped with 0. Also the start-up calls' results and a few small calls. */
#include "kernel_util.h"

static int raw_syscall(int number, int a0)
{
    register int v1 __asm__("$3") = number;
    register int arg __asm__("$4") = a0;
    register int v0 __asm__("$2");
    __asm__ volatile("syscall" : "=r"(v0) : "r"(v1), "r"(arg) : "memory");
    return v0;
}

/* A word of low memory, read without the compiler seeing a constant address. */
static u32 peek(u32 addr)
{
    volatile u32 *p;
    __asm__("" : "=r"(p) : "0"(addr));
    return *p;
}

static int vector(int a0)
{
    return a0 + 77;
}

int main(void)
{
    u32 osd = 0;
    CHECK(1, (u32)EndOfHeap() == 0x1FF0000);
    CHECK(2, GsPutIMR(0x7F00) == 0xFF00 && GsGetIMR() == 0x7F00);
    CHECK(3, GetMemorySize() == 0x2000000);
    CHECK(4, SetSyscall(0x4B, vector) == 0);
    CHECK(5, peek(0x800 + 4 * 0x4B) == (u32)vector);
    CHECK(6, raw_syscall(0x4B, 5) == 82);
    CHECK(7, raw_syscall(-0x4B, (int)&osd) == 0 && osd == 0x240);
    SetSyscall(0x50, (void *)0x00123456);
    CHECK(8, raw_syscall(0x50, 1) == 0);
    CHECK(9, raw_syscall(0x80, 1) == 0); /* not implemented */
    return 0;
}
