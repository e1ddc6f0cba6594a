// UNPACK against a reference written from the rules: every format, USN, MODE,
// mask, CL and WL from 0 to 4, short and full NUM, addresses near the wrap.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "gs/vu/vif.h"
#include "gs/vu/vu.h"

namespace {

// What the reference expects in VU memory and ROW. A VU0 case uses just the first 256 quadwords.
struct Ref {
    uint32_t mem[1024][4];
    uint32_t row[4];
};

// Bits [pos, pos + n) of a little-endian bit stream, n <= 32.
uint32_t take_bits(const std::vector<uint8_t> &d, uint64_t pos, unsigned n)
{
    uint64_t v = 0;
    for (unsigned k = 0; k < n; k++) {
        uint64_t p = pos + k;
        // at() throws past the end, so a reference that needs more data than was sized cannot pass
        // unnoticed.
        v |= (uint64_t)((d.at(p >> 3) >> (p & 7)) & 1) << k;
    }
    return (uint32_t)v;
}

// Words of data that follow an UNPACK, rounded up. Three quadwords of V3-8 take 72 bits, hence 3
// words.
uint32_t ref_data_words(uint32_t code, uint32_t num, uint32_t CL, uint32_t WL)
{
    uint32_t vl = code & 3, vn = (code >> 2) & 3;
    // V4-5 packs a whole quadword into 16 bits; the other formats take vn + 1 elements of 32, 16
    // or 8 bits.
    uint32_t bits = vl == 3 ? 16 : (32 >> vl) * (vn + 1);
    uint32_t n = num ? num : 256, q = n;
    // When filling, only the first CL of every WL writes use data: NUM 17 with CL 2 and WL 4 gives
    // 2 * 4 + 1 = 9. The test also keeps a WL of 0 out of the division. CL 0 counts data for all
    // n, although ref_unpack then treats CL as 1 and may read less.
    if (CL < WL && CL) q = CL * (n / WL) + std::min(n % WL, CL);
    return (q * bits + 31) / 32;
}

// The rules, lane by lane, with the elements read as a bit stream.
void ref_unpack(Ref *r, uint32_t qwords, uint32_t cmd, uint32_t CL, uint32_t WL, uint32_t MODE, uint32_t MASK,
                const uint32_t col[4], uint32_t base, const std::vector<uint8_t> &data)
{
    uint32_t code = (cmd >> 24) & 0x7F, vl = code & 3, vn = (code >> 2) & 3, m = (code >> 4) & 1;
    bool usn = (cmd >> 14) & 1;
    uint32_t n = (cmd >> 16) & 0xFF ? (cmd >> 16) & 0xFF : 256;
    uint32_t cl = CL ? CL : 1, wl = WL ? WL : 1;
    // base is added as given; the FLG bit of cmd is not looked at here. c is the position within
    // the current cycle of wl writes.
    uint32_t addr = (cmd & 0x3FF) + base, c = 0;
    uint64_t pos = 0;
    uint32_t row[4];
    memcpy(row, r->row, 16);
    for (uint32_t q = 0; q < n; q++) {
        uint32_t *dst = r->mem[addr % qwords];
        // With cl >= wl every write takes data; otherwise the writes from cl up to wl are fills
        // and leave pos where it is.
        bool takes = c < cl || cl >= wl;
        uint32_t v[4] = {};
        // Lanes that the format lacks, and all lanes of a fill, stay false, so an unmasked one
        // keeps what memory held.
        bool from_data[4] = {};
        if (takes) {
            if (vl == 3) {
                uint32_t e = take_bits(data, pos, 16);
                pos += 16;
                v[0] = (e & 31) << 3;
                v[1] = ((e >> 5) & 31) << 3;
                v[2] = ((e >> 10) & 31) << 3;
                v[3] = (e >> 15) << 7;
                for (bool &f : from_data) f = true;
            } else {
                unsigned size = 32 >> vl;
                for (uint32_t k = 0; k <= vn; k++) {
                    uint32_t e = take_bits(data, pos, size);
                    pos += size;
                    // Sign extension, 8-bit 0xFD becoming 0xFFFFFFFD. The size check comes first
                    // because shifting a 32-bit value by 32 is undefined.
                    if (!usn && size < 32 && (e >> (size - 1)) & 1) e |= ~0u << size;
                    v[k] = e;
                    from_data[k] = true;
                }
                // The S formats carry one element, which goes to all four lanes.
                if (vn == 0)
                    for (int k = 1; k < 4; k++) {
                        v[k] = v[0];
                        from_data[k] = true;
                    }
            }
        }
        // The mask has four rows of eight bits, one for each write of the cycle, and the fourth
        // row serves all later writes. The third write's y lane, for example, uses bits 18 and 19.
        uint32_t mrow = c < 3 ? c : 3;
        for (int k = 0; k < 4; k++) {
            // 0 takes the data, 1 ROW, 2 COL, and 3 leaves the lane unwritten. MODE acts on data
            // lanes only.
            uint32_t sel = m ? (MASK >> (mrow * 8 + k * 2)) & 3 : 0;
            if (sel == 0 && from_data[k]) {
                if (MODE == 1) dst[k] = v[k] + row[k];
                else if (MODE == 2) dst[k] = row[k] = v[k] + row[k];
                else dst[k] = v[k];
            } else if (sel == 1) {
                dst[k] = row[k];
            } else if (sel == 2) {
                // COL is picked by the write's place in the cycle, ROW by the lane.
                dst[k] = col[mrow];
            }
        }
        addr++;
        c++;
        if (c == wl) {
            c = 0;
            // Skipping: with CL 4 and WL 2 a start at 10 writes 10, 11, 14 and 15.
            if (cl >= wl) addr += cl - wl;
        }
    }
    if (MODE == 2) memcpy(r->row, row, 16);
}

// Both fast paths: the 256-bit forms where the processor has them, and SSE.
void rules_test(VifUnpackPath path, const char *name)
{
    // The fixed seed gives both paths the same cases and makes a failure repeatable.
    std::mt19937 rng(20);
    // Odd counts leave tails after the blocks of the widened forms.
    const uint32_t nums[] = {1, 2, 3, 17, 255, 0};
    static Ref ref;
    int cases = 0;
    for (uint32_t code = 0x60; code < 0x80; code++)
        for (uint32_t usn = 0; usn < 2; usn++)
            for (uint32_t mode = 0; mode < 4; mode++)
                for (uint32_t CL = 0; CL <= 4; CL++)
                    for (uint32_t WL = 0; WL <= 4; WL++)
                        for (uint32_t num : nums) {
                            int unit = cases++ & 1;
                            uint32_t qwords = unit ? 1024 : 256;
                            u8 *mem = unit ? vu1_mem : vu0_mem;
                            // Half the cases start within a few quadwords of the wrap.
                            uint32_t addr = rng() & 1 ? (qwords - 1 - rng() % 4) & 0x3FF : rng() & 0x3FF;
                            // Only VU1 cases get a base, and always together with FLG, since VIF0
                            // has no double buffering.
                            uint32_t flg = unit && (rng() & 1), base = flg ? rng() & 0x3FF : 0;
                            uint32_t cmd = code << 24 | num << 16 | flg << 15 | usn << 14 | addr;
                            uint32_t words = ref_data_words(code, num, CL, WL);

                            Vif vif{};
                            vif.CL = CL;
                            vif.WL = WL;
                            // The size must agree before anything runs, because the data buffer is
                            // made exactly this long.
                            ASSERT_EQ(vif_data_words(&vif, cmd), words) << std::hex << cmd;

                            std::vector<uint8_t> data(4 * (size_t)words);
                            for (auto &b : data) b = (uint8_t)rng();
                            uint32_t row[4], col[4], mask = rng();
                            for (int k = 0; k < 4; k++) row[k] = rng(), col[k] = rng();
                            // Random contents in both copies make a lane or quadword that should
                            // stay untouched show up if it is written.
                            for (uint32_t q = 0; q < qwords; q++)
                                for (int k = 0; k < 4; k++) ref.mem[q][k] = rng();
                            memcpy(mem, ref.mem, 16 * qwords);
                            memcpy(ref.row, row, 16);

                            // The unpack updates row through this context, which is why ROW is
                            // copied to the reference beforehand and compared afterwards.
                            VifUnpack ctx = {cmd, CL, WL, mode, mask, row, col, base};
                            // Codes with bit 4 set are masked; about half of those call the masked
                            // routine directly, which takes no path.
                            if ((code & 0x10) && (rng() & 1)) vif_unpack_masked(unit, &ctx, data.data());
                            else vif_unpack(unit, &ctx, data.data(), path);
                            ref_unpack(&ref, qwords, cmd, CL, WL, mode, mask, col, base, data);
                            // Comparing the whole memory also catches writes outside the addressed
                            // range.
                            ASSERT_EQ(memcmp(mem, ref.mem, 16 * qwords), 0)
                                << name << " code " << std::hex << code << " usn " << usn << " mode " << mode << " cl " << CL
                                << " wl " << WL << " num " << std::dec << num << " addr " << addr << " base " << base;
                            ASSERT_EQ(memcmp(row, ref.row, 16), 0) << name << " ROW, code " << std::hex << code;
                        }
}

TEST(VifUnpack, MatchesTheRulesForEveryForm)
{
    rules_test(VIF_UNPACK_FAST, "fast");
    rules_test(VIF_UNPACK_FAST_SSE, "sse");
}

// Hand-worked cases from the rules that a shared misreading would hide.
TEST(VifUnpack, WorkedCases)
{
    static uint32_t mem[1024][4];
    // row lives across the runs below, and the MODE 2 runs change it, so their order matters.
    uint32_t row[4] = {100, 200, 300, 400}, col[4] = {7, 8, 9, 10};
    auto run = [&](uint32_t cmd, uint32_t cl, uint32_t wl, uint32_t mode, uint32_t mask, const void *data) {
        VifUnpack ctx = {cmd, cl, wl, mode, mask, row, col, 0};
        vif_unpack(1, &ctx, data);
        memcpy(mem, vu1_mem, sizeof mem);
    };
    // A recognisable fill, so that lanes left alone can be told from lanes written.
    memset(vu1_mem, 0xEE, sizeof vu1_mem);
    // S-8, signed: one byte into all four lanes.
    int8_t b = -3;
    run(0x62u << 24 | 1 << 16 | 5, 1, 1, 0, 0, &b);
    for (int k = 0; k < 4; k++) EXPECT_EQ(mem[5][k], 0xFFFFFFFDu);
    // V2-32 leaves z and w alone.
    uint32_t xy[2] = {1, 2};
    run(0x64u << 24 | 1 << 16 | 6, 1, 1, 0, 0, xy);
    EXPECT_EQ(mem[6][0], 1u);
    EXPECT_EQ(mem[6][1], 2u);
    EXPECT_EQ(mem[6][2], 0xEEEEEEEEu);
    // Skipping: CL 4, WL 2 writes two quadwords and skips two.
    uint32_t v4[4][4] = {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}, {4, 4, 4, 4}};
    memset(vu1_mem, 0, sizeof vu1_mem);
    // NUM counts quadwords written, not the ones skipped, so all four rows of v4 are used.
    run(0x6Cu << 24 | 4 << 16 | 10, 4, 2, 0, 0, v4);
    EXPECT_EQ(mem[10][0], 1u);
    EXPECT_EQ(mem[11][0], 2u);
    EXPECT_EQ(mem[12][0], 0u);
    EXPECT_EQ(mem[14][0], 3u);
    EXPECT_EQ(mem[15][0], 4u);
    // Filling: CL 1, WL 4, masked with row 0 data and rows 1-3 ROW.
    run(0x7Cu << 24 | 4 << 16 | 20, 1, 4, 0, 0x55555500, v4);
    EXPECT_EQ(mem[20][0], 1u);
    // Every two-bit field of 0x55555500 above the low byte is 1, which selects ROW, and the low
    // byte is 0, so just quadword 20 takes data.
    for (int q = 21; q < 24; q++)
        for (int k = 0; k < 4; k++) EXPECT_EQ(mem[q][k], row[k]);
    // MODE 2 accumulates into ROW across two commands.
    uint32_t one[4] = {1, 2, 3, 4};
    run(0x6Cu << 24 | 1 << 16 | 30, 1, 1, 2, 0, one);
    run(0x6Cu << 24 | 1 << 16 | 31, 1, 1, 2, 0, one);
    // 100 + 1 + 1, and 400 + 4 + 4 for the w lane.
    EXPECT_EQ(row[0], 102u);
    EXPECT_EQ(row[3], 408u);
    EXPECT_EQ(mem[31][1], 204u);
    // V4-5.
    uint16_t c5 = 0x8000 | 31 << 10 | 1 << 5 | 2;
    run(0x6Fu << 24 | 1 << 16 | 40, 1, 1, 0, 0, &c5);
    // The 5-bit fields 2, 1 and 31 move up three bits to 16, 8 and 248, and the top bit becomes
    // 128.
    EXPECT_EQ(mem[40][0], 16u);
    EXPECT_EQ(mem[40][1], 8u);
    EXPECT_EQ(mem[40][2], 248u);
    EXPECT_EQ(mem[40][3], 128u);
}

}  // namespace
