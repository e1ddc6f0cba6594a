// The training options, the menu that changes them and the overlay as the
// display side and the fight hooks reach them.
#pragma once

#include <atomic>
#include <cstdint>

struct SDL_Surface;

// Indices of training_options.
enum TrainingOption : int {
    OPT_TRAINING_MODE = 0,  // 0 off, 1 on
    OPT_OPPONENT_IDLE = 1,  // 1 "idle", 0 "plays"
    OPT_INFINITE_LIFE = 2,
    OPT_SHOW_DAMAGE = 3,
    OPT_SHOW_INPUTS = 4,
    OPT_AUTOMASH = 5,
    OPT_REVIVAL = 6,
    OPT_ZENTHRA_COUNTER = 7,
    OPT_VIMRA_FULL = 8,
    OPT_INFINITE_TIME = 9,
    OPT_BLOCK = 10,  // 0 "off", 1 "after first hit", 2 "always"
    TRAINING_OPTION_COUNT = 11
};

// The eleven options; written by the main thread (menu), read by the EE
// thread's fight hooks. Before training_options_load they hold zeros: read
// them through training_option unless the store is known to be loaded.
extern std::atomic<int> training_options[TRAINING_OPTION_COUNT];
// -1 (none) or 1: training chosen in the game's mode menu (EE thread).
extern std::atomic<int> training_override;

// Defaults, then the environment or the "training" file; runs once, from any
// thread.
void training_options_load();
// One option's value, loading the store first when needed.
int training_option(int index);
// The override when set, else option 0.
bool training_active();
// Steps one option by +1 or -1 and saves the store (unless TOVASK_TRAINING).
void training_option_step(int index, int step);
int option_automash();
int option_revival();
int option_zenthra_counter();

// A key press (SDL scancode, no repeat): 1 when the menu used it.
int training_menu_key(int scancode);
// Pad 1's word (active high) as the game is to see it.
uint16_t training_menu_pad(uint16_t buttons);
// Draws the overlay into the RGBA surface: 1 when there is something to show.
int training_overlay_draw(SDL_Surface *surface);
