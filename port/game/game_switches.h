// Game switches that the EE kernel, the display and the hooks read.
#pragma once

#include "runtime/r5900.h"

// A switch's text: on when it converts (base 10, as far as it reads as a
// number) to a nonzero integer.
bool switch_text_on(const char *text);

// On/off settings of the hooks, each read from its TOVASK_* variable once at
// its first use and kept for the process.
enum GameSwitch : int { SWITCH_50HZ, SWITCH_30FPS_SCENES, SWITCH_UNLOCK_ALL, SWITCH_POISON_FREE, GAME_SWITCH_COUNT };
bool game_switch(GameSwitch s);

// Applies the unlock-all switch; once per vertical blank in the interrupt context.
void unlock_all_tick(EeCpu *ctx);

// 1 while the picture is shown 16:9: the setting is on and the GPU renderer
// draws.
int widescreen_active();
// F2: flips the setting and keeps it in the data folder.
void widescreen_toggle();

extern "C" {
void scene_timer_lines(EeCpu *ctx);      // v0 = lines since the current scene began
void video_50hz_setting(EeCpu *ctx);     // writes the game's video-mode word
void scene_30fps_setting(EeCpu *ctx);    // a0 = the 30 fps flag the game asks for
void widescreen_scale_hook(EeCpu *ctx);  // f13 of the projection set-up
}
