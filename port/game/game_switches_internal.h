// The game switches' pieces that their tests reach.
#pragma once

#include <cstdint>

// Makes every switch and the widescreen setting read again at their next
// use, and the scene timer start over.
void game_switches_forget();
// Horizontal-sync lines in elapsed_ns at 60 Hz or 50 Hz, saturated at 0xFFFF.
uint32_t scene_lines(uint64_t elapsed_ns, bool is_60hz);
