// A fixture that runs the sound sample: its library stubs are bound by name
// to the libsd replacement and to the kernel exports it uses; trace() records
// into sound_trace.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "iop/iop_cpu.h"
#include "iop/iop_sample.h"

// Written by IOP code under the IOP lock.
extern std::vector<int> sound_trace;

class SoundDriver : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the sample's function (or a bound stub) with up to four arguments
    // and gives v0; the IOP lock must be held.
    uint32_t call(const char *name, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0);
    uint32_t sym(const char *name) const
    {
        return prog.at(name);
    }
    // Waits until no IOP thread runs and all have ended or wait; gives the trace.
    std::vector<int> traced();

    IopSample prog;
    iop_cpu ctx{};
};
