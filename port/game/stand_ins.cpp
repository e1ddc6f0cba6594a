// Minimal definitions of the game hooks' operations until they land. Each goes
// when its owner does; all are weak.
#include "game/fight_hooks.h"
#include "runtime/runtime.h"

// Training fight hooks: no fight watched.
__attribute__((weak)) int fight_active()
{
    return 0;
}

__attribute__((weak)) void fight_watch_on_free(uint32_t) {}

// No fight figures for the training overlay.
__attribute__((weak)) int training_fight_recent()
{
    return 0;
}

__attribute__((weak)) void training_snapshot_get(TrainingSnapshot *out)
{
    *out = TrainingSnapshot{};
}
