/*
 * Checks the assembler in three ways: sample texts must survive assembly and disassembly
 * unchanged, chosen texts must give exact words, and faulty texts must give exact messages. vu_asm
 * returns an empty string on success and appends two words per pair, lower before upper.
 */
#include <gtest/gtest.h>

#include "vu_asm.h"

TEST(VuAsm, EveryKnownInstructionRoundTrips)
{
    std::vector<std::string> samples = vu_asm_samples();
    // Guards against a short or empty list, with which the loop would prove little or nothing.
    ASSERT_GT(samples.size(), 150u);
    for (const std::string &text : samples) {
        std::vector<uint32_t> words;
        ASSERT_EQ(vu_asm(text, &words), "") << text;
        ASSERT_EQ(words.size(), 2u);
        EXPECT_EQ(vu_disasm_pair(words[0], words[1]), text);
    }
}

// Field layouts checked against words worked out by hand.
TEST(VuAsm, EncodesTheFieldLayouts)
{
    struct Case {
        const char *text;
        uint32_t lower, upper;
    } cases[] = {
        {"NOP | NOP", 0x8000033C, 0x000002FF},
        {"MULx.xyzw vf1, vf2, vf3 | LQ.xyzw vf4, -1(vi2)", 0x01E417FF, 0x01E31058},
        {"NOP [E] | IADDIU vi1, vi0, 0x7FFF", 0x11E107FF, 0x400002FF},
        {"NOP | DIV Q, vf1x, vf2y", 0x80820BBC, 0x000002FF},
        {"ADDAz.x ACC, vf5, vf6 | LOI 1.0", 0x3F800000, 0x8106283E},
        {"a: NOP | NOP\nNOP | B a", 0x400007FE, 0x000002FF},
    };
    for (const Case &c : cases) {
        std::vector<uint32_t> words;
        // Only the last pair is compared, which lets the label case span two lines. There B in
        // pair 1 goes back to pair 0: 0 - (1 + 1) = -2, or 0x7FE in 11 bits.
        ASSERT_EQ(vu_asm(c.text, &words), "") << c.text;
        EXPECT_EQ(words.back(), c.upper) << c.text;
        EXPECT_EQ(words[words.size() - 2], c.lower) << c.text;
    }
}

TEST(VuAsm, ReportsTheLineOfAnError)
{
    struct Case {
        const char *text, *error;
    } cases[] = {
        {"NOP | NOP\nFOO vf1 | NOP", "line 2: unknown instruction 'FOO'"},
        {"NOP | LQ.xyzw vf1, 2000(vi1)", "line 1: bad immediate '2000'"},
        {"NOP | IADD vi16, vi1, vi2", "line 1: bad integer register 'vi16'"},
        {"NOP NOP", "line 1: expected 'upper | lower'"},
        {"NOP | B nowhere", "line 1: bad immediate 'nowhere'"},
        {"x: NOP | NOP\nx: NOP | NOP", "line 2: label 'x' defined twice"},
    };
    for (const Case &c : cases) {
        std::vector<uint32_t> words;
        EXPECT_EQ(vu_asm(c.text, &words), c.error) << c.text;
    }
}
