// Game switches read from the environment, the scene timer, 50 Hz, 30 fps
// scenes, unlock-all and the widescreen setting.
#include "game/game_switches.h"

#include <cstdlib>

bool switch_text_on(const char *text)
{
    return strtol(text, nullptr, 10) != 0;
}
