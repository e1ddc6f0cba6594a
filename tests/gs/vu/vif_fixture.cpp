/*
 * Builds VIF command streams word by word, brings both units to a known empty state and copies out
 * what a stream leaves behind. A comparison calls reset_units, feeds the words and then takes a
 * snapshot, which covers VIF1, VU1 and one GS register but not VIF0. mixed_stream also records
 * which quadwords hold a tag, so that a caller can send those through the tag call instead.
 */
#include "vif_fixture.h"

#include <cstring>

#include "gs/gif.h"
#include "gs/gs_regs.h"
#include "gs/gs_test_util.h"
#include "gs/vu/vu_jit.h"

std::vector<GifKick> gif_kicks;
int code_epoch;

void vujit_code_changed()
{
    code_epoch++;
}

Stream &Stream::ad_packet(uint32_t reg, const std::vector<uint64_t> &values)
{
    pad();
    for (size_t at = 0; at < values.size();) {
        // The loop count of a GIF tag has 15 bits, so 65534 values become two tags of 32767 and
        // only the second sets EOP. An empty list gives no tag at all.
        uint64_t n = std::min<size_t>(32767, values.size() - at);
        bool eop = at + n == values.size();
        uint64_t tag = gif_tag((uint32_t)n, eop, 0, 1);
        words({(uint32_t)tag, (uint32_t)(tag >> 32), 0xE, 0});
        for (uint64_t k = 0; k < n; k++, at++) words({(uint32_t)values[at], (uint32_t)(values[at] >> 32), reg, 0});
    }
    return *this;
}

void Stream::feed(int unit)
{
    pad();
    vif_write(&vif_units[unit], w.data(), (unsigned)w.size());
}

void VifTest::reset_units()
{
    VuTest::SetUp();
    for (int u = 0; u < 2; u++) {
        memset(&vif_units[u], 0, sizeof vif_units[u]);
        vif_units[u].id = u;
        vif_units[u].pending = VIF_NONE;
    }
    vu_code_changed_flags[0] = vu_code_changed_flags[1] = 0;
    code_epoch = 0;
    gs_reset();
}

Snapshot VifTest::snapshot()
{
    const Vif &v = vif_units[1];
    Snapshot s;
    s.mem.assign(vu1_mem, vu1_mem + sizeof vu1_mem);
    s.code.assign(vu1_code, vu1_code + sizeof vu1_code);
    // Copies 18 words from CL onwards, so the fields from CL to DBF must stay contiguous in Vif.
    memcpy(s.regs.data(), &v.CL, sizeof s.regs);
    memcpy(s.counters.data(), v.counters, sizeof s.counters);
    memcpy(s.vi.data(), vu_units[1].vi, sizeof s.vi);
    s.pending = v.pending;
    s.top = vu1_top;
    s.scissor = gs_regs.scissor[0];
    return s;
}

Stream VifTest::mixed_stream(std::mt19937 &rng)
{
    Stream s;
    std::vector<uint32_t> prog;
    // vi3 goes up by one each time the program runs from its start.
    EXPECT_EQ(vu_asm("NOP | XTOP vi1\nNOP [E] | IADDIU vi3, vi3, 1\nNOP | NOP\n", &prog), "");
    s.cmd(0x4A, 3, 0).words(prog).cmd(0x03, 0, 0x20).cmd(0x02, 0, 0x200);
    Vif shape{};  // CL and WL as the stream leaves them
    auto unpack = [&](Stream &to, uint32_t code) {
        uint32_t num = rng() % 8 ? rng() % 40 + 1 : 0;
        uint32_t imm = (rng() & 0x3FF) | (rng() & 0xC000);
        uint32_t cmd = code << 24 | num << 16 | imm;
        to.w.push_back(cmd);
        // The data length depends on the CL and WL in force; a wrong count would make the rest of
        // the stream parse out of step.
        for (uint32_t k = vif_data_words(&shape, cmd); k; k--) to.w.push_back(rng());
    };
    for (int r = 0; r < 60; r++) {
        switch (rng() % 10) {
        case 0:
            shape.CL = rng() % 5;
            shape.WL = rng() % 5;
            s.cmd(0x01, 0, shape.WL << 8 | shape.CL);
            break;
        case 1: s.cmd(0x20).word(rng()); break;
        case 2: s.cmd(0x30).words({(uint32_t)rng(), (uint32_t)rng(), (uint32_t)rng(), (uint32_t)rng()}); break;
        case 3: s.cmd(0x31).words({(uint32_t)rng(), (uint32_t)rng(), (uint32_t)rng(), (uint32_t)rng()}); break;
        case 4: s.cmd(0x05, 0, rng() % 4); break;
        case 5:
        case 6: unpack(s, 0x60 + rng() % 32); break;
        case 7: s.cmd(rng() & 1 ? 0x14 : 0x17, 0, 0); break;
        case 8: s.cmd(0x50, 0, 3).ad_packet(GS_SCISSOR_1, {rng(), rng()}); break;
        default:
            // A tag quadword: two NOPs, then STCYCL 1/1 and a DIRECT or UNPACK.
            s.pad();
            s.tags.insert(s.w.size() / 4);
            shape.CL = shape.WL = 1;
            // The fourth word is the DIRECT or UNPACK, so its data begins in the next quadword.
            s.cmd(0x00).cmd(0x00).cmd(0x01, 0, 0x0101);
            if (rng() & 1) s.cmd(0x51, 0, 2).ad_packet(GS_SCISSOR_1, {rng()});
            else unpack(s, 0x60 + rng() % 32);
            break;
        }
    }
    s.cmd(0x14, 0, 0).pad();
    return s;
}
