// Program-wide values; main sets them before the game thread starts.
#include "program.h"

int trace_on;
int gpu_renderer_on = 1;
uint32_t ee_boot_entry;
double tsc_ns_per_tick = 0.25;
