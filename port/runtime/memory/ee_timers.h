// The four EE timers behind 0x10000000-0x10001FFF, and the EE's time base.
#pragma once

#include <cstdint>

// Monotonic nanoseconds for COP0 Count and the timers; tests put a fake clock here.
extern uint64_t (*ee_clock_ns)();

// Physical address; 1 when it is a timer register (COUNT, MODE, COMP, HOLD), else 0.
int ee_timer_read(uint32_t addr, uint32_t *out);
int ee_timer_write(uint32_t addr, uint32_t value);
// Current count of timer 0-3.
uint16_t ee_timer_count(int timer);
