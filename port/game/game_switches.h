// Game switches that the EE kernel drives.
#pragma once

#include "runtime/r5900.h"

// Applies the unlock-all switch; once per vertical blank in the interrupt context.
void unlock_all_tick(EeCpu *ctx);

// 1 while the picture is shown 16:9.
int widescreen_active();
