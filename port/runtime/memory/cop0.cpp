// COP0: Count from the EE clock, Status, PRId.
#include "cop0.h"

#include "ee_timers.h"
#include "runtime/runtime.h"

uint32_t ee_cop0_status;

enum { COP0_COUNT = 9, COP0_STATUS = 12, COP0_PRID = 15 };
enum : uint32_t { STATUS_EIE = 1u << 16 };

extern "C" uint32_t ee_mfc0(EeCpu *, int reg)
{
    switch (reg) {
    case COP0_COUNT: {
        // The 294.912 MHz core clock; kept to 32 bits, so it wraps.
        uint64_t ns = ee_clock_ns();
        return (uint32_t)((ns / 1000000000u) * 294912000u + (ns % 1000000000u) * 294912u / 1000000u);
    }
    case COP0_STATUS: return ee_cop0_status;
    case COP0_PRID: return 0x2E20;
    default: return 0;
    }
}

extern "C" void ee_mtc0(EeCpu *, int reg, uint32_t value)
{
    if (reg == COP0_STATUS) ee_cop0_status = value;
}

extern "C" void ee_ei(EeCpu *)
{
    ee_cop0_status |= STATUS_EIE;
}

extern "C" void ee_di(EeCpu *)
{
    ee_cop0_status &= ~STATUS_EIE;
}
