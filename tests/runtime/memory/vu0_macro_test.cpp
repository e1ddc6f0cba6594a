// VU0 macro mode: every listed operation on special operands, the control registers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_dmac.h"
#include "runtime/memory/vu0_macro.h"
#include "runtime/runtime.h"

namespace {

constexpr uint32_t MACRO = 0x4A000000u;  // COP2 with bit 25
// The mask runs from x in bit 3 down to w in bit 0, so 0x6 means yz and 0x5 means yw.
constexpr uint32_t XYZW = 0xF, X = 0x8;

// Packs a first-level word, whose low six bits are the operation. ADD.x of VF1 and VF2 into VF3,
// op1(40, X, 2, 1, 3), gives 0x4B0208E8.
uint32_t op1(uint32_t code, uint32_t dest, uint32_t ft, uint32_t fs, uint32_t fd)
{
    return MACRO | dest << 21 | ft << 16 | fs << 11 | fd << 6 | code;
}
// Second level: code = fd x 4 + bc of the word.
uint32_t op2(uint32_t code, uint32_t dest, uint32_t ft, uint32_t fs)
{
    // Low six bits of 0x3C to 0x3F mark the second level, and the fd field carries the rest of the
    // code. OPMULA, code 46, splits into 11 and 2, so the low eleven bits are 0x2FE. With no fd
    // left, such operations write ACC, ft, Q or an integer register.
    return MACRO | dest << 21 | ft << 16 | fs << 11 | (code >> 2) << 6 | 0x3C | (code & 3);
}

// VF3 starts with this in its four lanes, so a lane that an operation should leave alone is
// recognisable.
constexpr uint32_t SENTINEL = 0x12345678u;
// The largest finite floats of either sign, to which arithmetic results that are infinite or NaN
// are clamped.
constexpr uint32_t MAX = 0x7F7FFFFFu, NMAX = 0xFF7FFFFFu, NEG0 = 0x80000000u;

// Inputs: VF1 special values, VF2 a second operand, VF4/VF5 plain values, VF6
// integers, VF7-VF9 float-to-integer cases; ACC and Q as set here.
const uint32_t vf_in[10][4] = {
    {0, 0, 0, 0x3F800000},
    {0x3FC00000, 0x7F800000, 0x7FC00000, 0x00000001},  // 1.5, +inf, NaN, denormal
    {0x40000000, 0x80000000, 0xC0400000, 0x80000002},  // 2.0, -0, -3.0, -denormal
    {SENTINEL, SENTINEL, SENTINEL, SENTINEL},
    {0x3F800000, 0x40000000, 0x40400000, 0x40800000},  // 1, 2, 3, 4
    {0x40A00000, 0x40C00000, 0x40E00000, 0x41000000},  // 5, 6, 7, 8
    {5, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000},
    {0x4F32D05E, 0x7FC00000, 0xFFC00000, 0xC0300000},  // 3.0e9, NaN, -NaN, -2.75
    {0x7F800000, 0xFF800000, 0x00000001, 0x80000000},  // +inf, -inf, denormal, -0
    {0x3FC00000, 0xBF000000, 0x49000000, 0xC9000000},  // 1.5, -0.5, 2^19, -2^19
};
const uint32_t acc_in[4] = {0x41200000, 0xBF800000, 0x3F000000, NMAX};  // 10, -1, 0.5, -max
const uint32_t q_in = 0x40800000;                                       // 4.0
// The registers not listed are zero. As signed 16-bit values, VI2 is -2 and VI6 is -1.
const uint16_t vi_in[16] = {0, 7, 0xFFFE, 0x00F0, 0, 5, 0xFFFF};

class Vu0 : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ee_cpu_clear(&ctx);
        memcpy(ctx.vf, vf_in, sizeof vf_in);
        memcpy(ctx.vu_acc, acc_in, sizeof acc_in);
        memcpy(ctx.vi, vi_in, sizeof vi_in);
        ctx.vu_q = q_in;
        // The three flag words get distinct nonzero patterns so that run() can notice a change to
        // them.
        ctx.vu_status = 0xC1;
        ctx.vu_mac = 0xF0F0;
        ctx.vu_clip = 0xABCDEF;
    }
    // Operations tested through here must not touch the status, MAC or clip flags, even when a
    // result overflows or is clamped.
    void run(uint32_t word)
    {
        vu0_macro_exec(&ctx, word);
        EXPECT_EQ(ctx.vu_status, 0xC1u);
        EXPECT_EQ(ctx.vu_mac, 0xF0F0u);
        EXPECT_EQ(ctx.vu_clip, 0xABCDEFu);
    }
    void expect_lanes(const float *v, const uint32_t want[4], const std::string &what)
    {
        uint32_t got[4];
        // Lanes are compared as bits, because as floats -0 equals +0 and NaN differs from itself.
        memcpy(got, v, sizeof got);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(got[i], want[i]) << what << " lane "
                                       << "xyzw"[i] << std::hex << " got " << got[i];
    }
    EeCpu ctx;
};

TEST(Vu0Context, ClearedContextHoldsVf0)
{
    EeCpu ctx;
    // Filling the context with garbage first shows that the clear really writes the fields,
    // including the 1.0 in VF0.w.
    memset(&ctx, 0xA5, sizeof ctx);
    ee_cpu_clear(&ctx);
    EXPECT_EQ(ctx.vf[0][0], 0.0f);
    EXPECT_EQ(ctx.vf[0][1], 0.0f);
    EXPECT_EQ(ctx.vf[0][2], 0.0f);
    EXPECT_EQ(ctx.vf[0][3], 1.0f);
    EXPECT_EQ(ctx.vf[1][3], 0.0f);
    EXPECT_EQ(ctx.gpr[31].d[0], 0u);
    EXPECT_EQ(ctx.vi[0], 0u);
}

// The arithmetic results: each row once into fd = VF3 and, where the operation
// has one, once into ACC (the accumulator form gives the same lanes).
struct ArithCase {
    const char *name;
    int first;   // first-level code, fd form (-1 none)
    int second;  // second-level code, ACC form (-1 none)
    uint32_t want[4];
};
// Denormal operands take part as they are, and only the result is flushed to a zero of its sign:
// ADD.w adds 1 and -2 units of the smallest denormal, giving -0. A NaN result clamps by its sign
// bit. MAX and MINI with a NaN in fs give the ft operand, here -3.0. In the broadcast forms the
// low two code bits pick the ft lane: SUBz is 4 + 2, so x is 1.5 - (-3) = 4.5.
const ArithCase arith_cases[] = {
    {"ADD", 40, 40, {0x40600000, MAX, MAX, NEG0}},        {"SUB", 44, 44, {0xBF000000, MAX, MAX, 0}},
    {"MUL", 42, 42, {0x40400000, NMAX, MAX, NEG0}},  // inf x -0 is the host's negative NaN
    {"MADD", 41, 41, {0x41500000, NMAX, MAX, NMAX}},      {"MSUB", 45, 45, {0x40E00000, NMAX, MAX, NMAX}},
    {"MAX", 43, -1, {0x40000000, MAX, 0xC0400000, 0}},    {"MINI", 47, -1, {0x3FC00000, NEG0, 0xC0400000, NEG0}},
    {"ADDx", 0, 0, {0x40600000, MAX, MAX, 0x40000000}},   {"SUBz", 6, 6, {0x40900000, MAX, MAX, 0x40400000}},
    {"MADDy", 9, 9, {0x41200000, NMAX, MAX, NMAX}},       {"MSUBx", 12, 12, {0x40E00000, NMAX, MAX, NMAX}},
    {"MAXw", 19, -1, {0x3FC00000, MAX, NEG0, 0}},         {"MINIx", 20, -1, {0x3FC00000, 0x40000000, 0x40000000, 0}},
    {"MULz", 26, 26, {0xC0900000, NMAX, MAX, NEG0}},      {"MULq", 28, 28, {0x40C00000, MAX, MAX, 0}},
    {"ADDq", 32, 32, {0x40B00000, MAX, MAX, 0x40800000}}, {"MADDq", 33, 33, {0x41800000, MAX, MAX, NMAX}},
    {"SUBq", 36, -1, {0xC0200000, MAX, MAX, 0xC0800000}}, {"MSUBq", 37, -1, {0x40800000, NMAX, MAX, NMAX}},
};

TEST_F(Vu0, ArithmeticClampsEveryLane)
{
    for (const ArithCase &c : arith_cases) {
        for (int form = 0; form < 2; form++) {
            int code = form ? c.second : c.first;
            if (code < 0) continue;
            // The registers are reloaded for each form, because MADD and MSUB read ACC, which an
            // accumulator form has just overwritten.
            SetUp();
            run(form ? op2(code, XYZW, 2, 1) : op1(code, XYZW, 2, 1, 3));
            expect_lanes(form ? ctx.vu_acc : ctx.vf[3], c.want, std::string(c.name) + (form ? " ACC" : ""));
            // The destination of the other form must still hold its starting value.
            expect_lanes(form ? ctx.vf[3] : ctx.vu_acc, form ? vf_in[3] : acc_in, std::string(c.name) + " other");
        }
    }
}

TEST_F(Vu0, DestMaskAndVf0)
{
    run(op1(40, X, 2, 1, 3));  // ADD.x
    const uint32_t x_only[4] = {0x40600000, SENTINEL, SENTINEL, SENTINEL};
    expect_lanes(ctx.vf[3], x_only, "ADD.x");
    // Only y and w change: 2 x 6 = 12 and 4 x 8 = 32.
    run(op2(42, 0x5, 5, 4));  // MULA.yw
    const uint32_t acc_yw[4] = {acc_in[0], 0x41400000, acc_in[2], 0x42000000};
    expect_lanes(ctx.vu_acc, acc_yw, "MULA.yw");

    // VF0 reads (0, 0, 0, 1) whatever was left in it, and is never written.
    memset(ctx.vf[0], 0x7F, sizeof ctx.vf[0]);
    run(op1(40, XYZW, 0, 0, 3));  // VF3 = VF0 + VF0
    const uint32_t twice_vf0[4] = {0, 0, 0, 0x40000000};
    expect_lanes(ctx.vf[3], twice_vf0, "VF0 + VF0");
    // Execution also puts the constant back in memory: the garbage stored above is gone from the
    // row afterwards.
    run(op1(40, XYZW, 2, 1, 0));  // ADD into VF0
    const uint32_t vf0[4] = {0, 0, 0, 0x3F800000};
    expect_lanes(ctx.vf[0], vf0, "VF0");
}

TEST_F(Vu0, OuterProduct)
{
    // The lanes are y x z, z x x and x x y of fs and ft: 2 x 7 = 14, 3 x 5 = 15 and 1 x 6 = 6. The
    // w lane is kept even though the mask names it.
    run(op2(46, XYZW, 5, 4));                                            // OPMULA: ACC.w untouched
    const uint32_t acc[4] = {0x41600000, 0x41700000, 0x40C00000, NMAX};  // 14, 15, 6
    expect_lanes(ctx.vu_acc, acc, "OPMULA");
    // OPMSUB subtracts from ACC, so the starting accumulator has to be restored before it runs.
    SetUp();
    run(op1(46, XYZW, 5, 4, 3));  // OPMSUB: 10 - 14, -1 - 15, 0.5 - 6
    const uint32_t fd[4] = {0xC0800000, 0xC1800000, 0xC0B00000, SENTINEL};
    expect_lanes(ctx.vf[3], fd, "OPMSUB");
    SetUp();
    run(op1(46, XYZW, 2, 1, 3));  // with infinities and NaN: x 10 - (-inf), y -1 - NaN, z 0.5 - (1.5 x -0)
    const uint32_t special[4] = {MAX, MAX, 0x3F000000, SENTINEL};
    expect_lanes(ctx.vf[3], special, "OPMSUB special");
}

// Conversions, ABS and the moves, into ft = VF3.
struct UnaryCase {
    const char *name;
    uint32_t code;
    uint32_t fs;
    uint32_t want[4];
};
// The number in a conversion's name is its count of fraction bits: ITOF4 turns 5 into 0.3125, and
// FTOI4 turns -2.75 into -44. FTOI truncates toward zero and saturates, while a NaN of either sign
// gives 0x80000000. MOVE and MR32 copy bits without clamping, and MR32 takes x from y, y from z, z
// from w and w from x. MFIR sign-extends the 16-bit register into the lanes.
const UnaryCase unary_cases[] = {
    {"ITOF0", 16, 6, {0x40A00000, 0xBF800000, 0x4F000000, 0xCF000000}},
    {"ITOF4", 17, 6, {0x3EA00000, 0xBD800000, 0x4D000000, 0xCD000000}},
    {"ITOF12", 18, 6, {0x3AA00000, 0xB9800000, 0x49000000, 0xC9000000}},
    {"ITOF15", 19, 6, {0x39200000, 0xB8000000, 0x47800000, 0xC7800000}},
    {"FTOI0", 20, 7, {0x7FFFFFFF, 0x80000000, 0x80000000, 0xFFFFFFFE}},
    {"FTOI0 inf", 20, 8, {0x7FFFFFFF, 0x80000000, 0, 0}},
    {"FTOI4", 21, 7, {0x7FFFFFFF, 0x80000000, 0x80000000, 0xFFFFFFD4}},
    {"FTOI12", 22, 9, {0x1800, 0xFFFFF800, 0x7FFFFFFF, 0x80000000}},
    {"FTOI15", 23, 9, {0xC000, 0xFFFFC000, 0x7FFFFFFF, 0x80000000}},
    {"ABS", 29, 1, {0x3FC00000, MAX, MAX, 0}},
    {"ABS neg", 29, 2, {0x40000000, 0, 0x40400000, 0}},
    {"MOVE", 48, 1, {0x3FC00000, 0x7F800000, 0x7FC00000, 0x00000001}},
    {"MOVE int", 48, 6, {5, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000}},
    {"MR32", 49, 6, {0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 5}},
    {"MFIR", 61, 5, {5, 5, 5, 5}},
    {"MFIR neg", 61, 6, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
};

TEST_F(Vu0, ConversionsAndMoves)
{
    for (const UnaryCase &c : unary_cases) {
        SetUp();
        run(op2(c.code, XYZW, 3, c.fs));
        expect_lanes(ctx.vf[3], c.want, c.name);
        SetUp();
        // The same operation under a partial mask must write the same middle lanes and leave x and
        // w at the sentinel.
        run(op2(c.code, 0x6, 3, c.fs));  // .yz
        const uint32_t yz[4] = {SENTINEL, c.want[1], c.want[2], SENTINEL};
        expect_lanes(ctx.vf[3], yz, std::string(c.name) + ".yz");
        SetUp();
        run(op2(c.code, XYZW, 0, c.fs));  // ft 0: nothing
        const uint32_t vf0[4] = {0, 0, 0, 0x3F800000};
        expect_lanes(ctx.vf[0], vf0, std::string(c.name) + " into VF0");
    }
}

// Integer operations; VI0 stays 0.
struct IntCase {
    const char *name;
    uint32_t word;
    int reg;
    uint16_t want;
};
// Results wrap at 16 bits: 7 + 0xFFFE is 5, and 0 - 7 is 0xFFF9. IADDI keeps a signed 5-bit
// immediate in the fd field, so 0x1D is -3. MTIR uses the dest field as a lane number, not a mask:
// 1 is y. Register number 16 is an alias of 0, so writes to it are dropped too.
const IntCase int_cases[] = {
    {"IADD", op1(48, 0, 2, 1, 4), 4, 5},
    {"ISUB", op1(49, 0, 2, 1, 4), 4, 9},
    {"ISUB wraps", op1(49, 0, 1, 0, 4), 4, 0xFFF9},
    {"IAND", op1(52, 0, 3, 2, 4), 4, 0x00F0},
    {"IOR", op1(53, 0, 3, 1, 4), 4, 0x00F7},
    {"IADDI -3", op1(50, 0, 4, 1, 0x1D), 4, 4},
    {"IADDI +15", op1(50, 0, 4, 1, 0x0F), 4, 22},
    {"MTIR", op2(60, 1, 4, 6), 4, 0xFFFF},  // VF6.y low 16 bits
    {"MTIR x", op2(60, 0, 4, 1), 4, 0x0000},
    {"IADD to VI0", op1(48, 0, 2, 1, 0), 0, 0},
    {"IOR to VI0", op1(53, 0, 3, 1, 16), 0, 0},
    {"IADDI to VI0", op1(50, 0, 0, 1, 1), 0, 0},
    {"IADDI to VI0 (ft 16)", op1(50, 0, 16, 1, 1), 0, 0},
    {"MTIR to VI0", op2(60, 0, 0, 6), 0, 0},
};

TEST_F(Vu0, IntegerOperations)
{
    for (const IntCase &c : int_cases) {
        SetUp();
        // VI4 is the usual destination, and the preset shows that its result was really written.
        ctx.vi[4] = 0x5555;
        run(c.word);
        EXPECT_EQ(ctx.vi[c.reg], c.want) << c.name;
        for (int r = 0; r < 16; r++) {
            // VI4 is skipped even when the target is VI0, since it holds the preset and not its
            // vi_in value.
            if (r == c.reg || r == 4) continue;
            EXPECT_EQ(ctx.vi[r], vi_in[r]) << c.name << " vi" << r;
        }
    }
}

// DIV, SQRT, RSQRT: fsf in dest bits 0-1, ftf in dest bits 2-3.
struct QCase {
    const char *name;
    uint32_t code;
    uint32_t fs, fsf, ft, ftf;
    uint32_t q;
};
// Division by zero gives the largest float with the sign of both operands combined. The roots use
// the magnitude of ft, so RSQRT by -0 takes its sign from fs alone. A denormal under SQRT is not
// flushed first: the root of 2^-149 is about 2^-74.5, a normal number.
const QCase q_cases[] = {
    {"DIV", 56, 1, 0, 2, 0, 0x3F400000},                                           // 1.5 / 2
    {"DIV by -0", 56, 1, 0, 2, 1, NMAX},      {"DIV by +0", 56, 1, 0, 0, 0, MAX},  // VF0.x
    {"DIV neg by +0", 56, 2, 2, 0, 1, NMAX},  {"DIV NaN", 56, 1, 2, 2, 0, MAX},
    {"DIV denormal", 56, 1, 3, 2, 0, 0},      {"DIV by inf", 56, 1, 0, 1, 1, 0},
    {"SQRT", 57, 0, 0, 2, 2, 0x3FDDB3D7},      // sqrt |-3|
    {"SQRT inf", 57, 0, 0, 1, 1, 0x7F800000},  // not clamped
    {"SQRT -0", 57, 0, 0, 2, 1, 0},           {"SQRT denormal", 57, 0, 0, 1, 3, 0x1A3504F3},
    {"RSQRT", 58, 5, 1, 4, 3, 0x40400000},  // 6 / sqrt 4
    {"RSQRT 0", 58, 1, 0, 2, 1, MAX},         {"RSQRT neg by 0", 58, 2, 2, 0, 0, NMAX},
    {"RSQRT inf", 58, 1, 0, 1, 1, 0},
};

TEST_F(Vu0, DivisionSetsQ)
{
    for (const QCase &c : q_cases) {
        SetUp();
        // The lane selectors replace the dest mask: RSQRT with fsf 1 and ftf 3 packs to 13,
        // dividing VF5.y by the root of VF4.w.
        run(op2(c.code, c.ftf << 2 | c.fsf, c.ft, c.fs));
        EXPECT_EQ(ctx.vu_q, c.q) << c.name << std::hex << " got " << ctx.vu_q;
        expect_lanes(ctx.vf[3], vf_in[3], c.name);
    }
}

TEST_F(Vu0, NopAndWaitqChangeNothing)
{
    for (uint32_t code : {47u, 59u}) {
        // Comparing the whole context also covers Q, ACC and the general registers, which run()
        // does not check.
        EeCpu before = ctx;
        run(op2(code, XYZW, 2, 1));
        EXPECT_EQ(memcmp(&before, &ctx, sizeof ctx), 0) << code;
    }
}

TEST_F(Vu0, ControlRegisters)
{
    // Control numbers below 16 reach the integer registers, which keep 16 bits; a write to number
    // 0 is dropped.
    ee_ctc2(&ctx, 5, 0x12345);
    EXPECT_EQ(ee_cfc2(&ctx, 5), 0x2345u);
    ee_ctc2(&ctx, 0, 7);
    EXPECT_EQ(ee_cfc2(&ctx, 0), 0u);
    ee_ctc2(&ctx, 16, 0xABC);
    EXPECT_EQ(ee_cfc2(&ctx, 16), 0xABCu);
    ee_ctc2(&ctx, 17, 1);  // MAC is read-only
    EXPECT_EQ(ee_cfc2(&ctx, 17), 0xF0F0u);
    ee_ctc2(&ctx, 18, 0x123);
    EXPECT_EQ(ee_cfc2(&ctx, 18), 0x123u);
    ee_ctc2(&ctx, 22, 0x3F800000);
    EXPECT_EQ(ee_cfc2(&ctx, 22), 0x3F800000u);
    ee_ctc2(&ctx, 28, 0xF);  // FBRST: ignored
    EXPECT_EQ(ee_cfc2(&ctx, 28), 0u);
    // Register 29 is computed on each read from gs_thread_busy(), which the fake answers from this
    // field. The field is global, so it is set back to 0.
    fake_dmac.busy = 1;
    EXPECT_EQ(ee_cfc2(&ctx, 29), 0x100u);
    fake_dmac.busy = 0;
    EXPECT_EQ(ee_cfc2(&ctx, 29), 0u);

    ::testing::internal::CaptureStderr();
    // Starting a VU1 program this way only logs a line and returns; it does not stop the program
    // as an unserved macro operation does.
    ee_ctc2(&ctx, 31, 0x1A0);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("CMSAR1 = 1A0 (start VU1 microprogram): not emulated yet"), std::string::npos) << err;
    EXPECT_NE(err.find("[vu0 "), std::string::npos) << err;
}

TEST(Vu0DeathTest, UnservedOperationsStop)
{
    EeCpu ctx;
    ee_cpu_clear(&ctx);
    // Bit 25 is clear in this word, so it is refused with a message of its own rather than as an
    // unimplemented operation.
    EXPECT_EXIT(vu0_macro_exec(&ctx, 0x48221000), ::testing::ExitedWithCode(1),
                "COP2 instruction 48221000 is not a VU0 macro operation");
    // The list covers both encoding levels, including forms whose relatives are served: SUBq
    // works, but SUBAq does not.
    const uint32_t unserved[] = {
        op1(29, XYZW, 2, 1, 3),                       // MAXi
        op1(30, XYZW, 2, 1, 3),                       // MULi
        op1(34, XYZW, 2, 1, 3),                       // ADDi
        op1(56, 0, 0, 0, 0),                          // VCALLMS
        op1(51, 0, 2, 1, 3),    op2(31, XYZW, 2, 1),  // CLIP
        op2(36, XYZW, 2, 1),                          // SUBAq
        op2(30, XYZW, 2, 1),                          // MULAi
        op2(43, XYZW, 2, 1),    op2(62, XYZW, 2, 1),
    };
    for (uint32_t word : unserved) {
        char msg[64];
        snprintf(msg, sizeof msg, "unimplemented VU0 macro instruction %08X", word);
        // Each word gets its own child process, so the fatal exit does not end the loop, and the
        // message must contain the full instruction word.
        EXPECT_EXIT(vu0_macro_exec(&ctx, word), ::testing::ExitedWithCode(1), msg);
    }
}

}  // namespace
