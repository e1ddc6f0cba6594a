// Program-wide values set at start-up and read by every subsystem.
#pragma once

#include <cstdint>

extern "C" int trace_on;
extern int gpu_renderer_on;     // 1 GPU renderer, 0 software
extern uint32_t ee_boot_entry;  // entry address from the ELF loader
extern double tsc_ns_per_tick;  // 0.25 until calibrated

// 1 unless TOVASK_GS asks for the software renderer ("sw").
int gpu_renderer_chosen();

// Measures tsc_ns_per_tick against the monotonic clock over 20 ms.
void tsc_calibrate();

static inline uint64_t tsc_now()
{
    return __builtin_ia32_rdtsc();
}
