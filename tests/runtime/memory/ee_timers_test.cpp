// EE timers and COP0 against a fake clock.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/memory/cop0.h"
#include "runtime/memory/ee_timers.h"
#include "runtime/runtime.h"

namespace {

// This is a namespace variable because ee_clock_ns is a plain function pointer, and only a lambda
// without captures converts to one.
uint64_t fake_now;

class FakeClock : public ::testing::Test {
  protected:
    void SetUp() override
    {
        saved = ee_clock_ns;
        ee_clock_ns = [] { return fake_now; };
        fake_now = 5000000000ull;
        memset(&ctx, 0, sizeof ctx);
    }
    void TearDown() override
    {
        // Timer state outlives the fixture. Clearing MODE stops the four timers while the fake
        // clock is still installed, so the real clock does not take over a running timer.
        for (uint32_t t = 0; t < 4; t++) ee_timer_write(0x10000010 + t * 0x800, 0);
        ee_clock_ns = saved;
    }
    uint32_t reg(int timer, uint32_t off)
    {
        // The filler shows up in a comparison if a read reports success without storing a value.
        uint32_t v = 0xDEAD;
        EXPECT_EQ(ee_timer_read(0x10000000 + timer * 0x800 + off, &v), 1);
        return v;
    }
    void set(int timer, uint32_t off, uint32_t value)
    {
        EXPECT_EQ(ee_timer_write(0x10000000 + timer * 0x800 + off, value), 1);
    }
    uint64_t (*saved)();
    EeCpu ctx;
};

TEST_F(FakeClock, TimersCountAtTheirModeRate)
{
    // The low two mode bits pick the rate: 147456 ticks per ms, that divided by 16, by 256, or
    // 15625 per second. Bit 7 enables counting. In 0.1 ms mode 0x80 gives 14745.6, cut to 14745;
    // in 1 ms it gives 147456 - 131072 = 16384.
    struct Case {
        uint32_t mode;
        uint64_t ns;
        uint32_t count;
    } cases[] = {
        {0x80, 100000, 14745},             // 147456 per ms
        {0x80, 1000000, 147456 & 0xFFFF},  // wrapped at 0x10000
        {0x81, 1000000, 9216},
        {0x82, 1000000, 576},
        {0x83, 2000000, 31},      // 15625 per second, truncated
        {0x03, 1000000000, 100},  // count enable clear: frozen
    };
    for (const Case &c : cases) {
        for (int t = 0; t < 4; t++) {
            set(t, 0x00, 100);
            set(t, 0x10, c.mode);
            // Running cases restart from 0 after the mode write. The frozen case keeps the 100
            // written before it, which must still be there a second later.
            if (c.mode & 0x80) set(t, 0x00, 0);
        }
        fake_now += c.ns;
        for (int t = 0; t < 4; t++) {
            EXPECT_EQ(reg(t, 0x00), c.count) << "mode " << std::hex << c.mode << " timer " << t;
            EXPECT_EQ(ee_timer_count(t), c.count);
        }
    }
}

TEST_F(FakeClock, ModeWriteFreezesAndResumesWhereItWas)
{
    set(0, 0x00, 0xFFF0);
    set(0, 0x10, 0x80);
    fake_now += 1000;  // 147.456 ticks
    // 0xFFF0 + 147 is 65667, which wraps to 131, or 0x83.
    EXPECT_EQ(reg(0, 0x00), (0xFFF0u + 147) & 0xFFFF);
    set(0, 0x10, 0);
    fake_now += 1000000;
    // The millisecond spent with counting disabled adds nothing, and the count reached before the
    // stop is kept.
    EXPECT_EQ(reg(0, 0x00), 0x83u);
    set(0, 0x10, 0x81);
    fake_now += 1000000;
    EXPECT_EQ(reg(0, 0x00), 0x83u + 9216);
    EXPECT_EQ(reg(0, 0x10), 0x81u);
}

TEST_F(FakeClock, TimerRegistersAndAddresses)
{
    set(2, 0x20, 0x12345);
    set(3, 0x30, 0xABCDE);
    set(1, 0x10, 0xFFFF);
    // COMP and HOLD values are cut to 16 bits and MODE to its low 10.
    EXPECT_EQ(reg(2, 0x20), 0x2345u);
    EXPECT_EQ(reg(3, 0x30), 0xBCDEu);
    EXPECT_EQ(reg(1, 0x10), 0x3FFu);
    EXPECT_EQ(reg(0, 0x20), 0u);  // timers are separate
    uint32_t v = 7;
    // These are an offset past the registers of timer 0, offset 0x70 of timer 3, the first address
    // after timer 3, one below the block and one far above. A refused read must leave the output
    // alone, hence the 7 checked at the end.
    for (uint32_t addr : {0x10000040u, 0x10001870u, 0x10002000u, 0x0FFFFFF0u, 0x10008000u}) {
        EXPECT_EQ(ee_timer_read(addr, &v), 0) << std::hex << addr;
        EXPECT_EQ(ee_timer_write(addr, 1), 0) << std::hex << addr;
    }
    EXPECT_EQ(v, 7u);
}

TEST_F(FakeClock, Cop0CountRunsAtTheCoreClockAndWraps)
{
    fake_now = 1000000;  // 1 ms
    // Count is derived from the absolute clock: 294912 ticks per ms, twice the fastest timer rate.
    EXPECT_EQ(ee_mfc0(&ctx, 9), 294912u);
    uint32_t a = ee_mfc0(&ctx, 9);
    fake_now += 1000000;
    EXPECT_EQ(ee_mfc0(&ctx, 9) - a, 294912u);
    // The count passes 32 bits here: 4423680000 - 4294967296 leaves 128712704.
    fake_now = 15000000000ull;  // 15 s = 4423680000 ticks
    EXPECT_EQ(ee_mfc0(&ctx, 9), (uint32_t)(4423680000ull - 0x100000000ull));
    fake_now = 15000000000ull + 1;  // sub-microsecond part keeps its fraction
    // One more nanosecond is about 0.29 of a tick, so the truncated count stays the same.
    EXPECT_EQ(ee_mfc0(&ctx, 9), (uint32_t)(4423680000ull - 0x100000000ull));
}

TEST_F(FakeClock, Cop0StatusPridAndInterruptEnable)
{
    EXPECT_EQ(ee_mfc0(&ctx, 15), 0x2E20u);
    EXPECT_EQ(ee_mfc0(&ctx, 13), 0u);
    ee_mtc0(&ctx, 12, 0x70000001);
    EXPECT_EQ(ee_mfc0(&ctx, 12), 0x70000001u);
    EXPECT_EQ(ee_cop0_status, 0x70000001u);
    ee_ei(&ctx);
    // Enabling interrupts sets bit 16 and disabling clears it; the other status bits keep their
    // values.
    EXPECT_EQ(ee_mfc0(&ctx, 12), 0x70010001u);
    ee_di(&ctx);
    EXPECT_EQ(ee_mfc0(&ctx, 12), 0x70000001u);
    ee_mtc0(&ctx, 9, 5);  // ignored
    ee_mtc0(&ctx, 15, 5);
    EXPECT_EQ(ee_mfc0(&ctx, 15), 0x2E20u);
    EXPECT_EQ(ee_mfc0(&ctx, 12), 0x70000001u);
    // The status word is a global, not part of ctx, so it is put back to 0 for the tests that
    // follow.
    ee_mtc0(&ctx, 12, 0);
}

}  // namespace
