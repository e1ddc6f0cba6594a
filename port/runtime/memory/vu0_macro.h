// VU0 macro-mode state in the EE context (the operations are in runtime.h).
#pragma once

#include "runtime/r5900.h"

// Clears a context for a new EE thread or the interrupt context, with VF0 =
// (0, 0, 0, 1) as every VU0 register read expects, even before any macro operation.
void ee_cpu_clear(EeCpu *ctx);
