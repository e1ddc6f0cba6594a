// Minimal definitions of operations whose owners have not landed yet. Each one
// goes when its owner does.
#include "game/fight_hooks.h"
#include "gs/display.h"
#include "gs/gs_replay.h"
#include "gs/shot_mode.h"
#include "gsrec.h"
#include "log.h"
#include "platform.h"
#include "texcache.h"

// GS recording: nothing is recorded.
void gsrec_dma(int, int, const void *, uint32_t) {}
void gsrec_vsync() {}

// GS texture cache: no texture gets a slot, draws carry texture id -1.
int32_t texcache_lookup(int)
{
    return -1;
}
int texcache_slot_plain(int32_t)
{
    return 0;
}

// Training fight hooks (game hooks): no fight is watched.
int fight_active()
{
    return 0;
}

// The display loop, the screenshot run and the replay: owned by the window,
// screenshot and recording code. The display loop keeps the main thread
// waiting while the game runs.
int display_main_loop()
{
    pause_forever();
}

int shot_mode_run(const int32_t *, int)
{
    pause_forever();
}

int gs_replay(const char *file, int)
{
    log_printf("replay", "%s: GS replay is not part of this build", file);
    return 1;
}
