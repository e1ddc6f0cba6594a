// The game's services to the display, in a file of their own so that input
// and shot mode reach them without the display loop.
#include "display.h"
#include "display_internal.h"

namespace {

int no_key(int)
{
    return 0;
}
uint16_t pad_as_is(uint16_t buttons)
{
    return buttons;
}
int no_overlay(SDL_Surface *)
{
    return 0;
}
void no_toggle() {}
int no_movie(void *, int, int *, int *, int *)
{
    return 0;
}
int settled()
{
    return 1;
}

}  // namespace

DisplayServices display_services = {no_key, pad_as_is, no_overlay, no_toggle, no_movie, settled};

void display_services_set(const DisplayServices *s)
{
    DisplayServices &d = display_services;
    d.training_menu_key = s->training_menu_key ? s->training_menu_key : no_key;
    d.training_menu_pad = s->training_menu_pad ? s->training_menu_pad : pad_as_is;
    d.training_overlay_draw = s->training_overlay_draw ? s->training_overlay_draw : no_overlay;
    d.widescreen_toggle = s->widescreen_toggle ? s->widescreen_toggle : no_toggle;
    d.movie_get_frame = s->movie_get_frame ? s->movie_get_frame : no_movie;
    d.movie_settled = s->movie_settled ? s->movie_settled : settled;
}
