// Minimal definitions of operations whose owners have not landed yet. Each one
// goes when its owner does.
#include "game/debug_aids.h"
#include "game/game_switches.h"
#include "gs/display.h"
#include "log.h"
#include "runtime.h"

// Display (GS and display).
void display_set_crt(uint32_t, uint32_t, uint32_t) {}

// Game switches (game hooks): unlock-all is off.
void unlock_all_tick(EeCpu *) {}

// Game debugging aids: freed-memory poisoning is off.
void freed_block_report(const char *, uint32_t) {}

// Scripted presses: owned by the window and input code.
#include "gs/press.h"
void press_list_parse(const char *) {}
