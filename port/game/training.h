// The training menu and overlay as the display side reaches them.
#pragma once

#include <cstdint>

struct SDL_Surface;

// A key press (SDL scancode, no repeat): 1 when the menu used it.
int training_menu_key(int scancode);
// Pad 1's word (active high) as the game is to see it.
uint16_t training_menu_pad(uint16_t buttons);
// Draws the overlay into the RGBA surface: 1 when there is something to show.
int training_overlay_draw(SDL_Surface *surface);
