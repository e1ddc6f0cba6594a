// VIF command streams: registers, held commands across calls, DIRECT to the
// GIF, MPG, starting programs with double buffering, and a VIF1 stream sent by
// DMA that runs a VU1 program kicking a packet to the GS.
#include <cstdio>
#include <random>
#include <set>

#include "gs/dmac.h"
#include "gs/gif.h"
#include "gs/gs_regs.h"
#include "gs/vu/vif.h"
#include "runtime/memory/ee_memory.h"
#include "runtime/runtime.h"
#include "vif_fixture.h"

namespace {

class Vif1 : public VifTest {};

TEST_F(Vif1, RegisterCommands)
{
    Stream s;
    s.cmd(0x01, 0, 0x0304).cmd(0x05, 0, 0xFFFE).cmd(0x03, 0, 0x7123).cmd(0x02, 0, 0x1456).cmd(0x04, 0, 0xFBCD);
    s.cmd(0x20).word(0xDEADBEEF).cmd(0x30).words({1, 2, 3, 4}).cmd(0x31).words({5, 6, 7, 8});
    s.cmd(0x00).cmd(0x06).cmd(0x07).cmd(0x10).cmd(0x11).cmd(0x13);
    s.feed(1);
    Vif &v = vif_units[1];
    EXPECT_EQ(v.CL, 4u);
    EXPECT_EQ(v.WL, 3u);
    EXPECT_EQ(v.MODE, 2u);
    EXPECT_EQ(v.BASE, 0x123u);
    EXPECT_EQ(v.OFST, 0x056u);
    EXPECT_EQ(v.TOPS, 0x123u);
    EXPECT_EQ(v.ITOPS, 0x3CDu);
    EXPECT_EQ(v.MASK, 0xDEADBEEFu);
    EXPECT_EQ(v.ROW[3], 4u);
    EXPECT_EQ(v.COL[0], 5u);
    EXPECT_EQ(v.pending, VIF_NONE);
    for (uint32_t code : {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x10, 0x11, 0x13, 0x20, 0x30, 0x31})
        EXPECT_EQ(v.counters[code], 1u) << std::hex << code;
    EXPECT_EQ(vif_units[0].counters[0x01], 0u);
}

TEST_F(Vif1, UnknownCommandsAreCountedAndLogged)
{
    log_level = 1;
    testing::internal::CaptureStderr();
    Stream s;
    for (int k = 0; k < 257; k++) s.cmd(0x08);
    s.cmd(0x5F).cmd(0x01, 0, 0x0101);
    s.feed(1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(vif_units[1].counters[0x08], 257u);
    EXPECT_EQ(vif_units[1].CL, 1u);
    // The first and the 257th of code 08, the first of 5F.
    size_t n = 0;
    for (size_t p = err.find("VIF1: unknown command 08"); p != std::string::npos;
         p = err.find("VIF1: unknown command 08", p + 1))
        n++;
    EXPECT_EQ(n, 2u) << err;
    EXPECT_NE(err.find("VIF1: unknown command 5F"), std::string::npos);
}

// A command word as the last word of a call, and data split over many calls,
// run as if the words had come in one call.
TEST_F(Vif1, CommandsHeldAcrossCalls)
{
    Stream s;
    s.cmd(0x00).cmd(0x00).cmd(0x00).cmd(0x30);  // STROW as the last word
    s.words({9, 8, 7, 6});
    std::vector<uint32_t> data(4 * 256);
    for (size_t k = 0; k < data.size(); k++) data[k] = (uint32_t)k * 2654435761u;
    s.unpack(0x6C, 0, 0x3F0).words(data);  // V4-32, 256 quadwords, through the wrap
    s.pad();
    for (unsigned at = 0; at < s.w.size(); at += 4) vif_write(&vif_units[1], &s.w[at], 4);
    EXPECT_EQ(vif_units[1].ROW[0], 9u);
    EXPECT_EQ(vif_units[1].ROW[3], 6u);
    EXPECT_EQ(memcmp(vu1_mem + 16 * 0x3F0, data.data(), 16 * 16), 0);
    EXPECT_EQ(memcmp(vu1_mem, data.data() + 4 * 16, 16 * 240), 0);
    EXPECT_EQ(vif_units[1].pending, VIF_NONE);
    EXPECT_EQ(vif_units[1].counters[0x6C], 1u);
}

// Quadword-aligned chunks and two-word tag calls give the same memory and
// registers as the whole stream in one call.
TEST_F(Vif1, ChunkedStreamMatchesWholeStream)
{
    std::mt19937 rng(7);
    Stream s = mixed_stream(rng);
    auto run = [&](bool whole, uint32_t seed) {
        reset_units();
        gs_regs.scissor[0] = 0;
        if (whole) {
            vif1_write_qwords(s.w.data(), (int)(s.w.size() / 4));
        } else {
            std::mt19937 cut(seed);
            size_t q = 0, qn = s.w.size() / 4;
            while (q < qn) {
                if (s.tags.count(q)) {
                    vif_write_tag_words(1, &s.w[4 * q + 2]);
                    q++;
                    continue;
                }
                size_t n = std::min<size_t>(1 + cut() % 5, qn - q);
                for (size_t k = 1; k < n; k++)
                    if (s.tags.count(q + k)) n = k;
                vif1_write_qwords(&s.w[4 * q], (int)n);
                q += n;
            }
        }
        return snapshot();
    };
    Snapshot whole = run(true, 0);
    EXPECT_NE(whole.scissor, 0u);
    EXPECT_GT(whole.vi[3], 0);
    for (uint32_t seed = 1; seed <= 8; seed++) {
        Snapshot part = run(false, seed);
        // The tag calls leave out the two NOPs of their quadword.
        part.counters[0] += 2 * s.tags.size();
        EXPECT_TRUE(part == whole) << "seed " << seed;
    }
}

// DIRECT data starts at the next 4-word boundary of the call; the skipped
// words are not commands.
TEST_F(Vif1, DirectAlignment)
{
    Stream s;
    s.cmd(0x00).cmd(0x50, 0, 2).cmd(0x05, 0, 3).cmd(0x05, 0, 3);  // STMODs in the skipped words
    s.ad_packet(GS_SCISSOR_1, {0x1111});
    s.cmd(0x05, 0, 1);
    s.feed(1);
    EXPECT_EQ(gs_regs.scissor[0], 0x1111u);
    EXPECT_EQ(vif_units[1].MODE, 1u);
    EXPECT_EQ(vif_units[1].counters[0x05], 1u);

    // DIRECT as the second word of a four-word call: its data is the next call.
    Stream d;
    d.cmd(0x00).cmd(0x51, 0, 2).cmd(0x00).cmd(0x00);
    d.ad_packet(GS_SCISSOR_1, {0x2222});
    vif_write(&vif_units[1], d.w.data(), 4);
    EXPECT_EQ(vif_units[1].pending & 0xFF000000u, 0x51000000u);
    vif_write(&vif_units[1], d.w.data() + 4, (unsigned)d.w.size() - 4);
    EXPECT_EQ(gs_regs.scissor[0], 0x2222u);
    EXPECT_EQ(vif_units[1].counters[0x51], 1u);

    // In a tag the data always begins in the following quadword stream.
    uint32_t tag[2] = {0x50000002, 0};
    vif_write_tag_words(1, tag);
    Stream t;
    t.ad_packet(GS_SCISSOR_1, {0x3333});
    t.feed(1);
    EXPECT_EQ(gs_regs.scissor[0], 0x3333u);
}

// A DIRECT larger than the hold buffer (IMM 0: 65536 quadwords) reaches PATH2
// whole, in pieces, and none of its data is parsed as commands.
TEST_F(Vif1, OversizedDirectIsStreamed)
{
    Stream s;
    s.cmd(0x00).cmd(0x00).cmd(0x00).cmd(0x50, 0, 0);
    std::vector<uint64_t> values(65534);                                     // with its two GIF tags, 65536 quadwords
    for (size_t k = 0; k < values.size(); k++) values[k] = 0x05000000u | k;  // STMOD words if parsed
    s.ad_packet(GS_SCISSOR_1, values);
    ASSERT_EQ(s.w.size(), 4u + 4 * 65536);
    s.cmd(0x01, 0, 0x0202).pad();
    for (unsigned chunk : {1000u * 4, 65536u * 4 + 4, 3u * 4}) {
        reset_units();
        gs_regs.scissor[0] = 0;
        for (size_t at = 0; at < s.w.size(); at += chunk)
            vif_write(&vif_units[1], &s.w[at], (unsigned)std::min<size_t>(chunk, s.w.size() - at));
        EXPECT_EQ(gs_regs.scissor[0], values.back()) << chunk;
        EXPECT_EQ(vif_units[1].counters[0x05], 0u) << chunk;
        EXPECT_EQ(vif_units[1].counters[0x50], 1u) << chunk;
        EXPECT_EQ(vif_units[1].CL, 2u) << chunk;
        EXPECT_EQ(vif_units[1].pending, VIF_NONE);
    }
}

TEST_F(Vif1, MscalDoubleBuffering)
{
    load("NOP | XTOP vi1\nNOP | XITOP vi2\nNOP [E] | IADDIU vi3, vi3, 1\nNOP | NOP\n"
         "NOP [E] | IADDIU vi4, vi4, 1\nNOP | NOP\n");
    Stream s;
    s.cmd(0x03, 0, 0x10).cmd(0x02, 0, 0x100).cmd(0x04, 0, 0x2AB).cmd(0x14, 0, 0);
    s.feed(1);
    Vif &v = vif_units[1];
    EXPECT_EQ(vu1_top, 0x10u);
    EXPECT_EQ(v.TOPS, 0x110u);
    EXPECT_EQ(v.DBF, 1u);
    EXPECT_EQ(v1->vi[1], 0x10);
    EXPECT_EQ(v1->vi[2], 0x2AB);
    Stream t;
    t.cmd(0x15, 0, 0);
    t.feed(1);
    EXPECT_EQ(vu1_top, 0x110u);
    EXPECT_EQ(v.TOPS, 0x10u);
    EXPECT_EQ(v.DBF, 0u);
    EXPECT_EQ(v1->vi[1], 0x110);
    EXPECT_EQ(v1->vi[3], 2);
    // MSCNT swaps too and goes on after the last program's end.
    Stream c;
    c.cmd(0x17);
    c.feed(1);
    EXPECT_EQ(vu1_top, 0x10u);
    EXPECT_EQ(v.TOPS, 0x110u);
    EXPECT_EQ(v1->vi[3], 2);
    EXPECT_EQ(v1->vi[4], 1);
    // UNPACK with FLG lands at TOPS.
    Stream u;
    u.unpack(0x6C, 1, 0x8002).words({1, 2, 3, 4});
    u.feed(1);
    EXPECT_EQ(vu1_mem[16 * 0x112], 1);

    // VIF0 runs VU0 and leaves the buffers alone.
    load("NOP [E] | IADDIU vi5, vi5, 7\nNOP | NOP\n", 0, 0);
    Stream z;
    z.cmd(0x03, 0, 0x20).cmd(0x14, 0, 0).cmd(0x00).cmd(0x00);
    z.feed(0);
    EXPECT_EQ(v0->vi[5], 7);
    EXPECT_EQ(vif_units[0].TOPS, 0x20u);
    EXPECT_EQ(vif_units[0].DBF, 0u);
    EXPECT_EQ(vu1_top, 0x10u);
}

TEST_F(Vif1, MpgComparesBeforeWriting)
{
    std::vector<uint32_t> prog;
    ASSERT_EQ(vu_asm("NOP | IADDIU vi1, vi0, 5\nNOP [E] | NOP\nNOP | NOP\n", &prog), "");
    Stream s;
    s.cmd(0x4A, 3, 0x10).words(prog).pad();
    s.feed(1);
    EXPECT_EQ(memcmp(vu1_code + 0x80, prog.data(), 24), 0);
    EXPECT_EQ(code_epoch, 1);
    EXPECT_EQ(vu_code_changed_flags[1], 1);
    vu_run(1, 0x10, 0);
    EXPECT_EQ(v1->vi[1], 5);
    EXPECT_EQ(vu_decoded[1][0x10].decoded, 1);
    // The same words again: no new epoch, decoded pairs kept.
    vu_code_changed_flags[1] = 0;
    s.feed(1);
    EXPECT_EQ(code_epoch, 1);
    EXPECT_EQ(vu_code_changed_flags[1], 0);
    EXPECT_EQ(vu_decoded[1][0x10].decoded, 1);
    // One word changed: the pairs of the written range are decoded afresh.
    s.w[1] ^= 1;  // the first pair's immediate
    vu_decoded[1][0x20].decoded = 1;
    s.feed(1);
    EXPECT_EQ(code_epoch, 2);
    EXPECT_EQ(vu_decoded[1][0x10].decoded, 0);
    EXPECT_EQ(vu_decoded[1][0x20].decoded, 1);
    // NUM 0 writes 512 words, wrapping VU0's 4 KiB at IMM x 8.
    std::vector<uint32_t> words(512);
    for (size_t k = 0; k < words.size(); k++) words[k] = (uint32_t)k + 1;
    Stream z;
    z.cmd(0x4A, 0, 0x1FF).words(words).pad();
    z.feed(0);
    uint32_t first, wrapped;
    memcpy(&first, vu0_code + 0xFF8, 4);
    memcpy(&wrapped, vu0_code + 0x0, 4);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(wrapped, 3u);
    EXPECT_EQ(code_epoch, 2);  // VU0 has no compiled code
}

// A VIF1 stream sent by the real DMA channel: MPG, UNPACK of a GIF packet and
// MSCAL; the program kicks the packet to the GS.
TEST_F(Vif1, DmaStreamRunsAProgramThatKicksToTheGs)
{
    ASSERT_STREQ(getenv("TOVASK_GSTHREAD"), "0");
    ee_ram_alloc();
    std::vector<uint32_t> prog;
    ASSERT_EQ(vu_asm("NOP | IADDIU vi1, vi0, 0x40\nNOP | NOP\nNOP [E] | XGKICK vi1\nNOP | NOP\n", &prog), "");
    Stream s;
    s.cmd(0x4A, 4, 0).words(prog);
    Stream pkt;
    pkt.ad_packet(GS_SCISSOR_1, {0xABCD1234});
    s.unpack(0x6C, 2, 0x40).words(pkt.w).cmd(0x14, 0, 0).pad();
    memcpy(ee_ram + 0x10000, s.w.data(), 4 * s.w.size());
    EeCpu ctx{};
    constexpr uint32_t D1 = 0x10009000;
    gs_regs.scissor[0] = 0;
    ASSERT_EQ(dmac_write(&ctx, D1 + 0x10, 0x10000), 1);
    ASSERT_EQ(dmac_write(&ctx, D1 + 0x20, (uint32_t)s.w.size() / 4), 1);
    ASSERT_EQ(dmac_write(&ctx, D1 + 0x00, 0x101), 1);
    EXPECT_EQ(gs_regs.scissor[0], 0xABCD1234u);
    EXPECT_EQ(vif_units[1].counters[0x14], 1u);
}

}  // namespace
