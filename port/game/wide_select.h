// The wider character select: each side's strip of 12 entries grows to 22
// for a 16:9 picture. The game is made to allocate and build 90 strip pieces
// per side instead of 70; the hooks set up, lay out, show and hide the 20
// added ones in step with the game's own. On unless TOVASK_WIDE_SELECT is 0
// or no number.
#pragma once

#include <cstdint>

#include "runtime/r5900.h"

// Strip pieces: the game's count, the widened count and their size.
enum : uint32_t { CSEL_PIECES = 70, CSEL_WIDE_PIECES = 90, CSEL_PIECE_SIZE = 544 };

extern "C" {
void csel_alloc_size_hook(EeCpu *ctx);     // allocator: a0 size
void csel_array_count_hook(EeCpu *ctx);    // array constructor: a3 element size, t0 count
void csel_init_new_pieces(EeCpu *ctx);     // a side's set-up: a0 side
void csel_layout_hook(EeCpu *ctx);         // a side's strip update: a0 side, f12 strip position
void csel_layout_replacement(EeCpu *ctx);  // the strip layout: a0 side, f12 strip position
void csel_show_hook(EeCpu *ctx);           // a side's draw-list insertion: a0 side
void csel_hide_hook(EeCpu *ctx);           // the draw-list test: a0 drawable, s0 side
void csel_visibility_hook(EeCpu *ctx);     // a side's visibility: a0 side, a1 state, a2 < 0
}

// Reads the switch again at the next hook and forgets the sides (tests).
void wide_select_reset();
