// EE kernel scenarios on host threads; each runs in its own process and ends
// through the Exit kernel call.
#include <cmath>
#include <thread>
#include <unistd.h>

#include "ee_kernel_harness.h"

using namespace kt;
using ::testing::ExitedWithCode;

// The scenarios start threads, so the child re-executes the program.
struct EeKernelScenario : ::testing::Test {
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

// Priorities, first come first served among equals, RotateThreadReadyQueue.
namespace prio {
enum : uint32_t { MAIN = 0x100000, A = 0x100100, B = 0x100200, C = 0x100300 };
void th_a(EeCpu *c)
{
    note("A");
    sys(c, RotateThreadReadyQueue, 10);
    note("a");
}
void th_b(EeCpu *c)
{
    note("B");
    sys(c, RotateThreadReadyQueue, 10);
    note("b");
}
void th_c(EeCpu *c)
{
    note("C");
    sys(c, RotateThreadReadyQueue, 5);  // alone at its priority: keeps running
    note("c");
}
void main_fn(EeCpu *c)
{
    expect_eq(sys(c, GetThreadId), 1, "id");
    int a = make_thread(c, A, 10), b = make_thread(c, B, 10), cc = make_thread(c, C, 5);
    expect_eq(thread_status(c, a, TS_STATUS), 16, "dormant");
    sys(c, StartThread, a);
    sys(c, StartThread, b);
    sys(c, StartThread, cc);
    note("M");  // none of them is better than priority 0
    expect_eq(sys(c, ChangeThreadPriority, 0, 20), 0, "old prio");
    note("m");
    finish(c);
}
const EeFuncEntry table[] = {
    {MAIN, 4, main_fn, "main"}, {A, 4, th_a, "th_a"}, {B, 4, th_b, "th_b"}, {C, 4, th_c, "th_c"}};
}  // namespace prio

TEST_F(EeKernelScenario, PrioritiesEqualOrderAndRotate)
{
    EXPECT_EXIT(run_kernel(prio::table, prio::MAIN), ExitedWithCode(0), "out=MCcABabm\n");
}

// Semaphores: wake order by priority, preemption on signal, counting past the
// maximum, PollSema without blocking.
namespace sema {
enum : uint32_t { MAIN = 0x100000, W = 0x100100 };
int s;
void waiter(EeCpu *c)
{
    uint32_t id = note_start(c, "w");
    expect_eq(sys(c, WaitSema, s), s, "wait result");
    note_char(id);
}
void main_fn(EeCpu *c)
{
    sys(c, ChangeThreadPriority, 0, 10);
    s = make_sema(c, 0, 1);
    expect_eq(s, 1, "sema id");
    sys(c, StartThread, make_thread(c, W, 5), '1');
    sys(c, StartThread, make_thread(c, W, 3), '2');
    sys(c, StartThread, make_thread(c, W, 5), '3');
    expect_eq(sema_status(c, s, SS_WAITERS), 3, "waiters");
    for (int i = 0; i < 3; i++) {
        expect_eq(sys(c, SignalSema, s), s, "signal result");
        note("|");
    }
    expect_eq(sema_status(c, s, SS_WAITERS), 0, "waiters after");
    sys(c, SignalSema, s);
    sys(c, SignalSema, s);
    expect_eq(sema_status(c, s, SS_COUNT), 2, "count past max");
    expect_eq(sys(c, PollSema, s), s, "poll 1");
    expect_eq(sys(c, PollSema, s), s, "poll 2");
    expect_eq(sys(c, PollSema, s), -419, "poll empty");
    finish(c);
}
const EeFuncEntry table[] = {{MAIN, 4, main_fn, "main"}, {W, 4, waiter, "waiter"}};
}  // namespace sema

TEST_F(EeKernelScenario, SemaphoreWakeOrderAndPoll)
{
    EXPECT_EXIT(run_kernel(sema::table, sema::MAIN), ExitedWithCode(0), "out=w1w2w32\\|1\\|3\\|\n");
}

// SleepThread consumes counted wake-ups and blocks when none is left.
namespace sleeping {
enum : uint32_t { MAIN = 0x100000, S = 0x100100 };
void sleeper(EeCpu *c)
{
    for (int i = 0; i < 3; i++) {
        sys(c, SleepThread);
        note("s");
    }
    note("e");
}
void main_fn(EeCpu *c)
{
    sys(c, ChangeThreadPriority, 0, 10);
    int s = make_thread(c, S, 5);
    sys(c, WakeupThread, s);
    sys(c, WakeupThread, s);
    expect_eq(thread_status(c, s, TS_WAKEUPS), 2, "wakeups");
    sys(c, StartThread, s);
    note("M");
    expect_eq(thread_status(c, s, TS_STATUS), 4, "waiting");
    expect_eq(thread_status(c, s, TS_WAIT_KIND), 1, "sleeping");
    sys(c, WakeupThread, s);
    note("m");
    sys(c, WakeupThread, s);
    sys(c, WakeupThread, s);
    expect_eq(sys(c, CancelWakeupThread, s), 2, "cancelled");
    expect_eq(sys(c, CancelWakeupThread, s), 0, "cancelled again");
    finish(c);
}
const EeFuncEntry table[] = {{MAIN, 4, main_fn, "main"}, {S, 4, sleeper, "sleeper"}};
}  // namespace sleeping

TEST_F(EeKernelScenario, SleepAndWakeupCounting)
{
    EXPECT_EXIT(run_kernel(sleeping::table, sleeping::MAIN), ExitedWithCode(0), "out=ssMsem\n");
}

// A thread whose entry returns, or that calls ExitThread, starts again at its
// entry with a fresh context.
namespace restart {
enum : uint32_t { MAIN = 0x100000, R = 0x100100, GP = 0x7000 };
int r;
void runner(EeCpu *c)
{
    uint32_t arg = note_start(c, "R");
    bool fresh = c->vf[0][0] == 0 && c->vf[0][1] == 0 && c->vf[0][2] == 0 && c->vf[0][3] == 1.0f &&
                 c->gpr[2].d[0] == 0 && c->gpr[31].d[0] == 0 && c->thread_index == r;
    expect_eq(fresh, 1, "fresh context");
    expect_eq((int64_t)c->gpr[28].d[0], GP, "gp");
    expect_eq((int64_t)c->gpr[29].d[0], word(PARAM_AREA + 8) + 0x8000 - 32, "sp");
    c->gpr[2].d[0] = 0x55;
    c->vf[0][3] = 5.0f;  // dirty the context for the next start
    if (arg == '3') {
        sys(c, ExitThread);
        note("!");
    }
}
void main_fn(EeCpu *c)
{
    sys(c, ChangeThreadPriority, 0, 10);
    r = make_thread(c, R, 5, GP);
    for (uint32_t arg = '1'; arg <= '4'; arg++) {
        sys(c, StartThread, r, arg);
        expect_eq(thread_status(c, r, TS_STATUS), 16, "dormant again");
    }
    finish(c);
}
const EeFuncEntry table[] = {{MAIN, 4, main_fn, "main"}, {R, 4, runner, "runner"}};
}  // namespace restart

TEST_F(EeKernelScenario, ReturnedAndExitedThreadsStartAgain)
{
    EXPECT_EXIT(run_kernel(restart::table, restart::MAIN), ExitedWithCode(0), "out=R1R2R3R4\n");
}

// TerminateThread and DeleteThread of a waiting thread: its host thread ends,
// the semaphore stops counting it, and a later start begins at the entry.
namespace term {
enum : uint32_t { MAIN = 0x100000, T = 0x100100, U = 0x100200 };
int s;
void waiter(EeCpu *c)
{
    uint32_t arg = note_start(c, "T");
    if (arg == '2') return;
    sys(c, WaitSema, s);
    note("v");
    note_char(arg);
}
void self_stopper(EeCpu *c)
{
    uint32_t op = (uint32_t)c->gpr[4].d[0];
    note("U");
    sys(c, op, (uint32_t)sys(c, GetThreadId));
    note("!");
}
void main_fn(EeCpu *c)
{
    sys(c, ChangeThreadPriority, 0, 10);
    s = make_sema(c, 0, 5);
    int t = make_thread(c, T, 5);
    sys(c, StartThread, t, '1');
    expect_eq(sema_status(c, s, SS_WAITERS), 1, "waiting");
    expect_eq(sys(c, TerminateThread, t), 0, "terminate");
    expect_eq(sema_status(c, s, SS_WAITERS), 0, "no longer counted");
    expect_eq(thread_status(c, t, TS_STATUS), 16, "dormant");
    sys(c, StartThread, t, '2');
    sys(c, SignalSema, s);
    expect_eq(sema_status(c, s, SS_COUNT), 1, "count");
    sys(c, PollSema, s);

    // Deleted while waiting; the slot is made again and started.
    sys(c, StartThread, t, '3');
    sys(c, DeleteThread, t);
    expect_eq(sema_status(c, s, SS_WAITERS), 0, "deleted not counted");
    expect_eq(make_thread(c, T, 5), t, "slot again");
    sys(c, StartThread, t, '4');
    sys(c, SignalSema, s);

    // A thread that terminates or deletes itself ends there.
    int u = make_thread(c, U, 5);
    sys(c, StartThread, u, TerminateThread);
    expect_eq(thread_status(c, u, TS_STATUS), 16, "self terminated");
    sys(c, StartThread, u, DeleteThread);
    expect_eq(thread_status(c, u, TS_STATUS), 0, "self deleted");
    finish(c);
}
const EeFuncEntry table[] = {{MAIN, 4, main_fn, "main"}, {T, 4, waiter, "waiter"}, {U, 4, self_stopper, "self"}};
}  // namespace term

TEST_F(EeKernelScenario, TerminatedAndDeletedThreadsRestartAtEntry)
{
    EXPECT_EXIT(run_kernel(term::table, term::MAIN), ExitedWithCode(0), "out=T1T2T3T4v4UU\n");
}

// Two INTC handlers on cause 2 run in slot order while it is enabled; with it
// disabled alarms still fire (delay 0 at the next vertical blank). The only
// thread sleeps meanwhile, so the kernel idles.
namespace intr {
enum : uint32_t { MAIN = 0x100000, H1 = 0x100100, H2 = 0x100200, AL = 0x100300, AL_RELEASED = 0x100400, GP = 0x4567 };
int h2_calls, alarm_slot;
bool disabled;
uint32_t vb_set;
void h1(EeCpu *c)
{
    if (disabled) note("!");
    if (disabled || h2_calls >= 3) return;
    note("1");
    expect_eq((int64_t)c->gpr[4].d[0], 2, "cause");
    expect_eq((int64_t)c->gpr[5].d[0], 11, "arg");
    expect_eq((int64_t)c->gpr[28].d[0], GP, "gp of the current thread");
    expect_eq((int64_t)c->gpr[29].d[0], 0x80000, "sp");
}
void h2(EeCpu *c)
{
    if (disabled) note("!");
    if (disabled || h2_calls >= 3) return;
    note("2");
    expect_eq((int64_t)c->gpr[5].d[0], 22, "arg");
    if (++h2_calls == 3) sys(c, iWakeupThread, 1);
}
void alarm(EeCpu *c)
{
    uint32_t arg = (uint32_t)c->gpr[6].d[0];
    note_char(arg);
    expect_eq((int64_t)c->gpr[4].d[0], alarm_slot, "slot");
    expect_eq((uint32_t)c->gpr[5].d[0], (uint32_t)ee_hsync_count, "hsync");
    uint32_t waited = vblank_count.load() - vb_set;
    expect_eq(waited, arg == 'A' ? 1 : 3, "vblanks waited");
    sys(c, iWakeupThread, 1);
}
void released(EeCpu *)
{
    note("!");
}
void main_fn(EeCpu *c)
{
    c->gpr[28].d[0] = GP;
    expect_eq(sys(c, AddIntcHandler, 2, H1, 0, 11), 0, "slot 0");
    expect_eq(sys(c, AddIntcHandler, 2, H2, 0, 22), 1, "slot 1");
    expect_eq(sys(c, EnableIntc, 2), 1, "was clear");
    expect_eq(sys(c, EnableIntc, 2), 0, "was set");
    sys(c, SleepThread);
    note("W");
    expect_eq(sys(c, DisableIntc, 2), 1, "was set");
    disabled = true;

    vb_set = vblank_count.load();
    alarm_slot = (int)sys(c, SetAlarm, 0, AL, 'A');
    sys(c, SleepThread);
    int dropped = (int)sys(c, SetAlarm, 1000, AL_RELEASED, 0);
    sys(c, ReleaseAlarm, dropped);
    vb_set = vblank_count.load();
    alarm_slot = (int)sys(c, SetAlarm, 312 * 2 + 1, AL, 'B');  // due within the third vertical blank
    sys(c, SleepThread);
    finish(c);
}
const EeFuncEntry table[] = {{MAIN, 4, main_fn, "main"},
                             {H1, 4, h1, "h1"},
                             {H2, 4, h2, "h2"},
                             {AL, 4, alarm, "alarm"},
                             {AL_RELEASED, 4, released, "released"}};
}  // namespace intr

TEST_F(EeKernelScenario, HandlersAlarmsAndIdle)
{
    EXPECT_EXIT(run_kernel(intr::table, intr::MAIN), ExitedWithCode(0), "out=121212WAB\n");
}

// The last thread blocks on a semaphore nothing signals: the kernel idles and
// still serves alarms, one of which ends the program.
namespace idling {
enum : uint32_t { MAIN = 0x100000, AL = 0x100100 };
void alarm(EeCpu *c)
{
    sys(c, Exit, 7);
}
void main_fn(EeCpu *c)
{
    int s = make_sema(c, 0, 1);
    sys(c, SetAlarm, 312 * 3, AL, 0);
    sys(c, WaitSema, s);
    sys(c, Exit, 1);
}
const EeFuncEntry table[] = {{MAIN, 4, main_fn, "main"}, {AL, 4, alarm, "alarm"}};
}  // namespace idling

TEST_F(EeKernelScenario, IdleWithOnlyWaitingThreads)
{
    EXPECT_EXIT(run_kernel(idling::table, idling::MAIN), ExitedWithCode(7), "Exit\\(7\\)");
}

// What the game adds to the vertical blank runs once per vertical blank, in
// the interrupt context, before the alarms of the same blank.
namespace vblank_service {
enum : uint32_t { MAIN = 0x100000, AL = 0x100100 };
uint32_t ticks;
bool irq_ctx_only = true;
void tick(EeCpu *c)
{
    ticks++;
    irq_ctx_only = irq_ctx_only && c == &ee_irq_ctx;
}
void alarm(EeCpu *c)
{
    bool ok = ticks >= 2 && ticks == vblank_count.load() && irq_ctx_only;
    sys(c, Exit, ok ? 5 : 6);
}
void main_fn(EeCpu *c)
{
    sys(c, SetAlarm, 312 * 2 + 1, AL, 0);
    sys(c, SleepThread);
}
const EeFuncEntry table[] = {{MAIN, 4, main_fn, "main"}, {AL, 4, alarm, "alarm"}};
}  // namespace vblank_service

TEST_F(EeKernelScenario, TheGamesVerticalBlankServiceRunsOncePerBlank)
{
    const EeKernelServices s{vblank_service::tick};
    ee_kernel_services_set(&s);
    EXPECT_EXIT(run_kernel(vblank_service::table, vblank_service::MAIN), ExitedWithCode(5), "Exit\\(5\\)");
    const EeKernelServices none{};
    ee_kernel_services_set(&none);
}

namespace ended {
void main_fn(EeCpu *) {}
const EeFuncEntry table[] = {{0x100000, 4, main_fn, "main"}};
}  // namespace ended

TEST_F(EeKernelScenario, EveryThreadEndedIsFatal)
{
    EXPECT_EXIT(run_kernel(ended::table, 0x100000), ExitedWithCode(1),
                "thread 1 returned.*\\*\\*\\* FATAL \\(thread 1\\): every thread has ended");
}

// A handler that would block stops the program instead of hanging it.
namespace blocking {
enum : uint32_t { MAIN = 0x100000, H = 0x100100 };
void handler(EeCpu *c)
{
    sys(c, SleepThread);
}
void main_fn(EeCpu *c)
{
    sys(c, AddIntcHandler, 2, H, 0, 0);
    sys(c, EnableIntc, 2);
    for (;;)
        if (ee_irq_poll_pending()) ee_kernel_poll(c);
}
const EeFuncEntry table[] = {{MAIN, 4, main_fn, "main"}, {H, 4, handler, "handler"}};
}  // namespace blocking

TEST_F(EeKernelScenario, BlockingCallInHandlerIsFatal)
{
    EXPECT_EXIT(run_kernel(blocking::table, blocking::MAIN), ExitedWithCode(1),
                "FATAL \\(thread 1\\): an interrupt handler made a blocking kernel call");
}

// Vertical blanks come every 20 ms until SetGsCrt sets the NTSC mode, then
// every 16.68 ms, with 312 and 262 lines each. Lines are counted on real
// vertical blanks; the rates come from the "vblank" thread's deadlines on a
// clock the test steps, so a busy machine cannot change them.
namespace rate {
enum : uint32_t { MAIN = 0x100000, H = 0x100100 };
int left, seen;
uint64_t last_hsync;
int64_t lines = -1;
void handler(EeCpu *c)
{
    if (left <= 0) return;
    if (seen++ > 0) {
        int64_t d = (int64_t)(ee_hsync_count - last_hsync);
        if (lines >= 0 && d != lines) note("[lines changed]");
        lines = d;
    }
    last_hsync = ee_hsync_count;
    if (--left == 0) sys(c, iWakeupThread, 1);
}
// Lines per vertical blank over n of them.
int64_t measure_lines(EeCpu *c, int n)
{
    left = n;
    seen = 0;
    lines = -1;
    sys(c, SleepThread);
    return lines;
}
// Vertical blanks a second, in hundredths, over n deadlines from any start.
int64_t rate_x100(int n)
{
    const uint64_t start = 123456789012ull;
    uint64_t t = start;
    for (int i = 0; i < n; i++) t = vblank_next_deadline(t);
    return llround(n / ((t - start) * 1e-9) * 100);
}
void main_fn(EeCpu *c)
{
    sys(c, AddIntcHandler, 2, H, 0, 0);
    sys(c, EnableIntc, 2);
    expect_eq(rate_x100(600), 5000, "50 Hz");
    expect_eq(measure_lines(c, 6), 312, "pal lines");
    sys(c, SetGsCrt, 1, 1, 0);  // mode 1 leaves the rate
    expect_eq(rate_x100(600), 5000, "still 50 Hz");
    expect_eq(measure_lines(c, 4), 312, "still pal lines");
    sys(c, SetGsCrt, 1, 2, 0);
    expect_eq(rate_x100(600), 5994, "59.94 Hz");
    expect_eq(measure_lines(c, 6), 262, "ntsc lines");
    sys(c, SetGsCrt, 1, 3, 0);
    expect_eq(rate_x100(600), 5000, "back to 50 Hz");
    finish(c);
}
const EeFuncEntry table[] = {{MAIN, 4, main_fn, "main"}, {H, 4, handler, "handler"}};
}  // namespace rate

TEST_F(EeKernelScenario, VerticalBlankRates)
{
    EXPECT_EXIT(run_kernel(rate::table, rate::MAIN), ExitedWithCode(0), "out=\n");
}

// The stepped clock of a lockstep shot run: each vertical blank comes only
// when stepped, and the kernel is settled only once the one before has been
// served and every thread waits again, so no two steps run into one.
namespace stepped {
enum : uint32_t { MAIN = 0x100000, H = 0x100100 };
int sema;
void handler(EeCpu *c)
{
    sys(c, iSignalSema, (uint32_t)sema);
}
void main_fn(EeCpu *c)
{
    sema = make_sema(c, 0, 8);
    sys(c, AddIntcHandler, 2, H, 0, 0);
    sys(c, EnableIntc, 2);
    for (int i = 0; i < 5; i++) {
        sys(c, WaitSema, (uint32_t)sema);
        note_char('0' + vblank_count.load());
    }
    expect_eq((int64_t)ee_vblank_clock_ns(), 5 * 20000000, "clock");
    finish(c);
}
const EeFuncEntry table[] = {{MAIN, 4, main_fn, "main"}, {H, 4, handler, "handler"}};
void stepper()
{
    for (int i = 0; i < 5; i++) {
        while (!ee_kernel_settled()) usleep(100);
        ee_vblank_step();
    }
}
}  // namespace stepped

TEST_F(EeKernelScenario, SteppedVerticalBlanksComeOneAtATime)
{
    EXPECT_EXIT(
        {
            ee_vblank_stepped_set();
            std::thread(stepped::stepper).detach();
            run_kernel(stepped::table, stepped::MAIN);
        },
        ExitedWithCode(0), "out=12345\n");
}

// Game code that comes back to the kernel through an ra it was not entered
// with has made a non-local jump nothing expects: a fatal stop, not a return.
namespace nonlocal {
enum : uint32_t { MAIN = 0x100000, R = 0x100100, SOMEWHERE = 0x100200 };
void runner(EeCpu *c)
{
    c->gpr[31].d[0] = SOMEWHERE;
}
void somewhere(EeCpu *) {}
void main_fn(EeCpu *c)
{
    sys(c, ChangeThreadPriority, 0, 10);
    sys(c, StartThread, make_thread(c, R, 5), 0);
    finish(c);
}
const EeFuncEntry table[] = {
    {MAIN, 4, main_fn, "main"}, {R, 4, runner, "runner"}, {SOMEWHERE, 4, somewhere, "somewhere"}};
}  // namespace nonlocal

TEST_F(EeKernelScenario, ANonLocalJumpOutOfAThreadEntryIsAFatalStop)
{
    EXPECT_EXIT(run_kernel(nonlocal::table, nonlocal::MAIN), ExitedWithCode(1),
                "non-local jump to 00100200 \\(somewhere\\) out of the thread entry at 00100100");
}
