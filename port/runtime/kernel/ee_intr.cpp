// The EE kernel's asynchronous side: the "vblank" thread, the pending words,
// event processing with the INTC and DMAC handlers, and the alarms.
#include <cstring>

#include "ee_kernel_internal.h"
#include "iop/sif/pad.h"
#include "iop/sif/sif.h"
#include "runtime/log.h"
#include "runtime/memory/vu0_macro.h"
#include "runtime/platform.h"
#include "runtime/runtime.h"

std::atomic<uint32_t> vblank_count;
std::atomic<int> vblank_is_60hz;

// Set by the "vblank" thread, DMA completion and SIF without the kernel lock;
// cleared at the start of event processing.
uint32_t ee_irq_pending;
std::atomic<uint32_t> ee_vblank_pending;
std::atomic<uint32_t> ee_dmac_pending;  // bit n: DMA channel n finished

static EeCpu cleared_cpu()
{
    EeCpu c;
    ee_cpu_clear(&c);
    return c;
}
EeCpu ee_irq_ctx = cleared_cpu();

// Written at start-up, before the "vblank" thread exists.
static EeKernelServices kernel_services;

void ee_kernel_services_set(const EeKernelServices *s)
{
    kernel_services = *s;
}

uint32_t ee_intc_mask, ee_dmac_mask;
EeHandler ee_intc_handlers[64];
EeHandler ee_dmac_handlers[64];
EeAlarm ee_alarms[64];
uint64_t ee_hsync_count;
int ee_in_events;

enum HandlerTable { INTC = 0, DMAC = 1 };
static uint8_t first_irq_seen[2][16];

enum : uint64_t { PERIOD_60HZ_NS = 16683333, PERIOD_50HZ_NS = 20000000 };
enum : uint32_t { IRQ_STACK = 0x80000 };

static void raise_irq()
{
    __atomic_store_n(&ee_irq_pending, 1, __ATOMIC_RELEASE);
}

uint64_t vblank_next_deadline(uint64_t deadline)
{
    return deadline + (vblank_is_60hz.load(std::memory_order_relaxed) ? PERIOD_60HZ_NS : PERIOD_50HZ_NS);
}

// The stepped clock: the vertical blanks stepped, their time, and the
// vertical blank at whose serving the EE side last went idle (or NOT_IDLE
// while it runs).
static std::atomic<int> vblank_stepped;
static std::atomic<uint32_t> vblanks_stepped;
static std::atomic<uint64_t> stepped_ns;
constexpr uint32_t NOT_IDLE = UINT32_MAX;
static std::atomic<uint32_t> idle_at{NOT_IDLE};

void ee_vblank_stepped_set()
{
    vblank_stepped.store(1);
}

int ee_vblank_stepped()
{
    return vblank_stepped.load(std::memory_order_relaxed);
}

uint64_t ee_vblank_period_ns()
{
    return vblank_next_deadline(0);
}

uint64_t ee_vblank_clock_ns()
{
    return stepped_ns.load(std::memory_order_acquire);
}

void ee_vblank_step()
{
    stepped_ns.store(vblank_next_deadline(stepped_ns.load()), std::memory_order_release);
    vblanks_stepped.fetch_add(1);
    ee_vblank_pending.store(1, std::memory_order_release);
    raise_irq();
}

void ee_idle_enter()
{
    idle_at.store(vblank_count.load());
}

void ee_idle_leave()
{
    idle_at.store(NOT_IDLE);
}

int ee_kernel_settled()
{
    const uint32_t at = idle_at.load();
    // Served: the count has caught up with what was stepped, nothing waits.
    return at != NOT_IDLE && at == vblanks_stepped.load() && !ee_vblank_pending.load() && !ee_dmac_pending.load() &&
           !ee_irq_poll_pending() && !sif_reply_pending();
}

void *vblank_timer_thread(void *)
{
    uint64_t deadline = monotonic_ns();
    for (;;) {
        deadline = vblank_next_deadline(deadline);
        sleep_until(deadline);
        ee_vblank_pending.store(1, std::memory_order_release);
        raise_irq();
    }
}

void ee_kernel_start()
{
    sif_init();
    if (ee_vblank_stepped()) return;
    pthread_t th;
    int err = pthread_create(&th, nullptr, vblank_timer_thread, nullptr);
    if (err) ee_fatal(nullptr, "cannot start the vblank thread: %s", strerror(err));
    thread_set_name(th, "vblank");
    pthread_detach(th);
}

void ee_dmac_raise(int channel)
{
    ee_dmac_pending.fetch_or(1u << (channel & 31), std::memory_order_acq_rel);
    raise_irq();
}

static void irq_dispatch(HandlerTable which, uint32_t cause)
{
    EeHandler *tab = which == DMAC ? ee_dmac_handlers : ee_intc_handlers;
    for (int i = 0; i < 64; i++) {
        const EeHandler &h = tab[i];
        if (!h.used || h.cause != cause || !h.enabled) continue;
        if (cause < 16) {
            uint8_t &seen = first_irq_seen[which][cause];
            if (seen == 0)
                log_printf("kernel", "first %s interrupt %d -> %08X", which == DMAC ? "DMAC" : "INTC", (int)cause,
                           h.handler);
            if (seen < 255) seen++;
        }
        // The running thread's gp: a poll writes gp back for this, and only
        // gp (runtime.h), so no other register of that context is current.
        int c = ee_cur_thread.load(std::memory_order_relaxed);
        ee_irq_ctx.gpr[28].d[0] = c < 0 ? 0 : ee_threads[c].cpu.gpr[28].d[0];
        ee_set32(&ee_irq_ctx, 4, cause);
        ee_set32(&ee_irq_ctx, 5, h.arg);
        ee_irq_ctx.gpr[6].d[0] = 0;
        ee_kernel_call(&ee_irq_ctx, h.handler, 0, "interrupt handler");
    }
}

void ee_sif0_irq(EeCpu *)
{
    if (!(ee_dmac_mask & (1u << 5))) log_printf("kernel", "SIF0 interrupt while DMAC channel 5 is disabled");
    irq_dispatch(DMAC, 5);
}

static void run_alarms()
{
    for (int i = 0; i < 64; i++) {
        EeAlarm &a = ee_alarms[i];
        if (!a.active || a.due > ee_hsync_count) continue;
        a.active = 0;
        ee_set32(&ee_irq_ctx, 4, (uint32_t)i);
        ee_set32(&ee_irq_ctx, 5, (uint32_t)ee_hsync_count);
        ee_set32(&ee_irq_ctx, 6, a.arg);
        ee_kernel_call(&ee_irq_ctx, a.handler, 0, "alarm");
    }
}

static void vblank_serve()
{
    vblank_count.fetch_add(1, std::memory_order_relaxed);
    pad_update(&ee_irq_ctx);
    ee_hsync_count += vblank_is_60hz.load(std::memory_order_relaxed) ? 262 : 312;
    if (ee_intc_mask & (1u << 2)) irq_dispatch(INTC, 2);  // start of vertical blank
    if (ee_intc_mask & (1u << 3)) irq_dispatch(INTC, 3);  // end of vertical blank
    if (kernel_services.unlock_all_tick) kernel_services.unlock_all_tick(&ee_irq_ctx);
    ee_watch_vblank(&ee_irq_ctx);
    run_alarms();
}

void ee_kernel_events()
{
    if (ee_in_events) return;
    // An exchange, so a flag raised just before the pending word is seen below.
    __atomic_exchange_n(&ee_irq_pending, 0, __ATOMIC_ACQ_REL);
    sif_ee_call_poll(&ee_irq_ctx);
    int replies = sif_reply_pending();
    if (!ee_vblank_pending.load(std::memory_order_acquire) && !replies &&
        !ee_dmac_pending.load(std::memory_order_acquire))
        return;
    ee_in_events = 1;
    ee_irq_ctx.gpr[29].d[0] = IRQ_STACK;
    if (replies) sif_reply_drain(&ee_irq_ctx, ee_sif0_irq);
    while (uint32_t pending = ee_dmac_pending.load(std::memory_order_acquire)) {
        uint32_t c = (uint32_t)__builtin_ctz(pending);
        ee_dmac_pending.fetch_and(~(1u << c), std::memory_order_acq_rel);
        // SIF0 (channel 5) is served through the reply drain only.
        if (c != 5 && (ee_dmac_mask & (1u << c))) irq_dispatch(DMAC, c);
    }
    if (ee_vblank_pending.exchange(0, std::memory_order_acq_rel)) vblank_serve();
    ee_in_events = 0;
}

extern "C" void ee_kernel_poll(EeCpu *)
{
    ee_kernel_lock.lock();
    ee_kernel_events();
    ee_preempt_check();
    ee_leave_if_stale();
    ee_kernel_lock.unlock();
}

static int32_t add_handler(HandlerTable which, const EeSysCall &c)
{
    EeHandler *tab = which == DMAC ? ee_dmac_handlers : ee_intc_handlers;
    int32_t slot = -1;
    for (int i = 0; i < 64 && slot < 0; i++) {
        if (tab[i].used) continue;
        tab[i] = EeHandler{1, c.a0, 1, c.a1, c.a3, c.a2};
        slot = i;
    }
    log_printf("kernel", "Add%sHandler(cause %u, %08X %s) = %lld", which == DMAC ? "Dmac" : "Intc", c.a0, c.a1,
               ee_func_name(c.a1), (long long)slot);
    return slot;
}

int32_t ee_sys_add_intc_handler(const EeSysCall &c)
{
    return add_handler(INTC, c);
}

int32_t ee_sys_add_dmac_handler(const EeSysCall &c)
{
    return add_handler(DMAC, c);
}

int32_t ee_sys_remove_intc_handler(const EeSysCall &c)
{
    ee_intc_handlers[c.a1 & 63].used = 0;
    return 0;
}

int32_t ee_sys_remove_dmac_handler(const EeSysCall &c)
{
    ee_dmac_handlers[c.a1 & 63].used = 0;
    return 0;
}

// Enable: 1 when the bit was clear; disable: 1 when it was set.
static int32_t mask_change(uint32_t &mask, uint32_t bit, bool enable)
{
    uint32_t b = 1u << (bit & 31);
    bool was = mask & b;
    mask = enable ? mask | b : mask & ~b;
    return enable ? !was : was;
}

int32_t ee_sys_enable_intc(const EeSysCall &c)
{
    return mask_change(ee_intc_mask, c.a0, true);
}

int32_t ee_sys_disable_intc(const EeSysCall &c)
{
    return mask_change(ee_intc_mask, c.a0, false);
}

int32_t ee_sys_enable_dmac(const EeSysCall &c)
{
    return mask_change(ee_dmac_mask, c.a0, true);
}

int32_t ee_sys_disable_dmac(const EeSysCall &c)
{
    return mask_change(ee_dmac_mask, c.a0, false);
}

int32_t ee_sys_set_alarm(const EeSysCall &c)
{
    for (int i = 0; i < 64; i++) {
        if (ee_alarms[i].active) continue;
        ee_alarms[i] = EeAlarm{1, ee_hsync_count + c.a0, c.a1, c.a2};
        return i;
    }
    return -1;
}

int32_t ee_sys_release_alarm(const EeSysCall &c)
{
    if (c.a0 <= 63) ee_alarms[c.a0].active = 0;
    return 0;
}
