// The game's hints to the draw path, in a file of their own so that the GPU
// side and the display can reach them without the draw-list code.
#include "gs_draw.h"

namespace {

int no_fight()
{
    return 0;
}
int narrow()
{
    return 0;
}

}  // namespace

GsDrawServices gs_draw_services = {no_fight, narrow};

void gs_draw_services_set(const GsDrawServices *s)
{
    gs_draw_services.fight_active = s->fight_active ? s->fight_active : no_fight;
    gs_draw_services.widescreen_active = s->widescreen_active ? s->widescreen_active : narrow;
}
