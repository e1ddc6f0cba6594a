/*
 * Runs short assembled microprograms through the VU interpreter and compares registers, flags,
 * memory and the final pc with values worked out by hand. The usual path is that load() places the
 * assembled text in code memory, set_vf and direct writes fill the VU record, vu_run executes
 * until an E bit or the pair budget stops it, and the expectations read the same record. State
 * carries over between runs, so loops over case tables call SetUp() again before loading the next
 * program. The first test exercises the decoder alone, and the last one calls C helpers and
 * lower() on a record of its own.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "vu_fixture.h"

namespace {

// Bit patterns of the largest finite float and its negative, the values that overflow, infinities
// and NaN become in arithmetic results. They are kept as integers so that comparisons are exact to
// the bit.
constexpr uint32_t MAXF = 0x7F7FFFFF, NMAXF = 0xFF7FFFFF;

class VuInterp : public VuTest {};

TEST(VuDecode, ClassifiesUpperWords)
{
    // The expected fields are those of the decoded upper half. Kinds that are not FMAC leave op
    // and source at 0, and scale is the index of the fixed-point variant: 12 fraction bits is 2,
    // 15 is 3.
    struct Case {
        const char *upper;
        uint8_t kind, op, source, acc, scale;
    } cases[] = {
        {"ADDy.xyzw vf1, vf2, vf3", VU_KIND_FMAC, VU_ADD, VU_SRC_BC, 0, 0},
        {"MINIw.x vf1, vf2, vf3", VU_KIND_FMAC, VU_MINI, VU_SRC_BC, 0, 0},
        {"MULq.x vf1, vf2, Q", VU_KIND_FMAC, VU_MUL, VU_SRC_Q, 0, 0},
        {"MAXi.x vf1, vf2, I", VU_KIND_FMAC, VU_MAX, VU_SRC_I, 0, 0},
        {"MSUBi.x vf1, vf2, I", VU_KIND_FMAC, VU_MSUB, VU_SRC_I, 0, 0},
        {"MINI.x vf1, vf2, vf3", VU_KIND_FMAC, VU_MINI, VU_SRC_FT, 0, 0},
        {"OPMSUB.xyz vf1, vf2, vf3", VU_KIND_OPMSUB, 0, 0, 0, 0},
        {"MSUBAz.x ACC, vf2, vf3", VU_KIND_FMAC, VU_MSUB, VU_SRC_BC, 1, 0},
        {"MULAw.x ACC, vf2, vf3", VU_KIND_FMAC, VU_MUL, VU_SRC_BC, 1, 0},
        {"MADDAq.x ACC, vf2, Q", VU_KIND_FMAC, VU_MADD, VU_SRC_Q, 1, 0},
        {"MSUBAi.x ACC, vf2, I", VU_KIND_FMAC, VU_MSUB, VU_SRC_I, 1, 0},
        {"MSUBA.x ACC, vf2, vf3", VU_KIND_FMAC, VU_MSUB, VU_SRC_FT, 1, 0},
        {"ITOF12.x vf1, vf2", VU_KIND_ITOF, 0, 0, 1, 2},
        {"FTOI15.x vf1, vf2", VU_KIND_FTOI, 0, 0, 1, 3},
        {"ABS.x vf1, vf2", VU_KIND_ABS, 0, 0, 1, 0},
        {"CLIP.xyz vf1, vf2", VU_KIND_CLIP, 0, 0, 1, 0},
        {"OPMULA.xyz ACC, vf2, vf3", VU_KIND_OPMULA, 0, 0, 1, 0},
        {"NOP", VU_KIND_NONE, 0, 0, 1, 0},
        {".word 0x00000030", VU_KIND_NONE, 0, 0, 0, 0},
        {".word 0x000002BF", VU_KIND_NONE, 0, 0, 1, 0},  // code 0x2B
    };
    for (const auto &c : cases) {
        std::vector<uint32_t> w;
        ASSERT_EQ(vu_asm(std::string(c.upper) + " | NOP", &w), "");
        VuDecoded d;
        vu_decode_pair(&d, w[0], w[1]);
        EXPECT_EQ(d.kind, c.kind) << c.upper;
        EXPECT_EQ(d.op, c.op) << c.upper;
        EXPECT_EQ(d.source, c.source) << c.upper;
        EXPECT_EQ(d.acc, c.acc) << c.upper;
        EXPECT_EQ(d.scale, c.scale) << c.upper;
        // The text appended above puts NOP in the lower half, so the decoder must report it for
        // all rows, the raw .word ones included.
        EXPECT_EQ(d.lower_nop, 1) << c.upper;
        EXPECT_EQ(d.decoded, 1);
    }
    // Every funct and every accumulator-form code, against the instruction
    // tables written out here one row per group.
    struct Form {
        uint8_t kind, op, source;
    };
    const Form none{VU_KIND_NONE, 0, 0};
    auto fmac = [](uint8_t op, uint8_t source) { return Form{VU_KIND_FMAC, op, source}; };
    // Indexed by the number shifted right by two, since the low two bits pick the broadcast lane.
    // Seven groups of four cover 0x00 to 0x1B.
    const uint8_t bc_ops[7] = {VU_ADD, VU_SUB, VU_MADD, VU_MSUB, VU_MAX, VU_MINI, VU_MUL};
    // Starts at funct 0x1C. The accumulator codes share only the entries from 0x20 on, because
    // 0x1C to 0x1F mean different things there.
    const Form iq[12] = {fmac(VU_MUL, VU_SRC_Q),  fmac(VU_MAX, VU_SRC_I),  fmac(VU_MUL, VU_SRC_I),
                         fmac(VU_MINI, VU_SRC_I), fmac(VU_ADD, VU_SRC_Q),  fmac(VU_MADD, VU_SRC_Q),
                         fmac(VU_ADD, VU_SRC_I),  fmac(VU_MADD, VU_SRC_I), fmac(VU_SUB, VU_SRC_Q),
                         fmac(VU_MSUB, VU_SRC_Q), fmac(VU_SUB, VU_SRC_I),  fmac(VU_MSUB, VU_SRC_I)};
    const Form vec[8] = {fmac(VU_ADD, VU_SRC_FT), fmac(VU_MADD, VU_SRC_FT), fmac(VU_MUL, VU_SRC_FT),
                         fmac(VU_MAX, VU_SRC_FT), fmac(VU_SUB, VU_SRC_FT),  fmac(VU_MSUB, VU_SRC_FT),
                         {VU_KIND_OPMSUB, 0, 0},  fmac(VU_MINI, VU_SRC_FT)};
    // Example: 0x0D is below 0x1C and 0x0D >> 2 = 3, so it is MSUB with a broadcast lane; 0x1D
    // takes iq[1], MAX with I.
    auto funct_form = [&](uint32_t f) {
        return f < 0x1C ? fmac(bc_ops[f >> 2], VU_SRC_BC) : f < 0x28 ? iq[f - 0x1C] : f < 0x30 ? vec[f - 0x28] : none;
    };
    // The accumulator codes follow the funct layout with holes: conversions replace the MAX and
    // MINI broadcast groups, and 0x2B, where vec holds MAX, and 0x2F decode to nothing. The order
    // of the tests matters, as each one relies on the lower ranges having returned already.
    auto code_form = [&](uint32_t c) {
        if (c < 0x10) return fmac(bc_ops[c >> 2], VU_SRC_BC);
        if (c < 0x14) return Form{VU_KIND_ITOF, 0, 0};
        if (c < 0x18) return Form{VU_KIND_FTOI, 0, 0};
        if (c < 0x1C) return fmac(VU_MUL, VU_SRC_BC);
        if (c == 0x1C) return fmac(VU_MUL, VU_SRC_Q);
        if (c == 0x1D) return Form{VU_KIND_ABS, 0, 0};
        if (c == 0x1E) return fmac(VU_MUL, VU_SRC_I);
        if (c == 0x1F) return Form{VU_KIND_CLIP, 0, 0};
        if (c < 0x28) return iq[c - 0x1C];
        if (c == 0x2E) return Form{VU_KIND_OPMULA, 0, 0};
        if (c == 0x2B || c > 0x2E) return none;
        return vec[c - 0x28];
    };
    // The first 0x3C values are plain functs and the next 0x80 are seven-bit accumulator codes,
    // 188 words in all.
    for (uint32_t word = 0; word < 0x3C + 0x80; word++) {
        const bool acc = word >= 0x3C;  // funct 0x3C-0x3F: the code forms
        // Wraps to a huge number while word is below 0x3C, which is harmless because it is used
        // only for the accumulator forms.
        const uint32_t code = word - 0x3C;
        // Register fields set to a pattern the decoder must take apart as well.
        uint32_t u = 0xDu << 21;
        u |= 17u << 16 | 9u << 11;
        // A code is split around the 0x3C marker: its upper five bits take the place of fd and its
        // lower two stay at the bottom. Code 0x2E gives 0xB << 6 | 0x3C | 2 = 0x2FE.
        u |= acc ? (code >> 2) << 6 | 0x3C | (code & 3) : 21u << 6 | word;
        VuDecoded d;
        vu_decode_pair(&d, VU_LOWER_NOP, u);
        const Form want = acc ? code_form(code) : funct_form(word);
        SCOPED_TRACE(acc ? "code " + std::to_string(code) : "funct " + std::to_string(word));
        EXPECT_EQ(d.kind, want.kind);
        EXPECT_EQ(d.op, want.op);
        EXPECT_EQ(d.source, want.source);
        EXPECT_EQ(d.acc, acc ? 1 : 0);
        EXPECT_EQ(d.scale, want.kind == VU_KIND_ITOF || want.kind == VU_KIND_FTOI ? code & 3 : 0u);
        EXPECT_EQ(d.bc, u & 3);
        EXPECT_EQ(d.dest, 0xD);
        EXPECT_EQ(d.ft, 17);
        EXPECT_EQ(d.fs, 9);
        // Compared with the word itself and not with 21, because in accumulator forms these bits
        // carry part of the code.
        EXPECT_EQ(d.fd, (u >> 6) & 0x1F);
    }

    // With the I bit the NOP word is an immediate, not a NOP.
    VuDecoded d;
    vu_decode_pair(&d, VU_LOWER_NOP, 0x800002FF | 1u << 30);
    EXPECT_EQ(d.i_bit, 1);
    EXPECT_EQ(d.e_bit, 1);
    EXPECT_EQ(d.lower_nop, 0);
}

// A result set in pair 0 with latency n is first seen by pair n; WAITQ and
// WAITP make it visible to the next pair.
TEST_F(VuInterp, QAndPLatencies)
{
    // vf2 = (8, 1, 1, 1), vf3 = (4, 0, 0, 0): each result worked out from them.
    struct Case {
        const char *lower;
        int latency;
        bool q;
        float result;
    } cases[] = {
        {"DIV Q, vf2x, vf3x", 7, true, 2.0f},
        {"SQRT Q, vf3x", 7, true, 2.0f},
        {"RSQRT Q, vf2x, vf3x", 13, true, 4.0f},
        {"ESADD P, vf2", 11, false, 66.0f},
        {"ERSADD P, vf2", 18, false, 1.0f / 66},
        {"ELENG P, vf2", 18, false, std::sqrt(66.0f)},
        {"ERLENG P, vf2", 24, false, 1.0f / std::sqrt(66.0f)},
        {"EATANxy P, vf2", 54, false, std::atan2(1.0f, 8.0f)},
        {"EATANxz P, vf2", 54, false, std::atan2(1.0f, 8.0f)},
        {"ESUM P, vf2", 12, false, 11.0f},
        {"ESQRT P, vf2x", 12, false, std::sqrt(8.0f)},
        {"ERSQRT P, vf2x", 18, false, 1.0f / std::sqrt(8.0f)},
        {"ERCPR P, vf2x", 12, false, 0.125f},
        {"ESIN P, vf2x", 29, false, std::sin(8.0f)},
        {"EATAN P, vf2x", 54, false, std::atan(8.0f)},
        {"EEXP P, vf2x", 44, false, std::exp(-8.0f)},
    };
    // Q is read by MULq in the upper half, P by MFP in the lower.
    auto reader = [](bool q, int reg) {
        std::string r = std::to_string(reg);
        return q ? "MULq.x vf" + r + ", vf1, Q | NOP\n" : "NOP | MFP.x vf" + r + ", P\n";
    };
    for (const auto &c : cases) {
        // With the wait, the first reader runs in pair 1 and the second right after the wait, long
        // before the latency has passed. Without it, only the pair count makes the result visible.
        for (bool wait : {false, true}) {
            SetUp();
            std::string text = std::string("NOP | ") + c.lower + "\n";
            if (wait) {
                text += reader(c.q, 10) + (c.q ? "NOP | WAITQ\n" : "NOP | WAITP\n") + reader(c.q, 11);
            } else {
                // Pads so that the two readers fall on either side of the boundary. For DIV with
                // latency 7 this adds pairs 1 to 5, then vf10 is read in pair 6 and vf11 in pair
                // 7.
                for (int k = 1; k < c.latency - 1; k++) text += "NOP | NOP\n";
                text += reader(c.q, 10) + reader(c.q, 11);
            }
            text += "NOP [E] | NOP\nNOP | NOP\n";
            load(text);
            set_vf(v1, 1, 1, 1, 1, 1);
            set_vf(v1, 2, 8, 1, 1, 1);
            set_vf(v1, 3, 4, 0, 0, 0);
            // A value that none of the operations produces, so a reader that still sees the old Q
            // or P can be told apart.
            v1->q = v1->p = -5.0f;
            vu_run(1, 0, 0);
            SCOPED_TRACE(std::string(c.lower) + (wait ? " with wait" : ""));
            EXPECT_EQ(v1->vf[10].f[0], -5.0f);
            EXPECT_FLOAT_EQ(v1->vf[11].f[0], c.result);
            // Both counters must have run out by the end, whichever way the result was made
            // visible.
            EXPECT_EQ(v1->q_wait, 0);
            EXPECT_EQ(v1->p_wait, 0);
        }
    }
}

TEST_F(VuInterp, QuotientIsVisibleWhenTheProgramEndsEarly)
{
    // Only two pairs run, fewer than the 7 that DIV needs, so the end of the program itself has to
    // deliver the pending quotient.
    load("NOP [E] | DIV Q, vf2x, vf3x\n"
         "NOP | NOP\n");
    set_vf(v1, 2, 8, 0, 0, 0);
    set_vf(v1, 3, 2, 0, 0, 0);
    vu_run(1, 0, 0);
    EXPECT_EQ(v1->q, 4.0f);
    EXPECT_EQ(v1->q_wait, 0);
    EXPECT_EQ(v1->pc, 16u);
}

// FMAND in pair k sees the MAC flags at the end of pair k - 4; before that
// it sees what was in the pipeline.
TEST_F(VuInterp, FlagReadsSeeThePairFourBefore)
{
    // MAC bits 7 to 4 are the signs of x, y, z, w and bits 3 to 0 their zero flags. Pair 0
    // computes (-1, 1, 0, -1), which gives 0x80 + 0x10 + 0x02 = 0x92.
    load("SUB.xyzw vf1, vf0, vf2 | FMAND vi6, vi15\n"  // mac 0x92
         "ADD.xyzw vf3, vf0, vf0 | FMAND vi1, vi15\n"  // x, y, z zero: mac 0x0E
         "NOP | FMAND vi2, vi15\n"
         "NOP | FMAND vi3, vi15\n"
         "NOP | FMAND vi4, vi15\n"
         "NOP [E] | FMAND vi5, vi15\n"
         "NOP | FSAND vi7, 0xFFF\n");
    set_vf(v1, 2, 1, -1, 0, 2);
    // An all-ones mask makes FMAND return the flags whole.
    v1->vi[15] = 0xFFFF;
    // Four distinct values stand for the pairs before the program, so the result shows which
    // pipeline slot was read: pair 0 gets slot 0, pair 3 gets slot 3.
    for (int k = 0; k < 4; k++) v1->fl_mac[k] = 0x100 + k;
    vu_run(1, 0, 0);
    EXPECT_EQ(v1->vi[6], 0x100);
    EXPECT_EQ(v1->vi[1], 0x101);
    EXPECT_EQ(v1->vi[2], 0x102);
    EXPECT_EQ(v1->vi[3], 0x103);
    EXPECT_EQ(v1->vi[4], 0x92);
    EXPECT_EQ(v1->vi[5], 0x0E);
    // Pair 6 sees pair 2's status: Z and S from pair 0 stuck, Z current.
    EXPECT_EQ(v1->vi[7], 0xC1);
    // The NOPs after pair 1 do not touch the MAC flags, so its value remains at the end.
    EXPECT_EQ(v1->mac, 0x0Eu);
}

TEST_F(VuInterp, ClipFlagsThroughThePipeline)
{
    load("CLIP.xyz vf1, vf2 | NOP\n"
         "NOP | FCGET vi1\n"
         "NOP | NOP\n"
         "NOP | FCGET vi3\n"
         "NOP [E] | FCGET vi4\n"
         "NOP | NOP\n");
    // The limit is |w| of vf2, here 1 although w is negative. x = 2 is above it (bit 0), y = -3 is
    // below its negative (bit 3) and z is inside, so the new six bits are 0x09.
    set_vf(v1, 1, 2, -3, 0.5f, 0);
    set_vf(v1, 2, 0, 0, 0, -1);
    v1->clip = 0xABCDEF;
    // The pipeline copies must agree with clip, because the first FCGETs read them and not the
    // current value.
    for (int k = 0; k < 4; k++) v1->fl_clip[k] = 0xABCDEF;
    vu_run(1, 0, 0);
    // The old flags move up six bits within 24: 0xABCDEF << 6 keeps 0xF37BC0, and 0x09 is added at
    // the bottom.
    EXPECT_EQ(v1->clip, 0xF37BC9u);
    EXPECT_EQ(v1->vi[1], 0xDEF);
    EXPECT_EQ(v1->vi[3], 0xDEF);
    // FCGET returns the low 12 bits. Pair 4 is the first to see the judgement made in pair 0; pair
    // 3 still had the old 0xDEF.
    EXPECT_EQ(v1->vi[4], 0xBC9);
}

TEST_F(VuInterp, FlagSetsAreSeenByTheNextPair)
{
    load("NOP | FSSET 0x0\n"
         "NOP | FSAND vi1, 0xFFF\n"
         "NOP | FCSET 0x123456\n"
         "NOP [E] | FCGET vi2\n"
         "NOP | NOP\n");
    // Sticky bits all set above current flags of 3. FSSET 0 clears the upper six bits and must
    // leave the lower six alone, hence 0x3.
    v1->status = 0xFC3;
    vu_run(1, 0, 0);
    EXPECT_EQ(v1->vi[1], 0x3);
    EXPECT_EQ(v1->vi[2], 0x456);
    EXPECT_EQ(v1->status, 0x3u);
}

// Which pairs ran, marked by the upper halves, and where pc ended.
TEST_F(VuInterp, EndAndBranchDelaySlots)
{
    // Each marker adds w to x of vf0, 0 + 1, so a register holds 1 if its pair ran and 0 if it was
    // skipped. The number in ran is the register, one more than the pair's index.
    struct Case {
        const char *name, *program;
        std::vector<int> ran;
        // A byte address, eight per pair. Branch offsets count from the pair after the branch: B 4
        // in pair 0 leads to pair 5, so the branch in the E pair still sets pc to 40, while one in
        // the E delay slot is ignored and leaves 16.
        uint32_t pc;
    } cases[] = {
        {"E bit",
         "ADDw.x vf1, vf0, vf0 [E] | NOP\nADDw.x vf2, vf0, vf0 | NOP\nADDw.x vf3, vf0, vf0 | NOP\n",
         {1, 2},
         16},
        {"branch in the E pair",
         "ADDw.x vf1, vf0, vf0 [E] | B 4\nADDw.x vf2, vf0, vf0 | NOP\n"
         "ADDw.x vf3, vf0, vf0 | NOP\nNOP | NOP\nNOP | NOP\nNOP | NOP\nADDw.x vf6, vf0, vf0 | NOP\n",
         {1, 2},
         40},
        {"branch in the E delay slot",
         "ADDw.x vf1, vf0, vf0 [E] | NOP\nADDw.x vf2, vf0, vf0 | B 3\n"
         "ADDw.x vf3, vf0, vf0 | NOP\nNOP | NOP\nNOP | NOP\nNOP | NOP\nADDw.x vf6, vf0, vf0 | NOP\n",
         {1, 2},
         16},
        {"E bit in a delay slot",
         "ADDw.x vf1, vf0, vf0 | B 4\nADDw.x vf2, vf0, vf0 [E] | NOP\n"
         "ADDw.x vf3, vf0, vf0 | NOP\nNOP | NOP\nNOP | NOP\nADDw.x vf5, vf0, vf0 | NOP\n"
         "ADDw.x vf6, vf0, vf0 | NOP\n",
         {1, 2, 5},
         48},
        // Pair 1, the delay slot of 0's branch, branches too: pair 3 (0's
        // target) is its delay slot, then 6 (its own target) runs.
        {"branch in a delay slot",
         "ADDw.x vf1, vf0, vf0 | B 2\nADDw.x vf2, vf0, vf0 | B 4\n"
         "ADDw.x vf3, vf0, vf0 | NOP\nADDw.x vf4, vf0, vf0 | NOP\n"
         "ADDw.x vf5, vf0, vf0 | NOP\nADDw.x vf6, vf0, vf0 | NOP\n"
         "ADDw.x vf7, vf0, vf0 [E] | NOP\nADDw.x vf8, vf0, vf0 | NOP\nNOP | NOP\n",
         {1, 2, 4, 7, 8},
         64},
    };
    for (const auto &c : cases) {
        // Clears the markers left by the previous case; without it, a skipped pair would look as
        // if it had run.
        SetUp();
        load(c.program);
        vu_run(1, 0, 0);
        SCOPED_TRACE(c.name);
        for (int r = 1; r < 9; r++) {
            bool expect = std::find(c.ran.begin(), c.ran.end(), r) != c.ran.end();
            EXPECT_EQ(v1->vf[r].f[0], expect ? 1.0f : 0.0f) << "vf" << r;
        }
        EXPECT_EQ(v1->pc, c.pc);
    }
}

TEST_F(VuInterp, ContinueRunsOnAfterTheEnd)
{
    load("ADDw.x vf1, vf0, vf0 [E] | NOP\n"
         "NOP | NOP\n"
         "ADDw.x vf2, vf0, vf0 | NOP\n"
         "NOP [E] | NOP\n"
         "NOP | NOP\n");
    vu_run(1, 0, 0);
    EXPECT_EQ(v1->pc, 16u);
    EXPECT_EQ(v1->vf[2].f[0], 0.0f);
    // Entry -1 resumes at the current pc instead of a given pair. Pairs 2 to 4 run, so pc ends at
    // 5 * 8 = 40.
    vu_run(1, -1, 0);
    EXPECT_EQ(v1->vf[2].f[0], 1.0f);
    EXPECT_EQ(v1->pc, 40u);
}

TEST_F(VuInterp, IntegerLoopWithBackwardBranch)
{
    // The count is made in the delay slot, which also runs when the branch falls through, so five
    // passes give 5. IBNE must see the value ISUBIU has just written; with the older one there
    // would be a sixth pass.
    load("      NOP | IADDIU vi1, vi0, 5\n"
         "loop: NOP | ISUBIU vi1, vi1, 1\n"
         "      NOP | IBNE vi1, vi0, loop\n"
         "      ADDw.x vf1, vf1, vf0 | NOP\n"
         "      NOP [E] | NOP\n"
         "      NOP | NOP\n");
    vu_run(1, 0, 0);
    EXPECT_EQ(v1->vf[1].f[0], 5.0f);
    EXPECT_EQ(v1->vi[1], 0);
}

TEST_F(VuInterp, UpperWinsOverLowerAndLowerSeesOldRegisters)
{
    // Both halves write vf5: the lanes x and y come from the product and only z and w from the
    // load. In the next pair MOVE must copy vf1 as it was before ADD doubles it.
    load("MUL.xy vf5, vf1, vf2 | LQ.xyzw vf5, 0(vi0)\n"
         "ADD.x vf1, vf1, vf1 | MOVE.x vf6, vf1\n"
         "NOP [E] | NOP\n"
         "NOP | NOP\n");
    set_vf(v1, 1, 2, 3, 0, 0);
    set_vf(v1, 2, 5, 7, 0, 0);
    float q[4] = {-1, -2, -3, -4};
    memcpy(vu1_mem, q, 16);
    vu_run(1, 0, 0);
    EXPECT_EQ(v1->vf[5].f[0], 10.0f);
    EXPECT_EQ(v1->vf[5].f[1], 21.0f);
    EXPECT_EQ(v1->vf[5].f[2], -3.0f);
    EXPECT_EQ(v1->vf[5].f[3], -4.0f);
    EXPECT_EQ(v1->vf[6].f[0], 2.0f);
    EXPECT_EQ(v1->vf[1].f[0], 4.0f);
}

// One lane (x) of an FMAC result: clamping, denormals as zero, and the flags.
TEST_F(VuInterp, FmacClampsAndSetsFlags)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float big = bits_float(MAXF);
    // Operands are the x lanes of vf1, vf2 and ACC. In status, 0x41 is zero and its sticky bit,
    // 0x82 is sign and its sticky bit; clamping an overflow to MAXF raises neither. Infinity minus
    // infinity yields a NaN that clamps to the negative limit. MAX and MINI are not clamped, and
    // with a NaN on either side they return the second operand.
    struct Case {
        const char *upper;
        float a, b, acc;
        uint32_t result, mac, status;
    } cases[] = {
        {"ADD.x vf3, vf1, vf2", big, big, 0, MAXF, 0, 0},
        {"MUL.x vf3, vf1, vf2", big, 2, 0, MAXF, 0, 0},
        {"SUB.x vf3, vf1, vf2", inf, inf, 0, NMAXF, 0x80, 0x82},
        {"ADD.x vf3, vf1, vf2", -inf, 1, 0, NMAXF, 0x80, 0x82},
        {"ADD.x vf3, vf1, vf2", 1, -1, 0, 0, 0x08, 0x41},
        {"MUL.x vf3, vf1, vf2", bits_float(1), 1e30f, 0, 0, 0x08, 0x41},
        {"SUB.x vf3, vf1, vf2", -2, 1, 0, float_bits(-3), 0x80, 0x82},
        // The product is rounded before the sum: exactly zero, not 2^-24.
        {"MADD.x vf3, vf1, vf2", 1 + 0x1p-12f, 1 + 0x1p-12f, -(1 + 0x1p-11f), 0, 0x08, 0x41},
        {"MSUB.x vf3, vf1, vf2", 2, 3, 10, float_bits(4), 0, 0},
        {"MAX.x vf3, vf1, vf2", NAN, 1, 0, float_bits(1), 0, 0},
        {"MAX.x vf3, vf1, vf2", 1, inf, 0, float_bits(inf), 0, 0},
        {"MINI.x vf3, vf1, vf2", 1, NAN, 0, 0x7FC00000, 0, 0},
        {"MINI.x vf3, vf1, vf2", -inf, 1, 0, float_bits(-inf), 0, 0},
    };
    for (const auto &c : cases) {
        SetUp();
        load(std::string(c.upper) + " [E] | NOP\nNOP | NOP\n");
        set_vf(v1, 1, c.a, 0, 0, 0);
        set_vf(v1, 2, c.b, 0, 0, 0);
        v1->acc.f[0] = c.acc;
        vu_run(1, 0, 0);
        SCOPED_TRACE(c.upper + (" a=" + std::to_string(c.a)));
        // Compared as bits, since a NaN result would never equal itself as a float.
        EXPECT_EQ(v1->vf[3].u[0], c.result);
        EXPECT_EQ(v1->mac, c.mac);
        EXPECT_EQ(v1->status, c.status);
    }
}

TEST_F(VuInterp, FmacWithNoLanesClearsFlagsButNotSticky)
{
    // No lane letters means an empty destination mask: vf1 keeps its zeros, yet the instruction
    // still replaces the MAC flags and the current status bits. 0xFC3 loses its low 3 and keeps
    // the sticky 0xFC0.
    load("ADD vf1, vf2, vf3 [E] | NOP\nNOP | NOP\n");
    set_vf(v1, 2, 1, 1, 1, 1);
    v1->status = 0xFC3;
    v1->mac = 0xFF;
    vu_run(1, 0, 0);
    EXPECT_EQ(v1->mac, 0u);
    EXPECT_EQ(v1->status, 0xFC0u);
    EXPECT_EQ(v1->vf[1].f[0], 0.0f);
}

TEST_F(VuInterp, OuterProductAndAccumulator)
{
    // Together the pair gives the cross product of vf1 and vf2, so the operands are swapped in the
    // second instruction. For x: 2 * 6 = 12 in ACC, then 12 - 5 * 3 = -3.
    load("OPMULA.xyz ACC, vf1, vf2 | NOP\n"
         "OPMSUB.xyz vf3, vf2, vf1 [E] | NOP\n"
         "NOP | NOP\n");
    set_vf(v1, 1, 1, 2, 3, 9);
    set_vf(v1, 2, 4, 5, 6, 9);
    // The w lanes of vf3 and ACC take no part, so the 7 and 11 must survive.
    set_vf(v1, 3, 0, 0, 0, 7);
    v1->acc.f[3] = 11;
    vu_run(1, 0, 0);
    EXPECT_EQ(v1->acc.f[0], 12.0f);
    EXPECT_EQ(v1->acc.f[1], 12.0f);
    EXPECT_EQ(v1->acc.f[2], 5.0f);
    EXPECT_EQ(v1->acc.f[3], 11.0f);
    EXPECT_EQ(v1->vf[3].f[0], -3.0f);
    EXPECT_EQ(v1->vf[3].f[1], 6.0f);
    EXPECT_EQ(v1->vf[3].f[2], -3.0f);
    EXPECT_EQ(v1->vf[3].f[3], 7.0f);
    // x and z are negative: 0x80 + 0x20.
    EXPECT_EQ(v1->mac, 0xA0u);
}

TEST_F(VuInterp, ConversionsAndAbs)
{
    const float inf = std::numeric_limits<float>::infinity();
    // The number in the name is the count of fraction bits: 1.5 with 4 bits is 1.5 * 16 = 24.
    // Conversion to integer truncates towards zero and saturates, also after scaling, as 65536 *
    // 32768 = 2^31 does not fit. A NaN becomes 0x80000000, and ABS just clears the sign bit, even
    // of a NaN.
    struct Case {
        const char *upper;
        uint32_t in, out;
    } cases[] = {
        {"ITOF4.x vf3, vf1", 0x10, float_bits(1.0f)},
        {"ITOF15.x vf3, vf1", (uint32_t)-32768, float_bits(-1.0f)},
        {"ITOF0.x vf3, vf1", (uint32_t)-7, float_bits(-7.0f)},
        {"ITOF12.x vf3, vf1", 0x3000, float_bits(3.0f)},
        {"FTOI0.x vf3, vf1", float_bits(1.9f), 1},
        {"FTOI0.x vf3, vf1", float_bits(-1.9f), (uint32_t)-1},
        {"FTOI4.x vf3, vf1", float_bits(1.5f), 24},
        {"FTOI12.x vf3, vf1", float_bits(-0.5f), (uint32_t)-2048},
        {"FTOI0.x vf3, vf1", float_bits(3e9f), 0x7FFFFFFF},
        {"FTOI0.x vf3, vf1", float_bits(2147483648.0f), 0x7FFFFFFF},
        {"FTOI0.x vf3, vf1", float_bits(-3e9f), 0x80000000},
        {"FTOI0.x vf3, vf1", float_bits(inf), 0x7FFFFFFF},
        {"FTOI0.x vf3, vf1", 0x7FC00000, 0x80000000},
        {"FTOI15.x vf3, vf1", float_bits(65536.0f), 0x7FFFFFFF},
        {"ABS.x vf3, vf1", float_bits(-2.0f), float_bits(2.0f)},
        {"ABS.x vf3, vf1", 0xFFC00000, 0x7FC00000},
    };
    for (const auto &c : cases) {
        SetUp();
        load(std::string(c.upper) + " [E] | NOP\nNOP | NOP\n");
        v1->vf[1].u[0] = c.in;
        // Markers for what must stay untouched: a lane outside the mask, and the MAC flags, which
        // these instructions do not update.
        v1->vf[3].u[1] = 0x1234;
        v1->mac = 0x55;
        vu_run(1, 0, 0);
        SCOPED_TRACE(c.upper);
        EXPECT_EQ(v1->vf[3].u[0], c.out);
        EXPECT_EQ(v1->vf[3].u[1], 0x1234u);
        EXPECT_EQ(v1->mac, 0x55u);
    }
}

TEST_F(VuInterp, IBitLoadsIAfterTheUpperHalf)
{
    load("MULi.x vf2, vf1, I | LOI 3.0\n"
         "MULi.x vf3, vf1, I [E] | LOI 0x8000033C\n"
         "NOP | NOP\n");
    set_vf(v1, 1, 5, 0, 0, 0);
    v1->i = 2;
    vu_run(1, 0, 0);
    EXPECT_EQ(v1->vf[2].f[0], 10.0f);
    EXPECT_EQ(v1->vf[3].f[0], 15.0f);
    EXPECT_EQ(float_bits(v1->i), VU_LOWER_NOP);
}

TEST_F(VuInterp, PairBudgetStopsARunawayProgram)
{
    // B -1 in pair 0 targets itself, so pairs 0 and 1 repeat without end and only the budget stops
    // them. Ending with pc at 0 relies on the budget being an even number of pairs.
    load("NOP | B -1\nNOP | NOP\n");
    uint64_t before = vu_stats.pairs;
    vu_run(1, 0, 0);
    EXPECT_EQ(vu_stats.pairs - before, (uint64_t)VU_PAIR_BUDGET);
    EXPECT_EQ(v1->pc, 0u);
}

TEST_F(VuInterp, StartsPastTheCodeWrapAndAreCountedInRange)
{
    load("ADDw.x vf1, vf0, vf0 [E] | NOP\nNOP | NOP\n", 904);
    uint32_t before = vu_stats.vu1_starts[904];
    vu_run(1, 5000, 0);  // 5000 & 2047 = 904
    // The counter is indexed by the wrapped entry, so an entry number beyond the code cannot reach
    // outside the array.
    EXPECT_EQ(vu_stats.vu1_starts[904], before + 1);
    EXPECT_EQ(v1->vf[1].f[0], 1.0f);
    EXPECT_EQ(v1->pc, 906u * 8);
}

TEST_F(VuInterp, UnalignedPcRunsThePairItFallsIn)
{
    load("ADDw.x vf1, vf0, vf0 | NOP\n", 2047);
    load("NOP [E] | NOP\nNOP | NOP\n");
    // 0x3FFF / 8 is 2047 with a remainder that is dropped. That pair is the last in VU1 code, so
    // execution continues at pair 0 and ends after pair 1.
    v1->pc = 0x3FFF;  // as a damaged recording could leave it
    vu_run(1, -1, 0);
    EXPECT_EQ(v1->vf[1].f[0], 1.0f);
    EXPECT_EQ(v1->pc, 16u);
}

TEST_F(VuInterp, StartResetsVf0AndRestoresTheFloatingPointModes)
{
    // Both halves write vf0 and both writes must be dropped, because programs rely on it being (0,
    // 0, 0, 1). The 9s set below check that the start itself restores it.
    load("ADD.xyzw vf0, vf1, vf1 [E] | MOVE.xyzw vf0, vf1\nNOP | NOP\n");
    set_vf(v1, 0, 9, 9, 9, 9);
    set_vf(v1, 1, 1, 1, 1, 1);
    // The interpreter may change rounding and denormal handling while it runs, but the host code
    // around it must get its own control register back.
    unsigned csr = _mm_getcsr();
    vu_run(1, 0, 77);
    EXPECT_EQ(_mm_getcsr(), csr);
    EXPECT_EQ(v1->vf[0].f[0], 0.0f);
    EXPECT_EQ(v1->vf[0].f[3], 1.0f);
    EXPECT_EQ(vu1_itop, 77u);
}

TEST_F(VuInterp, Vu0WrapsItsSmallerMemories)
{
    // Pair 511 then pair 0 (code wraps at 4 KiB); the store wraps at 256 quadwords.
    load("NOP | SQ.xyzw vf1, 257(vi0)\n", 511, 0);
    load("NOP [E] | XGKICK vi0\nNOP | NOP\n", 0, 0);
    set_vf(v0, 1, 1, 2, 3, 4);
    vu_run(0, 511, 0);
    float got[4];
    memcpy(got, vu0_mem + 16, 16);
    EXPECT_EQ(got[3], 4.0f);
    EXPECT_TRUE(gif_kicks.empty());
    EXPECT_EQ(v0->pc, 16u);
}

TEST_F(VuInterp, VertexLoopKicksThePacket)
{
    // Transform two vertices by the matrix vf4-vf7, divide by w, store, kick.
    load("         NOP | IADDIU vi1, vi0, 2\n"
         "         NOP | IADDIU vi2, vi0, 10\n"
         "vertex:  NOP | LQI.xyzw vf1, (vi2++)\n"
         "         MULAx.xyzw ACC, vf4, vf1 | NOP\n"
         "         MADDAy.xyzw ACC, vf5, vf1 | NOP\n"
         "         MADDAz.xyzw ACC, vf6, vf1 | NOP\n"
         "         MADDw.xyzw vf2, vf7, vf1 | NOP\n"
         "         NOP | DIV Q, vf0w, vf2w\n"
         "         NOP | WAITQ\n"
         "         MULq.xyz vf2, vf2, Q | ISUBIU vi1, vi1, 1\n"
         "         NOP | SQ.xyzw vf2, 10(vi2)\n"
         "         NOP | IBNE vi1, vi0, vertex\n"
         "         NOP | NOP\n"
         "         NOP | XGKICK vi3\n"
         "         NOP [E] | NOP\n"
         "         NOP | NOP\n");
    // The matrix doubles all four components, so (1, 2, 3, 1) becomes (2, 4, 6, 2) and dividing by
    // w gives (1, 2, 3). MULq leaves out w, so the stored w is still 2, and 8 for the second
    // vertex.
    set_vf(v1, 4, 2, 0, 0, 0);
    set_vf(v1, 5, 0, 2, 0, 0);
    set_vf(v1, 6, 0, 0, 2, 0);
    set_vf(v1, 7, 0, 0, 0, 2);
    float in[8] = {1, 2, 3, 1, 4, 4, 4, 4};
    memcpy(vu1_mem + 160, in, 32);
    // Beyond the 1024 quadwords of VU1 memory on purpose: the kick is expected to carry the
    // address unwrapped, together with the base of the memory.
    v1->vi[3] = 1030;
    vu_run(1, 0, 0);
    float out[8];
    memcpy(out, vu1_mem + 16 * 21, 32);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 2.0f);
    EXPECT_EQ(out[2], 3.0f);
    EXPECT_EQ(out[3], 2.0f);
    EXPECT_EQ(out[4], 1.0f);
    EXPECT_EQ(out[7], 8.0f);
    ASSERT_EQ(gif_kicks.size(), 1u);
    EXPECT_EQ(gif_kicks[0].data, vu1_mem);
    EXPECT_EQ(gif_kicks[0].qw_addr, 1030u);
}

}  // namespace

extern "C" size_t vu_c_sizeof_vu(void);
extern "C" size_t vu_c_offsetof_id(void);
extern "C" float vu_c_flags_and_clamp(Vu *v, float x);

// The record and helpers seen from C match the C++ side, and a record whose
// fl_pos came from outside stays inside the pipeline.
TEST(VuInternal, CompiledProgramsSeeTheSameRecord)
{
    // C and C++ code share one record, so a difference in size or in a field's offset would make
    // them read each other's data at the wrong places.
    EXPECT_EQ(vu_c_sizeof_vu(), sizeof(Vu));
    EXPECT_EQ(vu_c_offsetof_id(), offsetof(Vu, id));
    Vu v{};
    // Only the low two bits select a slot: 0x7FFFFFFD & 3 = 1. The flags land in slot 1 and the
    // position moves on to 2.
    v.fl_pos = 0x7FFFFFFD;
    EXPECT_EQ(float_bits(vu_c_flags_and_clamp(&v, -std::numeric_limits<float>::infinity())), NMAXF);
    EXPECT_EQ(v.fl_pos, 2u);
    EXPECT_EQ(v.fl_mac[1], 0xF0u);
    EXPECT_EQ(v.fl_status[1], 0x82u);
    EXPECT_EQ(float_bits(v.q_next), NMAXF);
    EXPECT_EQ(v.q_wait, 7);
    // Selects slot 3, the last one, which is filled below with the value that FMAND must return.
    v.fl_pos = 0xFFFFFFFF;
    v.vi[1] = 0;
    u32 t;
    std::vector<uint32_t> w;
    ASSERT_EQ(vu_asm("NOP | FMAND vi1, vi2", &w), "");
    v.vi[2] = 0xFFFF;
    v.fl_mac[3] = 0x44;
    // Executes the lower half directly, without vu_run, so fl_pos reaches the flag read exactly as
    // set here.
    lower(&v, w[0], 0, &t);
    EXPECT_EQ(v.vi[1], 0x44);
}
