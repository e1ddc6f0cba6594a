// IOP threads and semaphores. Each started thread has a host thread of its
// own; only the one whose slot holds the baton runs, under the IOP lock.
#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "iop_kernel.h"
#include "iop_memory.h"
#include "runtime/log.h"
#include "runtime/platform.h"

std::mutex iop_lock;
std::condition_variable iop_cond;
std::mutex iop_idle_lock;
std::condition_variable iop_idle_cond;
bool iop_kept_busy;
IopThread iop_thread[IOP_THREAD_MAX];
std::atomic<int> iop_baton{IOP_BATON_IDLE};
IopSema iop_sema[IOP_SEMA_MAX];
std::atomic<int> iop_host_threads;

namespace {

uint64_t ready_counter;

// Who the calling host thread is: the slot and generation it was started for,
// and whether it holds the baton now.
struct HostSelf {
    int slot = -1;
    uint32_t generation = 0;
    bool holding = false;
};
thread_local HostSelf self;

inline void set_v0(iop_cpu *c, int32_t v)
{
    c->r[IOP_V0] = (uint32_t)v;
}

IopThread *thread_by_id(uint32_t id)
{
    if (id - 1 >= (uint32_t)IOP_THREAD_MAX || iop_thread[id - 1].state == IOP_TH_FREE) return nullptr;
    return &iop_thread[id - 1];
}

IopSema *sema_by_id(uint32_t id)
{
    if (id - 1 >= (uint32_t)IOP_SEMA_MAX || !iop_sema[id - 1].used) return nullptr;
    return &iop_sema[id - 1];
}

// Waits, with the lock held on entry and exit, until the baton comes to this
// host thread's slot or the slot's generation moves on.
int wait_turn()
{
    const int slot = self.slot;
    std::unique_lock<std::mutex> lk(iop_lock, std::adopt_lock);
    iop_cond.wait(lk, [slot] { return iop_thread[slot].generation != self.generation || iop_baton == slot; });
    lk.release();
    if (iop_thread[slot].generation != self.generation) {
        // Ended from outside while the baton was on its way here: a baton
        // naming a slot that is not running is stale, so it moves on.
        if (iop_baton == slot && iop_thread[slot].state != IOP_TH_RUNNING) iop_baton_pass();
        return -1;
    }
    self.holding = true;
    return 0;
}

void give_up_baton()
{
    self.holding = false;
    iop_baton_pass();
}

// The host thread of one IOP thread.
void *thread_body(void *arg)
{
    const uintptr_t packed = (uintptr_t)arg;
    char name[16];
    snprintf(name, sizeof name, "iop-%d", (int)(packed & 0xFF));
    thread_set_name(pthread_self(), name);
    iop_lock.lock();
    self.slot = (int)(packed & 0xFF);
    self.generation = (uint32_t)(packed >> 8);
    if (wait_turn() == 0) {
        IopThread &t = iop_thread[self.slot];
        memset(&t.cpu, 0, sizeof t.cpu);
        t.cpu.r[IOP_SP] = (t.stack + t.stack_size - 16) & ~15u;
        log_printf("iop-lle", "thread %d starts at %08X (priority %d)", self.slot + 1, t.entry, t.priority);
        iop_call(&t.cpu, t.entry, t.arg, 0, 0, 0);
        if (!iop_host_exiting()) {
            log_printf("iop-lle", "thread %d ended", self.slot + 1);
            t.state = IOP_TH_DORMANT;
            t.host_started = 0;
            give_up_baton();
        } else if (self.holding && iop_baton == self.slot) {
            give_up_baton();  // it terminated itself while running
        }
    }
    self.slot = -1;
    iop_host_threads.fetch_sub(1, std::memory_order_release);
    iop_lock.unlock();
    return nullptr;
}

int host_thread_start(int slot)
{
    pthread_t th;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    const uintptr_t packed = (uintptr_t)slot | (uintptr_t)iop_thread[slot].generation << 8;
    iop_host_threads.fetch_add(1, std::memory_order_relaxed);
    int err = pthread_create(&th, &attr, thread_body, (void *)packed);
    pthread_attr_destroy(&attr);
    if (err) {
        iop_host_threads.fetch_sub(1, std::memory_order_relaxed);
        log_printf("iop-lle", "thread %d: no host thread (%s)", slot + 1, strerror(err));
        return -1;
    }
    return 0;
}

// Lower priority value first, then the earlier ready sequence.
bool more_urgent(const IopThread &a, const IopThread &b)
{
    return a.priority < b.priority || (a.priority == b.priority && a.ready_seq < b.ready_seq);
}

// After making a thread ready: hand the baton over when nobody holds it.
void pass_if_idle()
{
    if (iop_baton == IOP_BATON_IDLE) iop_baton_pass();
}

}  // namespace

int iop_sched_pick()
{
    int best = -1;
    for (int i = 0; i < IOP_THREAD_MAX; i++) {
        const IopThread &t = iop_thread[i];
        if (t.state == IOP_TH_READY && (best < 0 || more_urgent(t, iop_thread[best]))) best = i;
    }
    return best;
}

void iop_baton_pass()
{
    iop_baton = iop_sched_pick();
    if (iop_baton >= 0) iop_thread[iop_baton].state = IOP_TH_RUNNING;
    iop_cond.notify_all();
    if (iop_baton == IOP_BATON_IDLE) {
        // Under the idle lock, so a waiter between its test and its wait
        // cannot miss it.
        {
            std::lock_guard<std::mutex> g(iop_idle_lock);
            iop_kept_busy = false;
        }
        iop_idle_cond.notify_all();
    }
}

void iop_make_ready(int slot)
{
    IopThread &t = iop_thread[slot];
    t.state = IOP_TH_READY;
    t.wait_type = IOP_WAIT_NONE;
    t.ready_seq = ++ready_counter;
}

// Interrupt handlers run on whichever host thread dispatches, but never as
// that thread: they cannot block it, and its ending waits for them.
int iop_current_slot()
{
    const int b = iop_baton;
    if (iop_intr_dispatching || b < 0 || b != self.slot || iop_thread[b].generation != self.generation) return -1;
    return b;
}

bool iop_host_exiting()
{
    return !iop_intr_dispatching && self.slot >= 0 && iop_thread[self.slot].generation != self.generation;
}

int iop_thread_block(int wait_type, uint32_t wait_obj)
{
    const int cur = iop_current_slot();
    if (cur < 0) return 0;
    IopThread &t = iop_thread[cur];
    t.state = IOP_TH_WAITING;
    t.wait_type = wait_type;
    t.wait_obj = wait_obj;
    give_up_baton();
    return wait_turn();
}

int iop_preempt_check()
{
    if (iop_intr_dispatching) return 0;
    const int cur = iop_current_slot();
    if (cur < 0) return 0;
    const int best = iop_sched_pick();
    if (best < 0 || iop_thread[best].priority >= iop_thread[cur].priority) return 0;
    iop_make_ready(cur);
    give_up_baton();
    return wait_turn();
}

void iop_create_thread(iop_cpu *c)
{
    int slot = 0;
    while (slot < IOP_THREAD_MAX && iop_thread[slot].state != IOP_TH_FREE) slot++;
    if (slot == IOP_THREAD_MAX) return set_v0(c, IOP_E_NO_MEMORY);
    const uint32_t block = iop_arg(c, 0);
    const uint32_t stack_size = iop_read32(block + 12);
    const uint32_t stack = iop_mem_alloc(stack_size);
    if (!stack) {
        log_printf("iop-lle", "CreateThread: no memory for a stack of %u bytes", stack_size);
        return set_v0(c, IOP_E_NO_MEMORY);
    }
    IopThread &t = iop_thread[slot];
    const uint32_t generation = t.generation + 1;
    memset(&t, 0, sizeof t);
    t.generation = generation;
    t.entry = iop_read32(block + 8);
    t.stack_size = stack_size;
    t.priority = (int32_t)iop_read32(block + 16);
    t.stack = stack;
    t.state = IOP_TH_DORMANT;
    iop_cond.notify_all();  // a host thread left over in this slot ends
    set_v0(c, slot + 1);
}

void iop_delete_thread(iop_cpu *c)
{
    IopThread *t = thread_by_id(iop_arg(c, 0));
    // Only a dormant thread: a running or waiting one still uses its stack,
    // and a thread deleting itself would come back dormant on a freed block.
    if (!t || t->state != IOP_TH_DORMANT) return set_v0(c, IOP_E_BAD_THREAD);
    iop_mem_free(t->stack);
    t->state = IOP_TH_FREE;
    set_v0(c, 0);
}

void iop_start_thread(iop_cpu *c)
{
    IopThread *t = thread_by_id(iop_arg(c, 0));
    if (!t || t->state != IOP_TH_DORMANT) return set_v0(c, IOP_E_BAD_THREAD);
    const int slot = (int)(t - iop_thread);
    t->arg = iop_arg(c, 1);
    if (!t->host_started) {
        if (host_thread_start(slot) < 0) return set_v0(c, IOP_E_NO_MEMORY);
        t->host_started = 1;
    }
    iop_make_ready(slot);
    set_v0(c, 0);
    pass_if_idle();
    iop_preempt_check();
}

void iop_terminate_thread(iop_cpu *c)
{
    IopThread *t = thread_by_id(iop_arg(c, 0));
    if (!t) return set_v0(c, IOP_E_BAD_THREAD);
    t->generation++;
    t->state = IOP_TH_DORMANT;
    t->host_started = 0;
    iop_cond.notify_all();
    set_v0(c, 0);
}

void iop_get_thread_id(iop_cpu *c)
{
    set_v0(c, iop_baton >= 0 ? iop_baton + 1 : 256);
}

void iop_sleep_thread(iop_cpu *c)
{
    set_v0(c, 0);
    const int cur = iop_current_slot();
    if (cur < 0) return;
    if (iop_thread[cur].wakeup_count) {
        iop_thread[cur].wakeup_count--;
        return;
    }
    iop_thread_block(IOP_WAIT_SLEEP, 0);
}

namespace {

int wakeup(iop_cpu *c)
{
    IopThread *t = thread_by_id(iop_arg(c, 0));
    if (!t) {
        set_v0(c, IOP_E_BAD_THREAD);
        return -1;
    }
    if (t->state == IOP_TH_WAITING && t->wait_type == IOP_WAIT_SLEEP) iop_make_ready((int)(t - iop_thread));
    else t->wakeup_count++;
    set_v0(c, 0);
    pass_if_idle();
    return 0;
}

int signal(iop_cpu *c)
{
    const uint32_t id = iop_arg(c, 0);
    IopSema *s = sema_by_id(id);
    if (!s) {
        set_v0(c, IOP_E_BAD_SEMA);
        return -1;
    }
    int best = -1;
    for (int i = 0; i < IOP_THREAD_MAX; i++) {
        const IopThread &t = iop_thread[i];
        if (t.state != IOP_TH_WAITING || t.wait_type != IOP_WAIT_SEMA || t.wait_obj != id - 1) continue;
        if (best < 0 || more_urgent(t, iop_thread[best])) best = i;
    }
    if (best >= 0) iop_make_ready(best);
    else if (s->count < s->max) s->count++;
    set_v0(c, 0);
    pass_if_idle();
    return 0;
}

}  // namespace

void iop_wakeup_thread(iop_cpu *c)
{
    if (wakeup(c) == 0) iop_preempt_check();
}

void iop_iwakeup_thread(iop_cpu *c)
{
    wakeup(c);
}

void iop_delay_thread(iop_cpu *c)
{
    set_v0(c, 0);
    const int cur = iop_current_slot();
    if (cur < 0) return;
    iop_thread[cur].wake_time =
        iop_time.load(std::memory_order_acquire) + (uint64_t)iop_arg(c, 0) * IOP_CLOCK_HZ / 1000000;
    iop_thread_block(IOP_WAIT_DELAY, 0);
}

void iop_usec_to_sysclock(iop_cpu *c)
{
    const uint64_t clocks = (uint64_t)iop_arg(c, 0) * IOP_CLOCK_HZ / 1000000;
    const uint32_t at = iop_arg(c, 1);
    iop_write32(at, (uint32_t)clocks);
    iop_write32(at + 4, (uint32_t)(clocks >> 32));
    set_v0(c, 0);
}

void iop_create_sema(iop_cpu *c)
{
    int slot = 0;
    while (slot < IOP_SEMA_MAX && iop_sema[slot].used) slot++;
    if (slot == IOP_SEMA_MAX) return set_v0(c, IOP_E_NO_MEMORY);
    const uint32_t block = iop_arg(c, 0);
    iop_sema[slot] = {1, (int32_t)iop_read32(block + 8), (int32_t)iop_read32(block + 12)};
    set_v0(c, slot + 1);
}

void iop_delete_sema(iop_cpu *c)
{
    IopSema *s = sema_by_id(iop_arg(c, 0));
    if (!s) return set_v0(c, IOP_E_BAD_SEMA);
    s->used = 0;
    set_v0(c, 0);
}

void iop_signal_sema(iop_cpu *c)
{
    if (signal(c) == 0) iop_preempt_check();
}

void iop_isignal_sema(iop_cpu *c)
{
    signal(c);
}

void iop_wait_sema(iop_cpu *c)
{
    const uint32_t id = iop_arg(c, 0);
    IopSema *s = sema_by_id(id);
    if (!s) return set_v0(c, IOP_E_BAD_SEMA);
    set_v0(c, 0);
    if (s->count >= 1) {
        s->count--;
        return;
    }
    const int cur = iop_current_slot();
    if (cur < 0) {
        log_printf("iop-lle", "WaitSema(%d) outside a thread would block", (int)id);
        return;
    }
    iop_thread[cur].ready_seq = ++ready_counter;
    iop_thread_block(IOP_WAIT_SEMA, id - 1);
}

void iop_poll_sema(iop_cpu *c)
{
    IopSema *s = sema_by_id(iop_arg(c, 0));
    if (!s) return set_v0(c, IOP_E_BAD_SEMA);
    if (s->count <= 0) return set_v0(c, IOP_E_SEMA_ZERO);
    s->count--;
    set_v0(c, 0);
}

void iop_wait_vblank_end(iop_cpu *c)
{
    set_v0(c, 0);
    iop_thread_block(IOP_WAIT_VBLANK, 0);
}
