// The widescreen setting the game program reads at start.
#pragma once

#include "installer.h"

// Under the data folder the game program reads; empty when there is none.
QString widescreen_flag_path();
void write_widescreen_flag(const Options &options);
