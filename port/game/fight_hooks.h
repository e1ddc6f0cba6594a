// What the training fight hooks tell the rest of the program.
#pragma once

// 1 while a fight object is watched; read without a lock by the GS draw flags.
int fight_active();
