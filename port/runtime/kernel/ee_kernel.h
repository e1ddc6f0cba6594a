// The EE kernel's interface to the rest of the program.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/r5900.h"

// Vertical blanks served so far; written by the kernel, read by logging and timing anywhere.
extern std::atomic<uint32_t> vblank_count;
// 1 once the game has set a 60 Hz mode (SetGsCrt); read by the "vblank" thread.
extern std::atomic<int> vblank_is_60hz;
// EE thread number holding the baton, -1 when none.
extern std::atomic<int> ee_cur_thread;

// Context of interrupt handlers and alarms; SIF, pad and hook code use it for
// EE memory accesses during event processing (kernel lock held).
extern EeCpu ee_irq_ctx;

// SIF, then the "vblank" thread.
void ee_kernel_start();
// Makes EE thread 1 at the entry and runs it on the calling host thread; when
// its function returns the host thread is parked for good.
[[noreturn]] void ee_main_thread_run(uint32_t entry);
// Body of the "game" host thread.
void *game_thread_main(void *);
// Body of the "vblank" host thread.
void *vblank_timer_thread(void *);

// The stepped clock of a lockstep shot run: called before the kernel starts,
// no "vblank" thread is made and each vertical blank comes only from
// ee_vblank_step, so the one who steps decides when the next one is due.
void ee_vblank_stepped_set();
// 1 once the clock is stepped.
int ee_vblank_stepped();
// Raises the next vertical blank of the stepped clock; lock-free.
void ee_vblank_step();
// Time of the stepped clock: the periods of the vertical blanks stepped.
uint64_t ee_vblank_clock_ns();
// The period of a vertical blank in the video mode the game has set.
uint64_t ee_vblank_period_ns();
// 1 when every vertical blank raised has been served and every EE thread has
// waited since with nothing left to serve: the EE side is done with the
// vertical blank until something wakes it. Lock-free.
int ee_kernel_settled();

// A DMA channel finished; lock-free, from any thread.
void ee_dmac_raise(int channel);
// Runs the game's DMAC channel 5 handlers after a SIF0 packet reached EE memory.
void ee_sif0_irq(EeCpu *ctx);

// What the game adds to the kernel, filled in by the game at start-up before
// the "vblank" thread runs (ee_kernel_services_set). A null field, or nothing
// set, leaves the kernel running without it.
struct EeKernelServices {
    // Once per vertical blank, after the game's INTC handlers and before the
    // alarms, in the interrupt context ee_irq_ctx with the kernel lock held.
    void (*unlock_all_tick)(EeCpu *ctx);
};
void ee_kernel_services_set(const EeKernelServices *s);
