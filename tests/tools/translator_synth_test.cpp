// The generated game-shaped program gives the same checksum natively and
// translated, for several seeds.
#include <gtest/gtest.h>

#include "budget.h"
#include "ee_test_helper.h"
#include "runtime/runtime.h"
#include "synth.h"

extern "C" uint32_t synth_run(uint32_t seed, uint32_t reps);

namespace {

TEST(Synthetic, TranslatedRunGivesTheNativeChecksum)
{
    std::string err;
    ASSERT_TRUE(ee_test_load(ee_test_sample_path("synth.elf"), err)) << err;
    ee_test_select(synth, synth_count);
    uint32_t run = ee_test_find("synth_run");
    ASSERT_NE(run, 0u);
    // Some functions are large enough to be compiled at the cheaper level,
    // so that the checksum covers them too.
    uint32_t large = 0;
    for (uint32_t i = 0; i < synth_count; i++) large += synth[i].size >= BUDGET_LARGE_FUNCTION * 4;
    EXPECT_GT(large, 0u);
    for (uint32_t seed : {1u, 12345u, 0xDEADBEEFu}) {
        EeCpu ctx;
        memset(&ctx, 0, sizeof ctx);
        ctx.gpr[29].d[0] = EE_TEST_STACK_TOP;
        ctx.gpr[31].d[0] = 0x00100000u;
        ctx.gpr[4].d[0] = ee_sext32(seed);
        ctx.gpr[5].d[0] = 2;
        ee_call(&ctx, run);
        EXPECT_EQ((uint32_t)ctx.gpr[2].d[0], synth_run(seed, 2)) << seed;
        EXPECT_EQ((uint32_t)ctx.gpr[29].d[0], EE_TEST_STACK_TOP);
    }
}

}  // namespace
