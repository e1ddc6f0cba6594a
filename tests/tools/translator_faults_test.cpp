// Shapes of real compiler output, translated: each once stopped the program
// or gave a wrong result.
#include <gtest/gtest.h>

#include "discover.h"
#include "ee_test_helper.h"
#include "elf.h"
#include "faults.h"
#include "runtime/runtime.h"

namespace {

class Faults : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::string err;
        ASSERT_TRUE(ee_test_load(ee_test_sample_path("faults.elf"), err)) << err;
        ee_test_select(faults, faults_count);
    }
    int32_t run(const char *name, uint32_t arg)
    {
        uint32_t a = ee_test_find(name);
        EXPECT_NE(a, 0u) << name;
        EeCpu ctx;
        ee_test_call(ctx, a, arg);
        // Whatever happened inside, the caller gets its stack back.
        EXPECT_EQ((uint32_t)ctx.gpr[29].d[0], EE_TEST_STACK_TOP) << name;
        return (int32_t)ctx.gpr[2].d[0];
    }
};

TEST_F(Faults, LabelsTakenAsValues)
{
    for (int x : {0, 1, 2, 3, 4, 5})
        EXPECT_EQ(run("f_label_direct", (uint32_t)x), (x & 2) ? 1001 + x : (x & 1) ? 1111 + x : 1101 + x) << x;
    EXPECT_EQ(run("f_label_back", 7), 105);
    const int diff[] = {3, 960, 900, 12000};
    for (int x = 0; x < 8; x++) EXPECT_EQ(run("f_label_diff", (uint32_t)x), diff[x % 4] + x) << x;
    const int data[] = {5, 60, 700};
    for (int x = 0; x < 6; x++) EXPECT_EQ(run("f_label_data", (uint32_t)x), data[x % 3] + x) << x;
}

TEST_F(Faults, NonLocalJumpsResumeTheFrameThatSetThem)
{
    // __builtin_longjmp from two calls down, and not taken.
    EXPECT_EQ(run("f_builtin_longjmp", 0), 7);
    EXPECT_EQ(run("f_builtin_longjmp", 1), 9);
    EXPECT_EQ(run("f_builtin_longjmp", 2), 44);
    EXPECT_EQ(run("f_builtin_longjmp", 5), 47);
    // A library longjmp that returns through the restored ra, from up to
    // seven frames down.
    for (uint32_t v : {0u, 3u, 7u}) EXPECT_EQ(run("f_lib_longjmp", v), (int32_t)v + 120) << v;
    // The jump goes past frames of the function that called setjmp: 703 from
    // the frame that called it, then two levels of 2r + 1.
    EXPECT_EQ(run("f_recurse_longjmp", 5), 2815);
}

TEST_F(Faults, MaskedSwitchesAndASecondJumpThroughOneTable)
{
    for (uint32_t x : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 0x1234567Fu, 0xFFFFFFF9u}) {
        int32_t want[8] = {11, 22, (int32_t)(x * 3), (int32_t)(x + 9), 55, (int32_t)(x ^ 5), 77, (int32_t)(x - 1)};
        EXPECT_EQ(run("f_masked", x), want[x & 7]) << x;
        uint32_t y = x << 5 | 0x13;
        int32_t want_shift[8] = {
            11, 22, (int32_t)(y * 3), (int32_t)(y + 9), 55, (int32_t)(y ^ 5), 77, (int32_t)(y - 1)};
        EXPECT_EQ(run("f_masked_shift", y), want_shift[x & 7]) << x;
    }
    EXPECT_EQ((uint32_t)run("f_data_in_text", 0), 0x74000000u);
    const int32_t two[4] = {21, 21, 4300, 4300};
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(run("f_two_jumps", i), two[i]) << i;
}

uint32_t symbol(const ElfFile &elf, const char *name)
{
    for (const auto &s : elf.symbols)
        if (s.name == name) return s.value;
    ADD_FAILURE() << name;
    return 0;
}

TEST(FaultsFound, MaskedIndexesGiveTheTableSize)
{
    ElfFile elf, stripped;
    std::string err;
    ASSERT_TRUE(elf_read(ee_test_sample_path("faults.elf"), elf, err)) << err;
    // Without symbols only the mask bounds the table: the next table follows.
    ASSERT_TRUE(elf_read(ee_test_sample_path("faults_stripped.elf"), stripped, err)) << err;
    for (const ElfFile *e : {&elf, &stripped}) {
        Program prog;
        DiscoverStats ds;
        ASSERT_TRUE(program_discover(*e, "t_", {}, prog, ds, err)) << err;
        for (const char *name : {"f_masked", "f_masked_shift"}) {
            SCOPED_TRACE(std::string(name) + (e == &elf ? "" : " stripped"));
            const Function *f = prog.at(symbol(elf, name));
            ASSERT_NE(f, nullptr);
            // One table of eight distinct labels, all inside the function.
            size_t tables = 0;
            for (const auto &[jr, labels] : prog.jump_targets)
                if (prog.containing(jr) == f) {
                    tables++;
                    EXPECT_EQ(labels.size(), 8u);
                    for (uint32_t l : labels) EXPECT_EQ(prog.containing(l), f) << std::hex << l;
                }
            EXPECT_EQ(tables, 1u);
            EXPECT_TRUE(f->entries.empty());
        }
    }
}

TEST_F(Faults, FloatComparesTakeEveryWordAsANumber)
{
    // Result bits: 1 equal, 2 less, 4 less or equal.
    struct {
        uint32_t a, b;
        int32_t want;
    } rows[] = {
        {0x7FFFFFFFu, 0x7F7FFFFFu, 0},  // the host calls 0x7FFFFFFF NaN
        {0x7F7FFFFFu, 0x7FFFFFFFu, 6}, {0x7FFFFFFFu, 0x7FFFFFFFu, 5}, {0xFFFFFFFFu, 0x7FFFFFFFu, 6},
        {0x7F800000u, 0x7F7FFFFFu, 0},  // and 0x7F800000 infinity
        {0x00000000u, 0x80000000u, 5}, {0x80000000u, 0x00000000u, 5}, {0x3F800000u, 0x40000000u, 6},
        {0xBF800000u, 0xC0000000u, 0}, {0xFF800000u, 0x3F800000u, 6},
    };
    for (const auto &r : rows) {
        const uint32_t w[2] = {r.a, r.b};
        ee_test_write(EE_TEST_IO, w, 8);
        EXPECT_EQ(run("f_fcompare", EE_TEST_IO), r.want) << std::hex << r.a << " " << r.b;
    }
}

}  // namespace
