// The inline memory and arithmetic helpers that translated code uses.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/memory/ee_memory.h"
#include "runtime/runtime.h"

namespace {

// Checks the inline loads, stores and arithmetic against values worked out by hand or by small
// independent models. The memory tests share one RAM allocation made for the whole suite, and RAM
// and scratchpad are zeroed before each test, so none depends on what another stored there. The
// register file is a fixture member and starts at zero each time too. The arithmetic tests use no
// EE memory and stand outside the fixture.
struct Helpers : ::testing::Test {
    EeCpu c{};
    static void SetUpTestSuite()
    {
        ee_ram_alloc();
    }
    void SetUp() override
    {
        memset(ee_ram, 0, EE_RAM_SIZE);
        memset(ee_spr, 0, sizeof ee_spr);
    }
};

TEST_F(Helpers, SegmentsAliasRamAndScratchpadBounds)
{
    uint32_t v = 0xA1B2C3D4;
    memcpy(ee_ram + 0x100000, &v, 4);
    for (uint32_t a : {0x00100000u, 0x20100000u, 0x30100000u, 0x80100000u, 0x90100000u, 0xA0100000u})
        EXPECT_EQ(ee_load32(&c, a), v) << std::hex << a;
    EXPECT_EQ(ee_host_ptr(0x02100000), nullptr);  // bit 25 set
    EXPECT_EQ(ee_host_ptr(0xB0100000), nullptr);  // segment B is not RAM
    // 0x3FFC is the last aligned word of the 16 KiB scratchpad and 0x4000 the first offset past
    // it.
    EXPECT_EQ(ee_host_ptr(0x70003FFC), ee_spr + 0x3FFC);
    EXPECT_EQ(ee_host_ptr(0x70004000), nullptr);
    ee_store32(&c, 0x70003FFC, 0x11223344);
    EXPECT_EQ(ee_load32(&c, 0x70003FFC), 0x11223344u);
}

// The one-test path of the helpers (ee_in_far, ee_far_ptr) maps every
// segment as the named tests do, at the edges of each area.
TEST_F(Helpers, FarPathMapsEverySegmentAsTheNamedTests)
{
    // 0x3FFC and 0x4000 lie on either side of the scratchpad's end, 0x01FFFFFC is the last word of
    // RAM, and the next three offsets each set a single bit above the RAM range.
    const uint32_t offsets[] = {0x0u,        0x3FFCu,     0x4000u,     0x00100000u, 0x01FFFFFCu,
                                0x02000000u, 0x04000000u, 0x08000000u, 0x0FFFFFFCu};
    uint32_t mapped = 0;
    for (uint32_t seg = 0; seg < 16; seg++)
        for (uint32_t off : offsets) {
            uint32_t a = seg << 28 | off;
            uint8_t *want = ee_host_ptr(a);
            // The quick tests must agree with ee_host_ptr both ways: accepting an unmapped address
            // would yield a bad host pointer, and refusing a mapped one would miss the quick path.
            bool fast = ee_in_ram0(a) || ee_in_far(a);
            ASSERT_EQ(fast, want != nullptr) << std::hex << a;
            if (!want) continue;
            mapped++;
            EXPECT_EQ(ee_in_ram0(a) ? ee_ram_block + a : ee_far_ptr(a), want) << std::hex << a;
            // The value depends on the full address, so segments that share the same RAM bytes
            // store different words, and a value left by an earlier alias cannot pass for this
            // one.
            ee_store32(&c, a, a ^ 0x5A5A5A5Au);
            uint32_t v;
            memcpy(&v, want, 4);
            EXPECT_EQ(v, a ^ 0x5A5A5A5Au) << std::hex << a;
            EXPECT_EQ(ee_load32(&c, a), v) << std::hex << a;
        }
    EXPECT_EQ(mapped, 6u * 5 + 2);  // five RAM offsets in six segments, two in the scratchpad
}

TEST_F(Helpers, WidthsAreLittleEndianAndZeroExtended)
{
    ee_store64(&c, 0x1000, 0x8877665544332211ull);
    EXPECT_EQ(ee_load8(&c, 0x1007), 0x88u);
    // Bytes 0x77 and 0x88 sit at 0x1006 and 0x1007. Bit 15 of the result is set, yet nothing
    // spreads above it.
    EXPECT_EQ(ee_load16(&c, 0x1006), 0x8877u);
    EXPECT_EQ(ee_load32(&c, 0x1001), 0x55443322u);  // no alignment check
    EXPECT_EQ(ee_load64(&c, 0x1000), 0x8877665544332211ull);
    ee_u128 q{}, r{};
    q.d[0] = 1;
    q.d[1] = 2;
    ee_store128(&c, 0x2000, &q);
    ee_load128(&c, 0x2000, &r);
    EXPECT_EQ(r.d[0], 1u);
    EXPECT_EQ(r.d[1], 2u);
}

TEST_F(Helpers, WideAccessAtTheVeryEndStaysInTheAllocation)
{
    // The access starts on the last byte of RAM, so seven of its eight bytes lie past EE_RAM_SIZE.
    // The scratchpad access below does the same at its own end.
    ee_store64(&c, EE_RAM_SIZE - 1, ~0ull);
    EXPECT_EQ(ee_load64(&c, EE_RAM_SIZE - 1), ~0ull);
    ee_store64(&c, 0x70003FFF, ~0ull);
    EXPECT_EQ(ee_load64(&c, 0x70003FFF), ~0ull);
}

// Byte-level model of the unaligned forms on a little-endian EE.
uint64_t model_left(uint64_t reg, const uint8_t *mem, uint32_t a, int width)
{
    // k is the offset of a within its aligned unit. The unit's bytes up to and including a fill
    // the top of the register: with width 4 and k = 1, two memory bytes go to register bytes 2 and
    // 3, while bytes 0 and 1 stay.
    int k = a & (width - 1);
    uint8_t bytes[8];
    memcpy(bytes, &reg, 8);
    for (int i = 0; i <= k; i++) bytes[width - 1 - k + i] = mem[(a & ~(uint32_t)(width - 1)) + i];
    memcpy(&reg, bytes, 8);
    return reg;
}
// The counterpart of model_left: bytes from a to the end of its unit fill the register from the
// bottom. With width 4 and k = 1, three bytes go to register bytes 0-2 and byte 3 stays. Bits
// 32-63 pass through at width 4, so the caller must work out what the instruction does to them.
uint64_t model_right(uint64_t reg, const uint8_t *mem, uint32_t a, int width)
{
    int k = a & (width - 1);
    uint8_t bytes[8];
    memcpy(bytes, &reg, 8);
    for (int i = 0; i < width - k; i++) bytes[i] = mem[a + i];
    memcpy(&reg, bytes, 8);
    return reg;
}

TEST_F(Helpers, UnalignedLoadsAtEveryAlignment)
{
    const uint64_t reg = 0x0123456789ABCDEFull;
    // The bytes run 0x80, 0x87, 0x8E and so on up to 0xE9. They all differ, so a misplaced one
    // shows, and all have the top bit set, so sign extension shows too.
    for (uint32_t i = 0; i < 16; i++) ee_ram[0x3000 + i] = (uint8_t)(0x80 + i * 7);
    for (uint32_t k = 0; k < 8; k++) {
        uint32_t a = 0x3000 + k;
        SCOPED_TRACE(k);
        if (k < 4) {
            c.gpr[5].d[0] = reg;
            c.gpr[5].d[1] = 77;
            ee_lwl(&c, 5, a);
            // LWL replaces register byte 3 at each alignment, so bit 31 comes from memory and the
            // result is sign-extended for every k. Bits 64-127 are not part of the load and keep
            // 77.
            EXPECT_EQ(c.gpr[5].d[0], ee_sext32((uint32_t)model_left(reg, ee_ram, a, 4)));
            EXPECT_EQ(c.gpr[5].d[1], 77u);
            c.gpr[5].d[0] = reg;
            ee_lwr(&c, 5, a);
            uint64_t low = (uint32_t)model_right(reg, ee_ram, a, 4);
            // Only k = 0 loads the whole word, sign bit included, and then the sign fills bits
            // 32-63. For k = 1 to 3 the old upper half stays.
            uint64_t want = k == 0 ? ee_sext32((uint32_t)low) : ((reg & 0xFFFFFFFF00000000ull) | low);
            EXPECT_EQ(c.gpr[5].d[0], want);
        }
        c.gpr[6].d[0] = reg;
        ee_ldl(&c, 6, a);
        EXPECT_EQ(c.gpr[6].d[0], model_left(reg, ee_ram, a, 8));
        c.gpr[6].d[0] = reg;
        ee_ldr(&c, 6, a);
        EXPECT_EQ(c.gpr[6].d[0], model_right(reg, ee_ram, a, 8));
    }
}

TEST_F(Helpers, UnalignedStoresAtEveryAlignment)
{
    const uint64_t reg = 0x0123456789ABCDEFull;
    uint8_t before[16], want[16];
    for (uint32_t k = 0; k < 8; k++) {
        SCOPED_TRACE(k);
        for (int form = 0; form < 4; form++) {
            int width = form < 2 ? 4 : 8;
            if (width == 4 && k >= 4) continue;
            // The bytes are reset for each form, and the compare covers all 16, so a store running
            // past its 4- or 8-byte unit is caught as well.
            for (uint32_t i = 0; i < 16; i++) ee_ram[0x4000 + i] = before[i] = (uint8_t)(0x30 + i);
            memcpy(want, before, 16);
            uint32_t a = 0x4000 + k;
            uint8_t rb[8];
            memcpy(rb, &reg, 8);
            if (form == 0 || form == 2) {  // SWL, SDL: the register's top bytes go to base..a
                // With width 8 and k = 2, register bytes 5, 6 and 7 go to offsets 0, 1 and 2.
                for (uint32_t i = 0; i <= k; i++) want[i] = rb[width - 1 - k + i];
            } else {  // SWR, SDR: the register's low bytes go to a..end of the unit
                // With width 4 and k = 3, only register byte 0 is stored, at offset 3.
                for (uint32_t i = 0; i < width - k; i++) want[k + i] = rb[i];
            }
            c.gpr[7].d[0] = reg;
            if (form == 0) ee_swl(&c, 7, a);
            if (form == 1) ee_swr(&c, 7, a);
            if (form == 2) ee_sdl(&c, 7, a);
            if (form == 3) ee_sdr(&c, 7, a);
            EXPECT_EQ(memcmp(ee_ram + 0x4000, want, 16), 0) << "form " << form;
        }
    }
}

TEST_F(Helpers, LeftThenRightAssembleAnUnalignedWord)
{
    const uint8_t bytes[4] = {0x01, 0x02, 0x03, 0x84};
    memcpy(ee_ram + 0x5001, bytes, 4);
    c.gpr[8].d[0] = 0;
    // The left form takes the address of the word's last byte, 0x5001 + 3. It puts 0x84 in byte 3
    // and sign-extends; the right form then fills bytes 0-2 and leaves the extension alone.
    ee_lwl(&c, 8, 0x5004);
    ee_lwr(&c, 8, 0x5001);
    EXPECT_EQ(c.gpr[8].d[0], 0xFFFFFFFF84030201ull);
    c.gpr[9].d[0] = 0x1122334455667788ull;
    ee_lwr(&c, 9, 0x5001);  // k = 1 keeps bits 32-63
    EXPECT_EQ(c.gpr[9].d[0] >> 32, 0x11223344ull);
}

TEST_F(Helpers, LoadIntoZeroRegisterStillReadsButWritesNothing)
{
    ee_lwl(&c, 0, 0x100);
    ee_ldr(&c, 0, 0x100);
    EXPECT_EQ(c.gpr[0].d[0], 0u);
}

TEST(Arithmetic, DivCases)
{
    // lo takes the quotient and hi the remainder, each sign-extended from 32 bits. Division
    // truncates towards zero and the remainder has the dividend's sign, so -7 / 2 gives -3 and -1.
    // By zero, lo is -1 or 1 depending on the dividend's sign, and hi is the dividend. INT32_MIN /
    // -1 overflows and must wrap; a plain C++ int division would be undefined there and by zero.
    struct Case {
        int32_t rs, rt;
        uint64_t lo, hi;
    } cases[] = {
        {7, 0, ~0ull, 7},
        {-7, 0, 1, (uint64_t)-7},
        {INT32_MIN, -1, 0xFFFFFFFF80000000ull, 0},
        {-7, 2, (uint64_t)-3, (uint64_t)-1},
        {7, -2, (uint64_t)-3, 1},
    };
    for (auto &k : cases) {
        EeCpu c{};
        ee_div(&c, 1, k.rs, k.rt);
        EXPECT_EQ(c.lo[1], k.lo) << k.rs << "/" << k.rt;
        EXPECT_EQ(c.hi[1], k.hi) << k.rs << "/" << k.rt;
        // The division targets index 1, so index 0 has to keep its zero.
        EXPECT_EQ(c.lo[0], 0u);
    }
    EeCpu c{};
    // Unsigned results are sign-extended as well: the remainder 0x80000000 fills the upper half of
    // hi with ones.
    ee_divu(&c, 0, 0x80000000u, 0);
    EXPECT_EQ(c.lo[0], 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(c.hi[0], 0xFFFFFFFF80000000ull);
    ee_divu(&c, 0, 0xFFFFFFFEu, 2);
    EXPECT_EQ(c.lo[0], 0x7FFFFFFFull);
    EXPECT_EQ(c.hi[0], 0u);
}

TEST(Arithmetic, FloatClampAndDivide)
{
    const uint32_t one = 0x3F800000, neg_zero = 0x80000000, max = 0x7F7FFFFF;
    // The quotient's sign combines both operands' signs, and a zero's sign counts, so 1 / -0 gives
    // the largest negative value rather than an infinity.
    EXPECT_EQ(ee_div_s(one, neg_zero), 0xFF7FFFFFu);
    EXPECT_EQ(ee_div_s(one, 0), max);
    EXPECT_EQ(ee_div_s(0x80000000 | one, 0), 0xFF7FFFFFu);
    EXPECT_EQ(ee_div_s(one, 0x7FC00000), max);  // by a NaN: the quotient's sign
    // Doubling the largest finite single overflows to infinity on the host, which ee_fresult
    // brings back to that largest value.
    EXPECT_EQ(ee_fresult(ee_ffrom(max) * 2.0f), max);
    EXPECT_EQ(ee_fresult(-ee_ffrom(max) * 2.0f), 0xFF7FFFFFu);
    // 0x00800000 is the smallest normal single, so a quarter of it is too small to be normal and
    // becomes zero.
    EXPECT_EQ(ee_fresult(ee_ffrom(0x00800000) / 4.0f), 0u);            // denormal
    EXPECT_EQ(ee_fresult(-ee_ffrom(0x00800000) / 4.0f), 0x80000000u);  // keeps its sign
    EXPECT_EQ(ee_fresult(1.5f), ee_fbits(1.5f));
}

// Every exponent with both signs and mantissas from edge to edge: exponent 0
// gives a signed zero, 255 the largest value of that sign, the rest stay.
TEST(Arithmetic, FloatClampOverEveryExponent)
{
    // The mantissa moves in steps of 0x1357 and then, from 0x7FF000 on, one by one, so the upper
    // edge is covered fully without trying all 2^23 values.
    for (uint32_t sign : {0u, 0x80000000u})
        for (uint32_t e = 0; e < 256; e++)
            for (uint32_t m = 0; m <= 0x7FFFFFu; m = m < 0x7FF000u ? m + 0x1357u : m + 1u) {
                uint32_t u = sign | e << 23 | m;
                uint32_t want = e == 0 ? sign : e == 255 ? sign | 0x7F7FFFFFu : u;
                ASSERT_EQ(ee_fclamp(u), want) << std::hex << u;
            }
}

TEST(Arithmetic, CvtWsSaturates)
{
    // 2^31 is the first value too large for int32_t, while -2^31 still fits. Infinities and the
    // NaN go to the limit of their sign, and values in range drop their fraction, so -1.75 gives
    // -1.
    struct Case {
        uint32_t in, out;
    } cases[] = {
        {ee_fbits(2147483648.0f), 0x7FFFFFFF},
        {ee_fbits(3e9f), 0x7FFFFFFF},
        {ee_fbits(-2147483648.0f), 0x80000000},
        {ee_fbits(-3e9f), 0x80000000},
        {ee_fbits(-1.75f), (uint32_t)-1},
        {ee_fbits(123.9f), 123},
        {0x7F800000, 0x7FFFFFFF},
        {0xFF800000, 0x80000000},
        {0x7FC00000, 0x7FFFFFFF},
    };
    for (auto &k : cases) EXPECT_EQ(ee_cvt_w_s(k.in), k.out) << std::hex << k.in;
}

// Every exponent with both signs: truncation towards zero, saturated at
// 2^31 either way, exponent 255 by its sign.
TEST(Arithmetic, CvtWsOverEveryExponent)
{
    for (uint32_t sign : {0u, 0x80000000u})
        for (uint32_t e = 0; e < 256; e++)
            for (uint32_t m : {0u, 1u, 0x400000u, 0x7FFFFEu, 0x7FFFFFu}) {
                uint32_t u = sign | e << 23 | m;
                // A double holds each finite single and both limits exactly, so the comparisons do
                // not round. They also keep out-of-range values from the int32_t cast, where the
                // conversion would be undefined.
                double d = ee_ffrom(u);
                uint32_t want = e == 255             ? (sign ? 0x80000000u : 0x7FFFFFFFu)
                                : d >= 2147483648.0  ? 0x7FFFFFFFu
                                : d <= -2147483648.0 ? 0x80000000u
                                                     : (uint32_t)(int32_t)d;
                ASSERT_EQ(ee_cvt_w_s(u), want) << std::hex << u;
            }
}

TEST(Arithmetic, PadduwSaturatesEachLane)
{
    ee_u128 s{}, t{}, d{};
    // By lane: 1 + 2 fits, the next two sums pass 2^32 - 1 and saturate, and 0xFFFFFFF0 + 0x0F
    // reaches 0xFFFFFFFF exactly without overflow.
    uint32_t sv[4] = {1, 0xFFFFFFFF, 0x80000000, 0xFFFFFFF0};
    uint32_t tv[4] = {2, 1, 0x80000000, 0x0F};
    memcpy(s.w, sv, 16);
    memcpy(t.w, tv, 16);
    ee_paddu_w(&d, &s, &t);
    EXPECT_EQ(d.w[0], 3u);
    EXPECT_EQ(d.w[1], 0xFFFFFFFFu);
    EXPECT_EQ(d.w[2], 0xFFFFFFFFu);
    EXPECT_EQ(d.w[3], 0xFFFFFFFFu);
    ee_paddu_w(&s, &s, &s);  // destination may be a source
    EXPECT_EQ(s.w[0], 2u);
}

TEST(SlowPath, UnmappedLoadStops)
{
    // This test does not use the Helpers fixture, so it must allocate RAM itself to work when run
    // alone.
    ee_ram_alloc();
    EeCpu c{};
    EXPECT_DEATH(ee_load32(&c, 0x02100000), "read32 from unmapped address 02100000");
}

}  // namespace
