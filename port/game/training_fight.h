// The training fight hooks: trackers of damage and combos, infinite life,
// full gauge, the held timer, the input history and the overlay's snapshot;
// the computer opponent's idle and block; the "Training" entry of the game's
// mode menu. What the rest of the program reads is in fight_hooks.h.
#pragma once

#include "runtime/r5900.h"

extern "C" {
void training_fight_hook(EeCpu *ctx);     // the per-fight-frame function: a0 fight
void training_damage_hook(EeCpu *ctx);    // the life update: a0 a fighter's life
void training_ai_input_hook(EeCpu *ctx);  // the computer's input function: a0 input object
void training_ai_think(EeCpu *ctx);       // the European think wrapper: a0 the opponent -> v0
void mode_menu_add_training(EeCpu *ctx);  // the mode menu's item building
void mode_menu_count_hook(EeCpu *ctx);    // its item count
void mode_menu_choice_hook(EeCpu *ctx);   // its choice
}

// Forgets every fight, tracker, record and the snapshot (tests).
void training_fight_reset();
