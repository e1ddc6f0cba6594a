// The DMA controller with every transfer inline (TOVASK_GSTHREAD=0): chains
// built in EE memory, recorded by sinks in place of the VIFs and the GIF.
#include <gtest/gtest.h>

#include <cstring>

#include "dmac_sink.h"
#include "gs/dmac.h"
#include "runtime/kernel/ee_kernel_internal.h"
#include "runtime/memory/ee_memory.h"
#include "runtime/runtime.h"

namespace {

constexpr uint32_t VIF0 = 0x10008000, GIF = 0x1000A000, SIF0 = 0x1000C000, FROM_SPR = 0x1000D000, TO_SPR = 0x1000D400,
                   D_STAT = 0x1000E010;
enum : uint32_t { CHCR = 0x00, MADR = 0x10, QWC = 0x20, TADR = 0x30, ASR0 = 0x40, SADR = 0x80 };
constexpr uint32_t STR = 0x100, CHAIN = 0x4, TTE = 0x40, TIE = 0x80;
enum : uint32_t { REFE, CNT, NEXT, REF, REFS, CALL, RET, END };

// Packs a DMA tag: the count from bit 0, the id from bit 28, the interrupt flag at bit 31 and the
// address in the upper word. For example, tag(CNT, 1) is 0x10000001. The count is not masked, so
// it must fit in 16 bits.
uint64_t tag(uint32_t id, uint32_t qwc, uint32_t addr = 0, bool irq = false)
{
    return qwc | (uint64_t)id << 28 | (uint64_t)irq << 31 | (uint64_t)addr << 32;
}

// Bit 31 selects the scratchpad, so 0x80000100 is ee_spr + 0x100. The masks wrap the address
// within 16 KiB or 32 MiB and clear its low four bits.
uint8_t *mem(uint32_t addr)
{
    return (addr & 0x80000000u) ? ee_spr + (addr & 0x3FF0) : ee_ram + (addr & 0x1FFFFF0);
}

// The upper two words play no part in the walk; they are what a tag transfer hands to the VIF.
void put_tag(uint32_t at, uint64_t t, uint32_t hi0 = 0, uint32_t hi1 = 0)
{
    uint32_t q[4] = {(uint32_t)t, (uint32_t)(t >> 32), hi0, hi1};
    memcpy(mem(at), q, 16);
}

// qwc quadwords whose first words are base, base + 1, ...
void put_data(uint32_t at, uint32_t base, uint32_t qwc)
{
    std::vector<uint32_t> w = qw_words(base, qwc);
    // Only the start address is wrapped, so the block must not run past the end of its memory.
    memcpy(mem(at), w.data(), 16 * qwc);
}

SinkEvent gif(uint32_t base, uint32_t qwc)
{
    return {'G', 2, qw_words(base, qwc)};
}

class Dmac : public ::testing::Test {
  protected:
    EeCpu ctx{};
    static void SetUpTestSuite()
    {
        ee_ram_alloc();
    }
    void SetUp() override
    {
        // The tests read results right after a CHCR write, which holds only when transfers run
        // inline. A failure here keeps the test body from running.
        ASSERT_STREQ(getenv("TOVASK_GSTHREAD"), "0");
        memset(ee_ram, 0, EE_RAM_SIZE);
        memset(ee_spr, 0, EE_SPR_SIZE);
        dmac_sink.reset();
        // Writing ones clears the ten channel status bits and, with the upper half zero, toggles
        // no mask bits.
        w(D_STAT, 0x3FF);
        ee_dmac_pending.store(0);
    }
    void w(uint32_t addr, uint32_t v)
    {
        ASSERT_EQ(dmac_write(&ctx, addr, v), 1);
    }
    void chain(uint32_t base, uint32_t tadr, uint32_t flags = 0)
    {
        // TADR has to be set first, because the CHCR write with STR runs the whole chain before it
        // returns.
        w(base + TADR, tadr);
        w(base + CHCR, STR | CHAIN | flags);
    }
    // The channel finished: STR clear, its status bit and interrupt raised.
    void expect_completed(uint32_t base, int c)
    {
        EXPECT_EQ(dmac_read(base + CHCR) & STR, 0u);
        EXPECT_EQ(dmac_read(base + QWC), 0u);
        // The channel number c is the bit position in both the status register and the pending
        // word.
        EXPECT_TRUE(dmac_read(D_STAT) & (1u << c));
        EXPECT_TRUE(ee_dmac_pending.load() & (1u << c));
    }
};

TEST_F(Dmac, RegisterWindowsAndStatus)
{
    w(GIF + 0xF4, 0x12345678);
    w(VIF0 + ASR0, 0xABCD);
    EXPECT_EQ(dmac_read(GIF + 0xF4), 0x12345678u);
    EXPECT_EQ(dmac_read(VIF0 + ASR0), 0xABCDu);
    // An address the controller does not handle makes the write return 0, and it reads back as 0.
    EXPECT_EQ(dmac_write(&ctx, 0x1000E020, 5), 0);
    EXPECT_EQ(dmac_read(0x1000E020), 0u);
    // A CHCR write without STR only stores the word.
    w(GIF + CHCR, TTE | CHAIN);
    EXPECT_EQ(dmac_read(GIF + CHCR), TTE | CHAIN);
    EXPECT_EQ(dmac_read(D_STAT), 0u);
    // Status bits are cleared by writing them, mask bits toggled.
    w(GIF + CHCR, STR);
    w(VIF0 + CHCR, STR);
    // VIF0 is channel 0 and the GIF is channel 2, hence 0x1 | 0x4.
    EXPECT_EQ(dmac_read(D_STAT), 0x5u);
    // This clears bit 2, leaves bit 0 alone and flips mask bit 16 on, giving 0x10001. The write
    // after it flips the mask off again and clears the rest.
    w(D_STAT, 0x10000 | 0x4);
    EXPECT_EQ(dmac_read(D_STAT), 0x10001u);
    w(D_STAT, 0x10000 | 0x3FF);
    EXPECT_EQ(dmac_read(D_STAT), 0u);
}

TEST_F(Dmac, NormalTransfers)
{
    put_data(0x1000, 10, 3);
    put_data(0x80000100, 20, 2);
    w(GIF + MADR, 0x1000);
    w(GIF + QWC, 3);
    w(GIF + CHCR, STR);
    expect_completed(GIF, 2);
    EXPECT_EQ(dmac_read(GIF + MADR), 0x1000u);
    // MADR bit 31 selects the scratchpad; QWC 0 sends nothing but completes.
    w(VIF0 + MADR, 0x80000100);
    w(VIF0 + QWC, 2);
    w(VIF0 + CHCR, STR);
    w(GIF + QWC, 0);
    w(GIF + CHCR, STR);
    expect_completed(GIF, 2);
    // The empty GIF transfer adds no event, so two entries remain from three starts.
    EXPECT_EQ(dmac_sink.take(), (std::vector<SinkEvent>{gif(10, 3), {'V', 0, qw_words(20, 2)}}));
}

TEST_F(Dmac, ChainWithEveryTagId)
{
    // The walk visits tags at 0x1000, 0x1020, 0x2000, 0x2010, 0x2020, 0x4000 and 0x2040. CNT
    // continues after its own data, while REF and REFS take data from their address and continue
    // at the next quadword. CALL at 0x2020 saves 0x2040, past its one data quadword, and RET comes
    // back there.
    put_tag(0x1000, tag(CNT, 1));
    put_data(0x1010, 100, 1);
    put_tag(0x1020, tag(NEXT, 1, 0x2000));
    put_data(0x1030, 200, 1);
    put_tag(0x2000, tag(REF, 2, 0x3000));
    put_data(0x3000, 300, 2);
    put_tag(0x2010, tag(REFS, 1, 0x200));
    put_data(0x200, 400, 1);
    put_tag(0x2020, tag(CALL, 1, 0x4000));
    put_data(0x2030, 500, 1);
    put_tag(0x4000, tag(RET, 1));
    put_data(0x4010, 600, 1);
    uint64_t last = tag(REFE, 1, 0x3200) | 3ull << 26;  // PCE bits land in CHCR too
    put_tag(0x2040, last);
    put_data(0x3200, 700, 1);
    chain(GIF, 0x1000);
    expect_completed(GIF, 2);
    EXPECT_EQ(dmac_sink.take(), (std::vector<SinkEvent>{gif(100, 1), gif(200, 1), gif(300, 2), gif(400, 1), gif(500, 1),
                                                        gif(600, 1), gif(700, 1)}));
    // TADR stays on the tag that ended the chain instead of moving past it.
    EXPECT_EQ(dmac_read(GIF + TADR), 0x2040u);
    // Bits 16 to 31 of the last tag replace the upper half of CHCR, here 0x0C00 from the two bits
    // set at 26.
    EXPECT_EQ(dmac_read(GIF + CHCR) >> 16, (uint32_t)(last >> 16) & 0xFFFF);
}

TEST_F(Dmac, CallAndRetNesting)
{
    // The first two calls save 0x1010 and 0x5010. The third saves nothing, so the RET at 0x7000
    // returns to 0x5010 rather than 0x6020, and the next one returns to 0x1010.
    put_tag(0x1000, tag(CALL, 0, 0x5000));
    put_tag(0x5000, tag(CALL, 0, 0x6000));
    put_tag(0x6000, tag(CALL, 1, 0x7000));  // two addresses saved: nothing pushed
    put_data(0x6010, 1, 1);
    put_tag(0x7000, tag(RET, 1));
    put_data(0x7010, 2, 1);
    put_tag(0x5010, tag(RET, 1));
    put_data(0x5020, 3, 1);
    put_tag(0x1010, tag(RET, 1));  // depth 0: sends its data and ends
    put_data(0x1020, 4, 1);
    chain(GIF, 0x1000);
    EXPECT_EQ(dmac_sink.take(), (std::vector<SinkEvent>{gif(1, 1), gif(2, 1), gif(3, 1), gif(4, 1)}));
    EXPECT_EQ(dmac_read(GIF + TADR), 0x1010u);
    // The stack starts from ASR0 with the depth ASP gives.
    put_tag(0x9000, tag(RET, 0));
    put_tag(0x8000, tag(END, 1));
    put_data(0x8010, 9, 1);
    w(GIF + ASR0, 0x8000);
    // The flag sets ASP to 1, so the RET at 0x9000 pops 0x8000 from ASR0 without any CALL in this
    // chain.
    chain(GIF, 0x9000, 1 << 4);
    EXPECT_EQ(dmac_sink.take(), (std::vector<SinkEvent>{gif(9, 1)}));
    EXPECT_EQ(dmac_read(GIF + TADR), 0x8000u);
}

TEST_F(Dmac, WalkEnds)
{
    struct Case {
        const char *name;
        uint64_t first;
        uint32_t flags;
        size_t events;
        uint32_t tadr;
    } cases[] = {
        {"next to address 0", tag(NEXT, 1, 0), 0, 1, 0x1000},
        {"IRQ with TIE", tag(CNT, 1, 0, true), TIE, 1, 0x1000},
        {"IRQ without TIE", tag(CNT, 1, 0, true), 0, 2, 0x1020},
        {"end", tag(END, 1), TIE, 1, 0x1000},
    };
    // The tag at 0x1020 follows the first block in memory, so a walk that continues yields two
    // events and moves TADR to 0x1020; a walk that stops yields one and leaves TADR at 0x1000.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put_tag(0x1000, c.first);
        put_data(0x1010, 1, 1);
        put_tag(0x1020, tag(END, 1));
        put_data(0x1030, 2, 1);
        chain(GIF, 0x1000, c.flags);
        EXPECT_EQ(dmac_sink.take().size(), c.events);
        EXPECT_EQ(dmac_read(GIF + TADR), c.tadr);
        expect_completed(GIF, 2);
    }
}

TEST_F(Dmac, TagTransferGoesToTheVifBeforeTheData)
{
    put_tag(0x1000, tag(CNT, 1), 0xAAAA, 0xBBBB);
    put_data(0x1010, 5, 1);
    put_tag(0x1020, tag(END, 0), 0xCCCC, 0xDDDD);
    chain(VIF0, 0x1000, TTE);
    EXPECT_EQ(dmac_sink.take(), (std::vector<SinkEvent>{
                                    {'T', 0, {0xAAAA, 0xBBBB}}, {'V', 0, qw_words(5, 1)}, {'T', 0, {0xCCCC, 0xDDDD}}}));
    // Two tags and one data block are recorded; the END with a zero count adds no data.
    EXPECT_EQ(dmac_sink.recorded_dma, 3);
    // The GIF channel has no tag transfer.
    chain(GIF, 0x1000, TTE);
    EXPECT_EQ(dmac_sink.take(), (std::vector<SinkEvent>{gif(5, 1)}));
}

TEST_F(Dmac, TagLimitEndsTheChainAtTheNextAddress)
{
    const uint32_t start = 0x100000, limit = 100000;
    // One tag more than the limit is laid out. Each CNT with no data advances 16 bytes, so the
    // walk stops with TADR on the last tag, 0x286A00, which it has not processed.
    for (uint32_t i = 0; i <= limit; i++) put_tag(start + 16 * i, tag(CNT, 0));
    chain(GIF, start);
    expect_completed(GIF, 2);
    EXPECT_EQ(dmac_read(GIF + TADR), start + 16 * limit);
    EXPECT_TRUE(dmac_sink.take().empty());
}

TEST_F(Dmac, DataPastTheEndOfMemoryIsCut)
{
    // Two quadwords remain before the 32 MiB end, so a count of 5 is cut to 2. The scratchpad case
    // below has one left out of 4.
    put_data(0x1FFFFE0, 1, 2);
    w(GIF + MADR, 0x1FFFFE0);
    w(GIF + QWC, 5);
    w(GIF + CHCR, STR);
    put_data(0x80003FF0, 2, 1);
    w(GIF + MADR, 0x80003FF0);
    w(GIF + QWC, 4);
    w(GIF + CHCR, STR);
    // A ref at the last quadword, and a tag whose data would start past the end.
    put_tag(0x1000, tag(REF, 4, 0x1FFFFF0));
    put_tag(0x1010, tag(END, 0));
    chain(GIF, 0x1000);
    // This overwrites the quadword the REF above has just sent, so it must come after that chain.
    // The tag fills the last quadword, leaving no room for data and no event.
    put_tag(0x1FFFFF0, tag(END, 2));
    chain(GIF, 0x1FFFFF0);
    EXPECT_EQ(dmac_sink.take(), (std::vector<SinkEvent>{gif(1, 2), gif(2, 1), gif(2, 1)}));
}

TEST_F(Dmac, ScratchpadNormalTransfers)
{
    put_data(0x2000, 1, 3);
    w(TO_SPR + MADR, 0x2000);
    // The three quadwords land at 0x3FF0, 0x0000 and 0x0010.
    w(TO_SPR + SADR, 0x3FF0);
    w(TO_SPR + QWC, 3);
    w(TO_SPR + CHCR, STR);
    expect_completed(TO_SPR, 9);
    uint32_t word;
    for (uint32_t i = 0; i < 3; i++) {
        memcpy(&word, ee_spr + ((0x3FF0 + 16 * i) & 0x3FF0), 4);
        EXPECT_EQ(word, 1 + i);  // wraps within the scratchpad
    }
    EXPECT_EQ(dmac_read(TO_SPR + MADR), 0x2030u);
    // Only the memory access wraps: the register holds the plain sum 0x3FF0 + 0x30.
    EXPECT_EQ(dmac_read(TO_SPR + SADR), 0x4020u);

    put_data(0x80000100, 7, 2);
    w(FROM_SPR + MADR, 0x3000);
    w(FROM_SPR + SADR, 0x100);
    w(FROM_SPR + QWC, 2);
    w(FROM_SPR + CHCR, STR);
    expect_completed(FROM_SPR, 8);
    EXPECT_EQ(memcmp(ee_ram + 0x3000, ee_spr + 0x100, 32), 0);
    EXPECT_EQ(dmac_read(FROM_SPR + MADR), 0x3020u);
    EXPECT_EQ(dmac_read(FROM_SPR + SADR), 0x120u);
}

TEST_F(Dmac, ScratchpadChains)
{
    // toSPR: source chain from main memory; the destination advances per tag.
    put_tag(0x1000, tag(CNT, 1));
    put_data(0x1010, 1, 1);
    put_tag(0x1020, tag(REF, 1, 0x5000));
    put_data(0x5000, 2, 1);
    put_tag(0x1030, tag(NEXT, 1, 0x1100));
    put_data(0x1040, 3, 1);
    put_tag(0x1100, tag(END, 1));
    put_data(0x1110, 4, 1);
    w(TO_SPR + SADR, 0x200);
    chain(TO_SPR, 0x1000);
    expect_completed(TO_SPR, 9);
    std::vector<uint32_t> want = qw_words(1, 4), got(16);
    memcpy(got.data(), ee_spr + 0x200, 64);
    EXPECT_EQ(got, want);
    EXPECT_EQ(dmac_read(TO_SPR + SADR), 0x240u);
    // Unlike the GIF channel, this one leaves TADR at the start of the chain although the walk
    // ended at 0x1100.
    EXPECT_EQ(dmac_read(TO_SPR + TADR), 0x1000u);

    // fromSPR: destination chain, tags and data in the scratchpad.
    put_tag(0x80000400, tag(CNT, 1, 0x6000));
    put_data(0x80000410, 5, 1);
    put_tag(0x80000420, tag(END, 2, 0x7000));
    put_data(0x80000430, 6, 2);
    // SADR locates the tags here, so the TADR of 0 passed below is not used. It steps over tags
    // and data alike: 0x400 plus two tags and three data quadwords ends at 0x450.
    w(FROM_SPR + SADR, 0x400);
    chain(FROM_SPR, 0);
    expect_completed(FROM_SPR, 8);
    EXPECT_EQ(memcmp(ee_ram + 0x6000, ee_spr + 0x410, 16), 0);
    EXPECT_EQ(memcmp(ee_ram + 0x7000, ee_spr + 0x430, 32), 0);
    EXPECT_EQ(dmac_read(FROM_SPR + SADR), 0x450u);
}

TEST_F(Dmac, SifStartOnlyClearsStr)
{
    w(SIF0 + CHCR, STR | CHAIN);
    // STR drops while the mode bit stays, and no completion is signalled.
    EXPECT_EQ(dmac_read(SIF0 + CHCR), CHAIN);
    EXPECT_EQ(dmac_read(D_STAT), 0u);
    EXPECT_EQ(ee_dmac_pending.load(), 0u);
    EXPECT_TRUE(dmac_sink.take().empty());
}

}  // namespace
