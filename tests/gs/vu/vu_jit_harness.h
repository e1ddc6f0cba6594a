// Compiles generated VU1 programs with gcc as the compile service does and
// loads them into this test program, whose VU names are exported.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "gs/vu_internal.h"

typedef int (*VuProgFn)(Vu *);

// The service's compiler flags; extra replaces "-w" (e.g. "-Wall -Werror").
// Each text defines vu_prog; in the batch it is vu_prog_<index>. Returns the
// functions in order, or an empty list with *error set.
std::vector<VuProgFn> vujit_test_build(const std::vector<std::string> &texts, const std::string &extra,
                                       std::string *error, double *gcc_seconds = nullptr);

// Start state: registers and memory with NaNs of any payload, infinities,
// denormals and zeros; now and then a Q or P result still in flight.
struct VuStart {
    Vu v;
    std::vector<u8> mem;
    u32 top, itop;
};
VuStart vu_random_start(std::mt19937 &rng);
// VU1 set to the start state with the 16 KiB code image, its memory pointers
// and decoded pairs fresh; returns the unit.
Vu &vu_load_start(const u8 *code, const VuStart &s);
