// Minimal definitions of the game hooks' operations until they land. Each goes
// when its owner does; all are weak.
#include "game/debug_aids.h"
#include "game/fight_hooks.h"
#include "game/game_switches.h"
#include "game/text_font.h"
#include "runtime/runtime.h"

// Game switches: unlock-all is off.
__attribute__((weak)) void unlock_all_tick(EeCpu *) {}

// Freed-memory poisoning: nothing to report.
__attribute__((weak)) void freed_block_report(const char *, uint32_t) {}

__attribute__((weak)) int fight_active()
{
    return 0;
}

// Text font redraw: no font, texts stay the game's.
__attribute__((weak)) int font_enabled()
{
    return 0;
}
__attribute__((weak)) uint32_t *font_render_texture(const uint8_t *, uint32_t, uint32_t, const uint32_t *,
                                                    uint32_t *, uint32_t *, FontBox *, uint32_t *)
{
    return nullptr;
}
