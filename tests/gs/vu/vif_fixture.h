// Shared set-up of the VIF tests: clean VIF and VU units, a builder of VIF
// command streams, and a snapshot of what a stream leaves behind.
#pragma once

#include <array>
#include <initializer_list>
#include <random>
#include <set>
#include <vector>

#include "gs/vu/vif.h"
#include "runtime/log.h"
#include "vu_fixture.h"

// Calls of the compile service's epoch (this test's definition).
extern int code_epoch;

struct Stream {
    std::vector<uint32_t> w;
    std::set<size_t> tags;  // quadwords fed as tag words (their first two words are NOPs)

    Stream &cmd(uint32_t code, uint32_t num = 0, uint32_t imm = 0)
    {
        w.push_back(code << 24 | num << 16 | imm);
        return *this;
    }
    Stream &unpack(uint32_t code, uint32_t num, uint32_t imm)
    {
        return cmd(code, num, imm);
    }
    Stream &word(uint32_t x)
    {
        w.push_back(x);
        return *this;
    }
    Stream &words(std::initializer_list<uint32_t> x)
    {
        return words(std::vector<uint32_t>(x));
    }
    Stream &words(const std::vector<uint32_t> &x)
    {
        w.insert(w.end(), x.begin(), x.end());
        return *this;
    }
    // NOPs up to the next quadword.
    Stream &pad()
    {
        while (w.size() % 4) w.push_back(0);
        return *this;
    }
    // A GIF packet of A+D writes of reg, 32767 loops a tag; quadword aligned.
    Stream &ad_packet(uint32_t reg, const std::vector<uint64_t> &values);
    void feed(int unit);
};

struct Snapshot {
    std::vector<uint8_t> mem, code;
    std::array<uint32_t, 18> regs;  // CL .. DBF
    std::array<uint64_t, 128> counters;
    std::array<uint16_t, 16> vi;
    uint32_t pending, top;
    uint64_t scissor;
    bool operator==(const Snapshot &) const = default;
};

class VifTest : public VuTest {
  protected:
    void SetUp() override
    {
        reset_units();
    }
    void reset_units();
    Snapshot snapshot();
    // MPG, register commands, UNPACKs of random forms, MSCAL, DIRECT and
    // tag quadwords, each command complete.
    Stream mixed_stream(std::mt19937 &rng);
};
