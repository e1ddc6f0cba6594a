// State and operations shared by the EE kernel's threads, interrupts and syscalls.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <pthread.h>

#include "ee_kernel.h"
#include "runtime/r5900.h"

enum : uint32_t {
    EE_MAX_IDS = 256,  // thread and semaphore numbers 1-255
    EE_TH_FREE = 0,
    EE_TH_DORMANT = 1,
    EE_TH_READY = 2,  // the running thread keeps this state
    EE_TH_WAITING = 3,
    EE_TH_SUSPENDED = 4,
    EE_WAIT_NONE = 0,
    EE_WAIT_SLEEP = 1,
    EE_WAIT_SEMA = 2,
};

struct EeThread {
    uint32_t state;
    uint32_t wait_kind;
    uint32_t wait_id;
    uint32_t entry;
    uint32_t stack;
    uint32_t stack_size;
    uint32_t gp;
    uint32_t attr;
    uint32_t option;
    uint32_t start_arg;
    int32_t init_priority;
    int32_t priority;  // smaller is better
    int32_t wakeup_count;
    uint64_t ready_seq;
    EeCpu cpu;
    pthread_t host_thread;
    int host_started;
    // Bumped whenever a host thread is given the slot or taken from it; a host
    // thread whose generation is stale ends at its next wake-up.
    uint32_t host_gen;
};

struct EeSema {
    uint32_t used, count, max_count, init_count, wait_count, attr, option;
};

struct EeHandler {
    uint32_t used, cause, enabled, handler, arg, next;
};

struct EeAlarm {
    uint32_t active;
    uint64_t due;
    uint32_t handler;
    uint32_t arg;
};

// Everything below is guarded by ee_kernel_lock. Lock order: the kernel lock
// before the IOP lock; the SIF and disc locks are innermost. Recursive because
// interrupt handlers run with it held and make "i" kernel calls.
extern std::recursive_mutex ee_kernel_lock;
// Broadcast after every change of ee_cur_thread.
extern std::condition_variable_any ee_kernel_cond;

extern EeThread ee_threads[EE_MAX_IDS];
extern EeSema ee_semas[EE_MAX_IDS];
extern uint64_t ee_ready_counter;

extern EeHandler ee_intc_handlers[64];
extern EeHandler ee_dmac_handlers[64];
extern EeAlarm ee_alarms[64];
extern uint32_t ee_intc_mask, ee_dmac_mask;
extern uint64_t ee_hsync_count;
extern int ee_in_events;
extern std::atomic<uint32_t> ee_vblank_pending;
extern std::atomic<uint32_t> ee_dmac_pending;
// Around the idle wait, when no EE thread can run: what ee_kernel_settled
// looks at.
void ee_idle_enter();
void ee_idle_leave();

// Scheduler (lock held).
int ee_sched_pick();
void ee_make_ready(int n);
void ee_switch_to(int n);
void ee_preempt_check();
void ee_reschedule_exit();
// Ends the calling host thread when its EE thread was terminated or deleted
// while it ran; called on the way out of every kernel entry.
void ee_leave_if_stale();

// The "vblank" thread's next wake-up after deadline: one period of the video
// mode now set. Deadlines follow one another, so a late wake-up shifts none.
uint64_t vblank_next_deadline(uint64_t deadline);

// Event processing (lock held).
void ee_kernel_events();

// One kernel call as the dispatcher hands it on: number, form and arguments.
struct EeSysCall {
    EeCpu *ctx;
    uint32_t n;
    int irq;  // 1 for the interrupt form (negative v1)
    uint32_t a0, a1, a2, a3, t0;
};
typedef int32_t (*EeSysFn)(const EeSysCall &c);

// Thread and semaphore calls.
int32_t ee_sys_create_thread(const EeSysCall &c);
int32_t ee_sys_delete_thread(const EeSysCall &c);
int32_t ee_sys_start_thread(const EeSysCall &c);
int32_t ee_sys_exit_thread(const EeSysCall &c);
int32_t ee_sys_exit_delete_thread(const EeSysCall &c);
int32_t ee_sys_terminate_thread(const EeSysCall &c);
int32_t ee_sys_change_priority(const EeSysCall &c);
int32_t ee_sys_rotate_ready_queue(const EeSysCall &c);
int32_t ee_sys_release_wait(const EeSysCall &c);
int32_t ee_sys_get_thread_id(const EeSysCall &c);
int32_t ee_sys_refer_thread_status(const EeSysCall &c);
int32_t ee_sys_sleep_thread(const EeSysCall &c);
int32_t ee_sys_wakeup_thread(const EeSysCall &c);
int32_t ee_sys_cancel_wakeup(const EeSysCall &c);
int32_t ee_sys_suspend_thread(const EeSysCall &c);
int32_t ee_sys_resume_thread(const EeSysCall &c);
int32_t ee_sys_create_sema(const EeSysCall &c);
int32_t ee_sys_delete_sema(const EeSysCall &c);
int32_t ee_sys_signal_sema(const EeSysCall &c);
int32_t ee_sys_wait_sema(const EeSysCall &c);
int32_t ee_sys_poll_sema(const EeSysCall &c);
int32_t ee_sys_refer_sema_status(const EeSysCall &c);

// Interrupt handler, mask and alarm calls.
int32_t ee_sys_add_intc_handler(const EeSysCall &c);
int32_t ee_sys_add_dmac_handler(const EeSysCall &c);
int32_t ee_sys_remove_intc_handler(const EeSysCall &c);
int32_t ee_sys_remove_dmac_handler(const EeSysCall &c);
int32_t ee_sys_enable_intc(const EeSysCall &c);
int32_t ee_sys_disable_intc(const EeSysCall &c);
int32_t ee_sys_enable_dmac(const EeSysCall &c);
int32_t ee_sys_disable_dmac(const EeSysCall &c);
int32_t ee_sys_set_alarm(const EeSysCall &c);
int32_t ee_sys_release_alarm(const EeSysCall &c);

// Game code the kernel runs (a thread entry, an interrupt handler, an alarm, a
// syscall vector), entered with ra = ret. Coming back through another ra is a
// non-local jump that no translated frame expected: a fatal stop, never a
// silent return into the kernel.
void ee_kernel_call(EeCpu *ctx, uint32_t addr, uint32_t ret, const char *what);
