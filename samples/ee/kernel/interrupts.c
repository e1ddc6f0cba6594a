/* Two INTC handlers on the start of the vertical blank run in slot order; with
 * the cause disabled neither runs but alarms still fire, one with delay 0 at
 * the next vertical blank. The only thread sleeps meanwhile, so the kernel
 * idles with nothing but waiting threads. Last, a thread woken by an alarm
 * takes over from a busy loop at the loop's interrupt poll. */
#include "kernel_util.h"

static volatile int h1_calls, h2_calls;
static volatile int alarm_id, alarm_arg_ok;

static int handler1(int cause, void *arg)
{
    if (cause == 2 && arg == (void *)11 && h2_calls < 3) note('1');
    h1_calls++;
    return 0;
}

static int handler2(int cause, void *arg)
{
    if (h2_calls < 3) {
        note('2');
        if (++h2_calls == 3) iWakeupThread(1);
    }
    return 0;
}

static void alarm(int id, u32 hsync, void *arg)
{
    alarm_id = id;
    alarm_arg_ok = arg == (void *)33;
    iWakeupThread(1);
}

static void never(int id, u32 hsync, void *arg)
{
    note('!');
}

static volatile int woke;

static void woken(void *arg)
{
    SleepThread();
    note('w');
    woke = 1;
}

static void wake_alarm(int id, u32 hsync, void *arg)
{
    iWakeupThread((int)arg);
}

int main(void)
{
    CHECK(1, AddIntcHandler(2, handler1, 0, (void *)11) == 0);
    CHECK(2, AddIntcHandler(2, handler2, 0, (void *)22) == 1);
    CHECK(3, EnableIntc(2) == 1 && EnableIntc(2) == 0);
    SleepThread();
    CHECK(4, order_is("121212"));
    CHECK(5, DisableIntc(2) == 1);
    int seen = h1_calls;

    int id = SetAlarm(0, alarm, (void *)33);
    CHECK(6, id >= 0);
    SleepThread();
    CHECK(7, alarm_id == id && alarm_arg_ok);
    int dropped = SetAlarm(1000, never, 0);
    CHECK(8, dropped >= 0 && ReleaseAlarm(dropped) == 0);
    id = SetAlarm(312 * 4, alarm, (void *)33);
    SleepThread();
    CHECK(9, alarm_id == id && order_is("121212"));
    CHECK(10, h1_calls == seen);

    ChangeThreadPriority(GetThreadId(), 10);
    int t = make_thread(woken, 5, 0);
    StartThread(t, 0); /* better: runs at once and sleeps */
    CHECK(11, SetAlarm(0, wake_alarm, (void *)t) >= 0);
    while (!woke) {
        /* no kernel call: only the loop's interrupt poll lets the alarm in */
    }
    CHECK(12, order_is("121212w"));
    return 0;
}
