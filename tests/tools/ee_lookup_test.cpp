// The look-up behind ee_call, ee_jump and ee_func_at over a table of the real game's
// size: every row found through the index and after collisions, tables
// switched under it, rows the index cannot hold, and several host threads
// calling at once.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/runtime.h"

namespace {

void fn_row(EeCpu *c)
{
    c->gpr[2].d[0]++;
}
void fn_other(EeCpu *c)
{
    c->gpr[3].d[0]++;
}

// Sixteen functions that each count in a register of their own.
template <int K> void fn_count(EeCpu *c)
{
    c->gpr[4 + K].d[0]++;
}
template <int... K> constexpr std::array<EeFunc, 16> count_fns(std::integer_sequence<int, K...>)
{
    return {fn_count<K>...};
}
constexpr std::array<EeFunc, 16> counters = count_fns(std::make_integer_sequence<int, 16>{});

struct BigTable {
    std::vector<EeFuncEntry> rows;
    BigTable(uint32_t n, uint32_t base, uint32_t step, EeFunc fn = fn_row)
    {
        for (uint32_t i = 0; i < n; i++) rows.push_back({base + step * i, step, fn, "f"});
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
    // Even steps spread over the slots without a collision; addresses at
    // random steps of 8 to 64 bytes collide.
    BigTable t(20000, 0x100000, 8);
    uint32_t x = 99, a = 0x100000;
    for (uint32_t i = 0; i < 20000; i++) {
        x = x * 1103515245u + 12345u;
        t.rows[i].ee_addr = a;
        t.rows[i].fn = counters[i % 16];
        a += 8 * (1 + (x >> 16) % 8);
    }
    t.select();
    EeCpu c{};
    for (int pass = 0; pass < 3; pass++)
        for (uint32_t i = 0; i < 20000; i++) {
            const uint32_t a = t.rows[i].ee_addr;
            ASSERT_EQ(ee_func_find(a), &t.rows[i]) << std::hex << a;
            ASSERT_EQ(ee_func_find(a + 4), nullptr) << std::hex << a + 4;
            const uint64_t before = c.gpr[4 + i % 16].d[0];
            if (i % 3 == 0) ee_call(&c, a);
            else if (i % 3 == 1) ee_jump(&c, a);
            else ee_func_at(&c, a)(&c);
            ASSERT_EQ(c.gpr[4 + i % 16].d[0], before + 1) << std::hex << a;
        }
    c.gpr[31].d[0] = 0x100008;
    EXPECT_DEATH(ee_call(&c, 0x100004), "call to 00100004, which is not a known function \\(from f\\)");
    EXPECT_DEATH(ee_func_at(&c, 0x100004), "call to 00100004, which is not a known function \\(from f\\)");
}

TEST_F(Lookup, CrowdedEntryPointsAreCalledToo)
{
    // Thousands of entry points a word apart between sparse ones: more
    // than the index can hold near their place.
    std::vector<EeFuncEntry> rows;
    for (uint32_t i = 0; i < 7000; i++) {
        uint32_t a = i < 2000   ? 0x100000 + 4096 * i
                     : i < 5000 ? 0x900000 + 4 * (i - 2000)
                                : 0xA00000 + 4096 * (i - 5000);
        rows.push_back({a, 4, counters[i % 16], "f"});
    }
    ee_func_table = rows.data();
    ee_func_count = (uint32_t)rows.size();
    EeCpu c{};
    for (int pass = 0; pass < 2; pass++)
        for (uint32_t i = 0; i < 7000; i++) {
            const uint64_t before = c.gpr[4 + i % 16].d[0];
            ee_call(&c, rows[i].ee_addr);
            ASSERT_EQ(c.gpr[4 + i % 16].d[0], before + 1) << std::hex << rows[i].ee_addr;
        }
    c.gpr[31].d[0] = 0x100008;
    EXPECT_DEATH(ee_call(&c, 0x900000 + 4 * 3000), "call to 00902EE0, which is not a known function");
}

TEST_F(Lookup, AnotherTableIsNeverAnsweredFromTheIndex)
{
    // The same addresses at other row numbers with other functions, and a
    // table without them.
    BigTable a(4000, 0x100000, 16), b(4000, 0x100000 - 16 * 1000, 16, fn_other), none(100, 0x900000, 16);
    EeCpu c{};
    a.select();
    for (uint32_t i = 0; i < 4000; i++) {
        ASSERT_EQ(ee_func_find(0x100000 + 16 * i), &a.rows[i]);
        ee_call(&c, 0x100000 + 16 * i);
    }
    b.select();
    for (uint32_t i = 0; i < 3000; i++) {
        ASSERT_EQ(ee_func_find(0x100000 + 16 * i), &b.rows[i + 1000]);
        if (i % 2) ee_call(&c, 0x100000 + 16 * i);
        else ee_func_at(&c, 0x100000 + 16 * i)(&c);
    }
    EXPECT_EQ(c.gpr[2].d[0], 4000u);
    EXPECT_EQ(c.gpr[3].d[0], 3000u);
    // The same table with fewer rows is another table.
    ee_func_count = 2000;
    EXPECT_DEATH(ee_call(&c, 0x100000 + 16 * 1500), "call to 00105DC0, which is not a known function");
    none.select();
    for (uint32_t i = 0; i < 4000; i++) ASSERT_EQ(ee_func_find(0x100000 + 16 * i), nullptr);
    EXPECT_DEATH(ee_call(&c, 0x100000), "call to 00100000, which is not a known function");
    ee_func_count = 0;
    EXPECT_EQ(ee_func_find(0x900000), nullptr);
    EXPECT_DEATH(ee_jump(&c, 0x900000), "call to 00900000, which is not a known function");
}

#if defined(__x86_64__)
// A function further than 2 GiB from the runtime's code: the index keeps
// offsets of 32 bits, so such a row has to be found by the search.
TEST_F(Lookup, FunctionsFarAwayAreCalledToo)
{
    // add qword [rdi + 32], 1 (gpr[2]); ret
    static const unsigned char code[] = {0x48, 0x83, 0x47, 0x20, 0x01, 0xC3};
    const uintptr_t near_code = (uintptr_t)&ee_call;
    void *page = MAP_FAILED;
    const uintptr_t far = (uintptr_t)64 << 30;
    for (uintptr_t hint : {near_code + far, near_code - far, (uintptr_t)0x40000000000}) {
        page = mmap((void *)hint, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) continue;
        intptr_t d = (intptr_t)page - (intptr_t)near_code;
        if (d > (intptr_t)(4ull << 30) || d < -(intptr_t)(4ull << 30)) break;
        munmap(page, 4096);
        page = MAP_FAILED;
    }
    if (page == MAP_FAILED) GTEST_SKIP() << "no memory far from the runtime's code";
    memcpy(page, code, sizeof code);
    ASSERT_EQ(mprotect(page, 4096, PROT_READ | PROT_EXEC), 0);
    BigTable t(1000, 0x100000, 8);
    t.rows[500].fn = t.rows[999].fn = (EeFunc)page;
    t.select();
    EeCpu c{};
    for (int pass = 0; pass < 2; pass++)
        for (uint32_t i = 0; i < 1000; i++) ee_call(&c, 0x100000 + 8 * i);
    ee_jump(&c, 0x100000 + 8 * 500);
    ee_jump(&c, 0x100000 + 8 * 999);
    ee_func_at(&c, 0x100000 + 8 * 500)(&c);
    EXPECT_EQ(ee_func_at(&c, 0x100000 + 8 * 999), (EeFunc)page);
    EXPECT_EQ(c.gpr[2].d[0], 2003u);
    munmap(page, 4096);
}
#endif

TEST_F(Lookup, ThreadsCallTogether)
{
    // Selected just before the threads start, so they race to build the index.
    BigTable t(16000, 0x100000, 4);
    t.select();
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int k = 0; k < 4; k++)
        threads.emplace_back([&, k] {
            uint32_t x = 12345u + (uint32_t)k;
            EeCpu c{};
            for (int n = 0; n < 200000; n++) {
                x = x * 1103515245u + 12345u;
                uint32_t i = (x >> 8) % 16000;
                if (ee_func_find(0x100000 + 4 * i) != &t.rows[i]) wrong++;
                ee_call(&c, 0x100000 + 4 * i);
            }
            if (c.gpr[2].d[0] != 200000u) wrong++;
        });
    for (auto &th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
