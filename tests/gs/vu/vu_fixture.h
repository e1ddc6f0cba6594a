// Shared set-up of the VU tests: a clean unit, programs loaded from text and
// a GIF sink that records every XGKICK.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gs/vu/vu.h"
#include "vu_asm.h"

struct GifKick {
    const uint8_t *data;
    uint32_t qw_addr;
};
extern std::vector<GifKick> gif_kicks;

inline uint32_t float_bits(float f)
{
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

inline float bits_float(uint32_t b)
{
    float f;
    memcpy(&f, &b, 4);
    return f;
}

class VuTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        for (int u = 0; u < 2; u++) {
            Vu &v = vu_units[u];
            u8 *mem = v.mem, *code = v.code;
            u32 mem_mask = v.mem_mask, code_mask = v.code_mask;
            memset(&v, 0, sizeof v);
            v.mem = mem;
            v.code = code;
            v.mem_mask = mem_mask;
            v.code_mask = code_mask;
            v.id = u;
        }
        memset(vu_decoded, 0, sizeof vu_decoded);
        memset(vu0_code, 0, sizeof vu0_code);
        memset(vu0_mem, 0, sizeof vu0_mem);
        memset(vu1_code, 0, sizeof vu1_code);
        memset(vu1_mem, 0, sizeof vu1_mem);
        vu1_top = vu1_itop = 0;
        gif_kicks.clear();
    }

    // Assembles text into the unit's micro memory from pair `at` on.
    void load(const std::string &text, int at = 0, int unit = 1)
    {
        std::vector<uint32_t> words;
        std::string err = vu_asm(text, &words);
        ASSERT_EQ(err, "") << text;
        Vu &v = vu_units[unit];
        for (size_t k = 0; k < words.size(); k++) memcpy(v.code + ((at * 8 + k * 4) & v.code_mask), &words[k], 4);
        memset(vu_decoded[unit], 0, sizeof vu_decoded[unit]);
    }

    void set_vf(Vu *v, int reg, float x, float y, float z, float w)
    {
        v->vf[reg].f[0] = x;
        v->vf[reg].f[1] = y;
        v->vf[reg].f[2] = z;
        v->vf[reg].f[3] = w;
    }

    // One lower instruction, assembled from its text, run on v at pc.
    int run_lower(Vu *v, const std::string &text, u32 pc, u32 *target)
    {
        std::vector<uint32_t> words;
        std::string err = vu_asm("NOP | " + text, &words);
        EXPECT_EQ(err, "") << text;
        if (words.size() != 2) return -1;
        return lower(v, words[0], pc, target);
    }

    Vu *v1 = &vu_units[1];
    Vu *v0 = &vu_units[0];
};
