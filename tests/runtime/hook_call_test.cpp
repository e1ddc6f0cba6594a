// Hook conventions: game calls, the saved context, the call-site test, EE
// copies and strings.
#include <cstring>

#include "runtime/hook_harness.h"

namespace {

// Runs the hook helpers against stubs that use_release places at a release's game addresses. A
// hook_call goes to a stub, which logs the arguments and ra, overwrites the registers and leaves a
// result in v0, so a test can check both sides of the call. use_release has to come first, since
// it fills release_addrs and empties the log. The remaining tests check the comparison of ra and
// the limits of strings and copies.
TEST(HookCall, PassesArgumentsWithRaZeroAndReturnsV0InBothReleases)
{
    for (int rel = 0; rel < 2; rel++) {
        ht::use_release(rel);
        EeCpu c{};
        c.gpr[EE_RA].d[0] = 0x17E714;
        uint32_t v = hook_call(&c, release_addrs.game_strip_index, {0x80001000u, 0xFFFFFFFEu});
        ASSERT_EQ(ht::calls().size(), 1u);
        EXPECT_EQ(ht::calls()[0].slot, 10);
        EXPECT_EQ(ht::calls()[0].a0, 0x80001000u);
        EXPECT_EQ(ht::calls()[0].a1, 0xFFFFFFFEu);
        EXPECT_EQ(ht::calls()[0].ra, 0u);
        EXPECT_EQ(v, ht::stub_result(10));
        EXPECT_EQ(c.gpr[EE_RA].d[0], 0x17E714u);  // the hook's caller checks it on return
        hook_call(&c, release_addrs.game_random);
        EXPECT_EQ(ht::calls()[1].slot, 7);
        EXPECT_EQ(ht::calls()[1].ra, 0u);
    }
}

TEST(HookCall, ArgumentsAndResultsFollowTheRegisterRules)
{
    ht::use_release(0);
    EeCpu c{};
    // Bit 31 of the argument is set, so the 64-bit register shows that 32-bit values are passed
    // sign-extended.
    hook_call(&c, release_addrs.game_alloc, {0x80000000u});
    EXPECT_EQ(ht::calls()[0].a0_register, 0xFFFFFFFF80000000ull);
    EeCpu d{};
    d.gpr[EE_V0].d[1] = 0xAB;
    hook_result(&d, 0x81010002u);
    EXPECT_EQ(d.gpr[EE_V0].d[0], 0xFFFFFFFF81010002ull);
    EXPECT_EQ(d.gpr[EE_V0].d[1], 0xABu);  // the upper half keeps its value
}

TEST(HookContext, SavedFieldsComeBackByteForByteAndThreadIndexIsNotTouched)
{
    ht::use_release(1);
    EeCpu c;
    uint8_t *bytes = reinterpret_cast<uint8_t *>(&c);
    // Neighbouring bytes differ, so a field restored to the wrong place shows up.
    for (size_t i = 0; i < sizeof c; i++) bytes[i] = (uint8_t)(i * 131 + 7);
    c.thread_index = 3;
    EeCpu before = c;
    HookSavedContext saved;
    hook_save(&c, &saved);
    c.gpr[EE_SP].d[0] -= 0x40;  // a hook may use EE stack space
    // The stub overwrites general, float and vector registers, so the compare below passes only if
    // hook_restore puts them back.
    uint32_t v = hook_call(&c, release_addrs.game_pad_manager);
    c.thread_index = 5;  // not part of the saved fields
    hook_restore(&c, &saved);
    EXPECT_EQ(v, ht::stub_result(2));
    EXPECT_EQ(memcmp(&c, &before, offsetof(EeCpu, thread_index)), 0);
    EXPECT_EQ(c.thread_index, 5);
    // The saved context matches the size of everything before thread_index; a new EeCpu field
    // placed after it would not be compared here.
    static_assert(sizeof(HookSavedContext) == offsetof(EeCpu, thread_index));
}

TEST(HookCallSite, ComparesTheLowWordOfRa)
{
    EeCpu c{};
    c.gpr[EE_RA].d[0] = 0xFFFFFFFF0017E710ull;
    EXPECT_TRUE(hook_called_from(&c, release_addrs_table[0].ra_mode_menu_build));
    EXPECT_FALSE(hook_called_from(&c, release_addrs_table[1].ra_mode_menu_build));
    const ReleaseAddrs &eu = release_addrs_table[0];
    c.gpr[EE_RA].d[0] = eu.zenthra_code_begin;
    EXPECT_TRUE(hook_called_within(&c, eu.zenthra_code_begin, eu.zenthra_code_end));
    // The range is half-open: its first address is inside and its end address is not.
    c.gpr[EE_RA].d[0] = eu.zenthra_code_end;
    EXPECT_FALSE(hook_called_within(&c, eu.zenthra_code_begin, eu.zenthra_code_end));
}

TEST(HookMemory, StringsStopAtTheirLimitAndCopiesAtTheEndOfTheirRegion)
{
    ht::use_release(0);
    EeCpu c{};
    char buf[8];
    ht::put_string(0x1000, "1234567");
    EXPECT_EQ(hook_ee_string(&c, 0x1000, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "1234567");
    ht::put_string(0x1000, "12345678");
    // Eight bytes hold seven characters and the terminator. A longer string is cut to seven, still
    // terminated, and reported by -1.
    EXPECT_EQ(hook_ee_string(&c, 0x1000, buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "1234567");
    // A string running into the end of RAM or the scratchpad ends there.
    memcpy(ee_ram + EE_RAM_SIZE - 3, "abc", 3);
    EXPECT_EQ(hook_ee_string(&c, EE_RAM_SIZE - 3, buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "abc");
    // Unlike the string at the end of RAM, this one has its terminator in the region's last byte,
    // so its length comes back.
    memcpy(ee_spr + EE_SPR_SIZE - 2, "z", 2);
    EXPECT_EQ(hook_ee_string(&c, 0x70000000 + EE_SPR_SIZE - 2, buf, sizeof buf), 1);

    EXPECT_EQ(hook_ee_span(0x01FFFFF0), 16u);
    EXPECT_EQ(hook_ee_span(0x70003FFF), 1u);
    EXPECT_EQ(hook_ee_span(0x10000000), 0u);
    EXPECT_TRUE(hook_ee_range(0x01FFFFF0, 16));
    EXPECT_FALSE(hook_ee_range(0x01FFFFF0, 17));
    // An empty range passes even at an unmapped address.
    EXPECT_TRUE(hook_ee_range(0x10000000, 0));
    uint8_t src[32];
    memset(src, 0x77, sizeof src);
    // Only 16 of the 32 bytes fit before the end of RAM; the copy stops there and returns the
    // number copied.
    EXPECT_EQ(hook_ee_write(&c, 0x01FFFFF0, src, sizeof src), 16u);
    EXPECT_EQ(ee_ram[EE_RAM_SIZE + 0], 0);  // the slack past RAM stays untouched
    uint8_t dst[32] = {};
    EXPECT_EQ(hook_ee_read(&c, 0x70003FF8, dst, sizeof dst), 8u);
}

}  // namespace
