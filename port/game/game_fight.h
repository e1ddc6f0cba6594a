// Where the game keeps a fight's figures: offsets in its fight object and in
// each fighter.
#pragma once

#include <cstdint>

enum : uint32_t {
    FIGHT_TIMER = 846,            // u16 timer count
    FIGHT_TIMER_FLOAT = 1884,     // the timer as a float
    FIGHT_FIGHTERS = 0x3C8,       // two u32 fighter addresses, 0 when absent
    FIGHTER_STATE = 0x8790,       // u32, 2 while being hit
    FIGHTER_LIFE = 0x87B0,        // float, 100 full
    FIGHTER_GAUGE = 0x87B4,       // float, 1000 full
    FIGHTER_STOCK = 0x87B8,       // u16 gauge stock
    FIGHTER_GAUGE_LOCK = 0x87BA,  // u8: the gauge is refilled only while 0
    FIGHTER_REVIVED = 0x880C,     // u8: the revival is used
};
