// IOP interrupts: the hard timers, interrupt masking, the dispatcher that
// serves timers, SPU2 transfers and IRQs, the IOP vertical blank and delays.
#include "iop/sound/libsd.h"
#include "iop/sound/spu2.h"
#include "iop_kernel.h"
#include "iop_memory.h"
#include "runtime/log.h"

// Turns the passing of IOP time into timer callbacks, sound callbacks and thread wake-ups. The
// clock advances iop_time and raises iop_intr_tick; the dispatcher then runs from the
// interpreter's poll, from the clock when no thread runs, or when interrupts are enabled again.
// Handlers run through iop_call on a context and stack of their own, so the interrupted thread's
// registers stay as they were. After a dispatch on a thread, the preempt check lets a thread that
// was woken take over.
IopTimer iop_timer[IOP_TIMER_MAX];
int iop_intr_enabled = 1;
int iop_intr_dispatching;
uint64_t iop_next_vblank;
std::atomic<uint64_t> iop_time;
std::atomic<uint32_t> iop_intr_tick;
iop_cpu iop_intr_ctx, iop_loader_ctx;
uint32_t iop_intr_stack_top, iop_loader_stack_top;

namespace {

constexpr uint32_t STACK_SIZE = 0x4000;
constexpr uint32_t STACK_TOP = 0x3FF0;
constexpr int TIMER_CALLS_PER_DISPATCH = 8;

IopTimer *timer_by_id(uint32_t id)
{
    // Ids start at 1; id 0 wraps to 0xFFFFFFFF and fails the range test.
    if (id - 1 >= (uint32_t)IOP_TIMER_MAX || !iop_timer[id - 1].allocated) return nullptr;
    return &iop_timer[id - 1];
}

inline void set_v0(iop_cpu *c, int32_t v)
{
    c->r[IOP_V0] = (uint32_t)v;
}

void dispatch_timers(uint64_t now)
{
    for (IopTimer &t : iop_timer) {
        if (!t.allocated) continue;
        int calls = 0;
        // Tested again after each call because the handler may stop its own timer through the
        // exports.
        while (t.running && t.handler && now >= t.next_expiry) {
            if (calls++ == TIMER_CALLS_PER_DISPATCH) {
                // Several periods late: start the count again from now.
                t.next_expiry = now + (uint64_t)t.compare * t.prescale;
                break;
            }
            // The handler's result is the next compare value, and 0 stops the timer.
            const uint32_t r = iop_call(&iop_intr_ctx, t.handler, t.arg, 0, 0, 0);
            if (r == 0) {
                t.running = 0;
                break;
            }
            t.compare = r;
            // Counted from the old expiry, not from now, so lateness does not add up: expiry 1000,
            // prescale 8 and result 100 give 1800 even when served at 1500.
            t.next_expiry += (uint64_t)t.prescale * r;
        }
    }
}

void wake_waiters(int wait_type, uint64_t now)
{
    for (int i = 0; i < IOP_THREAD_MAX; i++) {
        const IopThread &t = iop_thread[i];
        if (t.state != IOP_TH_WAITING || t.wait_type != wait_type) continue;
        // Only delays carry a deadline; for the other wait types each matching thread is woken.
        if (wait_type == IOP_WAIT_DELAY && t.wake_time > now) continue;
        iop_make_ready(i);
    }
}

}  // namespace

int iop_stacks_alloc()
{
    // Each stack is tested on its own, so a call after a failure allocates only what is still
    // absent.
    if (!iop_loader_stack_top) {
        const uint32_t b = iop_mem_alloc(STACK_SIZE);
        if (!b) return -1;
        iop_loader_stack_top = b + STACK_TOP;
    }
    if (!iop_intr_stack_top) {
        const uint32_t b = iop_mem_alloc(STACK_SIZE);
        if (!b) return -1;
        iop_intr_stack_top = b + STACK_TOP;
    }
    return 0;
}

void iop_intr_dispatch()
{
    // Returns before the tick flag is cleared, so a later poll tries again.
    if (!iop_intr_stack_top && iop_stacks_alloc() < 0) return;
    iop_intr_ctx.r[IOP_SP] = iop_intr_stack_top;
    // Handlers run in the interpreter, which polls too; this flag keeps that poll from starting a
    // second dispatch on the same context and stack.
    iop_intr_dispatching = 1;
    // Cleared before the time is read, so a tick raised during the dispatch stays pending for the
    // next one.
    iop_intr_tick.store(0, std::memory_order_relaxed);
    const uint64_t now = iop_time.load(std::memory_order_acquire);

    dispatch_timers(now);
    for (int core = 0; core < 2; core++) {
        // The exchange comes first, so a finished transfer is consumed even with no handler set
        // and is not reported to one set later.
        if (libsd_trans_done[core].exchange(0, std::memory_order_acq_rel) && libsd_trans_handler[core])
            iop_call(&iop_intr_ctx, libsd_trans_handler[core], (uint32_t)core, libsd_trans_arg[core], 0, 0);
    }
    const uint32_t bits = spu2_irq_take();
    if (bits && libsd_irq_handler) iop_call(&iop_intr_ctx, libsd_irq_handler, bits, libsd_irq_arg, 0, 0);
    if (now >= iop_next_vblank) {
        // Counted from now, so a late dispatch gives one vertical blank and no burst to catch up.
        iop_next_vblank = now + IOP_VBLANK_CYCLES;
        wake_waiters(IOP_WAIT_VBLANK, now);
    }
    wake_waiters(IOP_WAIT_DELAY, now);
    iop_intr_dispatching = 0;
}

void iop_intr_poll()
{
    if (iop_intr_dispatching || !iop_intr_enabled) return;
    iop_intr_dispatch();
    if (!iop_host_exiting()) iop_preempt_check();
}

void iop_alloc_hard_timer(iop_cpu *c)
{
    for (int i = 0; i < IOP_TIMER_MAX; i++) {
        if (iop_timer[i].allocated) continue;
        const uint32_t prescale = iop_arg(c, 2);
        iop_timer[i] = {};
        iop_timer[i].allocated = 1;
        // Never 0, because the counter divides by it.
        iop_timer[i].prescale = prescale ? prescale : 1;
        return set_v0(c, i + 1);
    }
    set_v0(c, IOP_E_NO_TIMER);
}

void iop_free_hard_timer(iop_cpu *c)
{
    if (IopTimer *t = timer_by_id(iop_arg(c, 0))) t->allocated = 0;
    set_v0(c, 0);
}

void iop_get_timer_counter(iop_cpu *c)
{
    IopTimer *t = timer_by_id(iop_arg(c, 0));
    // Cycles since the start divided by the prescale: start 1000, time 9000 and prescale 8 read as
    // 1000.
    c->r[IOP_V0] = t ? (uint32_t)((iop_time.load(std::memory_order_acquire) - t->start) / t->prescale) : 0;
}

void iop_set_timer_handler(iop_cpu *c)
{
    const uint32_t id = iop_arg(c, 0);
    IopTimer *t = timer_by_id(id);
    if (!t) return set_v0(c, IOP_E_BAD_TIMER);
    t->compare = iop_arg(c, 1);
    t->handler = iop_arg(c, 2);
    t->arg = iop_arg(c, 3);
    log_printf("iop-lle", "timer %d: handler %08X every %u ticks", (int)id, t->handler, t->compare);
    set_v0(c, 0);
}

void iop_setup_hard_timer(iop_cpu *c)
{
    const uint32_t prescale = iop_arg(c, 3);
    // A prescale of 0 leaves the current one in place.
    if (IopTimer *t = timer_by_id(iop_arg(c, 0)); t && prescale) t->prescale = prescale;
    set_v0(c, 0);
}

void iop_start_hard_timer(iop_cpu *c)
{
    IopTimer *t = timer_by_id(iop_arg(c, 0));
    if (!t) return set_v0(c, IOP_E_BAD_TIMER);
    const uint64_t now = iop_time.load(std::memory_order_acquire);
    t->start = now;
    t->running = 1;
    // The first expiry is fixed here from the compare and prescale set so far; widened to 64 bits
    // so the product cannot wrap.
    t->next_expiry = now + (uint64_t)t->compare * t->prescale;
    set_v0(c, 0);
}

void iop_stop_hard_timer(iop_cpu *c)
{
    if (IopTimer *t = timer_by_id(iop_arg(c, 0))) t->running = 0;
    set_v0(c, 0);
}

void iop_suspend_intr(iop_cpu *c)
{
    const uint32_t old_at = iop_arg(c, 0);
    const int was = iop_intr_enabled;
    // The previous state goes to the caller, who passes it to iop_resume_intr; nested pairs thus
    // enable interrupts only at the outermost one.
    if (old_at) iop_write32(old_at, (uint32_t)was);
    iop_intr_enabled = 0;
    set_v0(c, was ? 0 : IOP_E_INTR_DISABLED);
}

void iop_resume_intr(iop_cpu *c)
{
    iop_intr_enabled = iop_arg(c, 0) != 0;
    // Set before the dispatch, since the thread may end in the preempt check and its context must
    // not be touched after that.
    set_v0(c, 0);
    // A tick that came while interrupts were masked is served at once. Inside a handler it is left
    // pending, as the dispatcher cannot nest.
    if (iop_intr_enabled && iop_intr_tick.load(std::memory_order_acquire) && !iop_intr_dispatching) {
        iop_intr_dispatch();
        if (!iop_host_exiting()) iop_preempt_check();
    }
}
