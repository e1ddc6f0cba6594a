/* Vertical blanks are 312 lines long until SetGsCrt sets the NTSC mode, then
 * 262 (the 50 and 59.94 a second of the two modes). An alarm that sets itself
 * again one line ahead fires at every vertical blank and is told the line
 * count: the lines are counted in the machine's own time, which a busy host
 * cannot stretch as it can stretch the wall clock. */
#include "kernel_util.h"

static volatile int seen, want;
static volatile u32 last, lines;

static void on_alarm(int id, u32 hsync, void *arg)
{
    (void)id;
    (void)arg;
    if (++seen > 1) lines += hsync - last;
    last = hsync;
    if (seen <= want) iSetAlarm(1, on_alarm, 0);
    else iWakeupThread(1);
}

/* Lines over the next n vertical blanks. */
static u32 lines_over(int n)
{
    seen = 0;
    lines = 0;
    want = n;
    SetAlarm(1, on_alarm, 0);
    SleepThread();
    return lines;
}

int main(void)
{
    CHECK(1, lines_over(20) == 20 * 312);
    SetGsCrt(1, 1, 0); /* mode 1 leaves the rate */
    CHECK(2, lines_over(10) == 10 * 312);
    SetGsCrt(1, 2, 0);
    CHECK(3, lines_over(20) == 20 * 262);
    return 0;
}
