// Program-wide values; main sets them before the game thread starts.
#include "program.h"
#include "runtime/settings.h"

#include <cstdlib>
#include <cstring>

int trace_on;
int gpu_renderer_on = 1;
uint32_t ee_boot_entry;
double tsc_ns_per_tick = 0.25;

int gpu_renderer_chosen()
{
    const char *gs = setting_text(SETTING_GS);
    return !(gs && !strcmp(gs, "sw"));
}
