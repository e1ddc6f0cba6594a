// Look-ups and calls by EE address over a small hand-made table.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/memory/ee_memory.h"
#include "runtime/runtime.h"

namespace {

// Each test runs with the global function table pointing at three hand-made rows and checks
// look-up, naming, calls and fatal stops. The row functions leave a trace, in last_called or in
// register 2, which tells a test which row a call reached. The fixture sets the table before each
// test and clears it afterwards, so the tests do not depend on their order.
int last_called;
void fn_a(EeCpu *)
{
    last_called = 1;
}
void fn_a4(EeCpu *)
{
    last_called = 2;
}
void fn_b(EeCpu *c)
{
    c->gpr[2].d[0] = 42;
}

// Rows ascend by address. The middle one starts 4 bytes after the first, so it gives the name for
// 0x100020.
const EeFuncEntry table[] = {
    {0x100000, 0x40, fn_a, "entry"},
    {0x100004, 0, fn_a4, "entry+0x4"},
    {0x100040, 0x20, fn_b, "func_00100040"},
};

struct FuncTable : ::testing::Test {
    void SetUp() override
    {
        ee_func_table = table;
        ee_func_count = 3;
        last_called = 0;
    }
    void TearDown() override
    {
        ee_func_table = nullptr;
        ee_func_count = 0;
    }
};

TEST_F(FuncTable, FindIsExactOnly)
{
    EXPECT_EQ(ee_func_find(0x100000), &table[0]);
    EXPECT_EQ(ee_func_find(0x100004), &table[1]);
    EXPECT_EQ(ee_func_find(0x100040), &table[2]);
    for (uint32_t a : {0x0FFFFCu, 0x100008u, 0x100044u, 0xFFFFFFFFu}) EXPECT_EQ(ee_func_find(a), nullptr);
}

TEST_F(FuncTable, NamesComeFromTheNearestRowBelow)
{
    EXPECT_STREQ(ee_func_name(0x100000), "entry");
    EXPECT_STREQ(ee_func_name(0x100020), "entry+0x4");
    EXPECT_STREQ(ee_func_name(0x100050), "func_00100040");
    // The name look-up has no upper bound: an address far past the last row still takes that row's
    // name.
    EXPECT_STREQ(ee_func_name(0x200000), "func_00100040");
    EXPECT_STREQ(ee_func_name(0x0FFFFC), "?");
    ee_func_count = 0;
    EXPECT_STREQ(ee_func_name(0x100000), "?");
}

TEST_F(FuncTable, CallAndJumpRunTheRow)
{
    EeCpu c{};
    ee_call(&c, 0x100004);
    EXPECT_EQ(last_called, 2);
    ee_jump(&c, 0x100040);
    EXPECT_EQ(c.gpr[2].d[0], 42u);
}

TEST_F(FuncTable, FatalStopsNameTheirPlace)
{
    EeCpu c{};
    c.gpr[31].d[0] = 0x100010;  // the call sits at ra - 8, inside entry+0x4
    EXPECT_DEATH(ee_call(&c, 0x100008), "call to 00100008, which is not a known function \\(from entry\\+0x4\\)");
    // 0x100050 - 8 is 0x100048, whose nearest row below is func_00100040.
    c.gpr[31].d[0] = 0x100050;
    EXPECT_DEATH(ee_jump(&c, 0x100044), "call to 00100044, which is not a known function \\(from func_00100040\\)");
    // Here the place comes from the address passed in; ra still points into func_00100040.
    EXPECT_DEATH(ee_break(&c, 0x100010), "break at 00100010 \\(entry\\+0x4\\)");
    EXPECT_DEATH(ee_unimplemented(&c, 0x100044, 0x7000003F),
                 "unimplemented instruction 7000003F at 00100044 \\(func_00100040\\)");
    EXPECT_DEATH(ee_fell_off(&c, 0x100060), "execution fell off the end of a function at 00100060 \\(func_00100040\\)");
}

}  // namespace
