// The headless screenshot run of --shot.
#pragma once

#include <cstdint>

// Runs instead of the display loop; takes a picture at each listed vertical blank.
int shot_mode_run(const int32_t *vblanks, int count);
