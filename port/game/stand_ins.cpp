// Minimal definitions of the game hooks' operations until they land. Each goes
// when its owner does; all are weak.
#include "game/debug_aids.h"
#include "game/fight_hooks.h"
#include "game/game_switches.h"
#include "game/training.h"
#include "runtime/runtime.h"

// Game switches: unlock-all is off.
__attribute__((weak)) void unlock_all_tick(EeCpu *) {}

// Freed-memory poisoning: nothing to report.
__attribute__((weak)) void freed_block_report(const char *, uint32_t) {}

__attribute__((weak)) int fight_active()
{
    return 0;
}

// Widescreen: off.
__attribute__((weak)) int widescreen_active()
{
    return 0;
}

// Widescreen switch: nothing to flip yet.
__attribute__((weak)) void widescreen_toggle() {}

// Training menu: uses no key, passes the pad through, shows nothing.
__attribute__((weak)) int training_menu_key(int)
{
    return 0;
}

__attribute__((weak)) uint16_t training_menu_pad(uint16_t buttons)
{
    return buttons;
}

__attribute__((weak)) int training_overlay_draw(SDL_Surface *)
{
    return 0;
}
