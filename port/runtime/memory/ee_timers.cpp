// EE timers: counts derived from the clock, never signalling a compare or an overflow.
#include "ee_timers.h"

#include <cmath>

#include "runtime/platform.h"

uint64_t (*ee_clock_ns)() = monotonic_ns;

namespace {

struct EeTimer {
    uint32_t count;  // the count at start_ns
    uint32_t mode;   // low 10 bits of MODE
    uint32_t comp;
    uint32_t hold;
    uint64_t start_ns;
};

EeTimer timers[4];

enum : uint32_t { T_COUNT = 0x00, T_MODE = 0x10, T_COMP = 0x20, T_HOLD = 0x30, MODE_CUE = 0x80 };

// Clock rates selected by MODE bits 0-1 (bus clock, /16, /256, horizontal sync).
const double timer_rate[4] = {147456000.0, 9216000.0, 576000.0, 15625.0};

uint32_t current_count(const EeTimer &t, uint64_t now)
{
    if (!(t.mode & MODE_CUE)) return t.count;
    // Reduced modulo the 16-bit range in double so no elapsed time overflows the conversion.
    double ticks = std::fmod((double)(now - t.start_ns) * timer_rate[t.mode & 3] / 1e9, 65536.0);
    return (t.count + (uint32_t)ticks) & 0xFFFFu;
}

EeTimer *timer_at(uint32_t addr, uint32_t *reg)
{
    if (addr - 0x10000000u >= 0x2000u) return nullptr;
    *reg = addr & 0x7F0u;
    if (*reg > T_HOLD) return nullptr;
    return &timers[(addr >> 11) & 3];
}

}  // namespace

int ee_timer_read(uint32_t addr, uint32_t *out)
{
    uint32_t reg;
    EeTimer *t = timer_at(addr, &reg);
    if (!t) return 0;
    switch (reg) {
    case T_COUNT: *out = current_count(*t, ee_clock_ns()); break;
    case T_MODE: *out = t->mode; break;
    case T_COMP: *out = t->comp; break;
    default: *out = t->hold; break;
    }
    return 1;
}

int ee_timer_write(uint32_t addr, uint32_t value)
{
    uint32_t reg;
    EeTimer *t = timer_at(addr, &reg);
    if (!t) return 0;
    uint64_t now = ee_clock_ns();
    switch (reg) {
    case T_COUNT:
        t->count = value & 0xFFFFu;
        t->start_ns = now;
        break;
    case T_MODE:
        t->count = current_count(*t, now);
        t->mode = value & 0x3FFu;
        t->start_ns = now;
        break;
    case T_COMP: t->comp = value & 0xFFFFu; break;
    default: t->hold = value & 0xFFFFu; break;
    }
    return 1;
}

uint16_t ee_timer_count(int timer)
{
    return (uint16_t)current_count(timers[timer & 3], ee_clock_ns());
}
