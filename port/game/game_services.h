// The game's services handed to the machine.
#pragma once

// Fills in what the kernel, the fatal report, the audio output, the draw
// path, the texture cache and the display take from the game. Runs at program
// start, before the first of them is used.
void game_services_register();
