// Pad emulation as the EE kernel reaches it.
#pragma once

#include "r5900.h"

// Writes the pad frames into the game's buffers; once per vertical blank.
void pad_update(EeCpu *ctx);
