// The headless screenshot run of --shot.
#pragma once

#include <cstdint>

// Runs instead of the display loop; takes a picture at each listed vertical blank.
int shot_mode_run(const int32_t *vblanks, int count);
// "P6" with R, G, B of each RGBA pixel: 0, or -1 when it could not be written.
int write_ppm(const char *path, const uint32_t *px, uint32_t w, uint32_t h);
// TOVASK_SHOT_PRESENT "WxH" within 1..4096: 1 with the size, else 0.
int present_size(uint32_t *w, uint32_t *h);
// SDL video for a run that opens no window (shots, replay shots): SDL's
// dummy driver unless SDL_VIDEODRIVER names one, so that no display server is
// looked for. 0, or -1 as SDL_InitSubSystem failed.
int sdl_video_init_windowless();
