// Fight options that act in every fight: auto-mash while the game's Zenthra
// event code reads the pad, the computer's chance to counter a Zenthra
// Attack, and whether a knocked-out fighter may be revived.
#pragma once

#include "runtime/r5900.h"

extern "C" {
void zenthra_mash_hook(EeCpu *ctx);       // the four pad-read functions: a0 pad reader
void zenthra_counter_choice(EeCpu *ctx);  // the game's three-way random choice -> v0 0, 1 or 2
void revival_hook(EeCpu *ctx);            // the knock-out check: a0 fight
}

// Forgets the press cycles and the counter call time (tests).
void zenthra_reset();
