// GS register writes.
#include <gtest/gtest.h>

#include "gs_test_util.h"

namespace {

// Writes GS registers through gs_write_reg and compares the resulting fields of the shared
// gs_regs. The first test reads the start-up values; the others begin with gs_reset so that
// earlier writes do not leak in. They cover fields merged from two registers, plain 64-bit stores,
// writes with side effects, ignored register numbers, and the start and end of a host-to-local
// transfer.
TEST(GsRegs, StartState)
{
    // The values the program starts with, before any test resets them.
    static const bool checked = [] {
        // A static's initialiser runs once per process, so repeating the test does not compare
        // values that later tests have changed.
        EXPECT_EQ(gs_regs.prmodecont, 1u);
        EXPECT_EQ(gs_regs.prim, 0u);
        return true;
    }();
    EXPECT_TRUE(checked);
}

TEST(GsRegs, PrmodecontSelectsWherePrimAttributesComeFrom)
{
    gs_reset();
    gs_write_reg(GS_PRIM, 0x7FE);  // PRMODECONT 1: PRIM as written
    EXPECT_EQ(gs_regs.prim, 0x7FEu);

    gs_write_reg(GS_PRMODECONT, 0);  // attributes from PRMODE
    // The type in bits 0 to 2 still comes from PRIM (0x7FE & 7 = 6); PRMODE is 0 after the reset.
    EXPECT_EQ(gs_regs.prim, 0x6u);
    gs_write_reg(GS_PRMODE, 0x7FF);
    EXPECT_EQ(gs_regs.prim, 0x7FEu);  // IIP .. FIX from PRMODE, type from PRIM
    gs_write_reg(GS_PRIM, 0x3);
    // PRMODE gives 0x7FF & 0x7F8 and PRIM gives type 3, together 0x7FB. prim_written keeps PRIM as
    // written, so its attributes can return when PRMODECONT goes back to 1.
    EXPECT_EQ(gs_regs.prim, 0x7FBu);
    EXPECT_EQ(gs_regs.prim_written, 0x3u);
    gs_write_reg(GS_PRMODE, 0x8);
    EXPECT_EQ(gs_regs.prim, 0xBu);

    gs_write_reg(GS_PRMODECONT, 1);
    EXPECT_EQ(gs_regs.prim, 0x3u);
}

TEST(GsRegs, Tex2ReplacesOnlyFormatAndClutFields)
{
    gs_reset();
    gs_write_reg(GS_TEX0_2, ~0ull);
    gs_write_reg(GS_TEX2_2, 0);
    uint64_t psm = 0x3Full << 20, clut = 0xFFFFFFull << 37;
    EXPECT_EQ(gs_regs.tex0[1], ~0ull & ~psm & ~clut);  // TBP0, TBW, TW, TH, TCC, TFX, CLD stay
    gs_write_reg(GS_TEX2_2, ~0ull);
    EXPECT_EQ(gs_regs.tex0[1], ~0ull);
    EXPECT_EQ(gs_regs.tex0[0], 0u);
}

TEST(GsRegs, StoresAndSideEffects)
{
    gs_reset();
    gs_regs.vq_count = 2;
    gs_write_reg(GS_PRIM, 4);
    EXPECT_EQ(gs_regs.vq_count, 0);

    // Q is the upper half, where 0x3F000000 is the bit pattern of 0.5f.
    gs_write_reg(GS_RGBAQ, 0x3F000000'11223344ull);
    EXPECT_EQ(gs_regs.q, 0.5f);
    gs_write_reg(GS_FBA_2, 0xFF);
    EXPECT_EQ(gs_regs.fba[1], 1u);

    struct Case {
        uint32_t reg;
        const uint64_t *field;
    } cases[] = {
        {GS_ST, &gs_regs.st},
        {GS_UV, &gs_regs.uv},
        {GS_TEX0_1, &gs_regs.tex0[0]},
        {GS_TEX0_2, &gs_regs.tex0[1]},
        {GS_CLAMP_1, &gs_regs.clamp[0]},
        {GS_CLAMP_2, &gs_regs.clamp[1]},
        {GS_TEX1_1, &gs_regs.tex1[0]},
        {GS_TEX1_2, &gs_regs.tex1[1]},
        {GS_XYOFFSET_1, &gs_regs.xyoffset[0]},
        {GS_XYOFFSET_2, &gs_regs.xyoffset[1]},
        {GS_TEXA, &gs_regs.texa},
        {GS_SCISSOR_1, &gs_regs.scissor[0]},
        {GS_SCISSOR_2, &gs_regs.scissor[1]},
        {GS_ALPHA_1, &gs_regs.alpha[0]},
        {GS_ALPHA_2, &gs_regs.alpha[1]},
        {GS_TEST_1, &gs_regs.test[0]},
        {GS_TEST_2, &gs_regs.test[1]},
        {GS_FRAME_1, &gs_regs.frame[0]},
        {GS_FRAME_2, &gs_regs.frame[1]},
        {GS_ZBUF_1, &gs_regs.zbuf[0]},
        {GS_ZBUF_2, &gs_regs.zbuf[1]},
        {GS_BITBLTBUF, &gs_regs.bitbltbuf},
        {GS_TRXPOS, &gs_regs.trxpos},
        {GS_TRXREG, &gs_regs.trxreg},
    };
    for (const Case &c : cases) {
        // Adding the register number gives the cases different values, so one left by an earlier
        // case cannot pass.
        gs_write_reg(c.reg, 0x0123456789ABCDEFull + c.reg);
        EXPECT_EQ(*c.field, 0x0123456789ABCDEFull + c.reg) << std::hex << c.reg;
    }

    GsRegs before = gs_regs;
    for (uint32_t r : {0x0Au, 0x1Cu, 0x3Fu, 0x60u, 0x61u, 0x62u, 0xFFu}) gs_write_reg(r, ~0ull);  // ignored
    EXPECT_EQ(memcmp(&before, &gs_regs, sizeof before), 0);
}

TEST(GsRegs, TrxdirStartsTheTransfer)
{
    gs_reset();
    // 0x800 and 0x1000 lie just above the 11-bit position and the 12-bit width, and must be
    // dropped.
    gs_start_transfer(bitbltbuf(0, 0, 0, 0x100, 2, PSMCT32), 0, 0, 0x7FF | 0x800, 0x123, 0xFFF | 0x1000, 0x40, 0);
    EXPECT_EQ(gs_regs.hostlocal_active, 1);
    EXPECT_EQ(gs_regs.dsax, 0x7FFu);
    EXPECT_EQ(gs_regs.dsay, 0x123u);
    EXPECT_EQ(gs_regs.rrw, 0xFFFu);
    EXPECT_EQ(gs_regs.rrh, 0x40u);
    EXPECT_EQ(gs_regs.pixels_written, 0u);
    gs_write_reg(GS_TRXDIR, 1);
    EXPECT_EQ(gs_regs.hostlocal_active, 0);
}

}  // namespace
