// Log lines, the fatal report, the entry trace with counting, and the memory watch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "runtime/kernel/ee_kernel.h"
#include "runtime/log.h"
#include "runtime/memory/ee_memory.h"
#include "runtime/runtime.h"

namespace {

using ::testing::ExitedWithCode;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

void fn(EeCpu *) {}
// Two adjacent ranges of 0x100 bytes: 0x100108 falls in main and 0x100018 in entry. The fatal
// report names an address anywhere inside a range, while the entry trace names only an exact
// start.
const EeFuncEntry table[] = {
    {0x100000, 0x100, fn, "entry"},
    {0x100100, 0x100, fn, "main"},
};

// The RAM, function table, log level and blank counter are globals, so the fixture sets them
// before each test instead of relying on what the previous one left.
struct Diagnostics : ::testing::Test {
    void SetUp() override
    {
        ee_ram_alloc();
        ee_func_table = table;
        ee_func_count = 2;
        log_level = 1;
        vblank_count = 0;
    }
    void TearDown() override
    {
        ee_func_table = nullptr;
        ee_func_count = 0;
        log_level = 1;
    }
};

TEST_F(Diagnostics, LogLineFormatAndLevels)
{
    vblank_count = 37;
    CaptureStderr();
    // The tag is not padded. The blank count is right-aligned in six characters, so 37 follows
    // four spaces whatever the tag's length.
    log_printf("kernel", "x=%d", 5);
    log_printf("display", "long tag");
    log_level = 0;
    log_printf("kernel", "hidden");
    EXPECT_EQ(GetCapturedStderr(), "[kernel    37] x=5\n[display    37] long tag\n");
}

TEST_F(Diagnostics, FatalWithoutContextPrintsOneLine)
{
    log_level = 0;  // -q does not hide it
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program. The
    // ^ and $ anchors rule out a register dump after the line, and a null context shows as thread
    // -1.
    EXPECT_EXIT(ee_fatal(nullptr, "gone %d", 7), ExitedWithCode(1), "^\n\\*\\*\\* FATAL \\(thread -1\\): gone 7\n$");
}

TEST_F(Diagnostics, FatalReportShowsRegistersAndReturnAddresses)
{
    EeCpu c{};
    for (int i = 1; i < 32; i++) c.gpr[i].d[0] = 0x1000 + i;
    c.gpr[29].d[0] = 0x1F0000;  // sp
    c.gpr[31].d[0] = 0x100108;  // ra, in main
    auto put = [](uint32_t a, uint32_t v) { memcpy(ee_ram + a, &v, 4); };
    // The low 26 bits, 0x040000, times 4 give the target 0x100000. A MIPS call returns 8 bytes on,
    // past its delay slot, so the report checks the word at the candidate address minus 8.
    put(0x100100, 0x0C040000);  // a JAL at 0x100100 makes 0x100108 a return address
    put(0x100010, 0x0000F809);  // JALR ra, zero at 0x100010: 0x100018 is one too
    put(0x1F0004, 0x100108);
    put(0x1F0010, 0x100018);
    put(0x1F0020, 0x100024);  // word at -8 is no call: not shown
    // Registers print four to a row, so 32 of them take eight rows: the first is spelled out and
    // {7} skips the rest.
    const char *want = "FATAL \\(thread -1\\): bad\n"
                       "zero=0000000000000000   at=0000000000001001   v0=0000000000001002   v1=0000000000001003\n"
                       "(.*\n){7}"
                       "ra is in main\n"
                       "stack \\(return addresses from sp up\\):\n"
                       "  sp\\+0004: 00100108 in main\n"
                       "  sp\\+0010: 00100018 in entry\n$";
    EXPECT_EXIT(ee_fatal(&c, "bad"), ExitedWithCode(1), want);
}

// The game is asked about every register but zero, after the return address's
// function and before the stack.
TEST_F(Diagnostics, FatalReportAsksTheGameAboutEachRegister)
{
    EeCpu c{};
    // The upper halves are filled with ones to show that the callback gets the low 32 bits only:
    // at arrives as 1001.
    for (int i = 1; i < 32; i++) c.gpr[i].d[0] = 0xFFFFFFFF00001000ull + i;
    c.gpr[31].d[0] = 0x100108;  // ra, in main
    const LogServices s{[](const char *name, uint32_t value) { fprintf(stderr, "<%s %X>", name, value); }};
    log_services_set(&s);
    // Of the 31 registers asked about, at, v0 and ra are spelled out, which leaves 28 for the
    // repeat. The callback prints no newline, so the stack heading follows directly.
    EXPECT_EXIT(ee_fatal(&c, "bad"), ExitedWithCode(1),
                "ra is in main\n<at 1001><v0 1002>(<[a-z0-9]+ [0-9A-F]+>){28}<ra 100108>stack");
    const LogServices none{};
    log_services_set(&none);
}

TEST_F(Diagnostics, TraceNamesEachAddressOnce)
{
    EeCpu c{};
    c.thread_index = 1;
    vblank_count = 3;
    CaptureStderr();
    ee_trace(&c, 0x100100);
    ee_trace(&c, 0x100100);
    // This address lies inside main but is not its start, so the trace prints a question mark for
    // the name.
    ee_trace(&c, 0x100104);
    ee_trace(&c, 0x600000);  // outside the traced range
    EXPECT_EQ(GetCapturedStderr(), "[trace     3] t1 00100100 main\n[trace     3] t1 00100104 ?\n");
}

TEST_F(Diagnostics, CallCountingBetweenTwoVerticalBlanks)
{
    // The body runs in a child process, which keeps the environment variable and the counting
    // state out of the other tests.
    auto run = [] {
        setenv("TOVASK_TRACE_COUNT", "100,200", 1);
        EeCpu c{};
        vblank_count = 50;
        ee_trace(&c, 0x100000);  // before the window: not counted
        vblank_count = 100;
        for (int i = 0; i < 3; i++) ee_trace(&c, 0x100000);
        ee_trace(&c, 0x100100);
        vblank_count = 200;
        // This call is not counted itself, as the window excludes its end: main is reported with
        // 1, from the call at 100.
        ee_trace(&c, 0x100100);  // prints the report, then counting ends
        vblank_count = 201;
        ee_trace(&c, 0x100100);
        exit(0);
    };
    EXPECT_EXIT(run(), ExitedWithCode(0),
                "\\[count\\] 00100000         3 entry\n\\[count\\] 00100100         1 main\n$");
}

TEST_F(Diagnostics, MemoryWatchFollowsAnOptionalPointer)
{
    auto run = [](const char *setting) {
        setenv("TOVASK_WATCH", setting, 1);
        uint32_t p = 0x200000, v = 0xCAFE, w = 0xBEEF;
        // The setting is an address in hex, the first blank in decimal and an optional hex offset.
        // With 10 as offset, the pointer 0x200000 is read first and 0x200010 is shown. The 0xBEEF
        // at 0x1234570 would appear if the offset were added to the watched address instead.
        memcpy(ee_ram + 0x1234560, &p, 4);
        memcpy(ee_ram + 0x200010, &v, 4);
        memcpy(ee_ram + 0x1234570, &w, 4);
        EeCpu c{};
        // Both edges of the window are tried: it opens at 300 and covers 40 blanks, so 339 still
        // prints and 340 does not.
        for (uint32_t vb : {299u, 300u, 339u, 340u}) {
            vblank_count = vb;
            ee_watch_vblank(&c);
        }
        exit(0);
    };
    EXPECT_EXIT(run("1234560,300"), ExitedWithCode(0),
                "^\\[watch   300\\] 01234560 = 00200000\n\\[watch   339\\] 01234560 = 00200000\n$");
    EXPECT_EXIT(run("1234560,300,10"), ExitedWithCode(0),
                "^\\[watch   300\\] 00200010 = 0000CAFE\n\\[watch   339\\] 00200010 = 0000CAFE\n$");
}

}  // namespace
