// The EE memory map's slow path: routing, register stores, GS CSR and DISPFB.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_dmac.h"
#include "gs/gs_priv.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/memory/ee_memory.h"
#include "runtime/memory/ee_timers.h"
#include "runtime/memory/mmio.h"
#include "runtime/runtime.h"

namespace {

class Mmio : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ee_ram_alloc();
        memset(&ctx, 0, sizeof ctx);
        fake_dmac = FakeDmac{};
    }
    EeCpu ctx;
};

int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST_F(Mmio, SegmentsAliasTheSameRegisterAndRam)
{
    // Unemulated I/O register through segments 0x1 and 0xB.
    ee_store32(&ctx, 0x1000F100, 0xCAFEF00D);
    EXPECT_EQ(ee_load32(&ctx, 0xB000F100), 0xCAFEF00Du);
    // GS privileged register through 0xB.
    ee_store64(&ctx, 0xB20000A0, 0x1122334455667788ull);
    EXPECT_EQ(gs_priv_read64(0x120000A0), 0x1122334455667788ull);
    EXPECT_EQ(mmio_read(&ctx, 0x120000A4, 4), 0x11223344u);
    // Segment 0xA with bits 25-27 clear is RAM, not I/O.
    ee_store32(&ctx, 0xA0100000, 0x600DF00D);
    uint32_t w;
    memcpy(&w, ee_ram + 0x100000, 4);
    EXPECT_EQ(w, 0x600DF00Du);
}

TEST_F(Mmio, ScratchpadEndsAt3FFF)
{
    ee_store32(&ctx, 0x70003FFC, 0x5C5C5C5C);
    uint32_t w;
    memcpy(&w, ee_spr + 0x3FFC, 4);
    EXPECT_EQ(w, 0x5C5C5C5Cu);
    // One word on is the slow path: the 29-bit address is the I/O store, not the scratchpad.
    ee_store32(&ctx, 0x70004000, 0xABCD1234);
    memcpy(&w, ee_spr + 0x4000, 4);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(mmio_read(&ctx, 0x10004000, 4), 0xABCD1234u);
}

TEST_F(Mmio, UnemulatedRegisterKeepsValueAndLogsOncePerDirection)
{
    ::testing::internal::CaptureStderr();
    mmio_write(&ctx, 0x1000F000, 4, 0x12);
    mmio_write(&ctx, 0x1000F000, 4, 0x34);
    uint32_t first = mmio_read(&ctx, 0x1000F000, 4);
    uint32_t second = mmio_read(&ctx, 0xB000F000, 4);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, 0x34u);
    EXPECT_EQ(second, 0x34u);
    EXPECT_EQ(count_of(err, "write32 1000F000 = 12"), 1) << err;
    EXPECT_EQ(count_of(err, "write"), 1) << err;
    EXPECT_EQ(count_of(err, "read32  1000F000"), 1) << err;
    EXPECT_EQ(count_of(err, "read"), 1) << err;
    EXPECT_NE(err.find("[mmio "), std::string::npos) << err;
}

TEST_F(Mmio, NarrowAccessesTakeTheirBytes)
{
    mmio_write(&ctx, 0x1000F010, 4, 0xAABBCCDD);
    mmio_write(&ctx, 0x1000F011, 1, 0x1EE);  // only the low byte is written
    EXPECT_EQ(mmio_read(&ctx, 0x1000F010, 4), 0xAABBEEDDu);
    EXPECT_EQ(mmio_read(&ctx, 0x1000F012, 2), 0xAABBu);
    EXPECT_EQ(mmio_read(&ctx, 0x1000F011, 1), 0xEEu);
    mmio_write(&ctx, 0x1000F018, 8, 0x0102030405060708ull);
    EXPECT_EQ(mmio_read(&ctx, 0x1000F018, 4), 0x05060708u);
    EXPECT_EQ(mmio_read(&ctx, 0x1000F01C, 4), 0x01020304u);
}

// Accesses that start in the last bytes of a store are cut at its end.
TEST_F(Mmio, AccessesAtTheEndOfAStoreStayInside)
{
    mmio_write(&ctx, 0x1000FFFC, 8, 0x8877665544332211ull);
    EXPECT_EQ(mmio_read(&ctx, 0x1000FFFC, 4), 0x44332211u);
    EXPECT_EQ(mmio_read(&ctx, 0x1000FFFE, 4), 0x4433u);
    mmio_write(&ctx, 0x12001FFC, 8, 0x8877665544332211ull);
    EXPECT_EQ(mmio_read(&ctx, 0x12001FFC, 4), 0x44332211u);
    ee_u128 q = {{0x1111111122222222ull, 0x3333333344444444ull}}, back;
    mmio_write128(&ctx, 0x1000FFF0, &q);
    mmio_read128(&ctx, 0x1000FFF0, &back);
    EXPECT_EQ(back.d[0], q.d[0]);
    EXPECT_EQ(back.d[1], q.d[1]);
}

TEST_F(Mmio, GsCsrFieldFollowsTheVerticalBlank)
{
    for (uint32_t vb : {4u, 5u, 6u, 7u}) {
        vblank_count.store(vb);
        uint32_t want = (vb & 1) ? 0x200Cu : 0xCu;
        EXPECT_EQ(mmio_read(&ctx, 0x12001000, 4), want) << vb;
        EXPECT_EQ(ee_load32(&ctx, 0xB2001000), want) << vb;
    }
    // A write goes to the store; reads still show the field.
    mmio_write(&ctx, 0x12001000, 4, 0x8);
    EXPECT_EQ(gs_priv_read64(0x12001000), 0x8u);
    EXPECT_EQ(mmio_read(&ctx, 0x12001000, 4), 0x200Cu);
    vblank_count.store(0);
}

TEST_F(Mmio, OneFlipPerDisplayFrameBufferWrite)
{
    struct Case {
        uint32_t addr;
        int size;
        int flips;
    } cases[] = {
        {0x12000070, 4, 1}, {0x12000090, 4, 1}, {0xB2000070, 8, 1}, {0x12000090, 8, 1},
        {0x12000074, 4, 0}, {0x12000080, 8, 0}, {0x120000A0, 4, 0}, {0x12000071, 1, 0},
    };
    for (const Case &c : cases) {
        fake_dmac.flips = 0;
        mmio_write(&ctx, c.addr, c.size, 0x0000000100000200ull);
        EXPECT_EQ(fake_dmac.flips, c.flips) << std::hex << c.addr << " size " << c.size;
    }
    // SD to DISPFB1 stores both words and closes once; SQ over it also once.
    fake_dmac.flips = 0;
    ee_store64(&ctx, 0x12000070, 0x0000001200003400ull);
    EXPECT_EQ(fake_dmac.flips, 1);
    EXPECT_EQ(gs_priv_read64(0x12000070), 0x0000001200003400ull);
    ee_u128 q = {{0xAAAA0000BBBB0000ull, 0xCCCC0000DDDD0000ull}};
    ee_store128(&ctx, 0x12000070, &q);
    EXPECT_EQ(fake_dmac.flips, 2);
    EXPECT_EQ(gs_priv_read64(0x12000078), 0xCCCC0000DDDD0000ull);
    // The display side's own accessors have no side effect.
    gs_priv_write64(0x12000090, 5);
    EXPECT_EQ(fake_dmac.flips, 2);
    EXPECT_EQ(gs_priv_read64(0x12000094), 5u);  // the 64-bit register that holds it
}

TEST_F(Mmio, PathStatusFollowsTheWorker)
{
    mmio_write(&ctx, 0x10003C00, 4, 0x77);
    mmio_write(&ctx, 0x10003C04, 4, 0x11);
    mmio_write(&ctx, 0x10003C08, 4, 0x22);
    mmio_write(&ctx, 0x10003C0C, 4, 0x33);
    for (int busy : {1, 0}) {
        fake_dmac.busy = busy;
        EXPECT_EQ(mmio_read(&ctx, 0x10003800, 4), 0u);
        EXPECT_EQ(mmio_read(&ctx, 0x10003C00, 4), busy ? 0x1F000000u : 0u);
        EXPECT_EQ(mmio_read(&ctx, 0x10003020, 4), busy ? 0x1F000E00u : 0u);
        EXPECT_EQ(mmio_read(&ctx, 0x10003020, 2), busy ? 0x0E00u : 0u);
        // LQ: VIF1 status and the three words after it.
        ee_u128 q;
        ee_load128(&ctx, 0x10003C00, &q);
        EXPECT_EQ(q.w[0], busy ? 0x1F000000u : 0u);
        EXPECT_EQ(q.w[1], 0x11u);
        EXPECT_EQ(q.w[2], 0x22u);
        EXPECT_EQ(q.w[3], 0x33u);
    }
}

TEST_F(Mmio, DmaControllerRangeIsHandedOver)
{
    ee_store32(&ctx, 0xB000A000, 0x185);
    EXPECT_EQ(fake_dmac.writes, 1);
    EXPECT_EQ(fake_dmac.write_addr, 0x1000A000u);
    EXPECT_EQ(fake_dmac.write_value, 0x185u);
    ee_store16(&ctx, 0x1000E010, 0x1234);
    EXPECT_EQ(fake_dmac.writes, 2);
    EXPECT_EQ(fake_dmac.write_value, 0x1234u);
    // 8-byte stores skip the controller.
    ee_store64(&ctx, 0x10009000, ~0ull);
    EXPECT_EQ(fake_dmac.writes, 2);
    // Reads of any size come from the controller, cut to the size.
    EXPECT_EQ(mmio_read(&ctx, 0xB000A010, 4), FAKE_DMAC_READ | 0xA010u);
    EXPECT_EQ(fake_dmac.read_addr, 0x1000A010u);
    EXPECT_EQ(mmio_read(&ctx, 0x1000A010, 2), 0xA010u);
    EXPECT_EQ(mmio_read(&ctx, 0x1000A010, 1), 0x10u);
    // A declined write is kept in the store; reads still come from the controller.
    mmio_write(&ctx, 0x1000EFF0, 4, 0x99);
    EXPECT_EQ(fake_dmac.writes, 3);
    EXPECT_EQ(mmio_read(&ctx, 0x1000EFF0, 4), FAKE_DMAC_READ | 0xEFF0u);
    // Just outside the range is the store.
    mmio_write(&ctx, 0x1000F004, 4, 0x98);
    EXPECT_EQ(fake_dmac.writes, 3);
    EXPECT_EQ(mmio_read(&ctx, 0x1000F004, 4), 0x98u);
    EXPECT_EQ(mmio_read(&ctx, 0x10007FFC, 4), 0u);
    EXPECT_EQ(fake_dmac.read_addr, 0x1000EFF0u);
}

TEST_F(Mmio, TimerRegistersGoToTheTimers)
{
    static uint64_t now;
    uint64_t (*saved)() = ee_clock_ns;
    ee_clock_ns = [] { return now; };
    now = 1000000;
    ee_store32(&ctx, 0x10000800, 0x1234);   // timer 1 COUNT
    ee_store32(&ctx, 0x10000810, 0xFFFFF);  // MODE keeps 10 bits
    EXPECT_EQ(ee_load32(&ctx, 0x10000810), 0x3FFu);
    EXPECT_EQ(ee_load32(&ctx, 0x10000800), 0x1234u);  // rate 3, no time passed
    // An 8-byte store skips the timer; offsets that are no timer register are the store.
    ee_store64(&ctx, 0x10000810, 0);
    EXPECT_EQ(ee_load32(&ctx, 0x10000810), 0x3FFu);
    ee_store32(&ctx, 0x10000840, 0x4321);
    EXPECT_EQ(ee_load32(&ctx, 0x10000840), 0x4321u);
    ee_store32(&ctx, 0x10000810, 0);
    ee_clock_ns = saved;
}

TEST(MmioDeathTest, UnmappedAddressesStop)
{
    EeCpu ctx;
    memset(&ctx, 0, sizeof ctx);
    ee_ram_alloc();
    ee_u128 q = {};
    EXPECT_EXIT(mmio_read(&ctx, 0x14000000, 4), ::testing::ExitedWithCode(1),
                "FATAL.*read32 from unmapped address 14000000");
    EXPECT_EXIT(mmio_write(&ctx, 0xB4000000, 1, 0), ::testing::ExitedWithCode(1),
                "write8 to unmapped address B4000000");
    EXPECT_EXIT(mmio_read128(&ctx, 0x14000000, &q), ::testing::ExitedWithCode(1),
                "read32 from unmapped address 14000000");
    EXPECT_EXIT(mmio_write128(&ctx, 0x12002000, &q), ::testing::ExitedWithCode(1),
                "write64 to unmapped address 12002000");
    // RAM segment with bit 25 set is not RAM.
    EXPECT_EXIT(ee_load32(&ctx, 0x02100000), ::testing::ExitedWithCode(1), "read32 from unmapped address 02100000");
    EXPECT_EXIT(ee_store16(&ctx, 0xA2000000, 1), ::testing::ExitedWithCode(1), "write16 to unmapped address A2000000");
}

}  // namespace
