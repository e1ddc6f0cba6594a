// The widescreen setting the game program reads at start.
#pragma once

#include "installer.h"

QString widescreen_flag_path();
void write_widescreen_flag(const Options &options);
