/* Thread priorities, first come first served among equals,
 * RotateThreadReadyQueue, SleepThread/WakeupThread counting, and threads that
 * return or exit and are started again at their entry. */
#include "kernel_util.h"

/* Logs its letter in upper case, then in lower case after the rotation; two of these at priority
   10 therefore interleave as ABab. */
static void rotating(void *arg)
{
    int tag = (int)arg;
    note(tag);
    RotateThreadReadyQueue(10);
    note(tag + 'a' - 'A');
}

static void better(void *arg)
{
    note('C');
}

static void sleeper(void *arg)
{
    for (int i = 0; i < 3; i++) {
        SleepThread();
        note('s');
    }
    note('e');
}

static int runs;

static void restarted(void *arg)
{
    runs++;
    note((int)arg);
    if ((int)arg == '2') {
        ExitThread();
        /* Reaches the log only if ExitThread comes back, which would break the expected "123". */
        note('!');
    }
}

static int priorities(void)
{
    order_clear();
    int a = make_thread(rotating, 10, 0), b = make_thread(rotating, 10, 1), c = make_thread(better, 5, 2);
    CHECK(1, a > 1 && b > a && c > b);
    StartThread(a, (void *)'A');
    StartThread(b, (void *)'B');
    StartThread(c, 0);
    note('M'); /* priority 0 beats them all */
    /* Dropping below all three lets them finish before this call returns: C at 5 first, then A and
       B in turns. */
    CHECK(2, ChangeThreadPriority(GetThreadId(), 20) == 0);
    note('m');
    CHECK(3, order_is("MCABabm"));
    return 0;
}

static int sleeping(void)
{
    ThreadStatus st;
    order_clear();
    ChangeThreadPriority(GetThreadId(), 10);
    int s = make_thread(sleeper, 5, 3);
    /* Wakeups given before the start are counted, so the first two sleeps return at once and only
       the third blocks. */
    WakeupThread(s);
    WakeupThread(s);
    StartThread(s, 0);
    note('M');
    CHECK(10, ReferThreadStatus(s, &st) == 2 && st.status == 4 && st.wait_type == 1);
    WakeupThread(s);
    CHECK(11, order_is("ssMse"));
    WakeupThread(s);
    WakeupThread(s);
    /* The sleeper has already returned, so both wakeups are still pending and their count comes
       back. */
    CHECK(12, CancelWakeupThread(s) == 2);
    return 0;
}

static int restarting(void)
{
    ThreadStatus st;
    order_clear();
    int r = make_thread(restarted, 5, 4);
    for (int arg = '1'; arg <= '3'; arg++) {
        StartThread(r, (void *)arg);
        CHECK(20, ReferThreadStatus(r, &st) == 2 && st.status == 16);
    }
    CHECK(21, runs == 3 && order_is("123"));
    /* Id 0 stands for the calling thread; its priority 10 was set in sleeping(), which must run
       first. */
    CHECK(22, ReferThreadStatus(0, &st) == 1 && st.status == 1 && st.current_priority == 10);
    return 0;
}

int main(void)
{
    int r = priorities();
    if (!r) r = sleeping();
    if (!r) r = restarting();
    return r;
}
