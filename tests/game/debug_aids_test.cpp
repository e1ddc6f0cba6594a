// Freed-memory poisoning on synthetic heap headers and stack words, the fatal
// report's look-up, the game's debug write and the middleware printf.
#include "game/debug_aids.h"
#include "game/debug_aids_internal.h"
#include "game/game_switches.h"
#include "game/game_switches_internal.h"
#include "runtime/hook_harness.h"
#include "runtime/kernel/ee_kernel.h"

namespace {

constexpr uint32_t JAL = 3u << 26, JALR_RA = (31u << 11) | 9;

void put_word(uint32_t off, uint32_t w)
{
    memcpy(ee_ram + off, &w, 4);
}

void heap_header(uint32_t line)
{
    memcpy(ee_ram + line, "MEM", 3);
}

class Poison : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ht::use_release(0);
        memset(ee_ram, 0x11, EE_RAM_SIZE);
        setenv("TOVASK_POISON_FREE", "1", 1);
        game_switches_forget();
    }
    void TearDown() override
    {
        unsetenv("TOVASK_POISON_FREE");
        game_switches_forget();
    }
    static void free_at(uint32_t ptr, uint32_t sp)
    {
        EeCpu c{};
        c.gpr[EE_A0 + 1].d[0] = ee_sext32(ptr);
        c.gpr[EE_SP].d[0] = ee_sext32(sp);
        free_hook(&c);
    }
    static std::string report(uint32_t value)
    {
        testing::internal::CaptureStderr();
        freed_block_report("s0", value);
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(Poison, FillsUpToTheNextHeapHeaderAndRecordsTheCallers)
{
    heap_header(0x200040);
    // Three callers among other stack words: a JAL, a JALR and one more JAL;
    // words that fail the test are skipped.
    const uint32_t sp = 0x1F0000;
    put_word(0x300000 - 8, JAL | 0x40000);
    put_word(0x300100 - 8, JALR_RA);
    put_word(0x300200 - 8, JAL);
    put_word(0x300300 - 8, 0x24020001);  // no call before it
    const uint32_t stack[] = {0x300300, 0x300000, 0x300002, 0x100004, 0x300100, 0x2000000, 0x300200};
    for (size_t i = 0; i < std::size(stack); i++) put_word(sp + 4 * (uint32_t)i, stack[i]);
    vblank_count = 1234;
    uint32_t before = freed_block_count();
    free_at(0x80200008, sp);  // the pointer's segment is dropped
    ASSERT_EQ(freed_block_count(), before + 1);
    const FreedBlock *b = freed_block_at(before);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->start, 0x200008u);
    EXPECT_EQ(b->end, 0x200040u);
    EXPECT_EQ(b->vblank, 1234u);
    const uint32_t want[6] = {0x300000, 0x300100, 0x300200, 0, 0, 0};
    EXPECT_EQ(memcmp(b->callers, want, sizeof want), 0);
    EXPECT_EQ(ee_ram[0x200007], 0x11);
    for (uint32_t i = 0x200008; i < 0x200040; i++) ASSERT_EQ(ee_ram[i], 0xA5) << std::hex << i;
    EXPECT_EQ(ee_ram[0x200040], 'M');

    std::string r = report(0x00200010);
    EXPECT_EQ(r.rfind("s0=00200010 is in a block freed at vertical blank 1234 (00200008..00200040), by:\n", 0), 0u)
        << r;
    EXPECT_NE(r.find("    00300000 in "), std::string::npos);
    EXPECT_NE(r.find("    00300200 in "), std::string::npos);
    EXPECT_EQ(std::count(r.begin(), r.end(), '\n'), 4);
    EXPECT_EQ(report(0x00200040), "");  // the block's end is outside it
    EXPECT_EQ(report(0x00200007), "");
}

TEST_F(Poison, TheEndIsTheLineOfTheHeaderTheEndOfRamOrWhereTheSearchStopped)
{
    const struct {
        uint32_t p;
        std::vector<uint32_t> headers;
        uint32_t end;
    } cases[] = {
        {0x100010, {0x100010}, 0x100010},            // aligned: the search starts at p
        {0x100011, {0x100010, 0x100200}, 0x100200},  // the header of p's own line is behind it
        {0x100011, {0x100028}, 0x500020},            // letters off a line start do not count
        {0x1FFFF00, {}, EE_RAM_SIZE},                // the last block ends with RAM
        {0x1FFFFF1, {}, EE_RAM_SIZE},
        {0x100000, {0x4FFFF0}, 0x4FFFF0},  // 0x3FFFF0 bytes away: still found
        {0x100000, {0x500010}, 0x500000},  // past that: the search stops at the first line over 0x3FFFFF away
        {0x100000, {}, 0x500000},
        {0x100001, {}, 0x500010},
        {0x1C00000, {}, EE_RAM_SIZE},  // the end of RAM comes first
    };
    for (const auto &k : cases) {
        memset(ee_ram + 0x100000, 0x11, 0x500000);
        for (uint32_t h : k.headers) heap_header(h);
        EXPECT_EQ(freed_block_end(k.p), k.end) << std::hex << k.p;
    }
}

TEST_F(Poison, NeverWritesPastTheEndOfRamOrTheSearchBound)
{
    ee_ram[EE_RAM_SIZE] = 0x22;       // the slack past RAM
    free_at(0x01FFFFF4, 0x01FFFFF0);  // the stack walk stops at the end of RAM too
    for (uint32_t i = 0x1FFFFF4; i < EE_RAM_SIZE; i++) EXPECT_EQ(ee_ram[i], 0xA5);
    EXPECT_EQ(ee_ram[EE_RAM_SIZE], 0x22);
    EXPECT_EQ(freed_block_at(freed_block_count() - 1)->end, EE_RAM_SIZE);

    // No header within 4 MiB: poisoned up to where the search stopped, and
    // recorded so a fatal report names it.
    uint32_t n = freed_block_count();
    free_at(0x100004, 0x1F0000);
    ASSERT_EQ(freed_block_count(), n + 1);
    EXPECT_EQ(freed_block_at(n)->start, 0x100004u);
    EXPECT_EQ(freed_block_at(n)->end, 0x500010u);
    EXPECT_EQ(ee_ram[0x100003], 0x11);
    EXPECT_EQ(ee_ram[0x100004], 0xA5);
    EXPECT_EQ(ee_ram[0x50000F], 0xA5);
    EXPECT_EQ(ee_ram[0x500010], 0x11);
    EXPECT_NE(report(0x8050000C).find("(00100004..00500010)"), std::string::npos);
}

TEST_F(Poison, OffNullAndTheRingKeepsTheNewest65536)
{
    heap_header(0x100100);
    free_at(0, 0x1F0000);
    uint32_t n = freed_block_count();
    unsetenv("TOVASK_POISON_FREE");
    game_switches_forget();
    free_at(0x100000, 0x1F0000);
    EXPECT_EQ(ee_ram[0x100000], 0x11);
    EXPECT_EQ(freed_block_count(), n);
    EXPECT_EQ(report(0x100000), "");  // no report with poisoning off

    setenv("TOVASK_POISON_FREE", "1", 1);
    game_switches_forget();
    // 65537 frees: the first is overwritten, the newest found first.
    for (uint32_t i = 0; i <= 65536; i++) {
        vblank_count = i;
        free_at(i == 0 ? 0x100000 : 0x100080, 0x1F0000);
    }
    EXPECT_EQ(freed_block_count(), n + 65537);
    EXPECT_EQ(report(0x100000), "");
    EXPECT_NE(report(0x100080).find("at vertical blank 65536 "), std::string::npos);
}

TEST(GameWrite, CopiesTheBytesToStandardErrorAndReturnsTheCount)
{
    ht::use_release(1);
    memcpy(ee_ram + 0x10000, "hello\0world", 11);
    EeCpu c{};
    c.gpr[EE_A0].d[0] = 0x10000;
    c.gpr[EE_A0 + 1].d[0] = 11;
    testing::internal::CaptureStderr();
    game_write_hook(&c);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("hello\0world", 11));
    EXPECT_EQ(c.gpr[EE_V0].d[0], 11u);
}

// The middleware printf with its integers in a1 on and floats in f12 on.
struct CriCase {
    std::string format;
    std::vector<uint32_t> ints;
    std::vector<float> floats;
    std::string out;
};

TEST(CriPrintf, RebuildsEachConversionAndPrintsBrokenOnesAsText)
{
    ht::use_release(0);
    ht::put_string(0x20000, "stream");
    const CriCase cases[] = {
        {"%ld %s", {5, 0}, {}, "5 (null)"},
        {"%s|%s", {0x20000}, {}, "stream|(null)"},  // no argument left
        {"%d %i %u %x %X %o %c", {0xFFFFFFFF, 7, 0xFFFFFFFF, 255, 255, 8, 'A'}, {}, "-1 7 4294967295 ff FF 10 A"},
        {"%f %.2f %e %g %G", {}, {1.5f, 2.25f, 100.0f, 0.5f, 1e-10f}, "1.500000 2.25 1.000000e+02 0.5 1E-10"},
        {"%f%f%f%f%f%f%f%f|%.1f",
         {},
         {1, 2, 3, 4, 5, 6, 7, 8},
         "1.0000002.0000003.0000004.0000005.0000006.000000"
         "7.0000008.000000|0.0"},                                       // 0.0 after f19
        {"%d%d%d%d%d%d%d|%d", {1, 2, 3, 4, 5, 6, 7}, {}, "1234567|0"},  // 0 after t3
        {"%-5d|%05d|%+d|% d|%#x|%5.3s|%-4c|",
         {42, 42, 42, 42, 42, 0x20000, 'z'},
         {},
         "42   |00042|+42| 42|0x2a|  str|z   |"},
        {"%hd %lld %lu %zd", {1, 2, 3, 4}, {}, "1 2 3 4"},  // length modifiers and others removed
        {"100%% %5%", {}, {}, "100% %"},
        {"%#s %0s %+u %.3c", {0x20000, 0x20000, 9, 'q'}, {}, "stream stream 9 q"},  // undefined flags dropped
        {"%5-d|", {1}, {}, "%5-d|"},                                                // a flag after the width
        {"%1.2.3d|", {1}, {}, std::string(22, '0') + "1|"},                         // one "." stays: "%1.23d"
        {"%10000d|%d", {3, 4}, {}, "%10000d|3"},                                    // a width that could never fit
        {"%.99999f|", {}, {1}, "%.99999f|"},
        {"%" + std::string(28, 'h') + "d", {1}, {}, "%" + std::string(28, 'h') + "d"},  // over-long
        {"%" + std::string(27, 'h') + "d", {1}, {}, "1"},                               // 29 characters are still used
        {"tail %", {}, {}, "tail %"},
        {"%q", {}, {}, "%q"},
    };
    for (const auto &k : cases) {
        EeCpu c{};
        ht::put_string(0x10000, k.format.c_str());
        c.gpr[EE_A0].d[0] = 0x10000;
        for (size_t i = 0; i < k.ints.size(); i++) c.gpr[5 + i].d[0] = ee_sext32(k.ints[i]);
        for (size_t i = 0; i < k.floats.size(); i++) memcpy(&c.fpr[12 + i], &k.floats[i], 4);
        char out[1024];
        size_t n = cri_format(&c, out, sizeof out);
        EXPECT_EQ(std::string(out, n), k.out) << k.format;
    }
}

TEST(CriPrintf, OutputStopsAt1023CharactersAndGetsOneNewline)
{
    ht::use_release(1);
    EeCpu c{};
    std::string big(2000, 'x');
    ht::put_string(0x10000, big.c_str());
    c.gpr[EE_A0].d[0] = 0x10000;
    char out[1024];
    EXPECT_EQ(cri_format(&c, out, sizeof out), 960u);  // plain text stops past 959
    ht::put_string(0x10000, (std::string(950, 'y') + "%1000d").c_str());
    c.gpr[5].d[0] = 1;
    size_t n = cri_format(&c, out, sizeof out);
    EXPECT_EQ(n, 1023u);  // a conversion is cut at the output's end
    EXPECT_EQ(out[1023], 0);

    for (const char *f : {"line", "line\n"}) {
        ht::put_string(0x10000, f);
        c.gpr[EE_V0].d[0] = 9;
        testing::internal::CaptureStderr();
        cri_printf_hook(&c);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[cri   ] line\n");
        EXPECT_EQ(c.gpr[EE_V0].d[0], 9u);
    }
}

}  // namespace
