// The training store's pieces that its tests reach.
#pragma once

// Walks a "training" file line into v: "0"/"1" for options 0-9, "0"-"2" for
// the block option; any other character ends the walk.
void training_options_parse(const char *line, int *v);
// Makes the next read load the store again and clears the override.
void training_options_forget();
