// Game switches that the EE kernel and the display drive.
#pragma once

#include "runtime/r5900.h"

// A switch's text: on when it converts (base 10, as far as it reads as a
// number) to a nonzero integer.
bool switch_text_on(const char *text);

// Applies the unlock-all switch; once per vertical blank in the interrupt context.
void unlock_all_tick(EeCpu *ctx);

// 1 while the picture is shown 16:9.
int widescreen_active();
// F2: flips the setting and keeps it in the data folder.
void widescreen_toggle();
