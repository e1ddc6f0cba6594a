// The display as the EE side reaches it.
#pragma once

#include <cstddef>
#include <cstdint>

// SetGsCrt from the game.
void display_set_crt(uint32_t interlace, uint32_t mode, uint32_t field);

// The main thread's loop for the rest of the process: window, events, pictures.
int display_main_loop();

// The data folder, "/" and name into buf, as snprintf returns it; -1 without
// a data folder.
int data_file_path(char *buf, size_t size, const char *name);

struct SDL_Surface;
// What the game's services give the display, set by the game at start-up
// before the display loop or shot mode runs (display_services_set; a null
// field gets the default). Without the game: keys and pad 1 pass
// unchanged, nothing is laid over the picture, F2 does nothing.
struct DisplayServices {
    // A key press (SDL scancode, no repeat) on the GPU loop: 1 when used.
    int (*training_menu_key)(int scancode);
    // Pad 1's word (active high) as the game is to see it, at each input poll.
    uint16_t (*training_menu_pad)(uint16_t buttons);
    // A picture to lay over the display, drawn into the RGBA surface (640 x
    // 360 while widescreen is active, else 480 x 360) once per new vertical
    // blank: 1 when there is something to show.
    int (*training_overlay_draw)(SDL_Surface *surface);
    // F2 on the GPU loop.
    void (*widescreen_toggle)();
    // A picture shown in place of the game's (movie frames): copies one newer
    // than *seq (at most capacity RGBA pixels) into dst and sets *w, *h, *seq;
    // 1 while there is one, else 0.
    int (*movie_get_frame)(void *dst, int capacity, int *w, int *h, int *seq);
    // For a lockstep shot run: 1 when the movie player has nothing left to
    // do until its clock moves on (no movie plays, or its pictures due are
    // shown). Unset: always 1.
    int (*movie_settled)();
};
void display_services_set(const DisplayServices *s);
