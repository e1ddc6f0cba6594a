/* Semaphores: the waiter with the best priority is woken first (the lowest
 * thread number among equals), a signal that wakes a better thread switches at
 * once, the count rises past max_count, and PollSema does not block. */
#include "kernel_util.h"

static int sema;

static void waiter(void *arg)
{
    WaitSema(sema);
    note((int)arg);
}

int main(void)
{
    SemaParam st;
    ChangeThreadPriority(GetThreadId(), 10);
    sema = make_sema(0, 1);
    CHECK(1, sema > 0);
    StartThread(make_thread(waiter, 5, 0), (void *)'1');
    StartThread(make_thread(waiter, 3, 1), (void *)'2');
    StartThread(make_thread(waiter, 5, 2), (void *)'3');
    CHECK(2, ReferSemaStatus(sema, &st) == sema && st.wait_threads == 3 && st.count == 0);
    for (int i = 0; i < 3; i++) {
        SignalSema(sema);
        note('|');
    }
    CHECK(3, order_is("2|1|3|"));
    SignalSema(sema);
    SignalSema(sema);
    CHECK(4, ReferSemaStatus(sema, &st) == sema && st.count == 2 && st.max_count == 1);
    CHECK(5, PollSema(sema) == sema && PollSema(sema) == sema);
    CHECK(6, PollSema(sema) == -419);
    CHECK(7, DeleteSema(sema) == 0);
    return 0;
}
