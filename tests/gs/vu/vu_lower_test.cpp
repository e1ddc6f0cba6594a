/*
 * Runs single lower instructions on the vector units v0 and v1, then checks the registers, data
 * memory, flags and the Q and P timers they leave behind. Table-driven tests in the VuLower suite
 * call SetUp before each row, so one row's state can't decide the next. Instructions normally go
 * in as text through run_lower, while altered or raw words go straight to lower. XGKICK ends in
 * the gif_path1 defined here, which records the call in gif_kicks for the test to read. Two
 * further tests check the float rules directly: fpu_div, and the exponent rule against the FPU
 * clamp.
 */
#include <cmath>
#include <limits>

#include "runtime/r5900.h"
#include "vu_fixture.h"

std::vector<GifKick> gif_kicks;

// Takes the place of a real GIF receiver: it keeps the pointer and address exactly as passed, so a
// test can see whether a kick happened and with which arguments.
extern "C" void gif_path1(const uint8_t *vu1_data, uint32_t qw_addr)
{
    gif_kicks.push_back({vu1_data, qw_addr});
}

namespace {

// Bit patterns of the largest finite float and its negative, the values that overflow and division
// by zero must give instead of infinity.
constexpr uint32_t MAXF = 0x7F7FFFFF, NMAXF = 0xFF7FFFFF;
// Preset into the target before a branch runs; finding it still there proves that an untaken
// branch wrote no target.
constexpr u32 UNTOUCHED = 0xDEADBEEF;

class VuLower : public VuTest {};

TEST_F(VuLower, BranchesAndJumps)
{
    // Each instruction sits at byte address 0x100, and offsets count 8-byte instructions from the
    // one after it: B 3 goes to 0x108 + 3 * 8 = 0x120. Registers hold addresses in units of 8
    // bytes, so JR with 0x20 goes to 0x100. The link skips the delay slot: 0x110 / 8 = 0x22. JALR
    // vi3, vi3 must read its target, 0x40 * 8 = 0x200, before the link overwrites vi3. The IBLTZ
    // to IBGEZ rows treat vi2 as signed, so 0x8000 is negative.
    struct Case {
        const char *text;
        u16 vi2, vi3;
        int taken;
        u32 target;
        int reg;  // written register, or -1
        u16 value;
    } cases[] = {
        {"B -1", 0, 0, 1, 0x100, -1, 0},
        {"B 3", 0, 0, 1, 0x120, -1, 0},
        {"BAL vi5, 0", 0, 0, 1, 0x108, 5, 0x22},
        {"JR vi3", 0, 0x20, 1, 0x100, -1, 0},
        {"JR vi3", 0, 0xFFFF, 1, 0x7FFF8, -1, 0},
        {"JALR vi3, vi3", 0, 0x40, 1, 0x200, 3, 0x22},
        {"IBEQ vi0, vi0, 1", 0, 0, 1, 0x110, -1, 0},
        {"IBNE vi0, vi0, 1", 0, 0, 0, UNTOUCHED, -1, 0},
        {"IBNE vi2, vi3, -4", 1, 2, 1, 0xE8, -1, 0},
        {"IBEQ vi2, vi3, 1", 7, 7, 1, 0x110, -1, 0},
        {"IBLTZ vi2, 1", 0x8000, 0, 1, 0x110, -1, 0},
        {"IBLTZ vi2, 1", 0, 0, 0, UNTOUCHED, -1, 0},
        {"IBGTZ vi2, 1", 0x8000, 0, 0, UNTOUCHED, -1, 0},
        {"IBGTZ vi2, 1", 1, 0, 1, 0x110, -1, 0},
        {"IBLEZ vi2, 1", 0, 0, 1, 0x110, -1, 0},
        {"IBLEZ vi2, 1", 0x7FFF, 0, 0, UNTOUCHED, -1, 0},
        {"IBGEZ vi2, 1", 0, 0, 1, 0x110, -1, 0},
        {"IBGEZ vi2, 1", 0xFFFF, 0, 0, UNTOUCHED, -1, 0},
    };
    for (const auto &c : cases) {
        // Google Test calls SetUp once per test, not once per row, so the loop has to renew the
        // state itself.
        SetUp();
        v1->vi[2] = c.vi2;
        v1->vi[3] = c.vi3;
        u32 target = UNTOUCHED;
        EXPECT_EQ(run_lower(v1, c.text, 0x100, &target), c.taken) << c.text;
        EXPECT_EQ(target, c.target) << c.text;
        if (c.reg >= 0) {
            EXPECT_EQ(v1->vi[c.reg], c.value) << c.text;
        }
    }
}

TEST_F(VuLower, IntegerArithmeticWrapsAndDropsVi0)
{
    // Results are kept modulo 0x10000: 0xFFFF + 3 gives 2, and 1 - 3 gives 0xFFFE. The IADDI rows
    // use both ends of its signed five-bit immediate, -16 and 15. The last two rows aim at vi0,
    // which must still read 0.
    struct Case {
        const char *text;
        u16 vi2, vi3;
        int reg;
        u16 value;
    } cases[] = {
        {"IADDIU vi1, vi2, 0x7FFF", 1, 0, 1, 0x8000},
        {"ISUBIU vi1, vi2, 2", 1, 0, 1, 0xFFFF},
        {"IADD vi4, vi2, vi3", 0xFFFF, 3, 4, 2},
        {"ISUB vi4, vi2, vi3", 1, 3, 4, 0xFFFE},
        {"IADDI vi1, vi2, -16", 10, 0, 1, 0xFFFA},
        {"IADDI vi1, vi2, 15", 10, 0, 1, 25},
        {"IAND vi4, vi2, vi3", 0xFF0F, 0x0FF0, 4, 0x0F00},
        {"IOR vi4, vi2, vi3", 0xF000, 0x000F, 4, 0xF00F},
        {"IADDIU vi0, vi2, 5", 1, 0, 0, 0},
        {"IADD vi0, vi2, vi3", 1, 1, 0, 0},
    };
    for (const auto &c : cases) {
        SetUp();
        v1->vi[2] = c.vi2;
        v1->vi[3] = c.vi3;
        u32 t;
        EXPECT_EQ(run_lower(v1, c.text, 0, &t), 0);
        EXPECT_EQ(v1->vi[c.reg], c.value) << c.text;
    }
    // Only the low four bits of an index field count: it = 17 is vi1.
    SetUp();
    std::vector<uint32_t> w;
    ASSERT_EQ(vu_asm("NOP | IADDIU vi1, vi0, 9", &w), "");
    u32 t;
    // The it field starts at bit 16 and already holds 1; setting bit 20 adds 16, which makes 17.
    lower(v1, w[0] | 1u << 20, 0, &t);
    EXPECT_EQ(v1->vi[1], 9);
}

TEST_F(VuLower, LoadsAndStoresWrapAndHonourTheLaneMask)
{
    float *mem = reinterpret_cast<float *>(vu1_mem);
    // Each float holds its own index, so lane k of quadword n reads as 4n + k and a wrong address
    // shows up in the loaded value. The 4096 floats fill all 1024 quadwords.
    for (int k = 0; k < 4096; k++) mem[k] = (float)k;
    u32 t;

    v1->vi[2] = 1023;
    run_lower(v1, "LQ.xw vf1, 2(vi2)", 0, &t);  // quadword 1025 is 1
    EXPECT_EQ(v1->vf[1].f[0], 4.0f);
    EXPECT_EQ(v1->vf[1].f[1], 0.0f);
    EXPECT_EQ(v1->vf[1].f[3], 7.0f);

    set_vf(v1, 3, -1, -2, -3, -4);
    v1->vi[4] = 5;
    // The offset is signed: 5 - 3 = 2, so the lanes are mem[8] to mem[11]. Lanes y and w are
    // outside the mask and must keep their fill values.
    run_lower(v1, "SQ.xz vf3, -3(vi4)", 0, &t);  // quadword 2
    EXPECT_EQ(mem[8], -1.0f);
    EXPECT_EQ(mem[9], 9.0f);
    EXPECT_EQ(mem[10], -3.0f);
    EXPECT_EQ(mem[11], 11.0f);

    // Four little-endian words in quadword 3. Lane z holds 0x9ABC and lane w 0xDEF0, so the next
    // load shows which lane wins when two are named.
    memcpy(&mem[12], "\x34\x12\x05\x00\x78\x56\x00\x00\xBC\x9A\x00\x00\xF0\xDE\x00\x00", 16);
    run_lower(v1, "ILW.zw vi5, 3(vi0)", 0, &t);  // first lane in dest: z
    EXPECT_EQ(v1->vi[5], 0x9ABC);
    v1->vi[5] = 77;
    run_lower(v1, "ILW vi5, 3(vi0)", 0, &t);  // no lanes: nothing
    EXPECT_EQ(v1->vi[5], 77);

    v1->vi[6] = 0xFFFF;
    v1->vi[7] = 4;
    // The 16-bit register is stored as a full word with a zero upper half, so 0xFFFF becomes
    // 0x0000FFFF and is not sign-extended. Both selected lanes receive it.
    run_lower(v1, "ISW.yw vi6, 0(vi7)", 0, &t);
    u32 words[4];
    memcpy(words, &mem[16], 16);
    EXPECT_EQ(words[0], float_bits(16.0f));
    EXPECT_EQ(words[1], 0xFFFFu);
    EXPECT_EQ(words[3], 0xFFFFu);

    run_lower(v1, "ILWR.y vi8, (vi7)", 0, &t);
    EXPECT_EQ(v1->vi[8], 0xFFFF);
    run_lower(v1, "ISWR.x vi7, (vi7)", 0, &t);
    memcpy(words, &mem[16], 16);
    EXPECT_EQ(words[0], 4u);

    // VU0 data memory wraps at 256 quadwords.
    float *mem0 = reinterpret_cast<float *>(vu0_mem);
    // Quadword 255 + 2 = 257 wraps to 1, whose x lane is mem0[4].
    mem0[4] = 42.0f;
    v0->vi[2] = 255;
    run_lower(v0, "LQ.x vf1, 2(vi2)", 0, &t);
    EXPECT_EQ(v0->vf[1].f[0], 42.0f);
}

TEST_F(VuLower, IncrementingAndDecrementingForms)
{
    float *mem = reinterpret_cast<float *>(vu1_mem);
    for (int k = 0; k < 64; k++) mem[k] = (float)k;
    u32 t;

    // The load uses address 0, but the increment must not stick, because vi0 is constant.
    run_lower(v1, "LQI.xyzw vf1, (vi0++)", 0, &t);
    EXPECT_EQ(v1->vf[1].f[0], 0.0f);
    EXPECT_EQ(v1->vi[0], 0);

    v1->vi[2] = 3;
    run_lower(v1, "LQI.x vf1, (vi2++)", 0, &t);
    EXPECT_EQ(v1->vf[1].f[0], 12.0f);
    EXPECT_EQ(v1->vi[2], 4);
    run_lower(v1, "LQI.x vf0, (vi2++)", 0, &t);  // no write, still counts
    EXPECT_EQ(v1->vi[2], 5);
    EXPECT_EQ(v1->vf[0].f[0], 0.0f);

    // The decrement comes before the access: vi2 goes from 5 to 4, and lane y of quadword 4 holds
    // 17.
    run_lower(v1, "LQD.y vf2, (--vi2)", 0, &t);
    EXPECT_EQ(v1->vf[2].f[1], 17.0f);
    EXPECT_EQ(v1->vi[2], 4);

    set_vf(v1, 3, -1, -2, -3, -4);
    v1->vi[3] = 10;
    // The store uses the old vi3: lane w of quadword 10 is mem[43], and only then does vi3 become
    // 11. The SQD below steps back to 10 first and so hits mem[40].
    run_lower(v1, "SQI.w vf3, (vi3++)", 0, &t);
    EXPECT_EQ(mem[43], -4.0f);
    EXPECT_EQ(mem[40], 40.0f);
    EXPECT_EQ(v1->vi[3], 11);
    run_lower(v1, "SQD.x vf3, (--vi3)", 0, &t);
    EXPECT_EQ(mem[40], -1.0f);
    EXPECT_EQ(v1->vi[3], 10);

    v1->vi[3] = 0;
    // The register keeps all 16 bits; only the memory address wraps, 0xFFFF & 1023 = 1023, giving
    // float 4092.
    run_lower(v1, "SQD.x vf3, (--vi3)", 0, &t);  // becomes 0xFFFF: quadword 1023
    EXPECT_EQ(mem[4092], -1.0f);
}

TEST(VuFpuDiv, NeverTrapsAndKeepsResultsFinite)
{
    // The sign of a clamped or zero result is the exclusive or of the operand signs: 1 / -0 gives
    // NMAXF, while -0 / -0 gives MAXF. Zero over zero and NaN over zero also end at a finite
    // maximum. 1e-30 / 1e10 would be 1e-40, below the smallest normal float, so it becomes zero.
    struct Case {
        float a, b;
        uint32_t result;
    } cases[] = {
        {1, -0.0f, NMAXF},
        {0, 0, MAXF},
        {-1, 0, NMAXF},
        {-0.0f, -0.0f, MAXF},
        {std::numeric_limits<float>::quiet_NaN(), 0, MAXF},
        {6, 3, float_bits(2.0f)},
        {bits_float(MAXF), 0.5f, MAXF},
        {-bits_float(MAXF), 0.5f, NMAXF},
        {1e-30f, 1e30f, 0},
        {1e-30f, 1e10f, 0},  // a denormal quotient becomes zero
        {-1e-30f, 1e30f, 0x80000000},
    };
    // Comparing bits rather than floats matters here, since -0.0f == 0.0f would hide a wrong sign.
    for (const auto &c : cases) EXPECT_EQ(float_bits(fpu_div(c.a, c.b)), c.result) << c.a << " / " << c.b;
}

// The vector units' exponent rule (Q results, VU0 macro results) is the EE
// FPU's clamp; each lives in the header its generated code sees, so this
// holds the two together over every exponent, both signs and the mantissa's edges.
TEST(VuExponentRule, IsTheFpuClamp)
{
    const u32 mantissas[4] = {0, 1, 0x400000, 0x7FFFFF};
    for (u32 e = 0; e < 256; e++) {
        for (u32 sign = 0; sign < 2; sign++) {
            u32 in[4], out[4];
            for (int k = 0; k < 4; k++) in[k] = sign << 31 | e << 23 | mantissas[k];
            // Four patterns go through the vector version at once. The unaligned load and store
            // are needed because plain u32 arrays have no guaranteed 16-byte alignment.
            _mm_storeu_si128((__m128i *)out, _mm_castps_si128(vu_exponent_rule(_mm_loadu_ps((const float *)in))));
            for (int k = 0; k < 4; k++) {
                ASSERT_EQ(out[k], ee_fclamp(in[k])) << std::hex << in[k];
                // q_rule is the scalar form and must agree with the same clamp, bit for bit.
                ASSERT_EQ(float_bits(q_rule(bits_float(in[k]))), ee_fclamp(in[k])) << std::hex << in[k];
            }
        }
    }
}

TEST_F(VuLower, DivideUnitSetsQInFlight)
{
    // SQRT of -16 gives 4 because the sign of the operand is ignored. RSQRT divides fs by the
    // root, so 1 with 4 gives 0.5, and -1 with 0 gives the negative maximum.
    struct Case {
        const char *text;
        float fs, ft;
        uint32_t q;
        int latency;
    } cases[] = {
        {"DIV Q, vf1x, vf2y", 1, -0.0f, NMAXF, 7},           {"DIV Q, vf1x, vf2y", 0, 0, MAXF, 7},
        {"DIV Q, vf1x, vf2y", 9, 3, float_bits(3.0f), 7},    {"SQRT Q, vf2y", 0, -16, float_bits(4.0f), 7},
        {"RSQRT Q, vf1x, vf2y", 1, 4, float_bits(0.5f), 13}, {"RSQRT Q, vf1x, vf2y", -1, 0, NMAXF, 13},
    };
    for (const auto &c : cases) {
        SetUp();
        v1->vf[1].f[0] = c.fs;
        v1->vf[2].f[1] = c.ft;
        // An old value that differs from every expected quotient, so the check below can tell that
        // Q stays unchanged until WAITQ moves q_next into it.
        v1->q = 5;
        u32 t;
        run_lower(v1, c.text, 0, &t);
        EXPECT_EQ(float_bits(v1->q_next), c.q) << c.text;
        EXPECT_EQ(v1->q_wait, c.latency) << c.text;
        EXPECT_EQ(v1->q, 5.0f);
        EXPECT_EQ(v1->status, 0u) << c.text;  // division raises no flags
        run_lower(v1, "WAITQ", 0, &t);
        EXPECT_EQ(float_bits(v1->q), c.q);
        EXPECT_EQ(v1->q_wait, 0);
    }
    // WAITQ with nothing in flight leaves Q alone.
    v1->q = 7;
    // Differs from q, so a WAITQ that copied without looking at q_wait would be caught.
    v1->q_next = 9;
    ASSERT_EQ(v1->q_wait, 0);
    u32 t;
    run_lower(v1, "WAITQ", 0, &t);
    EXPECT_EQ(v1->q, 7.0f);
}

TEST_F(VuLower, ElementaryFunctions)
{
    const float x = 3, y = 4, z = 12, w = 2;
    // With vf1 = (3, 4, 12, 2), the sum of squares uses x, y and z only: 9 + 16 + 144 = 169, whose
    // root is 13. ESUM adds all four lanes and gives 21. The two root rows read -4 from vf2x and
    // expect the root of its magnitude.
    struct Case {
        const char *text;
        float p;
        int latency;
    } cases[] = {
        {"ESADD P, vf1", 169, 11},
        {"ERSADD P, vf1", 1.0f / 169, 18},
        {"ELENG P, vf1", 13, 18},
        {"ERLENG P, vf1", 1.0f / 13, 24},
        {"EATANxy P, vf1", atan2f(y, x), 54},
        {"EATANxz P, vf1", atan2f(z, x), 54},
        {"ESUM P, vf1", 21, 12},
        {"ESQRT P, vf2x", 2, 12},
        {"ERSQRT P, vf2x", 0.5f, 18},
        {"ERCPR P, vf1y", 0.25f, 12},
        {"ESIN P, vf1w", sinf(w), 29},
        {"EATAN P, vf1x", atanf(x), 54},
        {"EEXP P, vf1w", expf(-w), 44},
    };
    for (const auto &c : cases) {
        SetUp();
        set_vf(v1, 1, x, y, z, w);
        set_vf(v1, 2, -4, 0, 0, 0);
        u32 t;
        run_lower(v1, c.text, 0, &t);
        EXPECT_FLOAT_EQ(v1->p_next, c.p) << c.text;
        EXPECT_EQ(v1->p_wait, c.latency) << c.text;
        run_lower(v1, "WAITP", 0, &t);
        EXPECT_FLOAT_EQ(v1->p, c.p);
        // P reaches just the lanes in the mask, so y takes it and x stays 0.
        run_lower(v1, "MFP.yz vf3, P", 0, &t);
        EXPECT_FLOAT_EQ(v1->vf[3].f[1], c.p);
        EXPECT_EQ(v1->vf[3].f[0], 0.0f);
    }
}

TEST_F(VuLower, MovesAndTheRandomRegister)
{
    u32 t;
    set_vf(v1, 1, 1, 2, 3, 4);
    // Rotates the lanes by one: x takes y, which is 2, and w takes x, which is 1.
    run_lower(v1, "MR32.xyzw vf2, vf1", 0, &t);
    EXPECT_EQ(v1->vf[2].f[0], 2.0f);
    EXPECT_EQ(v1->vf[2].f[3], 1.0f);
    run_lower(v1, "MOVE.zw vf3, vf1", 0, &t);
    EXPECT_EQ(v1->vf[3].f[1], 0.0f);
    EXPECT_EQ(v1->vf[3].f[2], 3.0f);
    run_lower(v1, "MOVE.xyzw vf0, vf1", 0, &t);
    EXPECT_EQ(v1->vf[0].f[0], 0.0f);

    v1->vf[4].u[2] = 0x12345678;
    // Copies the low 16 bits of the lane's raw pattern; there is no float-to-integer conversion.
    run_lower(v1, "MTIR vi1, vf4z", 0, &t);
    EXPECT_EQ(v1->vi[1], 0x5678);
    v1->vi[2] = 0xFFFF;
    // Sign-extends on the way out, so 0xFFFF becomes -1 in each selected lane.
    run_lower(v1, "MFIR.xw vf5, vi2", 0, &t);
    EXPECT_EQ(v1->vf[5].s[0], -1);
    EXPECT_EQ(v1->vf[5].s[1], 0);
    EXPECT_EQ(v1->vf[5].s[3], -1);

    // R keeps a 23-bit value under the exponent of 1.0, so it always reads as a float from 1 up to
    // just below 2. The zero in vf0x leaves 0x3F800000.
    run_lower(v1, "RINIT R, vf0x", 0, &t);
    EXPECT_EQ(v1->r, 0x3F800000u);
    v1->r = 0x3F800001;
    // R advances first and the new value is written: a left shift turns mantissa 1 into 2.
    run_lower(v1, "RNEXT.y vf6, R", 0, &t);
    EXPECT_EQ(v1->r, 0x3F800002u);
    EXPECT_EQ(v1->vf[6].u[1], 0x3F800002u);
    EXPECT_EQ(v1->vf[6].u[0], 0u);
    v1->r = 0x3FC00000;  // bit 22 feeds back into bit 0
    run_lower(v1, "RNEXT vf0, R", 0, &t);
    EXPECT_EQ(v1->r, 0x3F800001u);
    v1->vf[7].u[3] = 0xFFFFFFFF;
    // Only the low 23 bits take part: 0x000001 ^ 0x7FFFFF = 0x7FFFFE, and the exponent bits stay
    // as they were.
    run_lower(v1, "RXOR R, vf7w", 0, &t);
    EXPECT_EQ(v1->r, 0x3FFFFFFEu);
    run_lower(v1, "RGET.z vf8, R", 0, &t);
    EXPECT_EQ(v1->vf[8].u[2], 0x3FFFFFFEu);

    vu1_top = 0x123;
    vu1_itop = 0x3FF;
    run_lower(v1, "XTOP vi3", 0, &t);
    run_lower(v1, "XITOP vi4", 0, &t);
    EXPECT_EQ(v1->vi[3], 0x123);
    EXPECT_EQ(v1->vi[4], 0x3FF);
}

// Flag reads take the pipeline slot at fl_pos, never the current flags.
TEST_F(VuLower, FlagTestsReadThePipelineSlot)
{
    // The FC tests compare 24 bits, so the 0xFF on top of the first row's clip value is ignored.
    // FCAND gives 1 if any masked bit is set, and FCOR gives 1 only if the OR fills all 24 bits.
    // FCGET keeps the low 12 bits. FSAND, FSOR, FMAND and FMOR return the combined bits, not a
    // truth value: 0xC3 & 0x82 = 0x82.
    struct Case {
        const char *text;
        u32 seen_mac, seen_status, seen_clip;
        int reg;
        u16 value;
    } cases[] = {
        {"FCEQ vi1, 0x123456", 0, 0, 0xFF123456, 1, 1}, {"FCEQ vi1, 0x123457", 0, 0, 0x123456, 1, 0},
        {"FCAND vi1, 0x000100", 0, 0, 0x000300, 1, 1},  {"FCAND vi1, 0x800000", 0, 0, 0x7FFFFF, 1, 0},
        {"FCOR vi1, 0xF0F0F0", 0, 0, 0x0F0F0F, 1, 1},   {"FCOR vi1, 0xF0F0F0", 0, 0, 0x0F0F0E, 1, 0},
        {"FCGET vi2", 0, 0, 0xABCDEF, 2, 0xDEF},        {"FSEQ vi2, 0xC3", 0, 0xC3, 0, 2, 1},
        {"FSEQ vi2, 0xC3", 0, 0xC1, 0, 2, 0},           {"FSAND vi2, 0x82", 0, 0xC3, 0, 2, 0x82},
        {"FSOR vi2, 0x800", 0, 0xC3, 0, 2, 0x8C3},      {"FMEQ vi2, vi3", 0x92, 0, 0, 2, 1},
        {"FMAND vi2, vi3", 0xF2, 0, 0, 2, 0x92},        {"FMOR vi2, vi3", 0x01, 0, 0, 2, 0x93},
    };
    for (const auto &c : cases) {
        SetUp();
        v1->fl_pos = 2;
        v1->fl_mac[2] = c.seen_mac;
        v1->fl_status[2] = c.seen_status;
        v1->fl_clip[2] = c.seen_clip;
        // Decoys in the current flags: an FCGET that read clip here would return 0xFFF instead of
        // 0xDEF.
        v1->mac = 0xFF;
        v1->status = 0xFFF;
        v1->clip = 0xFFFFFF;
        v1->vi[3] = 0x92;
        u32 t;
        run_lower(v1, c.text, 0, &t);
        EXPECT_EQ(v1->vi[c.reg], c.value) << c.text;
    }
}

TEST_F(VuLower, FlagSetsFillThePipeline)
{
    u32 t;
    v1->status = 0xFC3;
    v1->mac = 0x92;
    // FSSET replaces only bits 6 to 11. Clearing them leaves 0x3, and setting them below brings
    // back 0xFC3 with the low six bits untouched.
    run_lower(v1, "FSSET 0x0", 0, &t);
    EXPECT_EQ(v1->status, 0x3u);
    run_lower(v1, "FSSET 0xFFF", 0, &t);
    EXPECT_EQ(v1->status, 0xFC3u);
    run_lower(v1, "FCSET 0xABCDEF", 0, &t);
    // All four slots must agree with the current flags, so a flag test sees the new values
    // whatever fl_pos is.
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(v1->fl_mac[k], 0x92u);
        EXPECT_EQ(v1->fl_status[k], 0xFC3u);
        EXPECT_EQ(v1->fl_clip[k], 0xABCDEFu);
    }
}

TEST_F(VuLower, XgkickSendsFromVu1Only)
{
    u32 t;
    v1->vi[2] = 1030;
    // The address is passed on unwrapped, although 1030 is past the last quadword, 1023; wrapping
    // is left to the receiver.
    run_lower(v1, "XGKICK vi2", 0, &t);
    ASSERT_EQ(gif_kicks.size(), 1u);
    EXPECT_EQ(gif_kicks[0].data, vu1_mem);
    EXPECT_EQ(gif_kicks[0].qw_addr, 1030u);
    v0->vi[2] = 5;
    run_lower(v0, "XGKICK vi2", 0, &t);
    EXPECT_EQ(gif_kicks.size(), 1u);
}

TEST_F(VuLower, UnknownCodesAreLoggedAtFirstAndEvery256th)
{
    std::vector<uint32_t> w;
    ASSERT_EQ(vu_asm("NOP | .word 0x8000047C", &w), "");  // code 0x44
    u32 t;
    testing::internal::CaptureStderr();
    // With one message per 256 runs, starting at the first, 257 runs are the fewest that produce a
    // second one.
    for (int k = 0; k < 257; k++) EXPECT_EQ(lower(v1, w[0], 0, &t), 0);
    std::string out = testing::internal::GetCapturedStderr();
    size_t first = out.find("VU1: unknown lower instruction 8000047C");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("VU1: unknown lower instruction 8000047C", first + 1), std::string::npos);
    // The search starts at the newline that ends the second message, so a third one anywhere later
    // would fail the test.
    EXPECT_EQ(out.find("VU1: unknown", out.find('\n', out.find('\n', first) + 1)), std::string::npos);

    // An unused major opcode does nothing, silently.
    Vu before = *v1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(lower(v1, 0x06000000, 0, &t), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Comparing the whole struct catches a change in any field, not just in the registers a test
    // would think to name.
    EXPECT_EQ(memcmp(&before, v1, sizeof before), 0);
}

}  // namespace
