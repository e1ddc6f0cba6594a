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

// Release tables: written by the translator into the generated sources. Until
// then no file is recognised.
#include "release.h"
extern "C" {
const EeFuncEntry ee_funcs_europe[1] = {};
const uint32_t ee_funcs_europe_count = 0;
const uint64_t ee_funcs_europe_fnv1a = 0;
const char ee_funcs_europe_sha1[41] = "";
const EeFuncEntry ee_funcs_japan[1] = {};
const uint32_t ee_funcs_japan_count = 0;
const uint64_t ee_funcs_japan_fnv1a = 0;
const char ee_funcs_japan_sha1[41] = "";
}

// Scripted presses: owned by the window and input code.
#include "gs/press.h"
void press_list_parse(const char *) {}
