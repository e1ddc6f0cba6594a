// What gcc may spend on each generated function. Its register allocator's
// regions grow faster than the function, so a game's long tail of large
// functions would take a compiler well over a gigabyte; the translator knows
// each function's size and has gcc allocate the large ones in one region.
// The code keeps its form and its results; only gcc's effort changes.
#pragma once

#include <string>

#include "program.h"

// EE instructions from which a function gets the cheaper options.
enum : unsigned { BUDGET_LARGE_FUNCTION = 1000 };

// The gcc options for a function of that many EE instructions (the text of
// a "#pragma GCC optimize"), or null for the build's own.
const char *budget_options(unsigned instructions);

// The translation of fn, text, wrapped in the options its size asks for.
std::string budget_wrap(const Function &fn, const std::string &text);
