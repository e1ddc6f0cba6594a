// A key press as SDL delivers it, for the display's key handling.
#pragma once

#include <SDL.h>

inline SDL_KeyboardEvent key_down(SDL_Scancode k, int repeat)
{
    SDL_KeyboardEvent e{};
    e.type = SDL_KEYDOWN;
    e.keysym.scancode = k;
    e.repeat = (Uint8)repeat;
    return e;
}
