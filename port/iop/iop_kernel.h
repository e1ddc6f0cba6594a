// The IOP kernel: threads on host threads with one runner at a time,
// semaphores, the heap, the hard timers, IOP time and interrupt dispatch.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "iop_cpu.h"

constexpr int IOP_THREAD_MAX = 32;
constexpr int IOP_SEMA_MAX = 64;
constexpr int IOP_TIMER_MAX = 4;
constexpr int IOP_MEM_BLOCK_MAX = 1024;

constexpr uint64_t IOP_CLOCK_HZ = 36864000;
constexpr uint64_t IOP_CYCLES_PER_FRAME = 768;  // at 48000 output frames per second
constexpr uint32_t IOP_CLOCK_STEP_FRAMES = 64;
constexpr uint64_t IOP_VBLANK_CYCLES = 614400;  // 1/60 s
constexpr uint32_t IOP_HEAP_START = 0x30000;
constexpr uint32_t IOP_HEAP_SIZE = 0xD0000;

// Kernel error codes, as the IOP's own kernel returns them.
enum : int32_t {
    IOP_E_INTR_DISABLED = -102,
    IOP_E_NO_TIMER = -150,
    IOP_E_BAD_TIMER = -151,
    IOP_E_NO_MEMORY = -400,
    IOP_E_BAD_THREAD = -407,
    IOP_E_BAD_SEMA = -408,
    IOP_E_SEMA_ZERO = -419,
};

enum : int32_t { IOP_TH_FREE, IOP_TH_DORMANT, IOP_TH_READY, IOP_TH_RUNNING, IOP_TH_WAITING };
enum : int32_t { IOP_WAIT_NONE, IOP_WAIT_SEMA, IOP_WAIT_SLEEP, IOP_WAIT_VBLANK, IOP_WAIT_RPC, IOP_WAIT_DELAY };

// The baton names the thread slot allowed to run IOP code.
enum : int { IOP_BATON_IDLE = -1, IOP_BATON_HELD = -2 /* loader or dispatcher */ };

struct IopThread {
    int32_t state;
    int32_t priority;  // lower is more urgent
    int32_t wait_type;
    uint32_t wakeup_count;
    uint32_t generation;  // a host thread that sees it change ends itself
    int32_t host_started;
    uint32_t wait_obj;  // semaphore slot or RPC queue address
    uint32_t entry, stack, stack_size, arg;
    uint64_t ready_seq;
    uint64_t wake_time;  // IOP cycles
    iop_cpu cpu;
};

struct IopSema {
    int32_t used;
    int32_t count;
    int32_t max;
};

struct IopTimer {
    int32_t allocated;
    int32_t running;
    uint32_t handler, arg, compare, prescale;
    uint64_t next_expiry, start;
};

struct IopMemBlock {
    uint32_t addr, size;
    int32_t used;
};

// The IOP lock serialises all IOP execution and guards everything below
// except the atomics. Lock order: EE kernel lock, then this, then the SPU2
// lock; the call-queue and disc locks may be taken inside it. The condition
// variable is broadcast at every change of the baton or of a waited-for
// condition.
extern std::mutex iop_lock;
extern std::condition_variable iop_cond;
// Told when the baton becomes -1, for waiters that must keep a deadline while
// an IOP thread that never blocks keeps the IOP lock (the module loader).
// Innermost: iop_baton_pass takes it inside the IOP lock only to notify.
extern std::mutex iop_idle_lock;
extern std::condition_variable iop_idle_cond;
// Set under the idle lock when the loader's wait ran out with a thread still
// holding the baton, and so perhaps the IOP lock for good; cleared there when
// the baton next becomes -1. While set, a load fails instead of waiting.
extern bool iop_kept_busy;

extern IopThread iop_thread[IOP_THREAD_MAX];
// Written only under iop_lock; atomic so the clock can see, without the lock,
// whether a runner holds it (a runner polls the tick flag itself).
extern std::atomic<int> iop_baton;
extern IopSema iop_sema[IOP_SEMA_MAX];
extern IopTimer iop_timer[IOP_TIMER_MAX];
extern int iop_intr_enabled;
extern int iop_intr_dispatching;
extern uint64_t iop_next_vblank;

// Written by the clock thread without the lock.
extern std::atomic<uint64_t> iop_time;
// Something for the dispatcher may be due; set by the clock thread and the
// SPU2, read by the interpreter every 256 instructions.
extern std::atomic<uint32_t> iop_intr_tick;
// Host threads of IOP threads that still exist.
extern std::atomic<int> iop_host_threads;

// The interrupt dispatcher's and the module loader's contexts, each with a
// 16 KiB stack from the IOP heap (top = block + 0x3FF0).
extern iop_cpu iop_intr_ctx, iop_loader_ctx;
extern uint32_t iop_intr_stack_top, iop_loader_stack_top;
// Allocates both stacks once; 0, or -1 when the heap cannot.
int iop_stacks_alloc();

// Everything below runs with the IOP lock held.
int iop_sched_pick();
void iop_baton_pass();
void iop_make_ready(int slot);
// The slot of the IOP thread whose host thread is calling and holds the baton,
// -1 outside a thread (loader, dispatcher, clock, EE side, or no runner).
int iop_current_slot();
// The calling host thread's IOP thread was terminated or its slot reused: the
// interpreter then leaves every frame without touching the context.
bool iop_host_exiting();
// Both return 0 when the thread runs again, -1 when it must end (the caller
// then returns at once).
int iop_thread_block(int wait_type, uint32_t wait_obj);
int iop_preempt_check();

void iop_intr_dispatch();
void iop_intr_poll();

uint32_t iop_mem_alloc(uint32_t size);
void iop_mem_free(uint32_t addr);
uint32_t iop_mem_largest_free();
extern IopMemBlock iop_mem_block[IOP_MEM_BLOCK_MAX];
extern int iop_mem_block_count;

// One 64-frame step of IOP time with the dispatch it allows (no mixing).
void iop_clock_tick();
// Whether the clock thread owes another step: with the device pulling, while
// fewer than 1536 frames wait; otherwise while the frames produced lag the
// wall clock at 48000 per second.
bool iop_clock_due(uint64_t produced, uint64_t elapsed_ns, int pulling, uint64_t waiting);
// Starts the "iop-clock" thread; later calls do nothing.
void iop_clock_start();

// Replacement exports (library, export number). Each reads its arguments with
// iop_arg and leaves its result in v0.
void iop_create_thread(iop_cpu *c);      // thbase 4
void iop_delete_thread(iop_cpu *c);      // thbase 5
void iop_start_thread(iop_cpu *c);       // thbase 6
void iop_terminate_thread(iop_cpu *c);   // thbase 10
void iop_get_thread_id(iop_cpu *c);      // thbase 20
void iop_sleep_thread(iop_cpu *c);       // thbase 24
void iop_wakeup_thread(iop_cpu *c);      // thbase 25
void iop_iwakeup_thread(iop_cpu *c);     // thbase 26
void iop_delay_thread(iop_cpu *c);       // thbase 33
void iop_usec_to_sysclock(iop_cpu *c);   // thbase 39
void iop_create_sema(iop_cpu *c);        // thsemap 4
void iop_delete_sema(iop_cpu *c);        // thsemap 5
void iop_signal_sema(iop_cpu *c);        // thsemap 6
void iop_isignal_sema(iop_cpu *c);       // thsemap 7
void iop_wait_sema(iop_cpu *c);          // thsemap 8
void iop_poll_sema(iop_cpu *c);          // thsemap 9
void iop_alloc_hard_timer(iop_cpu *c);   // timrman 4
void iop_free_hard_timer(iop_cpu *c);    // timrman 6
void iop_get_timer_counter(iop_cpu *c);  // timrman 10
void iop_set_timer_handler(iop_cpu *c);  // timrman 20
void iop_setup_hard_timer(iop_cpu *c);   // timrman 22
void iop_start_hard_timer(iop_cpu *c);   // timrman 23
void iop_stop_hard_timer(iop_cpu *c);    // timrman 24
void iop_suspend_intr(iop_cpu *c);       // intrman 17
void iop_resume_intr(iop_cpu *c);        // intrman 18
void iop_wait_vblank_end(iop_cpu *c);    // vblank 5
void iop_sysmem_alloc(iop_cpu *c);       // sysmem 4
void iop_sysmem_free(iop_cpu *c);        // sysmem 5
void iop_sysmem_largest(iop_cpu *c);     // sysmem 7
