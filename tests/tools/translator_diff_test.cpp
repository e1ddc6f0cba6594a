// The same C functions run natively and translated from EE code (32-bit and
// n32 ABI, -O0 and -O2) must give the same results.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diff_cases.h"
#include "diff_o0_32.h"
#include "diff_o0_n32.h"
#include "diff_o2_32.h"
#include "diff_o2_n32.h"
#include "ee_test_helper.h"

namespace {

struct Build {
    const char *program;
    const EeFuncEntry *table;
    // Held by address and dereferenced only inside the test body, so building this table reads no
    // count during static initialisation.
    const uint32_t *count;
};

const Build builds[] = {
    {"diff_o0_32.elf", diff_o0_32, &diff_o0_32_count},
    {"diff_o2_32.elf", diff_o2_32, &diff_o2_32_count},
    {"diff_o0_n32.elf", diff_o0_n32, &diff_o0_n32_count},
    {"diff_o2_n32.elf", diff_o2_n32, &diff_o2_n32_count},
};

struct Case {
    const char *name;
    void (*native)(u32 *);
    uint64_t float_outputs;  // bit i: io[8 + i] holds a float
};

const Case cases[] = {
#define DIFF_ROW(n) {#n, n, 0},
    DIFF_CASES(DIFF_ROW)
#undef DIFF_ROW
};

// Bit i stands for io[8 + i]: t_float marks io[8] to io[23], t_float_conv marks io[8], io[12] and
// io[14], t_calls marks io[10]. A name not matched here gets 0, so its outputs must agree bit for
// bit.
uint64_t float_mask(const char *name)
{
    if (!strcmp(name, "t_float")) return 0xFFFFu;
    if (!strcmp(name, "t_float_conv")) return (1u << 0) | (1u << 4) | (1u << 6);
    if (!strcmp(name, "t_calls")) return 1u << 2;
    return 0;
}

// Edge values first, then a fixed pseudo-random sequence.
std::vector<std::vector<u32>> inputs()
{
    std::vector<std::vector<u32>> v = {
        {0, 0, 0, 0, 0, 0, 0, 0},
        {1, 2, 3, 4, 5, 6, 7, 8},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {0x80000000u, 0x7FFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 1, 0},
        {0x7FFFFFFFu, 0x80000000u, 1, 0xFFFFFFFFu, 0x12345678u, 0x9ABCDEF0u, 0x0F0F0F0Fu, 0xF0F0F0F0u},
    };
    // Xorshift state, carried across rows. It must start nonzero, since zero would only ever yield
    // zero; the fixed seed makes the input index in a failure message reproducible.
    uint32_t x = 0x2545F491u;
    for (int n = 0; n < 24; n++) {
        std::vector<u32> r(8);
        for (auto &w : r) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            w = x;
        }
        v.push_back(r);
    }
    return v;
}

class DiffTest : public ::testing::TestWithParam<int> {};

TEST_P(DiffTest, TranslatedMatchesNative)
{
    const Build &b = builds[GetParam()];
    std::string err;
    ASSERT_TRUE(ee_test_load(ee_test_sample_path(b.program), err)) << err;
    ee_test_select(b.table, *b.count);
    auto ins = inputs();
    for (const Case &c : cases) {
        uint32_t addr = ee_test_find(c.name);
        ASSERT_NE(addr, 0u) << c.name << " is not in the table of " << b.program;
        uint64_t floats = float_mask(c.name);
        for (size_t k = 0; k < ins.size(); k++) {
            u32 native[DIFF_IO_WORDS] = {}, ee[DIFF_IO_WORDS] = {};
            memcpy(native, ins[k].data(), 32);
            c.native(native);
            ee_test_write(EE_TEST_IO, ins[k].data(), 32);
            memset(ee, 0, sizeof ee);
            // Clears the output words in EE memory, so results of the previous call can't pass for
            // output of this one. Both sides then start from the same inputs and zeroed outputs.
            ee_test_write(EE_TEST_IO + 32, ee + 8, (DIFF_IO_WORDS - 8) * 4);
            EeCpu ctx;
            ee_test_call(ctx, addr, EE_TEST_IO);
            ee_test_read(EE_TEST_IO, ee, sizeof ee);
            for (int i = 8; i < DIFF_IO_WORDS; i++) {
                // For t_calls the mask is 4, so only i = 10 (shift 2) takes the clamped path. The
                // shift stays defined only while DIFF_IO_WORDS is at most 72.
                u32 want = (floats >> (i - 8) & 1) ? ee_fclamp(native[i]) : native[i];
                ASSERT_EQ(want, ee[i]) << b.program << " " << c.name << " input " << k << " io[" << i << "]";
            }
        }
    }
}

// The range excludes 4 and must follow the number of rows in builds.
INSTANTIATE_TEST_SUITE_P(Builds, DiffTest, ::testing::Range(0, 4), [](const auto &info) {
    std::string n = builds[info.param].program;
    // Drops "diff_" and ".elf": "diff_o0_32.elf" has 14 characters, so 5 are kept, giving "o0_32".
    return n.substr(5, n.size() - 9);
});

}  // namespace
