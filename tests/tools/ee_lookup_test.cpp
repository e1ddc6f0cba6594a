// The look-up behind ee_call and ee_jump over a table of the real game's
// size: every row found through the cache and after collisions, tables
// switched under it, and several host threads looking up at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "runtime/runtime.h"

namespace {

void fn_row(EeCpu *c)
{
    c->gpr[2].d[0]++;
}

struct BigTable {
    std::vector<EeFuncEntry> rows;
    BigTable(uint32_t n, uint32_t base, uint32_t step)
    {
        for (uint32_t i = 0; i < n; i++) rows.push_back({base + step * i, step, fn_row, "f"});
    }
    void select() const
    {
        ee_func_table = rows.data();
        ee_func_count = (uint32_t)rows.size();
    }
};

struct Lookup : ::testing::Test {
    void TearDown() override
    {
        ee_func_table = nullptr;
        ee_func_count = 0;
    }
};

TEST_F(Lookup, EveryRowIsFoundAgainAfterCollisions)
{
    BigTable t(20000, 0x100000, 8);
    t.select();
    for (int pass = 0; pass < 3; pass++)
        for (uint32_t i = 0; i < 20000; i++) {
            const uint32_t a = 0x100000 + 8 * i;
            ASSERT_EQ(ee_func_find(a), &t.rows[i]) << std::hex << a;
            ASSERT_EQ(ee_func_find(a + 4), nullptr) << std::hex << a + 4;
        }
    EeCpu c{};
    for (uint32_t i = 0; i < 20000; i += 7) ee_call(&c, 0x100000 + 8 * i);
    EXPECT_EQ(c.gpr[2].d[0], (20000u + 6) / 7);
}

TEST_F(Lookup, AnotherTableIsNeverAnsweredFromTheCache)
{
    // The same addresses at other row numbers, and a table without them.
    BigTable a(4000, 0x100000, 16), b(4000, 0x100000 - 16 * 1000, 16), none(100, 0x900000, 16);
    a.select();
    for (uint32_t i = 0; i < 4000; i++) ASSERT_EQ(ee_func_find(0x100000 + 16 * i), &a.rows[i]);
    b.select();
    for (uint32_t i = 0; i < 3000; i++) ASSERT_EQ(ee_func_find(0x100000 + 16 * i), &b.rows[i + 1000]);
    none.select();
    for (uint32_t i = 0; i < 4000; i++) ASSERT_EQ(ee_func_find(0x100000 + 16 * i), nullptr);
    ee_func_count = 0;
    EXPECT_EQ(ee_func_find(0x900000), nullptr);
}

TEST_F(Lookup, ThreadsLookUpTogether)
{
    BigTable t(16000, 0x100000, 4);
    t.select();
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int k = 0; k < 4; k++)
        threads.emplace_back([&, k] {
            uint32_t x = 12345u + (uint32_t)k;
            for (int n = 0; n < 200000; n++) {
                x = x * 1103515245u + 12345u;
                uint32_t i = (x >> 8) % 16000;
                if (ee_func_find(0x100000 + 4 * i) != &t.rows[i]) wrong++;
            }
        });
    for (auto &th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
