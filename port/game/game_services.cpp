// The game's side of the machine's service tables.
#include "game_services.h"

#include "game/debug_aids.h"
#include "game/fight_hooks.h"
#include "game/game_switches.h"
#include "game/movie.h"
#include "game/text_font.h"
#include "game/training.h"
#include "gs/display/display.h"
#include "gs/gs_draw.h"
#include "gs/texcache/texcache.h"
#include "iop/sound/audio.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/log.h"

// Passes each machine part a table of game functions, filled by position, so the order of the
// entries must follow the table's fields.
void game_services_register()
{
    // Registered even with unlock-all off, as the tick tests its switch itself.
    const EeKernelServices kernel{unlock_all_tick};
    ee_kernel_services_set(&kernel);
    const LogServices log{freed_block_report};
    log_services_set(&log);
    const AudioServices audio{movie_mix_audio};
    audio_services_set(&audio);
    // Both are int functions without arguments: swapped, they would still compile.
    const GsDrawServices draw{fight_active, widescreen_active};
    gs_draw_services_set(&draw);
    // The font search waits for the first font_enabled call; registering opens no file.
    const TexcacheServices text{font_enabled, font_render_texture};
    texcache_services_set(&text);
    const DisplayServices display{training_menu_key, training_menu_pad, training_overlay_draw, widescreen_toggle,
                                  movie_get_frame, movie_settled};
    display_services_set(&display);
}
