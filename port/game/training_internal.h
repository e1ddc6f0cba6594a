// The training store's and menu's pieces that their tests reach.
#pragma once

#include <cstdint>

struct TrainingSnapshot;

// Walks a "training" file line into v: "0"/"1" for options 0-9, "0"-"2" for
// the block option; any other character ends the walk.
void training_options_parse(const char *line, int *v);
// Makes the next read load the store again and clears the override.
void training_options_forget();

// The overlay into w x h RGBA words: the menu when open, the fight panels
// when fight is given. 0 when there is nothing to show.
int training_overlay_paint(uint32_t *px, int w, int h, bool menu_open, int cursor, const TrainingSnapshot *fight);
bool training_menu_open();
int training_menu_cursor();
// Closes the menu, puts the cursor on row 0 and forgets the pad.
void training_menu_forget();
