// Minimal definitions of operations whose owners have not landed yet. Each one
// goes when its owner does.
#include "gs_draw.h"

// GS draw lists and pictures: no draw lists yet, vertices are dropped.
void gs_vertex_kick(uint32_t, uint32_t, uint32_t, int) {}

// The display loop, the screenshot run and the replay: owned by the window,
// screenshot and recording code. The display loop keeps the main thread
// waiting while the game runs.
#include "gs/display.h"
#include "gs/gs_replay.h"
#include "gs/shot_mode.h"
#include "log.h"
#include "platform.h"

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
