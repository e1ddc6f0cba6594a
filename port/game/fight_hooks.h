// What the training fight hooks tell the rest of the program.
#pragma once

#include <cstdint>

// 1 while a fight object is watched; read without a lock by the GS draw flags.
int fight_active();
// The free hook's call: p is the RAM offset of the freed pointer; drops the
// fight watch when the freed block holds the watched fight.
void fight_watch_on_free(uint32_t p);

// The overlay's figures, copied out under the snapshot lock.
struct TrainingHistoryEntry {
    uint16_t buttons;
    uint16_t frames;
};
struct TrainingSnapshot {
    int valid;
    float life[2];
    float last_hit[2];
    float combo_damage[2];
    uint32_t combo_hits[2];
    TrainingHistoryEntry history[14];  // newest first
    int history_count;
};
// 1 when the fight hook has seen a fight object and last ran fewer than 10
// vertical blanks ago.
int training_fight_recent();
// Copies the snapshot under its lock.
void training_snapshot_get(TrainingSnapshot *out);
