// IOP threads, semaphores, timers, the vertical blank, delays and interrupt
// dispatch, running the kernel sample program on host threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "iop/iop_kernel.h"
#include "iop/iop_memory.h"
#include "iop/sound/libsd.h"
#include "iop/sound/spu2.h"
#include "iop_kernel_fixture.h"

namespace {

using std::vector;

TEST_F(IopKernel, EqualPrioritiesRunInTheOrderTheyBecameReady)
{
    // b is created second but started first, so the expected trace follows the order of the
    // starts, not of the creation.
    int a = create("t_trace", 20), b = create("t_trace", 20);
    start(b, 2);
    start(a, 1);
    EXPECT_EQ(run_until_idle(), (vector<int>{2, 1}));
}

TEST_F(IopKernel, AMoreUrgentChildPreemptsItsParentAnEqualOneWaits)
{
    // The parent runs at 20 and a lower number is more urgent. Only at 10 does the child's 2 come
    // between the parent's 1 and 3; at 20 and 30 the child has to wait until the parent is
    // through.
    struct Case {
        int child_priority;
        vector<int> order;
    } cases[] = {{10, {1, 2, 3}}, {20, {1, 3, 2}}, {30, {1, 3, 2}}};
    for (const Case &c : cases) {
        set_word("child_priority", (uint32_t)c.child_priority);
        {
            // run_until_idle() gives everything traced since the log was last cleared, so without
            // this the second case would also see the first one's numbers.
            std::lock_guard<std::mutex> lk(iop_lock);
            trace_log.clear();
        }
        start(create("t_parent", 20), 0);
        EXPECT_EQ(run_until_idle(), c.order) << c.child_priority;
        cleanup_threads();
    }
}

TEST_F(IopKernel, SemaphoreWakesTheMostUrgentWaiterAndStopsAtItsMaximum)
{
    // The count starts at 0, so both waiters block, and the maximum of 1 is what the second signal
    // further down runs into.
    const int sema = create_sema(0, 1);
    set_word("sema", (uint32_t)sema);
    start(create("t_sema_waiter", 30), (uint32_t)1);
    start(create("t_sema_waiter", 25), (uint32_t)2);
    start(create("t_sema_signaller", 40), 0);
    // The waiters trace 11 and 12 and block. The signaller, least urgent at 40, then traces 1 and
    // signals: waiter 2 at priority 25 goes first (22) although waiter 1 began to wait earlier.
    // The signaller is preempted at each signal, so its 2 comes before 21 and its 3 at the end.
    EXPECT_EQ(run_until_idle(), (vector<int>{11, 12, 1, 22, 2, 21, 3}));

    std::lock_guard<std::mutex> lk(iop_lock);
    EXPECT_EQ(native(iop_signal_sema, (uint32_t)sema), 0);
    EXPECT_EQ(native(iop_signal_sema, (uint32_t)sema), 0);  // at its maximum: unchanged
    // Ids count from 1 and the table from 0, hence the - 1; the same holds for threads and timers.
    EXPECT_EQ(iop_sema[sema - 1].count, 1);
    EXPECT_EQ(native(iop_poll_sema, (uint32_t)sema), 0);
    // The poll before took the one count, and polling at zero gives an error where a wait would
    // block.
    EXPECT_EQ(native(iop_poll_sema, (uint32_t)sema), IOP_E_SEMA_ZERO);
    EXPECT_EQ(native(iop_wait_sema, 0), IOP_E_BAD_SEMA);
    EXPECT_EQ(native(iop_delete_sema, (uint32_t)sema), 0);
    EXPECT_EQ(native(iop_signal_sema, (uint32_t)sema), IOP_E_BAD_SEMA);
}

TEST_F(IopKernel, SleepAndWakeUpKeepPendingWakeUps)
{
    const int sleeper = create("t_sleeper", 20);
    start(sleeper, 0);
    EXPECT_EQ(run_until_idle(), (vector<int>{1}));
    {
        std::lock_guard<std::mutex> lk(iop_lock);
        EXPECT_EQ(native(iop_wakeup_thread, (uint32_t)sleeper), 0);
    }
    // The log is not cleared between the steps, so each expectation repeats what was traced before
    // and adds the new number.
    EXPECT_EQ(run_until_idle(), (vector<int>{1, 2}));

    start(create("t_wake_self", 20), 0);  // woken while awake: its sleep returns at once
    EXPECT_EQ(run_until_idle(), (vector<int>{1, 2, 5}));
    std::lock_guard<std::mutex> lk(iop_lock);
    EXPECT_EQ(native(iop_wakeup_thread, 33), IOP_E_BAD_THREAD);
    EXPECT_EQ(native(iop_get_thread_id), 256);  // outside a thread
}

TEST_F(IopKernel, BlockingCallsOutsideAThreadReturnAtOnce)
{
    const int sema = create_sema(0, 1);
    std::lock_guard<std::mutex> lk(iop_lock);
    testing::internal::CaptureStderr();
    // The count is 0, so a thread would block here. The test has no IOP thread to suspend, so the
    // call has to come back with 0 and leave a message.
    EXPECT_EQ(native(iop_wait_sema, (uint32_t)sema), 0);
    char want[64];
    snprintf(want, sizeof want, "WaitSema(%d) outside a thread would block", sema);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(want), std::string::npos);
    for (IopHook fn : {iop_sleep_thread, iop_delay_thread, iop_wait_vblank_end}) EXPECT_EQ(native(fn, 100), 0);
    // The baton is still idle, so none of these calls left the IOP marked as taken.
    EXPECT_EQ(iop_baton.load(), IOP_BATON_IDLE);
}

TEST_F(IopKernel, ThreadCallsRefuseBadIdsAndFullTables)
{
    // This is the one thread in the table, which makes id + 1 a free slot in the cases below.
    const int id = create("t_trace", 20);
    std::lock_guard<std::mutex> lk(iop_lock);
    struct Case {
        IopHook fn;
        uint32_t id;
        int result;
    } cases[] = {
        {iop_start_thread, 0, IOP_E_BAD_THREAD},
        {iop_start_thread, 33, IOP_E_BAD_THREAD},
        {iop_delete_thread, (uint32_t)id + 1, IOP_E_BAD_THREAD},  // a free slot
        {iop_terminate_thread, (uint32_t)id + 1, IOP_E_BAD_THREAD},
        {iop_iwakeup_thread, 0, IOP_E_BAD_THREAD},
        {iop_terminate_thread, (uint32_t)id, 0},  // dormant already: still fine
    };
    for (const Case &c : cases) EXPECT_EQ(native(c.fn, c.id), c.result) << c.id;

    // The third word is the entry, the fourth the stack size and the fifth the priority. The
    // thread made above already holds a slot, so IOP_THREAD_MAX - 1 more creations fill the table
    // and the next one is refused. The small stack of 0x100 bytes keeps memory from running out
    // before the slots do.
    const uint32_t p[5] = {0, 0, sym("t_trace"), 0x100, 20};
    iop_copy_in(0x28000, p, sizeof p);
    for (int i = 1; i < IOP_THREAD_MAX; i++) EXPECT_GE(native(iop_create_thread, 0x28000), 2);
    EXPECT_EQ(native(iop_create_thread, 0x28000), IOP_E_NO_MEMORY);
    const uint32_t q[4] = {0, 0, 0, 1};
    iop_copy_in(0x28000, q, sizeof q);
    for (int i = 0; i < IOP_SEMA_MAX; i++) EXPECT_GE(native(iop_create_sema, 0x28000), 1);
    EXPECT_EQ(native(iop_create_sema, 0x28000), IOP_E_NO_MEMORY);
}

TEST_F(IopKernel, TerminatedWaitingThreadEndsItsHostThreadAndCanStartAgain)
{
    const int id = create("t_sleeper", 20);
    start(id, 0);
    EXPECT_EQ(run_until_idle(), (vector<int>{1}));
    // A sleeping IOP thread keeps its host thread, which waits inside the sleep call.
    EXPECT_EQ(iop_host_threads.load(), 1);
    {
        std::lock_guard<std::mutex> lk(iop_lock);
        EXPECT_EQ(native(iop_terminate_thread, (uint32_t)id), 0);
        EXPECT_EQ(iop_thread[id - 1].state, IOP_TH_DORMANT);
    }
    // The state is dormant as soon as the call returns, but the host thread still has to leave its
    // wait, so its end is polled for.
    EXPECT_TRUE(host_threads_become(0));
    start(id, 0);
    // The second 1 shows that the thread began again at its entry; going on after the old sleep
    // would have traced 2.
    EXPECT_EQ(run_until_idle(), (vector<int>{1, 1}));
    EXPECT_EQ(iop_host_threads.load(), 1);
}

TEST_F(IopKernel, ThreadEndingInsideNestedHookFramesReturnsThroughThem)
{
    const int id = create("t_nested", 20);
    start(id, 0);
    EXPECT_EQ(run_until_idle(), (vector<int>{1}));
    {
        std::lock_guard<std::mutex> lk(iop_lock);
        // The thread is waiting inside a nested call at this point. Deleting it right after the
        // termination frees the slot while the host thread may still be on its way out through the
        // hook frames.
        EXPECT_EQ(native(iop_terminate_thread, (uint32_t)id), 0);
        EXPECT_EQ(native(iop_delete_thread, (uint32_t)id), 0);
    }
    EXPECT_TRUE(host_threads_become(0));
    EXPECT_EQ(nest_finished, 0);  // the hook left without going on

    // The slot is taken again at once; the old host thread must not touch it.
    const int again = create("t_sleeper", 20);
    EXPECT_EQ(again, id);
    start(again, 0);
    EXPECT_EQ(run_until_idle(), (vector<int>{1, 1}));
    {
        std::lock_guard<std::mutex> lk(iop_lock);
        native(iop_wakeup_thread, (uint32_t)again);
    }
    // The new thread slept until its own wake-up and then went on to 2, so nothing of the old
    // thread in this slot ended or disturbed its wait.
    EXPECT_EQ(run_until_idle(), (vector<int>{1, 1, 2}));
}

TEST_F(IopKernel, ThreadTerminatingItselfPassesTheBaton)
{
    start(create("t_end_self", 20), 0);
    start(create("t_trace", 30), 7);
    // The 7 comes from the less urgent thread, which can run only if the one that ended itself
    // gave up the IOP.
    EXPECT_EQ(run_until_idle(), (vector<int>{1, 7}));
    EXPECT_TRUE(host_threads_become(0));
}

TEST_F(IopKernel, AThreadCannotDeleteItselfAndNoStackIsHandedOutTwice)
{
    const int a = create("t_delete_self", 20);
    uint32_t a_stack;
    {
        std::lock_guard<std::mutex> lk(iop_lock);
        a_stack = iop_thread[a - 1].stack;
    }
    start(a, 0);
    EXPECT_EQ(run_until_idle(), (vector<int>{IOP_E_BAD_THREAD}));  // not dormant while it runs
    // The delete calls below need a dormant thread, so the end of a is awaited first.
    EXPECT_TRUE(state_becomes(a, IOP_TH_DORMANT));
    // Thread a is dormant but not deleted, so its stack still belongs to it and b must get another
    // one.
    const int b = create("t_trace", 20);
    std::lock_guard<std::mutex> lk(iop_lock);
    EXPECT_NE(iop_thread[b - 1].stack, a_stack);
    EXPECT_EQ(native(iop_delete_thread, (uint32_t)a), 0);
    EXPECT_EQ(native(iop_delete_thread, (uint32_t)a), IOP_E_BAD_THREAD);
    const uint32_t p[5] = {0, 0, sym("t_trace"), 0x800, 20};
    iop_copy_in(0x28000, p, sizeof p);
    const int c = native(iop_create_thread, 0x28000);
    ASSERT_GE(c, 1);
    const uint32_t bs = iop_thread[b - 1].stack, cs = iop_thread[c - 1].stack;
    // Two ranges are apart when one ends at or before the start of the other. c may get the memory
    // that a gave back, but nothing that b still uses.
    EXPECT_TRUE(bs + 0x800 <= cs || cs + 0x800 <= bs) << std::hex << bs << " " << cs;
}

TEST_F(IopKernel, VerticalBlankWaitLeavesTheIopIdleUntilItsTime)
{
    start(create("t_vblank", 20), 0);
    EXPECT_EQ(run_until_idle(), (vector<int>{}));
    int ticks = 0;
    // How long the first wait takes depends on where in the period it began, so the clock is
    // stepped until the thread traces. The bound of 100 turns a wait that never ends into a failed
    // assertion instead of a hang.
    while (traced().empty() && ticks < 100) {
        iop_clock_tick();
        run_until_idle();
        ticks++;
    }
    ASSERT_EQ(traced(), (vector<int>{1}));
    // The next one comes 614400 cycles later: 12 steps of 49152 do not reach it, the 13th does.
    for (int i = 0; i < 12; i++) {
        iop_clock_tick();
        EXPECT_EQ(run_until_idle(), (vector<int>{1})) << i;
    }
    iop_clock_tick();
    EXPECT_EQ(run_until_idle(), (vector<int>{1, 2}));
}

TEST_F(IopKernel, DelayEndsAtTheFirstDispatchPastItsTime)
{
    // At 36864000 cycles a second, 1000 µs are 36864 cycles, so a single tick of 49152 is enough
    // to pass them.
    start(create("t_delay", 20), 0);
    EXPECT_EQ(run_until_idle(), (vector<int>{1}));
    iop_clock_tick();  // 49152 cycles, more than 1000 µs
    EXPECT_EQ(run_until_idle(), (vector<int>{1, 2}));
}

TEST_F(IopKernel, RunningThreadPollsAndIsPreemptedByADueDelay)
{
    set_word("flag", 0);
    start(create("t_delay_then_flag", 10), 0);
    const int spinner = create("t_spin", 30);
    start(spinner, 0);
    // The spinner gets the IOP only once the more urgent thread waits in its
    // delay; from then on it holds the lock, and time moves on without it.
    ASSERT_TRUE(becomes([&] { return iop_baton.load() == spinner - 1; }));
    // Both values are atomics and can be written while the spinner holds the lock. The time goes
    // first, so that a thread that sees the tick also finds the delay due.
    iop_time.fetch_add(49152);
    iop_intr_tick.store(1);
    EXPECT_EQ(run_until_idle(), (vector<int>{1, 2}));
}

TEST_F(IopKernel, ClockTimeMovesOnWhileANonThreadHolderKeepsTheLock)
{
    start(create("t_delay", 20), 0);
    EXPECT_EQ(run_until_idle(), (vector<int>{1}));         // in its delay
    for (int holder : {IOP_BATON_HELD, IOP_BATON_IDLE}) {  // the loader, the EE side
        std::unique_lock<std::mutex> lk(iop_lock);
        iop_baton = holder;
        const uint64_t t0 = iop_time.load();
        std::atomic<int> ticks{0};
        // The ticks run on a second host thread, so that a tick that waited for the lock would
        // show as a failed check at the time limit and not hang the test. The lock is released
        // before the join for the same reason: a blocked clock thread could then finish.
        std::thread clock([&] {
            for (int i = 0; i < 4; i++) {
                iop_clock_tick();
                ticks++;
            }
        });
        EXPECT_TRUE(becomes([&] { return ticks.load() == 4; })) << holder;
        // Four ticks are 196608 cycles; none may be lost because the lock was taken.
        EXPECT_EQ(iop_time.load() - t0, 4u * 49152) << holder;
        iop_baton = IOP_BATON_IDLE;
        lk.unlock();
        clock.join();
    }
    // The delay came due while the lock was kept; the next tick serves it.
    EXPECT_EQ(traced(), (vector<int>{1}));
    iop_clock_tick();
    EXPECT_EQ(run_until_idle(), (vector<int>{1, 2}));
}

TEST_F(IopKernel, TimerHandlerResultSetsItsNextPeriod)
{
    // The lock is kept for the whole test, so the handler runs inside the iop_intr_dispatch()
    // calls made here and trace_log can be read directly.
    std::lock_guard<std::mutex> lk(iop_lock);
    const uint32_t next = sym("timer_next");
    const int t = native(iop_alloc_hard_timer, 1, 32, 0);
    ASSERT_GE(t, 1);
    EXPECT_EQ(iop_timer[t - 1].prescale, 1u);
    EXPECT_EQ(native(iop_setup_hard_timer, (uint32_t)t, 0, 0, 4), 0);
    EXPECT_EQ(native(iop_set_timer_handler, (uint32_t)t, 100, sym("timer_handler"), next), 0);
    // A fixed start time, set before the timer starts, so that the steps below count from a known
    // point.
    iop_time.store(1000000);
    EXPECT_EQ(native(iop_start_hard_timer, (uint32_t)t), 0);

    struct Step {
        uint64_t advance;
        uint32_t returns;
        size_t calls;
    } steps[] = {
        {399, 100, 0},                           // 100 ticks x prescale 4 = 400 cycles
        {1, 100, 1},    {399, 0, 1}, {1, 0, 2},  // returned 0: stopped
        {100000, 0, 2},
    };
    for (const Step &s : steps) {
        iop_time.fetch_add(s.advance);
        // The handler's next result is set before the dispatch, because a call made in that
        // dispatch already returns it. In the step that reaches 800 cycles it is 0, so the second
        // call is also the last.
        iop_write32(next, s.returns);
        iop_intr_dispatch();
        EXPECT_EQ(trace_log.size(), s.calls) << s.advance;
    }
    EXPECT_EQ(iop_timer[t - 1].running, 0);
    // The counter goes on after the handler's 0 stopped the calls: 100800 cycles since the start,
    // divided by the prescale of 4, are 25200.
    EXPECT_EQ(native(iop_get_timer_counter, (uint32_t)t), (int)((100000 + 800) / 4));

    // Far behind: eight calls, then the period starts again from now.
    iop_write32(next, 1);
    EXPECT_EQ(native(iop_start_hard_timer, (uint32_t)t), 0);
    iop_time.fetch_add(1000000);
    iop_intr_dispatch();
    EXPECT_EQ(trace_log.size(), 10u);
    EXPECT_EQ(iop_timer[t - 1].next_expiry, iop_time.load() + 4);
    EXPECT_EQ(native(iop_free_hard_timer, (uint32_t)t), 0);
    EXPECT_EQ(native(iop_start_hard_timer, (uint32_t)t), IOP_E_BAD_TIMER);
}

TEST_F(IopKernel, TimersRunOutAfterFour)
{
    std::lock_guard<std::mutex> lk(iop_lock);
    int ids[4];
    for (int &id : ids) id = native(iop_alloc_hard_timer, 1, 32, 1);
    EXPECT_EQ(native(iop_alloc_hard_timer, 1, 32, 1), IOP_E_NO_TIMER);
    // The timer table is global, so the timers are given back for the tests that follow.
    for (int id : ids) native(iop_free_hard_timer, (uint32_t)id);
}

TEST_F(IopKernel, SpuTransferAndIrqHandlersRunFromTheDispatcher)
{
    std::lock_guard<std::mutex> lk(iop_lock);
    // The handler and its argument are put straight into the tables for index 1, the same index
    // that is then reported as done.
    libsd_trans_handler[1] = sym("transfer_handler");
    libsd_trans_arg[1] = 3;
    spu2_dma_done(1);
    // The end of the transfer leaves a tick pending, which tells the dispatcher that there is
    // work.
    EXPECT_EQ(iop_intr_tick.load(), 1u);
    iop_intr_dispatch();
    iop_intr_dispatch();  // taken once
    // The table outlives this test, and the address would mean nothing in another program image.
    libsd_trans_handler[1] = 0;
    EXPECT_EQ(trace_log, (vector<int>{13}));
}

TEST_F(IopKernel, InterruptMaskingReportsTheOldState)
{
    std::lock_guard<std::mutex> lk(iop_lock);
    const uint32_t old = 0x28100;
    // 7 is neither of the states that can be reported, so a call that wrote nothing would be
    // noticed.
    iop_write32(old, 7);
    EXPECT_EQ(native(iop_suspend_intr, old), 0);
    EXPECT_EQ(iop_read32(old), 1u);
    // Suspending twice is an error, yet the old state is still written: 1 the first time, 0 now.
    EXPECT_EQ(native(iop_suspend_intr, old), IOP_E_INTR_DISABLED);
    EXPECT_EQ(iop_read32(old), 0u);
    iop_intr_tick.store(1);
    EXPECT_EQ(native(iop_resume_intr, 1), 0);
    EXPECT_EQ(iop_intr_enabled, 1);
    EXPECT_EQ(iop_intr_tick.load(), 0u);  // resuming ran the pending dispatch

    EXPECT_EQ(native(iop_usec_to_sysclock, 1000000, old), 0);
    EXPECT_EQ(iop_read32(old), 36864000u);
    EXPECT_EQ(iop_read32(old + 4), 0u);
    // The largest argument gives 158329674362 cycles, which does not fit in 32 bits: the high word
    // becomes 36. The product has to be formed in 64 bits before the division.
    EXPECT_EQ(native(iop_usec_to_sysclock, 0xFFFFFFFF, old), 0);
    const uint64_t want = 0xFFFFFFFFull * 36864000 / 1000000;
    EXPECT_EQ(iop_read32(old), (uint32_t)want);
    EXPECT_EQ(iop_read32(old + 4), (uint32_t)(want >> 32));
}

TEST_F(IopKernel, ClockKeepsWallClockPaceWithoutTheDevice)
{
    // Without pulling, the clock is due while fewer frames were produced than 48000 a second call
    // for. In the month case the nanoseconds times 48000 would overflow 64 bits, and still the one
    // second owed has to be found. With pulling, the produced count and the time do not matter,
    // just whether fewer than 1536 frames wait.
    struct Case {
        uint64_t produced, elapsed_ns;
        int pulling;
        uint64_t waiting;
        bool due;
    } cases[] = {
        {47936, 1000000000, 0, 0, true},  // 48000 owed after a second
        {48000, 1000000000, 0, 0, false},
        {0, 1000000, 0, 0, true},  // 48 owed after 1 ms
        {64, 1000000, 0, 0, false},
        {(uint64_t)48000 * 86400 * 30, 86400ull * 30 * 1000000000 + 1000000000, 0, 0, true},  // a month in
        {0, 0, 1, 1535, true},  // pulling: keep 1536 frames waiting
        {0, 0, 1, 1536, false},
        {999999999, 0, 1, 0, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(iop_clock_due(c.produced, c.elapsed_ns, c.pulling, c.waiting), c.due)
            << c.produced << " " << c.elapsed_ns;

    const uint64_t before = iop_time.load();
    iop_clock_tick();
    // One tick is 64 frames: 36864000 cycles a second over 48000 frames are 768 cycles a frame,
    // and 64 x 768 = 49152.
    EXPECT_EQ(iop_time.load() - before, 49152u);
}

}  // namespace
