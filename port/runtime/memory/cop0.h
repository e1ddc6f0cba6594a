// The COP0 Status word, one for the whole EE (the register moves are in runtime.h).
#pragma once

#include <cstdint>

// Bit 16 is the interrupt enable that EI and DI toggle; it gates nothing.
extern uint32_t ee_cop0_status;
