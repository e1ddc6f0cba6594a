/* Vertical blanks come at 50 Hz until SetGsCrt sets the NTSC mode, then at
 * 59.94 Hz. Timer 0 counts at the bus clock / 256 (576000 Hz); the handler
 * adds up the ticks between vertical blanks. Wide bounds: a rate check, not a
 * tight timing. */
#include "kernel_util.h"

#define T0_COUNT ((volatile u32 *)0x10000000)
#define T0_MODE ((volatile u32 *)0x10000010)

static volatile int left;
static volatile u32 last, ticks;

static int on_vblank(int cause, void *arg)
{
    u32 now = *T0_COUNT;
    if (left > 0) {
        ticks += (now - last) & 0xFFFF;
        if (--left == 0) iWakeupThread(1);
    }
    last = now;
    return 0;
}

/* Timer ticks over the next n vertical blanks. */
static u32 ticks_over(int n)
{
    ticks = 0;
    left = n;
    SleepThread();
    return ticks;
}

int main(void)
{
    *T0_MODE = 0x80 | 2;
    AddIntcHandler(2, on_vblank, 0, 0);
    EnableIntc(2);
    ticks_over(2);
    u32 pal = ticks_over(100); /* 11520 a vertical blank at 50 Hz */
    CHECK(1, pal > 100 * 10800 && pal < 100 * 12600);
    SetGsCrt(1, 1, 0); /* mode 1 leaves the rate */
    u32 still = ticks_over(20);
    CHECK(2, still > 20 * 10800 && still < 20 * 12600);
    SetGsCrt(1, 2, 0);
    ticks_over(2);
    u32 ntsc = ticks_over(120); /* 9610 at 59.94 Hz */
    CHECK(3, ntsc > 120 * 9000 && ntsc < 120 * 10300);
    return 0;
}
