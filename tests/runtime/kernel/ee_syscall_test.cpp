// Kernel calls made from the test thread itself: no EE thread holds the baton,
// so nothing here blocks or switches.
#include "ee_kernel_harness.h"

using namespace kt;

namespace {

// The tests rarely run these addresses as code: VEC and HANDLER are handed to the kernel as
// vector, entry and handler addresses, and table maps them back to the host functions below.
enum : uint32_t { CALLER = 0x100000, VEC = 0x100100, HANDLER = 0x100200 };

// One "cause:argument" string for each run of handler, in order, so a test can check which
// handlers ran and which were left out.
std::vector<std::string> calls;
uint64_t vec_ra;

// Leaves two traces: the ra it was entered with, and 77 in v0, a value the built-in call it
// replaces does not give in these tests.
void vector_fn(EeCpu *c)
{
    vec_ra = c->gpr[31].d[0];
    c->gpr[2].d[0] = 77;
}

// Reads a0 as the cause or channel and a1 as the argument given at registration: channel 3 added
// with argument 7 is recorded as "3:7".
void handler(EeCpu *c)
{
    calls.push_back(std::to_string(c->gpr[4].d[0]) + ":" + std::to_string(c->gpr[5].d[0]));
}

void caller(EeCpu *) {}

// The names matter as well as the addresses, since the log tests look for "from caller" in the
// kernel's output.
const EeFuncEntry table[] = {
    {CALLER, 0x100, caller, "caller"}, {VEC, 4, vector_fn, "vector_fn"}, {HANDLER, 4, handler, "handler"}};

// Each test gets a new fixture, so c starts with all registers zero; calls is a global and has to
// be emptied by hand.
struct SyscallTest : ::testing::Test {
    EeCpu c{};
    void SetUp() override
    {
        use_table(table);
        calls.clear();
    }
};

TEST_F(SyscallTest, ThreadAndHeapSetup)
{
    // A stack address of 0xFFFFFFFF puts the stack at the top of the 32 MB: 0x2000000 - 0x10000
    // gives the base 0x1FF0000, and the returned stack pointer lies 64 bytes below the top, at
    // 0x1FFFFC0.
    EXPECT_EQ(sys(&c, SetupThread, 0x123450, 0xFFFFFFFF, 0x10000), 0x1FFFFC0);
    EXPECT_EQ(ee_threads[1].gp, 0x123450u);
    EXPECT_EQ(ee_threads[1].stack, 0x1FF0000u);
    // A heap size of 0xFFFFFFFF reaches up to the base of the stack set just before, so this
    // result depends on the SetupThread call above.
    EXPECT_EQ(sys(&c, SetupHeap, 0x200000, 0xFFFFFFFF), 0x1FF0000);
    EXPECT_EQ(sys(&c, EndOfHeap), 0x1FF0000);
    EXPECT_EQ(sys(&c, SetupThread, 0, 0x800000, 0x4000), 0x800000 + 0x4000 - 64);
    EXPECT_EQ(sys(&c, SetupHeap, 0x200000, 0x1000), 0x201000);
}

TEST_F(SyscallTest, SmallCalls)
{
    // GsPutIMR returns the mask it replaces, here the initial 0xFF00; the new one shows up in the
    // next call.
    EXPECT_EQ(sys(&c, GsPutIMR, 0x7F00), 0xFF00);
    EXPECT_EQ(sys(&c, GsGetIMR), 0x7F00);
    EXPECT_EQ(sys(&c, GetMemorySize), 0x2000000);
    EXPECT_EQ(sys(&c, MachineType), 0);
    // Fills the word first, so the 0x240 read back must have been written by the call.
    ee_store32(&c, 0x40000, 0xDEAD);
    EXPECT_EQ(sys(&c, GetOsdConfigParam, 0x40000), 0);
    EXPECT_EQ(word(0x40000), 0x240u);
    EXPECT_EQ(sys(&c, 118), -1);  // SIF DMA status: every transfer done
}

TEST_F(SyscallTest, UnimplementedNumbersAreLoggedAndGiveZero)
{
    for (int32_t n : {1, 5, 59, 0x80, 200, -0x81}) {
        // A stale v0 that is not zero, so the 0 expected below has to come from the kernel.
        c.gpr[2].d[0] = 99;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(sys(&c, n, 0xA0), 0) << n;
        std::string err = ::testing::internal::GetCapturedStderr();
        char want[64];
        // The sign is printed apart from the hex digits: -0x81 is logged as "syscall -0x81", and
        // 200 as "syscall 0xC8".
        snprintf(want, sizeof want, "syscall %s0x%X (a0=000000A0", n < 0 ? "-" : "", n < 0 ? -n : n);
        EXPECT_NE(err.find(want), std::string::npos) << err;
        EXPECT_NE(err.find("from caller: not implemented"), std::string::npos) << err;
    }
}

TEST_F(SyscallTest, VeryVerboseLogNamesEveryCall)
{
    log_level = 3;
    ::testing::internal::CaptureStderr();
    sys(&c, GsGetIMR, 1, 2, 3);
    sys(&c, iSignalSema, 9);
    std::string err = ::testing::internal::GetCapturedStderr();
    // Put back before the checks, so the level does not leak into later tests whatever they find.
    log_level = 1;
    // Thread -1 stands for no current EE thread, as the calls come from the test thread.
    EXPECT_NE(err.find("[sys        0] thread -1: 0x70(1, 2, 3) from caller\n"), std::string::npos) << err;
    EXPECT_NE(err.find("thread -1: -0x43(9, 0, 0) from caller\n"), std::string::npos) << err;
}

TEST_F(SyscallTest, SetSyscallVectors)
{
    EXPECT_EQ(sys(&c, SetSyscall, 0x4B, VEC), 0);
    // The vector is also visible in EE memory, one word per call number from 0x800: number 0x4B
    // lies at 0x800 + 0x12C = 0x92C.
    EXPECT_EQ(word(0x800 + 4 * 0x4B), VEC);
    c.gpr[31].d[0] = CALLER + 0x18;
    EXPECT_EQ(sys(&c, 0x4B, 0x40000), 77);
    // The vector sees the address after the SYSCALL as its ra, not the caller's own ra set above,
    // which the kernel must therefore save and restore.
    EXPECT_EQ(vec_ra, SYSCALL_PC + 4);
    EXPECT_EQ(c.gpr[31].d[0], CALLER + 0x18u);  // the caller's ra comes back unchanged
    // The interrupt form ignores the vector: the built-in GetOsdConfigParam runs.
    EXPECT_EQ(sys(&c, -0x4B, 0x40000), 0);
    EXPECT_EQ(word(0x40000), 0x240u);

    // No table entry has this address, so the call is skipped with result 0 instead of jumping
    // there.
    sys(&c, SetSyscall, 0x90, 0x123456);
    ::testing::internal::CaptureStderr();
    c.gpr[2].d[0] = 5;
    EXPECT_EQ(sys(&c, 0x90), 0);
    // The second call exists only for the "logged once" check; the log prints 0x90 in decimal, as
    // 144.
    sys(&c, 0x90);
    std::string err = ::testing::internal::GetCapturedStderr();
    const char *line = "syscall 144 -> kernel patch at 00123456: skipped (HLE)";
    size_t at = err.find(line);
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "logged once";

    sys(&c, SetSyscall, 300, VEC);  // no such vector, and not 300 & 255
    EXPECT_EQ(word(0x800 + 4 * (300 & 255)), 0u);
}

TEST_F(SyscallTest, ThreadAndSemaphoreRecords)
{
    int t = make_thread(&c, HANDLER, 7, 0x4444);
    ASSERT_GT(t, 0);
    EXPECT_EQ(sys(&c, ReferThreadStatus, t, RESULT_AREA), 2);
    // In order: status (16 is dormant), entry, stack base as make_thread left it in the parameter
    // block, stack size, gp, initial and current priority; the last three are zero because the
    // thread has never waited or been woken.
    uint32_t want[12] = {16, HANDLER, word(PARAM_AREA + 64 * 0 + 8), 0x8000, 0x4444, 7, 7, 0x11, 0x22, 0, 0, 0};
    for (int i = 0; i < 12; i++) EXPECT_EQ(word(RESULT_AREA + 4 * i), want[i]) << "word " << i;
    EXPECT_EQ(sys(&c, ChangeThreadPriority, t, 3), 7);
    EXPECT_EQ(thread_status(&c, t, TS_PRIO), 3u);

    int s = make_sema(&c, 2, 4);
    ASSERT_GT(s, 0);
    EXPECT_EQ(sys(&c, ReferSemaStatus, s, RESULT_AREA), s);
    // Count, maximum, initial count and number of waiting threads.
    uint32_t sw[4] = {2, 4, 2, 0};
    for (int i = 0; i < 4; i++) EXPECT_EQ(word(RESULT_AREA + 4 * i), sw[i]) << "word " << i;
    // The count of 2 lets this wait pass without blocking, which no test here may do; the poll
    // after it takes the last one, and the next finds the semaphore empty.
    EXPECT_EQ(sys(&c, WaitSema, s + 0x100), s);  // the low 8 bits name it
    EXPECT_EQ(sys(&c, PollSema, s), s);
    EXPECT_EQ(sys(&c, PollSema, s), -419);
    EXPECT_EQ(sys(&c, DeleteSema, s), 0);
    // A deleted semaphore gives the same -419 as an empty one.
    EXPECT_EQ(sys(&c, PollSema, s), -419);
}

TEST_F(SyscallTest, FullTablesGiveMinusOne)
{
    int made = 0;
    while (make_thread(&c, HANDLER, 1) > 0) made++;
    // Slots 1 to 255 can be made; number 0 is never handed out, as it can mean the calling thread.
    EXPECT_EQ(made, 255);
    for (int n = 1; n <= 255; n++) sys(&c, DeleteThread, n);
    EXPECT_EQ(make_thread(&c, HANDLER, 1), 1);

    for (int i = 0; i < 255; i++) ASSERT_EQ(make_sema(&c, 0, 1), i + 1);
    EXPECT_EQ(make_sema(&c, 0, 1), -1);

    // Handler and alarm slots count from 0, unlike thread and semaphore numbers, so here 0 is a
    // success and only -1 means full.
    for (int i = 0; i < 64; i++) ASSERT_EQ(sys(&c, AddIntcHandler, 2, HANDLER, 0, 0), i);
    EXPECT_EQ(sys(&c, AddIntcHandler, 2, HANDLER, 0, 0), -1);
    for (int i = 0; i < 64; i++) ASSERT_EQ(sys(&c, SetAlarm, 100, HANDLER, 0), i);
    EXPECT_EQ(sys(&c, SetAlarm, 100, HANDLER, 0), -1);
    // Frees one slot in the middle of a full table: the next alarm must take exactly that one.
    sys(&c, ReleaseAlarm, 9);
    EXPECT_EQ(sys(&c, SetAlarm, 100, HANDLER, 0), 9);
}

// Thread numbers above 255 are refused by every call instead of reaching a
// slot by their low bits or past the table.
TEST_F(SyscallTest, ThreadNumbersAbove255AreRefused)
{
    int t = make_thread(&c, HANDLER, 7);
    ASSERT_EQ(t, 1);
    // One call with its second argument and the result it gives when it refuses the thread number:
    // some answer 0, others -1.
    struct Case {
        int32_t call;
        uint32_t a1;
        int64_t result;
    } cases[] = {
        {StartThread, 0, 0},         {WakeupThread, 0, 0},
        {ReleaseWaitThread, 0, 0},   {SuspendThread, 0, 0},
        {ResumeThread, 0, 0},        {TerminateThread, 0, 0},
        {DeleteThread, 0, 0},        {ChangeThreadPriority, 3, -1},
        {CancelWakeupThread, 0, -1}, {ReferThreadStatus, RESULT_AREA, -1},
    };
    // With t = 1 the first is 0x101, whose low 8 bits would name the live thread; the others have
    // low bits 255 and 0.
    for (uint32_t id : {0x100u + t, 0xFFFFFFFFu, 0x10000u}) {
        for (const Case &k : cases) {
            // A marker that ReferThreadStatus would overwrite if it wrote a record for a refused
            // number.
            ee_store32(&c, RESULT_AREA, 0xABCD);
            EXPECT_EQ(sys(&c, k.call, id, k.a1), k.result) << k.call << " " << id;
            EXPECT_EQ(word(RESULT_AREA), 0xABCDu);
        }
    }
    // The calls must also have left thread 1 alone: still dormant, priority 7 rather than 3, no
    // wake-up counted.
    EXPECT_EQ(thread_status(&c, t, TS_STATUS), 16u);
    EXPECT_EQ(thread_status(&c, t, TS_PRIO), 7u);
    EXPECT_EQ(thread_status(&c, t, TS_WAKEUPS), 0u);
    // 0 means the caller only where the call says so, and there is none here.
    EXPECT_EQ(sys(&c, ChangeThreadPriority, 0, 1), -1);
    EXPECT_EQ(sys(&c, ReferThreadStatus, 0, RESULT_AREA), -1);
}

TEST_F(SyscallTest, MasksReportThePreviousState)
{
    // The result is 1 when the call changed the mask and 0 when the bit already had the wanted
    // state.
    EXPECT_EQ(sys(&c, EnableDmac, 3), 1);
    EXPECT_EQ(sys(&c, EnableDmac, 3 + 32), 0);  // bit a0 & 31
    EXPECT_EQ(sys(&c, DisableDmac, 3), 1);
    EXPECT_EQ(sys(&c, DisableDmac, 3), 0);
    EXPECT_EQ(sys(&c, DisableIntc, 2), 0);
}

// DMA completions: an enabled channel runs its handlers, a disabled one is
// taken from the pending set and dropped, SIF0 only through the reply path.
TEST_F(SyscallTest, DmacCompletions)
{
    // Slots are numbered across channels, so handlers on channels 3, 4 and 5 get 0, 1 and 2.
    EXPECT_EQ(sys(&c, AddDmacHandler, 3, HANDLER, 0, 7), 0);
    EXPECT_EQ(sys(&c, AddDmacHandler, 4, HANDLER, 0, 8), 1);
    EXPECT_EQ(sys(&c, AddDmacHandler, 5, HANDLER, 0, 9), 2);
    sys(&c, EnableDmac, 3);
    sys(&c, EnableDmac, 5);
    ee_dmac_raise(3);
    ee_dmac_raise(4);
    ee_dmac_raise(5);
    EXPECT_TRUE(ee_irq_poll_pending());
    ee_kernel_poll(&c);
    EXPECT_FALSE(ee_irq_poll_pending());
    // Channels 4 and 5 are cleared too, though neither ran a handler: 4 is disabled, and 5 is
    // enabled but not served by the poll.
    EXPECT_EQ(ee_dmac_pending.load(), 0u);
    EXPECT_EQ(calls, std::vector<std::string>({"3:7"}));

    calls.clear();
    sys(&c, DisableDmac, 5);
    ::testing::internal::CaptureStderr();
    // ee_sif0_irq is called directly here, with the kernel lock held around it.
    ee_kernel_lock.lock();
    ee_sif0_irq(&ee_irq_ctx);
    ee_kernel_lock.unlock();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("SIF0 interrupt while DMAC channel 5 is disabled"), std::string::npos) << err;
    // The disabled channel is only reported; its handler still runs.
    EXPECT_EQ(calls, std::vector<std::string>({"5:9"}));
}

// A plain TEST without the fixture, so it looks at the interrupt context with no setup; vf0 is the
// constant (0, 0, 0, 1) on the hardware, which translated code relies on.
TEST(EeIrqContext, StartsClearedWithVf0W1)
{
    EXPECT_EQ(ee_irq_ctx.vf[0][3], 1.0f);
    EXPECT_EQ(ee_irq_ctx.vf[0][0], 0.0f);
    EXPECT_EQ(ee_irq_ctx.gpr[29].d[0], 0u);
}

}  // namespace
