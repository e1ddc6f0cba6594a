// The GIF packet processor against a recording sink in place of the GS.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gs/gif.h"
#include "gs/gs_draw.h"
#include "gs/gs_regs.h"
#include "gs/gs_transfer.h"
#include "gs/perf.h"

namespace {

// One call into the sink. The meaning of a to d depends on kind, and unused fields are 0 so that
// whole events compare equal.
struct Event {
    uint64_t kind;  // 'r' register write, 'v' vertex, 'f' image flush
    uint64_t a, b, c, d;
    bool operator==(const Event &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Event &e)
{
    return os << (char)e.kind << std::hex << " " << e.a << " " << e.b << " " << e.c << " " << e.d;
}
std::vector<Event> events;

}  // namespace

// The sink.
GsRegs gs_regs;
void gs_write_reg(uint32_t reg, uint64_t value)
{
    events.push_back({'r', reg, value, 0, 0});
    if (reg == GS_RGBAQ) {
        // The upper half of RGBAQ is kept as raw bits, not converted, so state the processor
        // shares through gs_regs follows the register write.
        uint32_t q = (uint32_t)(value >> 32);
        memcpy(&gs_regs.q, &q, 4);
    }
}
void gs_vertex_kick(uint32_t x, uint32_t y, uint32_t z, int drawing)
{
    events.push_back({'v', x, y, z, (uint64_t)drawing});
}
void gs_hostlocal_flush()
{
    events.push_back({'f', gif_image_buf.len, gif_image_buf.expected, gif_image_buf.data[0], 0});
    gif_image_buf.len = 0;
}

namespace {

Event reg(uint64_t r, uint64_t v)
{
    return {'r', r, v, 0, 0};
}
Event vtx(uint64_t x, uint64_t y, uint64_t z, uint64_t drawing)
{
    return {'v', x, y, z, drawing};
}

struct Qw {
    uint64_t lo, hi;
};

// Builds the low half of a GIF tag: NLOOP from bit 0, EOP at 15, PRE at 46, PRIM from 47, FLG from
// 58 and NREG from 60. Fields are not masked, so an NLOOP above 0x7FFF would spill into EOP. The
// formats used here are 0 for PACKED, 1 for REGLIST and 2 or 3 for image data.
uint64_t tag_lo(uint32_t nloop, bool eop, uint32_t flg, uint32_t nreg, bool pre = false, uint32_t prim = 0)
{
    return nloop | ((uint64_t)eop << 15) | ((uint64_t)pre << 46) | ((uint64_t)prim << 47) | ((uint64_t)flg << 58) |
           ((uint64_t)nreg << 60);
}

class GifSink : public ::testing::Test {
  protected:
    void SetUp() override
    {
        events.clear();
        memset(&gs_regs, 0, sizeof gs_regs);
        // A path remembers an unfinished packet between calls; left in place, it would make the
        // next test's tag be read as data.
        memset(gif_paths, 0, sizeof(GifPathState) * 3);
        gif_image_buf.len = 0;
    }
    static void path3(const std::vector<Qw> &q)
    {
        gif_path3(reinterpret_cast<const uint8_t *>(q.data()), (uint32_t)q.size());
    }
    static void path2(const std::vector<Qw> &q)
    {
        gif_path2(reinterpret_cast<const uint8_t *>(q.data()), (uint32_t)q.size());
    }
};

TEST_F(GifSink, PackedDescriptors)
{
    // PRIM, RGBAQ, ST, UV, XYZF2, XYZ2, TEX0_1, A+D, NOP, XYZF3, XYZ3 and XYZ2 with ADC.
    uint64_t regs = 0x0 | 0x1ull << 4 | 0x2ull << 8 | 0x3ull << 12 | 0x4ull << 16 | 0x5ull << 20 | 0x6ull << 24 |
                    0xEull << 28 | 0xFull << 32 | 0xCull << 36 | 0xDull << 40 | 0x5ull << 44;
    // Descriptors are consumed from the lowest nibble up, one quadword each, so one loop of twelve
    // takes the twelve quadwords after the tag.
    path3({{tag_lo(1, true, 0, 12), regs},
           {0xFFFFFFFF, 0},
           {0x00000022'00000011, 0x00000044'00000033},
           {0x3F800000'40000000, 0x3E800000},
           {0x0000'1234'0000'5678, 0},
           {0x0000'0020'0000'0010, 0x0000'0000'FABC'DEF0},
           {0x0000'0040'0000'0030, 0x0000'0000'1234'5678},
           {0x1122334455667788, 0},
           {0xAAAA, 0x4C},
           {0xFFFF, 0xFF},
           {0x0000'0002'0000'0001, 0x0000'0000'0000'0030},
           {0x0000'0004'0000'0003, 0x0000'0000'0000'0099},
           {0x0000'0006'0000'0005, 0x0000'8000'0000'0077}});
    uint64_t rgba = 0x11 | 0x22 << 8 | 0x33 << 16 | 0x44ull << 24;
    // Twelve descriptors give eleven events because NOP writes nothing. PRIM keeps 11 bits and
    // each UV half 14, so 0x5678 becomes 0x1678. XYZF2 takes Z from bit 4 up and keeps 24 bits:
    // 0xFABCDEF0 becomes 0xABCDEF.
    std::vector<Event> want = {
        reg(GS_PRIM, 0x7FF),
        reg(GS_RGBAQ, rgba),  // Q still 0
        reg(GS_ST, 0x3F800000'40000000),
        reg(GS_UV, 0x1234 << 16 | 0x1678),
        vtx(0x10, 0x20, 0xABCDEF, 1),  // fog bits 92-95 dropped
        vtx(0x30, 0x40, 0x12345678, 1),
        reg(GS_TEX0_1, 0x1122334455667788),
        reg(GS_FRAME_1, 0xAAAA),
        vtx(1, 2, 3, 0),
        vtx(3, 4, 0x99, 0),
        vtx(5, 6, 0x77, 0),  // ADC: queued, not drawn
    };
    EXPECT_EQ(events, want);
}

TEST_F(GifSink, StThenRgbaqCarriesQ)
{
    float q = 0.5f;
    uint32_t qbits;
    memcpy(&qbits, &q, 4);
    // Register list 0x12 runs ST first and RGBAQ second. The Q in the upper half of the ST
    // quadword then appears in the upper word of the RGBAQ write.
    path3({{tag_lo(1, true, 0, 2), 0x12}, {0x1, qbits}, {0x80, 0}});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], reg(GS_RGBAQ, 0x80 | (uint64_t)qbits << 32));
}

TEST_F(GifSink, Nreg0MeansSixteen)
{
    // Sixteen descriptors of 0xE, looped twice, need 32 quadwords, each writing its low half to
    // the register named in its high half.
    std::vector<Qw> q = {{tag_lo(2, true, 0, 0), 0xEEEEEEEEEEEEEEEE}};
    for (uint64_t i = 0; i < 32; i++) q.push_back({i, GS_TEXA});
    path3(q);
    ASSERT_EQ(events.size(), 32u);
    EXPECT_EQ(events[31], reg(GS_TEXA, 31));
    EXPECT_EQ(gif_paths[2].nloop, 0u);
}

TEST_F(GifSink, ReglistOddCountIgnoresLastHighHalf)
{
    // NLOOP 3 x NREG 1 = 3 registers: two quadwords, the last high half unused.
    path3({{tag_lo(3, true, 1, 1), 0x3}, {1, 2}, {3, 0xDEAD}, {tag_lo(2, true, 1, 2), 0xF6E3}, {7, 8}, {9, 10}});
    // In the second packet NREG 2 uses only the two lowest descriptors, 3 and 0xE, so 7 and 9
    // reach UV while 8 and 10 are consumed without a write.
    std::vector<Event> want = {reg(GS_UV, 1), reg(GS_UV, 2), reg(GS_UV, 3), reg(GS_UV, 7), reg(GS_UV, 9)};
    EXPECT_EQ(events, want);  // A+D (14) and NOP (15) in REGLIST write nothing
}

TEST_F(GifSink, PreWritesPrimAndEmptyTagsChain)
{
    // PRIM is written even though the tag has no loops. With no data due and no EOP, the next
    // quadword is read as another tag.
    path3({{tag_lo(0, false, 0, 1, true, 0x155), 0}, {tag_lo(1, true, 1, 1), 0x3}, {9, 0}});
    std::vector<Event> want = {reg(GS_PRIM, 0x155), reg(GS_UV, 9)};
    EXPECT_EQ(events, want);
}

TEST_F(GifSink, PacketSplitAcrossCallsContinues)
{
    std::vector<Qw> q = {{tag_lo(2, true, 0, 3), 0xEEE}};
    for (uint64_t i = 0; i < 6; i++) q.push_back({i, GS_TEXA});
    std::vector<Event> want;
    for (uint64_t i = 0; i < 6; i++) want.push_back(reg(GS_TEXA, i));
    // The cut counts the tag too: a cut at 5 delivers four data quadwords, leaving the descriptor
    // index at 4 % 3 = 1. Each pass finishes its packet, so the next starts on a fresh tag.
    for (size_t cut : {1, 2, 5}) {
        events.clear();
        path2(std::vector<Qw>(q.begin(), q.begin() + cut));
        EXPECT_EQ(gif_paths[1].reg, (cut - 1) % 3);
        path2(std::vector<Qw>(q.begin() + cut, q.end()));
        EXPECT_EQ(events, want) << "cut " << cut;
    }
}

TEST_F(GifSink, Path1StopsAtEopAndWrapsInVu1Memory)
{
    static uint8_t vu1[16384];
    // Quadword addresses wrap at 1024, the size of the 16 KiB memory.
    auto put = [](uint32_t qa, Qw q) { memcpy(vu1 + 16 * (qa & 0x3FF), &q, 16); };
    memset(vu1, 0, sizeof vu1);
    // Starts 2 quadwords before the end, continues at 0, stops at its EOP.
    put(1022, {tag_lo(3, true, 1, 2), 0x33});
    put(1023, {1, 2});
    put(0, {3, 4});
    put(1, {5, 6});
    // This tag lies right behind the EOP packet, so any write of 99 would show that the path ran
    // on.
    put(2, {tag_lo(1, true, 1, 2), 0x33});
    put(3, {99, 99});
    // The extra bit 0x400 lies above the ten address bits and must be ignored.
    gif_path1(vu1, 0x400 | 1022);
    std::vector<Event> want;
    for (uint64_t i = 1; i <= 6; i++) want.push_back(reg(GS_UV, i));
    EXPECT_EQ(events, want);

    // A packet without EOP runs to the quadword where it began, no further.
    events.clear();
    memset(vu1, 0, sizeof vu1);
    put(1000, {tag_lo(0x7FFF, false, 1, 2), 0x33});
    gif_path1(vu1, 1000);
    // The tag asks for 32767 loops, but only 1023 quadwords remain in a full turn of the memory,
    // each giving two registers.
    EXPECT_EQ(events.size(), 2u * 1023);

    // A packet that ends exactly at the end leaves the wrap call nothing to do.
    events.clear();
    memset(vu1, 0, sizeof vu1);
    put(1022, {tag_lo(1, true, 1, 2), 0x33});
    put(1023, {1, 2});
    // A complete packet waits at address 0 and would write 7 if processing carried on after the
    // wrap.
    put(0, {tag_lo(1, true, 1, 1), 0x3});
    put(1, {7, 7});
    gif_path1(vu1, 1022);
    EXPECT_EQ(events, (std::vector<Event>{reg(GS_UV, 1), reg(GS_UV, 2)}));
    EXPECT_EQ(gif_paths[0].tag, 0u);
}

TEST_F(GifSink, ImageBufferedOnlyWhileTransferActive)
{
    std::vector<Qw> q = {{tag_lo(2, true, 2, 0), 0}, {0x11, 0}, {0x22, 0}};
    // The data is still consumed, which lets the same vector be sent again below as a new packet.
    path3(q);  // no active transfer: skipped
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(gif_image_buf.len, 0u);

    gs_regs.hostlocal_active = 1;
    gs_regs.rrw = 4;
    gs_regs.rrh = 4;
    gs_regs.bitbltbuf = (uint64_t)0x13 << 56;  // PSMT8: 16 bytes expected
    // A 4 by 4 area at one byte per pixel needs 16 bytes, yet the event reports 32: the packet's
    // whole run is buffered before the length is checked.
    path3(q);                                  // 32 bytes: flushed as soon as the expected length is reached
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (Event{'f', 32, 16, 0x11, 0}));

    events.clear();
    gs_regs.bitbltbuf = (uint64_t)0x00 << 56;  // PSMCT32: 64 bytes
    // FLG 3 is buffered like FLG 2. Its 16 bytes are short of the 64 expected, so they wait for
    // the next packet.
    path3({{tag_lo(1, false, 3, 0), 0}, {0x33, 0}});
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(gif_image_buf.len, 16u);
    EXPECT_EQ(gif_image_buf.expected, 64u);
    path3({{tag_lo(3, true, 2, 0), 0}, {0x44, 0}, {0x55, 0}, {0x66, 0}});
    ASSERT_EQ(events.size(), 1u);
    // 16 held bytes plus 48 new ones reach 64, and the leading 0x33 shows that both packets went
    // into one buffer.
    EXPECT_EQ(events[0], (Event{'f', 64, 64, 0x33, 0}));
}

TEST_F(GifSink, Path2CountZeroIsSixtyFourKi)
{
    static Qw data[65536];
    data[0] = {tag_lo(0x7FFF, false, 2, 0), 0};
    // Each tag sits right after the previous packet's data: 1 + 0x7FFF puts this one at 0x8000,
    // and 0x7FFE more quadwords put the last tag at 0xFFFF. It is therefore reached only if a
    // count of 0 is taken as 65536.
    data[0x7FFF + 1] = {tag_lo(0x7FFE, false, 2, 0), 0};
    data[0xFFFF] = {tag_lo(1, true, 1, 1), 0x3};
    gif_path2(reinterpret_cast<const uint8_t *>(data), 0);
    EXPECT_EQ(gif_paths[1].nloop, 1u);  // the last tag was read, its data not yet
}

TEST_F(GifSink, PathTimeCountedOnlyWhileTimingIsOn)
{
    std::vector<Qw> q = {{tag_lo(1, true, 0, 1), 0xE}, {0, GS_TEXA}};
    uint64_t before = perf_counters.gs_ns.load();
    path3(q);
    path2(q);
    EXPECT_EQ(perf_counters.gs_ns.load(), before);
    perf_timing_on = 1;
    for (int i = 0; i < 100; i++) path3(q);
    // The flag is global, so it goes back to 0 here to keep timing out of later tests.
    perf_timing_on = 0;
    EXPECT_GT(perf_counters.gs_ns.load(), before);
}

}  // namespace
