// EE threads on host threads with one runner at a time (the baton), the
// scheduler, and the thread and semaphore kernel calls.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ee_kernel_internal.h"
#include "iop/sif/sif.h"
#include "runtime/log.h"
#include "runtime/memory/vu0_macro.h"
#include "runtime/platform.h"
#include "runtime/program.h"
#include "runtime/runtime.h"

// Runs each EE thread on a host thread but lets only the one named in ee_cur_thread go on: set_cur
// passes this baton and wakes the waiters, baton_wait blocks until it comes back. A blocking call
// marks its thread as waiting and calls ee_switch_to, which picks the best ready thread and serves
// events while there is none. A thread that ends uses ee_reschedule_exit, as it will not wait for
// the baton again. A changed host_gen tells a host thread that its slot was taken away. The ee_sys
// functions need ee_kernel_lock held.
std::atomic<int> ee_cur_thread{-1};
std::recursive_mutex ee_kernel_lock;
std::condition_variable_any ee_kernel_cond;
EeThread ee_threads[EE_MAX_IDS];
EeSema ee_semas[EE_MAX_IDS];
uint64_t ee_ready_counter;

// The EE thread this host thread runs and the slot generation it was given.
static thread_local int host_num = -1;
// host_num stays -1 on a host thread that runs no EE thread; comparing it with cur() keeps such a
// caller from blocking or switching as if it were the runner.
static thread_local uint32_t host_gen;

// 64 MB of host stack for each thread made by host_create, and 0.2 ms between two looks for work
// while idle.
enum : uint32_t { HOST_STACK = 0x4000000, IDLE_POLL_NS = 200000 };

static int cur()
{
    return ee_cur_thread.load(std::memory_order_relaxed);
}

static void set_cur(int n)
{
    ee_cur_thread.store(n, std::memory_order_relaxed);
    // All waiters share one condition, so waking a single one could pick a thread that the baton
    // is not meant for.
    ee_kernel_cond.notify_all();
}

// A thread number from a call: 1-255, or 0 for the caller where the call allows
// it; -1 when refused.
static int thread_ref(uint32_t id, bool zero_is_current)
{
    if (id == 0) return zero_is_current ? cur() : -1;
    return id < EE_MAX_IDS ? (int)id : -1;
}

int ee_sched_pick()
{
    int best = -1;
    for (int n = 1; n < (int)EE_MAX_IDS; n++) {
        const EeThread &t = ee_threads[n];
        if (t.state != EE_TH_READY) continue;
        if (best < 0) {
            best = n;
            continue;
        }
        const EeThread &b = ee_threads[best];
        // The lowest priority number wins, then the one that has been ready longest: of (prio 10,
        // seq 7), (prio 10, seq 5) and (prio 20, seq 1) the second is picked. The running thread
        // takes part too, as its state is READY.
        if (t.priority < b.priority || (t.priority == b.priority && t.ready_seq < b.ready_seq)) best = n;
    }
    return best;
}

void ee_make_ready(int n)
{
    ee_threads[n].state = EE_TH_READY;
    // The new number puts the thread behind all ready threads of the same priority.
    ee_threads[n].ready_seq = ++ee_ready_counter;
}

// A handler runs inside event processing with the lock held twice; waiting
// there would never release it.
static void no_block_in_handler()
{
    if (ee_in_events) ee_fatal(&ee_irq_ctx, "an interrupt handler made a blocking kernel call");
}

// Lock held once on entry and exit: wait for something to serve, then serve it.
static void idle_once()
{
    // Released so that other host threads can enter the kernel during the idle wait. The events
    // served afterwards need not wake a thread, so callers pick again in a loop.
    ee_kernel_lock.unlock();
    ee_idle_enter();
    while (!ee_irq_poll_pending() && !sif_reply_pending()) sleep_until(monotonic_ns() + IDLE_POLL_NS);
    ee_idle_leave();
    ee_kernel_lock.lock();
    ee_kernel_events();
}

[[noreturn]] static void host_thread_end()
{
    // A mutex is not released by the end of its owner: leaving with it held would block every
    // later kernel entry.
    ee_kernel_lock.unlock();
    pthread_exit(nullptr);
}

static bool host_stale(int n)
{
    return ee_threads[n].host_gen != host_gen;
}

// Lock held once. Returns holding the baton for thread n; a host thread whose
// EE thread was terminated or deleted meanwhile ends instead.
static void baton_wait(int n)
{
    // The wait gives up one level of the recursive lock; with a second level held, no other thread
    // could get in to pass the baton.
    ee_kernel_cond.wait(ee_kernel_lock, [n] { return host_stale(n) || cur() == n; });
    // Tested even when cur() is n: the slot may have been started again, and then the baton
    // belongs to its new host thread.
    if (host_stale(n)) host_thread_end();
}

void ee_switch_to(int n)
{
    no_block_in_handler();
    // The caller sets its own state first. If it is still READY it may be picked itself, and
    // baton_wait then returns at once.
    int t = ee_sched_pick();
    while (t < 0) {
        idle_once();
        t = ee_sched_pick();
    }
    set_cur(t);
    baton_wait(n);
}

void ee_preempt_check()
{
    int c = cur();
    // Inside a handler the switch is left to the kernel call that runs the events, and a host
    // thread without the baton has nothing to give up.
    if (ee_in_events || c < 0 || c != host_num) return;
    int t = ee_sched_pick();
    // Only a strictly better thread preempts: with the runner at 32, a ready thread at 32 waits
    // and one at 31 takes over.
    if (t < 0 || ee_threads[t].priority >= ee_threads[c].priority) return;
    // A suspended runner stops here without being made ready again.
    if (ee_threads[c].state == EE_TH_READY) ee_make_ready(c);
    ee_switch_to(c);
}

void ee_reschedule_exit()
{
    int t = ee_sched_pick();
    while (t < 0) {
        bool blocked = false;
        for (int n = 1; n < (int)EE_MAX_IDS && !blocked; n++)
            blocked = ee_threads[n].state == EE_TH_WAITING || ee_threads[n].state == EE_TH_SUSPENDED;
        // With no thread waiting or suspended, no event could make one ready, and the idle loop
        // would never end.
        if (!blocked) ee_fatal(nullptr, "every thread has ended");
        // The ended thread must not count as the current one while events are served.
        set_cur(-1);
        idle_once();
        t = ee_sched_pick();
    }
    set_cur(t);
}

void ee_leave_if_stale()
{
    if (ee_in_events || host_num < 0 || !host_stale(host_num)) return;
    // A thread that stopped itself still holds the baton and has to pass it on before it ends, or
    // no other thread would run. If the baton has moved on already, the host thread just ends.
    if (cur() == host_num) ee_reschedule_exit();
    host_thread_end();
}

// Takes the slot's host thread away: a waiting host thread wakes and ends.
static void drop_host(int n)
{
    EeThread &t = ee_threads[n];
    if (!t.host_started) return;
    t.host_started = 0;
    // Changed before the broadcast, so that the woken host thread finds its own generation stale.
    t.host_gen++;
    ee_kernel_cond.notify_all();
}

// Takes a waiting thread off its semaphore's count.
static void unwait(EeThread &t)
{
    // The test for zero keeps the unsigned count from wrapping.
    if (t.wait_kind == EE_WAIT_SEMA && ee_semas[t.wait_id].wait_count > 0) ee_semas[t.wait_id].wait_count--;
    t.wait_kind = EE_WAIT_NONE;
}

void ee_kernel_call(EeCpu *ctx, uint32_t addr, uint32_t ret, const char *what)
{
    ctx->gpr[31].d[0] = ee_sext32(ret);
    ee_call(ctx, addr);
    // Only the low 32 bits are compared, since the register holds the sign-extended address.
    uint32_t ra = (uint32_t)ctx->gpr[31].d[0];
    if (__builtin_expect(ra != ret, 0))
        ee_fatal(ctx, "non-local jump to %08X (%s) out of the %s at %08X, which no caller expects", ra,
                 ee_func_name(ra), what, addr);
}

// Lock held, baton held by n on this host thread: set up the context, run the
// entry without the lock, and end the thread when it returns.
static void thread_run(int n)
{
    EeThread &t = ee_threads[n];
    EeCpu *c = &t.cpu;
    // A slot can be started again, so registers of an earlier run are wiped first. The stack
    // pointer starts 32 bytes below the end: 0x1FF0000 + 0x10000 - 32 = 0x1FFFFE0.
    ee_cpu_clear(c);
    c->thread_index = n;
    c->gpr[4].d[0] = t.start_arg;
    c->gpr[28].d[0] = t.gp;
    c->gpr[29].d[0] = (uint32_t)(t.stack + t.stack_size - 32);
    uint32_t entry = t.entry;
    log_printf("kernel", "thread %d starts at %08X (%s), prio %d", n, entry, ee_func_name(entry), t.priority);
    ee_kernel_lock.unlock();

    // The entry gets ra = 0, so returning to address 0 is the normal end of a thread.
    ee_kernel_call(c, entry, 0, "thread entry");

    ee_kernel_lock.lock();
    log_printf("kernel", "thread %d returned", n);
    t.state = EE_TH_DORMANT;
    // Makes the next StartThread create a new host thread for the slot.
    t.host_started = 0;
    ee_reschedule_exit();
    ee_kernel_lock.unlock();
}

static void *host_main(void *arg)
{
    uintptr_t v = (uintptr_t)arg;
    host_num = (int)(v & 0xFF);
    host_gen = (uint32_t)(v >> 8);
    ee_kernel_lock.lock();
    baton_wait(host_num);
    thread_run(host_num);
    return nullptr;
}

static void host_create(EeCpu *ctx, int n)
{
    EeThread &t = ee_threads[n];
    t.host_started = 1;
    t.host_gen++;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, HOST_STACK);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The slot sits in the low 8 bits and the generation above: slot 5, generation 3 gives 0x305.
    // Passing the generation fixed here, rather than reading it later in host_main, lets a host
    // thread that starts after its slot was stopped see that it is stale.
    uintptr_t arg = (uintptr_t)n | ((uintptr_t)t.host_gen << 8);
    pthread_t th;
    int err = pthread_create(&th, &attr, host_main, (void *)arg);
    pthread_attr_destroy(&attr);
    if (err) ee_fatal(ctx, "cannot start a host thread for EE thread %d: %s", n, strerror(err));
    t.host_thread = th;
    char name[16];
    snprintf(name, sizeof name, "ee-%d", n);
    thread_set_name(th, name);
}

[[noreturn]] void ee_main_thread_run(uint32_t entry)
{
    ee_kernel_lock.lock();
    EeThread &t = ee_threads[1];
    // The generation outlives the memset and moves on by one, like in host_create.
    uint32_t gen = t.host_gen + 1;
    memset(&t, 0, sizeof t);
    t.host_gen = gen;
    t.entry = entry;
    t.stack = 0x1FF0000;
    t.stack_size = 0x10000;
    ee_make_ready(1);
    t.host_started = 1;
    t.host_thread = pthread_self();
    host_num = 1;
    host_gen = gen;
    // This host thread gives itself the baton, so it enters thread_run without baton_wait.
    set_cur(1);
    thread_run(1);
    // When the entry returns, thread_run has passed the baton on; the other EE threads continue
    // while this host thread is parked.
    pause_forever();
}

void *game_thread_main(void *)
{
    ee_kernel_start();
    ee_main_thread_run(ee_boot_entry);
}

static void check(const EeSysCall &c)
{
    // The interrupt form makes no switch at this point; ee_syscall still checks at the end of the
    // call.
    if (!c.irq) ee_preempt_check();
}

int32_t ee_sys_create_thread(const EeSysCall &c)
{
    for (int n = 1; n < (int)EE_MAX_IDS; n++) {
        EeThread &t = ee_threads[n];
        if (t.state != EE_TH_FREE) continue;
        // With the count back at zero, an old host thread could match the slot's generation again
        // and run as the new thread.
        uint32_t gen = t.host_gen;
        memset(&t, 0, sizeof t);
        t.host_gen = gen;  // a stale host thread may still be on its way out
        t.entry = ee_load32(c.ctx, c.a0 + 4);
        t.stack = ee_load32(c.ctx, c.a0 + 8);
        t.stack_size = ee_load32(c.ctx, c.a0 + 12);
        t.gp = ee_load32(c.ctx, c.a0 + 16);
        t.init_priority = t.priority = (int32_t)ee_load32(c.ctx, c.a0 + 20);
        t.attr = ee_load32(c.ctx, c.a0 + 28);
        t.option = ee_load32(c.ctx, c.a0 + 32);
        t.state = EE_TH_DORMANT;
        log_printf("kernel", "CreateThread %d: entry %08X (%s) stack %08X+%X prio %d", n, t.entry,
                   ee_func_name(t.entry), t.stack, t.stack_size, t.priority);
        return n;
    }
    return -1;
}

// Terminate and delete: a thread other than the caller loses its host thread
// at once; the caller's host thread ends when it leaves this kernel call.
static int32_t thread_stop(const EeSysCall &c, uint32_t new_state)
{
    int n = thread_ref(c.a0, false);
    if (n < 0 || ee_threads[n].state == EE_TH_FREE) return 0;
    EeThread &t = ee_threads[n];
    // Must come before the wait fields are cleared, or the semaphore would go on counting a thread
    // that no longer waits.
    if (t.state == EE_TH_WAITING) unwait(t);
    t.wait_kind = EE_WAIT_NONE;
    t.state = new_state;
    drop_host(n);
    return 0;
}

int32_t ee_sys_delete_thread(const EeSysCall &c)
{
    return thread_stop(c, EE_TH_FREE);
}

int32_t ee_sys_terminate_thread(const EeSysCall &c)
{
    return thread_stop(c, EE_TH_DORMANT);
}

int32_t ee_sys_start_thread(const EeSysCall &c)
{
    int n = thread_ref(c.a0, false);
    if (n < 0 || ee_threads[n].state != EE_TH_DORMANT) return 0;
    EeThread &t = ee_threads[n];
    t.start_arg = c.a1;
    ee_make_ready(n);
    // The new host thread first blocks on the kernel lock, then in baton_wait, so it cannot run
    // before the scheduler picks its slot.
    if (!t.host_started) host_create(c.ctx, n);
    check(c);
    return 0;
}

static int32_t thread_exit(uint32_t new_state)
{
    int n = cur();
    if (n < 0 || n != host_num) return 0;  // not called from an EE thread
    no_block_in_handler();
    log_printf("kernel", "thread %d exits", n);
    EeThread &t = ee_threads[n];
    t.state = new_state;
    t.host_started = 0;
    t.host_gen++;
    // Neither this thread's ee_syscall nor its caller is returned to: the baton goes to another
    // thread and host_thread_end releases the lock.
    ee_reschedule_exit();
    host_thread_end();
}

int32_t ee_sys_exit_thread(const EeSysCall &)
{
    return thread_exit(EE_TH_DORMANT);
}

int32_t ee_sys_exit_delete_thread(const EeSysCall &)
{
    return thread_exit(EE_TH_FREE);
}

int32_t ee_sys_change_priority(const EeSysCall &c)
{
    int n = thread_ref(c.a0, true);
    if (n < 0) return -1;
    int32_t prev = ee_threads[n].priority;
    // ready_seq stays, so a ready thread is ranked among its new equals by when it became ready.
    ee_threads[n].priority = (int32_t)c.a1;
    check(c);
    return prev;
}

int32_t ee_sys_rotate_ready_queue(const EeSysCall &c)
{
    int n = cur();
    if (c.irq || n < 0 || n != host_num) return 0;
    if (ee_threads[n].state != EE_TH_READY || ee_threads[n].priority != (int32_t)c.a0) return 0;
    // With a fresh sequence number the caller ranks last among its equals, and the one ready
    // longest runs next. If it has no equal and no better thread is ready, it is picked again and
    // goes on.
    ee_make_ready(n);
    ee_switch_to(n);
    return 0;
}

int32_t ee_sys_release_wait(const EeSysCall &c)
{
    int n = thread_ref(c.a0, false);
    if (n < 0 || ee_threads[n].state != EE_TH_WAITING) return 0;
    // Ends a sleep or a semaphore wait alike; the semaphore's own count is not touched.
    unwait(ee_threads[n]);
    ee_make_ready(n);
    check(c);
    return 0;
}

int32_t ee_sys_get_thread_id(const EeSysCall &)
{
    return cur();
}

int32_t ee_sys_refer_thread_status(const EeSysCall &c)
{
    // Indexed by state: dormant 16, ready 2, waiting 4, suspended 8. The running thread also has
    // state READY, so it is told apart by cur() and reported as 1.
    static const uint32_t status_of_state[5] = {0, 16, 2, 4, 8};
    int n = thread_ref(c.a0, true);
    if (n < 0) return -1;
    const EeThread &t = ee_threads[n];
    bool running = n == cur();
    if (c.a1) {
        uint32_t w[12] = {running ? 1u : status_of_state[t.state < 5 ? t.state : 0],
                          t.entry,
                          t.stack,
                          t.stack_size,
                          t.gp,
                          (uint32_t)t.init_priority,
                          (uint32_t)t.priority,
                          t.attr,
                          t.option,
                          t.wait_kind,
                          t.wait_id,
                          (uint32_t)t.wakeup_count};
        for (int i = 0; i < 12; i++) ee_store32(c.ctx, c.a1 + 4 * i, w[i]);
    }
    return running ? 1 : 2;
}

int32_t ee_sys_sleep_thread(const EeSysCall &)
{
    int n = cur();
    if (n < 0 || n != host_num) return 0;
    EeThread &t = ee_threads[n];
    // Wake-ups that came early are used up first: after two of them, two sleeps return at once and
    // the third one blocks.
    if (t.wakeup_count > 0) {
        t.wakeup_count--;
        return 0;
    }
    t.state = EE_TH_WAITING;
    t.wait_kind = EE_WAIT_SLEEP;
    ee_switch_to(n);
    return 0;
}

int32_t ee_sys_wakeup_thread(const EeSysCall &c)
{
    int n = thread_ref(c.a0, false);
    if (n < 0) return 0;
    EeThread &t = ee_threads[n];
    if (t.state == EE_TH_WAITING && t.wait_kind == EE_WAIT_SLEEP) {
        t.wait_kind = EE_WAIT_NONE;
        ee_make_ready(n);
        check(c);
    } else {
        // Kept for a later SleepThread; this also happens while the thread waits on a semaphore.
        t.wakeup_count++;
    }
    return 0;
}

int32_t ee_sys_cancel_wakeup(const EeSysCall &c)
{
    int n = thread_ref(c.a0, true);
    if (n < 0) return -1;
    int32_t prev = ee_threads[n].wakeup_count;
    ee_threads[n].wakeup_count = 0;
    return prev;
}

int32_t ee_sys_suspend_thread(const EeSysCall &c)
{
    int n = thread_ref(c.a0, false);
    if (n >= 0 && ee_threads[n].state == EE_TH_READY) ee_threads[n].state = EE_TH_SUSPENDED;
    return 0;
}

int32_t ee_sys_resume_thread(const EeSysCall &c)
{
    int n = thread_ref(c.a0, false);
    if (n < 0 || ee_threads[n].state != EE_TH_SUSPENDED) return 0;
    ee_make_ready(n);
    check(c);
    return 0;
}

int32_t ee_sys_create_sema(const EeSysCall &c)
{
    for (int n = 1; n < (int)EE_MAX_IDS; n++) {
        EeSema &s = ee_semas[n];
        if (s.used) continue;
        s.used = 1;
        s.max_count = ee_load32(c.ctx, c.a0 + 4);
        s.count = s.init_count = ee_load32(c.ctx, c.a0 + 8);
        s.attr = ee_load32(c.ctx, c.a0 + 16);
        s.option = ee_load32(c.ctx, c.a0 + 20);
        s.wait_count = 0;
        return n;
    }
    return -1;
}

int32_t ee_sys_delete_sema(const EeSysCall &c)
{
    ee_semas[c.a0 & 0xFF].used = 0;
    return 0;
}

int32_t ee_sys_signal_sema(const EeSysCall &c)
{
    // The mask keeps the index inside the table: 0x105 means semaphore 5. Slot 0 is never handed
    // out by the create call, so it stays unused.
    uint32_t id = c.a0 & 0xFF;
    EeSema &s = ee_semas[id];
    if (!s.used) return (int32_t)id;
    int best = -1;
    if (s.wait_count > 0) {
        for (int n = 1; n < (int)EE_MAX_IDS; n++) {
            const EeThread &t = ee_threads[n];
            if (t.state != EE_TH_WAITING || t.wait_kind != EE_WAIT_SEMA || t.wait_id != id) continue;
            // The strict comparison gives a tie to the lowest thread number, not to the longest
            // waiter.
            if (best < 0 || t.priority < ee_threads[best].priority) best = n;
        }
    }
    if (best >= 0) {
        // The signal goes straight to the waiter and the count stays as it is. With count 0 and
        // waiters at priorities 20 and 10, the one at 10 becomes ready and wait_count drops from 2
        // to 1.
        ee_threads[best].wait_kind = EE_WAIT_NONE;
        ee_make_ready(best);
        s.wait_count--;
    } else {
        s.count++;
    }
    check(c);
    return (int32_t)id;
}

int32_t ee_sys_wait_sema(const EeSysCall &c)
{
    uint32_t id = c.a0 & 0xFF;
    EeSema &s = ee_semas[id];
    int n = cur();
    if (!s.used) return (int32_t)id;
    if (s.count > 0) {
        s.count--;
        return (int32_t)id;
    }
    if (n < 0 || n != host_num) return (int32_t)id;
    EeThread &t = ee_threads[n];
    t.state = EE_TH_WAITING;
    t.wait_kind = EE_WAIT_SEMA;
    t.wait_id = id;
    s.wait_count++;
    // A signal that ends this wait has already been spent on this thread, so nothing is taken from
    // the count afterwards.
    ee_switch_to(n);
    return (int32_t)id;
}

int32_t ee_sys_poll_sema(const EeSysCall &c)
{
    EeSema &s = ee_semas[c.a0 & 0xFF];
    // An unused semaphore and an empty one give the same result, and the caller is never blocked.
    if (!s.used || s.count == 0) return -419;
    s.count--;
    return (int32_t)c.a0;
}

int32_t ee_sys_refer_sema_status(const EeSysCall &c)
{
    const EeSema &s = ee_semas[c.a0 & 0xFF];
    if (!s.used) return (int32_t)c.a0;
    uint32_t w[4] = {s.count, s.max_count, s.init_count, s.wait_count};
    for (int i = 0; i < 4; i++) ee_store32(c.ctx, c.a1 + 4 * i, w[i]);
    return (int32_t)c.a0;
}
