// Hand-written EE assembly, translated: multimedia lanes against values
// worked out from the instruction definitions, and the control-flow, pipeline,
// load/store and floating-point forms that gcc does not emit.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>
#include <xmmintrin.h>

#include "asm_tests.h"
#include "ee_test_helper.h"
#include "runtime/runtime.h"

// The test binary wraps the interface calls below (see CMakeLists.txt), so
// that a test can see the context's registers at each of them.
struct Seen {
    uint32_t addr;
    uint64_t gpr[32];
    uint32_t fpr[32];
    uint64_t lo[2], hi[2];
};
static std::vector<Seen> seen_polls, seen_mmio;
static bool record_polls = false, record_mmio = false;

static void see(std::vector<Seen> &to, const EeCpu *ctx, uint32_t addr)
{
    Seen s;
    s.addr = addr;
    for (int i = 0; i < 32; i++) s.gpr[i] = ctx->gpr[i].d[0];
    memcpy(s.fpr, ctx->fpr, sizeof s.fpr);
    memcpy(s.lo, ctx->lo, sizeof s.lo);
    memcpy(s.hi, ctx->hi, sizeof s.hi);
    to.push_back(s);
}

extern "C" void __real_ee_kernel_poll(EeCpu *ctx);
extern "C" void __wrap_ee_kernel_poll(EeCpu *ctx)
{
    __real_ee_kernel_poll(ctx);
    if (!record_polls) return;
    see(seen_polls, ctx, 0);
    // The next back edge polls as well.
    __atomic_store_n(&ee_irq_pending, 1u, __ATOMIC_RELAXED);
}

extern "C" uint32_t __real_mmio_read(EeCpu *ctx, uint32_t addr, int size);
extern "C" uint32_t __wrap_mmio_read(EeCpu *ctx, uint32_t addr, int size)
{
    if (record_mmio) see(seen_mmio, ctx, addr);
    return __real_mmio_read(ctx, addr, size);
}
extern "C" void __real_mmio_write(EeCpu *ctx, uint32_t addr, int size, uint64_t value);
extern "C" void __wrap_mmio_write(EeCpu *ctx, uint32_t addr, int size, uint64_t value)
{
    if (record_mmio) see(seen_mmio, ctx, addr);
    __real_mmio_write(ctx, addr, size, value);
}

namespace {

typedef uint32_t Q4[4];

const Q4 S = {0x7FFF0001, 0x80008000, 0x00FF7F80, 0xFFFFFFFE};
const Q4 T = {0x00020003, 0x7FFF8000, 0x01017F01, 0x00000003};
const Q4 HI = {0x00000001, 0x00000000, 0xFFFFFFFF, 0x7FFFFFFF};
const Q4 LO = {0x00000010, 0x80000000, 0x00000002, 0x00000003};
const Q4 RD = {0xA5A5A5A5, 0x5A5A5A5A, 0x01234567, 0x89ABCDEF};

struct MmiRow {
    const char *fn;
    Q4 rd;
    bool hilo;  // HI and LO change to the values below; else they keep theirs
    Q4 hi, lo;
};

#define KEEP                                                                                                           \
    false, {}, {}
const MmiRow mmi_rows[] = {
    {"m_paddw", {0x80010004, 0x00000000, 0x0200FE81, 0x00000001}, KEEP},
    {"m_psubw", {0x7FFCFFFE, 0x00010000, 0xFFFE007F, 0xFFFFFFFB}, KEEP},
    {"m_paddsw", {0x7FFFFFFF, 0x00000000, 0x0200FE81, 0x00000001}, KEEP},
    {"m_psubsw", {0x7FFCFFFE, 0x80000000, 0xFFFE007F, 0xFFFFFFFB}, KEEP},
    {"m_padduw", {0x80010004, 0xFFFFFFFF, 0x0200FE81, 0xFFFFFFFF}, KEEP},
    {"m_psubuw", {0x7FFCFFFE, 0x00010000, 0x00000000, 0xFFFFFFFB}, KEEP},
    {"m_pcgtw", {0xFFFFFFFF, 0, 0, 0}, KEEP},
    {"m_pceqw", {0, 0, 0, 0}, KEEP},
    {"m_pmaxw", {0x7FFF0001, 0x7FFF8000, 0x01017F01, 0x00000003}, KEEP},
    {"m_pminw", {0x00020003, 0x80008000, 0x00FF7F80, 0xFFFFFFFE}, KEEP},
    {"m_paddh", {0x80010004, 0xFFFF0000, 0x0200FE81, 0xFFFF0001}, KEEP},
    {"m_psubh", {0x7FFDFFFE, 0x00010000, 0xFFFE007F, 0xFFFFFFFB}, KEEP},
    {"m_paddsh", {0x7FFF0004, 0xFFFF8000, 0x02007FFF, 0xFFFF0001}, KEEP},
    {"m_psubsh", {0x7FFDFFFE, 0x80000000, 0xFFFE007F, 0xFFFFFFFB}, KEEP},
    {"m_padduh", {0x80010004, 0xFFFFFFFF, 0x0200FE81, 0xFFFFFFFF}, KEEP},
    {"m_psubuh", {0x7FFD0000, 0x00010000, 0x0000007F, 0xFFFFFFFB}, KEEP},
    {"m_pcgth", {0xFFFF0000, 0, 0x0000FFFF, 0}, KEEP},
    {"m_pceqh", {0, 0x0000FFFF, 0, 0}, KEEP},
    {"m_pmaxh", {0x7FFF0003, 0x7FFF8000, 0x01017F80, 0x00000003}, KEEP},
    {"m_pminh", {0x00020001, 0x80008000, 0x00FF7F01, 0xFFFFFFFE}, KEEP},
    {"m_padsbh", {0x7FFDFFFE, 0x00010000, 0x0200FE81, 0xFFFF0001}, KEEP},
    {"m_paddb", {0x7F010004, 0xFFFF0000, 0x0100FE81, 0xFFFFFF01}, KEEP},
    {"m_psubb", {0x7FFD00FE, 0x01010000, 0xFFFE007F, 0xFFFFFFFB}, KEEP},
    {"m_paddsb", {0x7F010004, 0xFFFF8000, 0x01007F81, 0xFFFFFF01}, KEEP},
    {"m_psubsb", {0x7FFD00FE, 0x80010000, 0xFFFE0080, 0xFFFFFFFB}, KEEP},
    {"m_paddub", {0x7FFF0004, 0xFFFFFF00, 0x01FFFE81, 0xFFFFFFFF}, KEEP},
    {"m_psubub", {0x7FFD0000, 0x01000000, 0x00FE007F, 0xFFFFFFFB}, KEEP},
    {"m_pcgtb", {0xFF000000, 0x00FF0000, 0, 0}, KEEP},
    {"m_pceqb", {0x0000FF00, 0x0000FFFF, 0x0000FF00, 0}, KEEP},
    {"m_pabsw", {0x7FFF0001, 0x7FFF8000, 0x00FF7F80, 0x00000002}, KEEP},
    {"m_pabsh", {0x7FFF0001, 0x7FFF7FFF, 0x00FF7F80, 0x00010002}, KEEP},
    {"m_pand", {0x00020001, 0x00008000, 0x00017F00, 0x00000002}, KEEP},
    {"m_por", {0x7FFF0003, 0xFFFF8000, 0x01FF7F81, 0xFFFFFFFF}, KEEP},
    {"m_pxor", {0x7FFD0002, 0xFFFF0000, 0x01FE0081, 0xFFFFFFFD}, KEEP},
    {"m_pnor", {0x8000FFFC, 0x00007FFF, 0xFE00807E, 0x00000000}, KEEP},
    {"m_pextlw", {0x00020003, 0x7FFF0001, 0x7FFF8000, 0x80008000}, KEEP},
    {"m_pextuw", {0x01017F01, 0x00FF7F80, 0x00000003, 0xFFFFFFFE}, KEEP},
    {"m_ppacw", {0x00020003, 0x01017F01, 0x7FFF0001, 0x00FF7F80}, KEEP},
    {"m_pextlh", {0x00010003, 0x7FFF0002, 0x80008000, 0x80007FFF}, KEEP},
    {"m_pextuh", {0x7F807F01, 0x00FF0101, 0xFFFE0003, 0xFFFF0000}, KEEP},
    {"m_ppach", {0x80000003, 0x00037F01, 0x80000001, 0xFFFE7F80}, KEEP},
    {"m_pextlb", {0x00000103, 0x7F00FF02, 0x80800000, 0x807F00FF}, KEEP},
    {"m_pextub", {0x7F7F8001, 0x0001FF01, 0xFF00FE03, 0xFF00FF00}, KEEP},
    {"m_ppacb", {0xFF000203, 0x00030101, 0x0000FF01, 0xFFFEFF80}, KEEP},
    {"m_pinth", {0x7F800003, 0x00FF0002, 0xFFFE8000, 0xFFFF7FFF}, KEEP},
    {"m_pinteh", {0x00010003, 0x80008000, 0x7F807F01, 0xFFFE0003}, KEEP},
    {"m_pcpyld", {0x00020003, 0x7FFF8000, 0x7FFF0001, 0x80008000}, KEEP},
    {"m_pcpyud", {0x00FF7F80, 0xFFFFFFFE, 0x01017F01, 0x00000003}, KEEP},
    {"m_pcpyh", {0x00010001, 0x00010001, 0x7F807F80, 0x7F807F80}, KEEP},
    {"m_pexeh", {0x7FFF8000, 0x80000001, 0x00FFFFFE, 0xFFFF7F80}, KEEP},
    {"m_pexch", {0x80000001, 0x80007FFF, 0xFFFE7F80, 0xFFFF00FF}, KEEP},
    {"m_prevh", {0x80008000, 0x00017FFF, 0xFFFEFFFF, 0x7F8000FF}, KEEP},
    {"m_pexew", {0x00FF7F80, 0x80008000, 0x7FFF0001, 0xFFFFFFFE}, KEEP},
    {"m_pexcw", {0x7FFF0001, 0x00FF7F80, 0x80008000, 0xFFFFFFFE}, KEEP},
    {"m_prot3w", {0x80008000, 0x00FF7F80, 0x7FFF0001, 0xFFFFFFFE}, KEEP},
    {"m_pext5", {0x00000008, 0x80000000, 0x00F8E000, 0x80F8F8F0}, KEEP},
    {"m_ppac5", {0x00007C00, 0x00008200, 0x00007DF0, 0x0000FFFF}, KEEP},
    {"m_psllh", {0xFFF00010, 0x00000000, 0x0FF0F800, 0xFFF0FFE0}, KEEP},
    {"m_psrlh", {0x07FF0000, 0x08000800, 0x000F07F8, 0x0FFF0FFF}, KEEP},
    {"m_psrah", {0x07FF0000, 0xF800F800, 0x000F07F8, 0xFFFFFFFF}, KEEP},
    {"m_psllw", {0xFFF00010, 0x00080000, 0x0FF7F800, 0xFFFFFFE0}, KEEP},
    {"m_psrlw", {0x07FFF000, 0x08000800, 0x000FF7F8, 0x0FFFFFFF}, KEEP},
    {"m_psraw", {0x07FFF000, 0xF8000800, 0x000FF7F8, 0xFFFFFFFF}, KEEP},
    {"m_psllvw", {0xFFF80008, 0xFFFFFFFF, 0x01FEFF00, 0x00000000}, KEEP},
    {"m_psrlvw", {0x0FFFE000, 0x00000000, 0x007FBFC0, 0x00000000}, KEEP},
    {"m_psravw", {0x0FFFE000, 0x00000000, 0x007FBFC0, 0x00000000}, KEEP},
    {"m_plzcw", {0x0000000D, 0x00000000, 0x01234567, 0x89ABCDEF}, KEEP},
    {"m_qfsrv", {0xFF800000, 0x017F017F, 0x00000301, 0xFF000100}, KEEP},
    {"m_por_r0", {0x7FFF0001, 0x80008000, 0x00FF7F80, 0xFFFFFFFE}, KEEP},
    {"m_psubw_r0", {0x8000FFFF, 0x7FFF8000, 0xFF008080, 0x00000002}, KEEP},
    {"m_qmix", {0xFFFE0004, 0x00010000, 0x01FEFF00, 0xFFFFFFFC}, KEEP},
    {"m_pmfhi", {0x00000001, 0x00000000, 0xFFFFFFFF, 0x7FFFFFFF}, KEEP},
    {"m_pmflo", {0x00000010, 0x80000000, 0x00000002, 0x00000003}, KEEP},
    {"m_pmfhl_lw", {0x00000010, 0x00000001, 0x00000002, 0xFFFFFFFF}, KEEP},
    {"m_pmfhl_uw", {0x80000000, 0x00000000, 0x00000003, 0x7FFFFFFF}, KEEP},
    {"m_pmfhl_slw", {0x7FFFFFFF, 0x00000000, 0x80000000, 0xFFFFFFFF}, KEEP},
    {"m_pmfhl_lh", {0x00000010, 0x00000001, 0x00030002, 0xFFFFFFFF}, KEEP},
    {"m_pmfhl_sh", {0x80000010, 0x00000001, 0x00030002, 0x7FFFFFFF}, KEEP},
    // Writers of HI and LO; rd keeps its first value when nothing is written to it.
    {"m_pmthi",
     {0xA5A5A5A5, 0x5A5A5A5A, 0x01234567, 0x89ABCDEF},
     true,
     {0x7FFF0001, 0x80008000, 0x00FF7F80, 0xFFFFFFFE},
     {0x00000010, 0x80000000, 0x00000002, 0x00000003}},
    {"m_pmtlo",
     {0xA5A5A5A5, 0x5A5A5A5A, 0x01234567, 0x89ABCDEF},
     true,
     {0x00000001, 0x00000000, 0xFFFFFFFF, 0x7FFFFFFF},
     {0x7FFF0001, 0x80008000, 0x00FF7F80, 0xFFFFFFFE}},
    {"m_pmthl_lw",
     {0xA5A5A5A5, 0x5A5A5A5A, 0x01234567, 0x89ABCDEF},
     true,
     {0x80008000, 0x00000000, 0xFFFFFFFE, 0x7FFFFFFF},
     {0x7FFF0001, 0x80000000, 0x00FF7F80, 0x00000003}},
    {"m_pmultw",
     {0x7FFF0003, 0x0000FFFF, 0xC0BFFF80, 0x000100FD},
     true,
     {0x0000FFFF, 0x00000000, 0x000100FD, 0x00000000},
     {0x7FFF0003, 0x00000000, 0xC0BFFF80, 0xFFFFFFFF}},
    {"m_pmultuw",
     {0x7FFF0003, 0x0000FFFF, 0xC0BFFF80, 0x000100FD},
     true,
     {0x0000FFFF, 0x00000000, 0x000100FD, 0x00000000},
     {0x7FFF0003, 0x00000000, 0xC0BFFF80, 0xFFFFFFFF}},
    {"m_pmaddw",
     {0x7FFF0013, 0x00010000, 0xC0BFFF82, 0x000100FC},
     true,
     {0x00010000, 0x00000000, 0x000100FC, 0x00000000},
     {0x7FFF0013, 0x00000000, 0xC0BFFF82, 0xFFFFFFFF}},
    {"m_pmadduw",
     {0x7FFF0013, 0x00010000, 0xC0BFFF82, 0x000100FC},
     true,
     {0x00010000, 0x00000000, 0x000100FC, 0x00000000},
     {0x7FFF0013, 0x00000000, 0xC0BFFF82, 0xFFFFFFFF}},
    {"m_pmsubw",
     {0x8001000D, 0xFFFF0001, 0x3F400082, 0xFFFEFF01},
     true,
     {0xFFFF0001, 0xFFFFFFFF, 0xFFFEFF01, 0xFFFFFFFF},
     {0x8001000D, 0xFFFFFFFF, 0x3F400082, 0x00000000}},
    {"m_pdivw",
     {0xA5A5A5A5, 0x5A5A5A5A, 0x01234567, 0x89ABCDEF},
     true,
     {0x00004004, 0x00000000, 0x00FF7F80, 0x00000000},
     {0x00003FFF, 0x00000000, 0x00000000, 0x00000000}},
    {"m_pdivuw",
     {0xA5A5A5A5, 0x5A5A5A5A, 0x01234567, 0x89ABCDEF},
     true,
     {0x00004004, 0x00000000, 0x00FF7F80, 0x00000000},
     {0x00003FFF, 0x00000000, 0x00000000, 0x00000000}},
    {"m_pdivbw",
     {0xA5A5A5A5, 0x5A5A5A5A, 0x01234567, 0x89ABCDEF},
     true,
     {0x00000002, 0x00000000, 0x00000000, 0xFFFFFFFE},
     {0x2AAA5555, 0xD5558000, 0x00552A80, 0x00000000}},
    {"m_pmulth",
     {0x00000003, 0x40000000, 0x3F40FF80, 0xFFFFFFFA},
     true,
     {0x40000000, 0xC0008000, 0xFFFFFFFA, 0x00000000},
     {0x00000003, 0x0000FFFE, 0x3F40FF80, 0x0000FFFF}},
    {"m_pmaddh",
     {0x00000013, 0x40000001, 0x3F40FF82, 0xFFFFFFF9},
     true,
     {0x40000001, 0xC0008000, 0xFFFFFFF9, 0x7FFFFFFF},
     {0x00000013, 0x8000FFFE, 0x3F40FF82, 0x00010002}},
    {"m_pmsubh",
     {0x0000000D, 0xC0000001, 0xC0BF0082, 0x00000005},
     true,
     {0xC0000001, 0x3FFF8000, 0x00000005, 0x7FFFFFFF},
     {0x0000000D, 0x7FFF0002, 0xC0BF0082, 0xFFFF0004}},
    // The odd words of the horizontal forms are undefined on the processor: not checked.
    {"m_phmadh",
     {0x00010001, 0x00008000, 0x3F41FF7F, 0xFFFFFFFA},
     true,
     {0x00008000, 0, 0xFFFFFFFA, 0},
     {0x00010001, 0, 0x3F41FF7F, 0}},
    {"m_phmsbh",
     {0x0000FFFB, 0x80008000, 0xC0C0007F, 0x00000006},
     true,
     {0x80008000, 0, 0x00000006, 0},
     {0x0000FFFB, 0, 0xC0C0007F, 0}},
};

class AsmTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::string err;
        ASSERT_TRUE(ee_test_load(ee_test_sample_path("asm_tests.elf"), err)) << err;
        ee_test_select(asm_tests, asm_tests_count);
    }
    uint32_t fn(const char *name)
    {
        uint32_t a = ee_test_find(name);
        EXPECT_NE(a, 0u) << name;
        return a;
    }
    void run(const char *name)
    {
        EeCpu ctx;
        ee_test_call(ctx, fn(name), EE_TEST_IO);
    }
    // A run in which every back edge polls, each poll noted in seen_polls.
    void run_polled(const char *name)
    {
        seen_polls.clear();
        record_polls = true;
        __atomic_store_n(&ee_irq_pending, 1u, __ATOMIC_RELAXED);
        run(name);
        record_polls = false;
        __atomic_store_n(&ee_irq_pending, 0u, __ATOMIC_RELAXED);
    }
    void put(uint32_t off, const void *p, uint32_t n)
    {
        ee_test_write(EE_TEST_IO + off, p, n);
    }
    uint32_t word(uint32_t off)
    {
        uint32_t v;
        ee_test_read(EE_TEST_IO + off, &v, 4);
        return v;
    }
    uint64_t dword(uint32_t off)
    {
        uint64_t v;
        ee_test_read(EE_TEST_IO + off, &v, 8);
        return v;
    }
};

TEST_F(AsmTest, MultimediaLanes)
{
    for (const MmiRow &r : mmi_rows) {
        put(0, S, 16);
        put(16, T, 16);
        put(32, HI, 16);
        put(48, LO, 16);
        put(64, RD, 16);
        run(r.fn);
        bool horizontal = !strncmp(r.fn, "m_phm", 5);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(word(80 + 4 * i), r.rd[i]) << r.fn << " rd word " << i;
            if (horizontal && (i & 1)) continue;
            EXPECT_EQ(word(96 + 4 * i), r.hilo ? r.hi[i] : HI[i]) << r.fn << " HI word " << i;
            EXPECT_EQ(word(112 + 4 * i), r.hilo ? r.lo[i] : LO[i]) << r.fn << " LO word " << i;
        }
    }
}

TEST_F(AsmTest, DelaySlots)
{
    run("f_delay_cond");
    EXPECT_EQ(word(0), 5u);  // not taken: the old $2 was nonzero
    EXPECT_EQ(word(4), 5u);  // taken on the old $2: the 9 is skipped
    EXPECT_EQ(word(8), 0u);  // the slot ran
    run("f_delay_call");
    EXPECT_EQ(word(12), 7u);                         // the JAL's slot set the argument
    EXPECT_EQ(word(16), 0x11u);                      // JALR went where $25 pointed before its slot
    EXPECT_EQ(word(20), fn("f_delay_call") + 0x24);  // the link is the JALR + 8
    run("f_into_slot");
    EXPECT_EQ(word(0), 0x11u);
}

TEST_F(AsmTest, BranchLikely)
{
    run("f_likely");
    EXPECT_EQ(word(0), 0x310u);
}

TEST_F(AsmTest, LoadIntoR0StillReadsAndR0StaysZero)
{
    uint32_t junk[8] = {0xDEADBEEF, 1, 2, 3, 4, 5, 6, 7};
    put(0, junk, sizeof junk);
    run("f_load_r0");
    EXPECT_EQ(word(4), 0u);
    for (int i = 0; i < 4; i++) EXPECT_EQ(word(16 + 4 * i), 0u);
}

TEST_F(AsmTest, ConditionalMoveThatDoesNotMoveKeepsTheRegister)
{
    run("f_movz_keep");
    EXPECT_EQ(word(0), 0x77u);
}

TEST_F(AsmTest, JumpThroughRegister)
{
    const uint32_t want[3] = {0xA1, 0xA2, 0xA3};
    for (uint32_t k = 0; k < 3; k++) {
        put(0, &k, 4);
        run("f_jr_table");
        EXPECT_EQ(word(4), want[k]) << k;
    }
}

TEST_F(AsmTest, SpinLoopPollsUntilReleased)
{
    uint32_t one = 1;
    put(0, &one, 4);
    std::atomic<bool> polled{false};
    std::thread t([&] {
        // The loop's poll clears the pending word (the kernel's stand-in);
        // once it has, release the loop through memory.
        for (int i = 0; i < 20000 && !polled; i++) {
            __atomic_store_n(&ee_irq_pending, 1u, __ATOMIC_RELAXED);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            if (__atomic_load_n(&ee_irq_pending, __ATOMIC_RELAXED) == 0) polled = true;
        }
        uint32_t zero = 0;
        __atomic_store(reinterpret_cast<uint32_t *>(ee_ram + EE_TEST_IO), &zero, __ATOMIC_RELAXED);
    });
    run("f_spin");
    t.join();
    EXPECT_TRUE(polled);
}

// Back edges to one loop head with different registers changed since the
// last call: a poll writes none of them back, so each finds the registers
// as that call (or the write-back on the way into the loop) left them.
TEST_F(AsmTest, PollsLeaveTheContextAsTheLastCallLeftIt)
{
    run_polled("f_poll_share");
    // The loop as the EE runs it: t0-t6 at each call, as each back edge
    // after it finds them (zeros before the first).
    std::vector<std::array<uint64_t, 7>> want;
    std::array<uint64_t, 7> at_call{};
    uint64_t t0 = 0, t1 = 0, t2 = 0, t5 = 0, t6 = 0;
    for (;;) {
        uint64_t t3 = t0 & 3;
        t0++;
        if (t0 >= 9) break;
        if (t3) {
            t1++;
            t2 += t3;
            t5 = t3 & 1;
            if (!t5) t6 = t0 < 4;
        } else {
            at_call = {t0, t1, t2, t3, 1, t5, t6};
            t2 += 0x100;
        }
        want.push_back(at_call);
    }
    ASSERT_EQ(seen_polls.size(), want.size());
    for (size_t k = 0; k < want.size(); k++)
        for (int r = 0; r < 7; r++) EXPECT_EQ(seen_polls[k].gpr[8 + r], want[k][r]) << "poll " << k << ", $" << 8 + r;
}

// An interrupt handler takes the running thread's gp from its context: a
// poll writes gp back where the function has changed it, and nothing else.
TEST_F(AsmTest, PollsWriteBackGpAlone)
{
    run_polled("f_poll_gp");
    EXPECT_EQ(word(0), 0x01230008u);
    ASSERT_EQ(seen_polls.size(), 1u);
    EXPECT_EQ(seen_polls[0].gpr[28], 0x01230004u);
    EXPECT_EQ(seen_polls[0].gpr[8], 0u) << "the loop's counter stays in its local";
}

// A register holding words in one part of a function and 64-bit values in
// another: the words are sign-extended wherever they are read in full or
// written back, and the 64-bit values are whole.
TEST_F(AsmTest, RegisterWebs)
{
    const uint32_t w[2] = {0x80000001u, 0};
    const uint64_t d = 0x123456789ABCDEF0ull;
    put(0, w, 8);
    put(8, &d, 8);
    run_polled("f_webs");
    EXPECT_EQ(dword(16), 0xFFFFFFFF80000001ull) << "kept by the conditional move";
    EXPECT_EQ(dword(24), 0xFFFFFFFF80000003ull);
    EXPECT_EQ(dword(32), 0xFFFFFFFF80000003ull + d);
    // The polls write none of the loop's registers back: $4 as it came in.
    ASSERT_EQ(seen_polls.size(), 2u);
    for (size_t k = 0; k < 2; k++) {
        EXPECT_EQ(seen_polls[k].gpr[4], (uint64_t)EE_TEST_IO) << "poll " << k;
        EXPECT_EQ(seen_polls[k].gpr[12], 0u) << "poll " << k;
    }
}

// Slow accesses write nothing back: each finds the context as the function
// found it (no call comes between), and every access still gets its own
// value and goes back to its own place.
TEST_F(AsmTest, SlowAccessesWriteNothingBack)
{
    const uint32_t io = 0x10007000u;
    put(0x40, &io, 4);
    seen_mmio.clear();
    record_mmio = true;
    run("f_slow_share");
    record_mmio = false;
    // Words, then a doubleword as two words each.
    const uint32_t offsets[] = {0x00, 0x04, 0x08, 0x0C, 0x10, 0x18, 0x20, 0x24, 0x04,
                                0x08, 0x00, 0x0C, 0x10, 0x14, 0x18, 0x1C, 0x20, 0x24};
    ASSERT_EQ(seen_mmio.size(), std::size(offsets));
    for (size_t k = 0; k < std::size(offsets); k++) {
        const Seen &s = seen_mmio[k];
        EXPECT_EQ(s.addr, io + offsets[k]) << k;
        for (int r = 8; r <= 12; r++) EXPECT_EQ(s.gpr[r], 0u) << "access " << k << ", $" << r;
        EXPECT_EQ(s.gpr[23], 0u) << "access " << k << ": the base as well";
        EXPECT_EQ(s.fpr[2], 0u) << k;
        EXPECT_EQ(s.fpr[3], 0u) << k;
    }
    EXPECT_EQ(word(0), 0x22u);
    EXPECT_EQ(word(4), 0x11u);
    EXPECT_EQ(dword(8), 0x11u);
    EXPECT_EQ(word(16), 0x22u);
}

// LO and HI are in the context at every poll, slow access, call and return.
TEST_F(AsmTest, LoAndHiAtEveryInterfaceCall)
{
    const uint32_t io = 0x10007000u;
    put(0x40, &io, 4);
    seen_mmio.clear();
    record_mmio = true;
    seen_polls.clear();
    record_polls = true;
    __atomic_store_n(&ee_irq_pending, 1u, __ATOMIC_RELAXED);
    EeCpu ctx;
    ee_test_call(ctx, fn("f_hilo"), EE_TEST_IO);
    record_polls = false;
    record_mmio = false;
    __atomic_store_n(&ee_irq_pending, 0u, __ATOMIC_RELAXED);
    const uint64_t m1 = ~0ull;
    ASSERT_EQ(seen_polls.size(), 2u);
    for (uint64_t k = 0; k < 2; k++) {
        EXPECT_EQ(seen_polls[k].lo[0], (uint64_t)(-3 * (int64_t)(k + 1))) << "poll " << k;
        EXPECT_EQ(seen_polls[k].hi[0], m1) << "poll " << k;
        EXPECT_EQ(seen_polls[k].lo[1], 0u) << "poll " << k;
    }
    ASSERT_EQ(seen_mmio.size(), 1u);
    EXPECT_EQ(seen_mmio[0].lo[0], (uint64_t)-9);
    EXPECT_EQ(seen_mmio[0].hi[0], m1);
    EXPECT_EQ(seen_mmio[0].lo[1], 9u);
    EXPECT_EQ(seen_mmio[0].hi[1], 0xFFFFFFFFFFFFFFFAull);
    EXPECT_EQ(word(8), 49u) << "the slot's MULT, read by the callee";
    EXPECT_EQ(word(0), 98u) << "the callee's MADD, read after the call";
    EXPECT_EQ(word(4), 1u);
    EXPECT_EQ(ctx.lo[0], 0x3FFFFFFFu) << "at the return";
    EXPECT_EQ(ctx.hi[0], 1u);
    EXPECT_EQ(ctx.lo[1], 9u);
    EXPECT_EQ(ctx.hi[1], 4u);
}

TEST_F(AsmTest, Pipelines)
{
    run("f_pipelines");
    const uint32_t want[16] = {0xFFFFFFFF, 0xFFFFFFFE, 3,       0, 0x10000,    3,   0x60001, 9,
                               0x10000,    4,          0x30000, 9, 0xFFFFFFFF, 100, 100,     0x30001};
    for (int i = 0; i < 16; i++) EXPECT_EQ(word(4 * i), want[i]) << i;
}

// The slow paths of every width keep what the function holds in host
// registers across them, and move the bytes as the fast ones do.
TEST_F(AsmTest, SlowAccessesKeepTheRegisters)
{
    uint32_t in[21];
    for (int i = 0; i < 21; i++) in[i] = 0x3F000011u + (uint32_t)i * 0x00012345u + (uint32_t)(i & 1) * 0x80000000u;
    put(0, in, sizeof in);
    const uint64_t d = 0x8877665544332211ull;
    const uint64_t q[2] = {0x0123456789ABCDEFull, 0xFEDCBA9876543210ull};
    put(0x60, &d, 8);
    put(0x70, q, 16);
    run("f_mmio_keep");
    for (int i = 0; i < 21; i++) EXPECT_EQ(word(0x100 + 4 * i), in[i]) << "register " << i;
    EXPECT_EQ(word(0x180), in[0] & 0xFF);
    EXPECT_EQ(word(0x184), in[1] & 0xFFFF);
    EXPECT_EQ(word(0x188), in[2]);
    EXPECT_EQ(dword(0x190), d);
    EXPECT_EQ(dword(0x1A0), q[0]);
    EXPECT_EQ(dword(0x1A8), q[1]);
    EXPECT_EQ(word(0x1B0), in[15]);
}

// Accesses off one base register, whatever the base maps to, move the bytes
// each access alone would.
TEST_F(AsmTest, AccessesOffOneBase)
{
    uint8_t b[0x20];
    for (int i = 0; i < 0x20; i++) b[i] = (uint8_t)(0x90 + i * 3);
    put(0, b, sizeof b);
    const uint32_t w[3] = {0x11111111, 0x22222222, EE_TEST_IO + 0xA0};
    put(0x90, w, 12);
    const uint32_t p[2] = {0x44444444, 0x55555555};
    put(0xA0, p, 8);
    run("f_base_runs");
    uint32_t w0, w4, h, f;
    uint64_t d;
    memcpy(&w0, b, 4);
    memcpy(&f, b + 4, 4);
    memcpy(&h, b + 0xA, 2);
    memcpy(&d, b + 0x10, 8);
    EXPECT_EQ(word(0x60), w0);
    EXPECT_EQ(word(0x64) & 0xFF, b[7]);
    EXPECT_EQ(word(0x64) >> 16, h & 0xFFFF);
    EXPECT_EQ(dword(0x68), d);
    EXPECT_EQ(word(0x70), f);
    memcpy(&w4, b + 8, 4);
    EXPECT_EQ(word(0x74), f) << "through the mirror";
    EXPECT_EQ(word(0x78), w4) << "through the mirror";
    EXPECT_EQ(word(0x80), f) << "through the scratchpad";
    EXPECT_EQ(word(0x84), w4) << "through the scratchpad";
    run("f_base_moves");
    EXPECT_EQ(word(0xC0), w[0]);
    EXPECT_EQ(word(0xC4), w[2]) << "after the base moved";
    EXPECT_EQ(word(0xC8), p[0]) << "off the loaded base";
    EXPECT_EQ(word(0xCC), p[1]) << "off the loaded base";
    EXPECT_EQ(word(0xD0), w[0]) << "off a base written after the run's first access";
    EXPECT_EQ(word(0xD4), w[1]) << "off a base written after the run's first access";
    EXPECT_EQ(word(0xD8), w0);
    EXPECT_EQ(word(0xDC), w4);
}

TEST_F(AsmTest, LoadsAndStores)
{
    uint8_t b[0x80];
    for (int i = 0; i < 0x80; i++) b[i] = (uint8_t)(i < 0x40 ? i * 7 : 0x80 + (i - 0x40));
    put(0, b, sizeof b);
    run("f_loadstore");
    for (int i = 0; i < 16; i++) {
        uint8_t v;
        ee_test_read(EE_TEST_IO + 0x20 + i, &v, 1);
        EXPECT_EQ(v, b[i]) << "SQ byte " << i;
    }
    EXPECT_EQ(word(0x30), 0x83828180u);
    EXPECT_EQ(word(0x34), 0x86858483u);
    EXPECT_EQ(dword(0x38), 0x8C8B8A8988878685ull);
    EXPECT_EQ(word(0x50), 0x85848390u);  // 0x50 kept, 0x51-0x53 stored
    EXPECT_EQ(word(0x54) & 0xFF, 0x86u);
    EXPECT_EQ(dword(0x58), 0xFFFFFFFF00838281ull);
    EXPECT_EQ(word(0x60), 0xFFFFFF80u);
    EXPECT_EQ(word(0x64), 0x80u);
    EXPECT_EQ(word(0x68), 0xFFFF8180u);
    EXPECT_EQ(word(0x6C), 0x8180u);
    EXPECT_EQ(dword(0x70), 0x83828180ull);
}

TEST_F(AsmTest, FunnelShift)
{
    uint8_t b[32];
    for (int i = 0; i < 32; i++) b[i] = (uint8_t)(0x11 * i + 3);
    put(0, b, 32);
    run("f_funnel");
    // rd = low 128 bits of rs:rt shifted right; rt supplies the low bytes.
    uint8_t cat[32];
    memcpy(cat, b + 16, 16);
    memcpy(cat + 16, b, 16);
    const struct {
        uint32_t off, bytes;
    } shifts[] = {{32, 6}, {48, 2}, {64, 2}};
    for (auto s : shifts)
        for (uint32_t i = 0; i < 16; i++) {
            uint8_t v;
            ee_test_read(EE_TEST_IO + s.off + i, &v, 1);
            EXPECT_EQ(v, cat[i + s.bytes]) << "shift " << s.bytes << " byte " << i;
        }
}

uint32_t fb(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

TEST_F(AsmTest, FloatingPoint)
{
    const uint32_t in[6] = {fb(2.0f), fb(3.0f), 0x7F000000u, 0x00800000u, 0x80000000u, fb(-2.75f)};
    put(0, in, sizeof in);
    run("f_float");
    EXPECT_EQ(word(32), fb(10.0f));
    EXPECT_EQ(word(36), fb(-3.0f));
    EXPECT_EQ(word(40), fb(7.0f));
    EXPECT_EQ(word(44), fb(3.0f));
    EXPECT_EQ(word(48), fb(2.0f));
    EXPECT_EQ(word(52), 0x7F7FFFFFu);  // overflow clamps to the largest value
    EXPECT_EQ(word(56), 0u);           // underflow becomes zero
    EXPECT_EQ(word(60), 0xFF7FFFFFu);  // 2 / -0
    EXPECT_EQ(word(64), fb(3.0f / std::sqrt(2.0f)));
    EXPECT_EQ(word(68), fb(std::sqrt(3.0f)));
    EXPECT_EQ(word(72), 0x1001u);
    EXPECT_EQ(word(76), 0xFFFFFFFEu);
    EXPECT_EQ(word(80), 0x7FFFFFFFu);
    EXPECT_EQ(word(84), fb(-5.0f));
    EXPECT_EQ(word(88), fb(-2.0f));
    EXPECT_EQ(word(92), fb(2.0f));
    EXPECT_EQ(word(96), 0u);
    EXPECT_EQ(word(100), fb(2.0f));
}

// A run of float results checked together is redone result by result when
// any of them clamps: every exponent with both signs in each input, against
// the same run clamped after every operation.
TEST_F(AsmTest, FloatRunClampsLikeEachResult)
{
    auto c = [](float v) { return ee_ffrom(ee_fresult(v)); };
    std::vector<uint32_t> sweep;
    for (uint32_t sign : {0u, 0x80000000u})
        for (uint32_t e = 0; e < 256; e++)
            for (uint32_t m : {0u, 1u, 0x400000u, 0x7FFFFFu}) sweep.push_back(sign | e << 23 | m);
    const uint32_t others[][3] = {{fb(1.5f), fb(-3.0f), fb(0.25f)},
                                  {0x71800000u, 0x0D800000u, fb(-1.0f)},  // 2^100, 2^-100
                                  {0u, 0x80000000u, 0x7F7FFFFFu},
                                  {0x00000005u, fb(1e-20f), fb(-7.0f)}};
    for (int pos = 0; pos < 4; pos++)
        for (const auto &o : others)
            for (uint32_t v : sweep) {
                uint32_t in[4];
                for (int i = 0, k = 0; i < 4; i++) in[i] = i == pos ? v : o[k++];
                put(0, in, 16);
                run("f_frun");
                float x = ee_ffrom(in[0]), y = ee_ffrom(in[1]), z = ee_ffrom(in[2]), w = ee_ffrom(in[3]);
                float acc = c(y * z), p = c(x * y), m = c(acc + w * w), q = c(p + z), r = c(q * w), s = c(r - p);
                float nq = ee_ffrom(ee_fbits(q) ^ 0x80000000u), x2 = c(x * x);
                acc = c(s + y);
                float t = c(acc + z * w), u = c(nq + x2), a0 = c(acc + 0.0f * 0.0f);
                const float want[] = {x2, p, q, r, s, t, u, m, a0};
                for (int i = 0; i < 9; i++)
                    ASSERT_EQ(word(16 + 4 * i), ee_fbits(want[i])) << "result " << i << " inputs " << std::hex << in[0]
                                                                   << " " << in[1] << " " << in[2] << " " << in[3];
                ASSERT_EQ(word(52), 5u);
            }
}

// The same with loads inside the run: the redo takes the words they read.
TEST_F(AsmTest, FloatRunWithLoadsClampsLikeEachResult)
{
    auto c = [](float v) { return ee_ffrom(ee_fresult(v)); };
    const uint32_t others[][2] = {{fb(1.5f), fb(-3.0f)}, {0x71800000u, 0x0D800000u}, {0u, 0x7F7FFFFFu}};
    for (int pos = 0; pos < 3; pos++)
        for (const auto &o : others)
            for (uint32_t sign : {0u, 0x80000000u})
                for (uint32_t e = 0; e < 256; e++)
                    for (uint32_t m : {0u, 1u, 0x7FFFFFu}) {
                        uint32_t in[4] = {0, 0, 0, 0x5A5A0000u | e};
                        for (int i = 0, k = 0; i < 3; i++) in[i] = i == pos ? (sign | e << 23 | m) : o[k++];
                        put(0, in, 16);
                        run("f_frun_load");
                        float x = ee_ffrom(in[0]), y = ee_ffrom(in[1]), z = ee_ffrom(in[2]);
                        float p = c(x * y), q = c(p + z), r = c(q * z), s = c(r - x);
                        const float want[] = {p, q, r, s};
                        for (int i = 0; i < 4; i++)
                            ASSERT_EQ(word(16 + 4 * i), ee_fbits(want[i]))
                                << "result " << i << " inputs " << std::hex << in[0] << " " << in[1] << " " << in[2];
                        ASSERT_EQ(word(32), in[3]);
                    }
}

// And with a run checked in parts.
TEST_F(AsmTest, FloatRunInPartsClampsLikeEachResult)
{
    auto c = [](float v) { return ee_ffrom(ee_fresult(v)); };
    const uint32_t others[][5] = {{fb(1.5f), fb(-3.0f), fb(0.25f), fb(7.0f), fb(-0.5f)},
                                  {0x71800000u, 0x0D800000u, 0u, 0x7F7FFFFFu, 0x00000005u}};
    for (int pos = 0; pos < 6; pos++)
        for (const auto &o : others)
            for (uint32_t sign : {0u, 0x80000000u})
                for (uint32_t e = 0; e < 256; e++)
                    for (uint32_t m : {0u, 1u, 0x7FFFFFu}) {
                        uint32_t in[6];
                        for (int i = 0, k = 0; i < 6; i++) in[i] = i == pos ? (sign | e << 23 | m) : o[k++];
                        put(0, in, 24);
                        run("f_frun_wide");
                        float f[6];
                        for (int i = 0; i < 6; i++) f[i] = ee_ffrom(in[i]);
                        float a = c(f[0] * f[1]), b = c(f[1] * f[2]), cc = c(f[2] * f[3]), d = c(f[3] * f[4]);
                        float e2 = c(f[4] * f[5]), g = c(f[5] * a);
                        const float want[] = {a, b, cc, d, e2, g, c(a + g), c(b - e2)};
                        for (int i = 0; i < 8; i++)
                            ASSERT_EQ(word(24 + 4 * i), ee_fbits(want[i]))
                                << "result " << i << " input " << pos << " word " << std::hex << in[pos];
                    }
}

// A run whose inputs are tested before it starts: within the tested range
// it goes unclamped, outside it result by result; both as each result clamped.
TEST_F(AsmTest, FloatRunTestedFirstClampsLikeEachResult)
{
    auto c = [](float v) { return ee_ffrom(ee_fresult(v)); };
    auto p2 = [](int e, uint32_t m = 0) { return (uint32_t)(e + 127) << 23 | m; };
    const uint32_t others[][5] = {
        {fb(1.5f), fb(-3.0f), fb(0.25f), fb(7.0f), fb(-0.5f)},
        // the edges of the range the run is tested for (2^-19 to 2^19, as
        // its products have three factors), with products that cancel
        {p2(-19, 1), p2(-19), p2(-19), p2(-19), p2(-19)},
        {p2(18, 0x7FFFFF), p2(18, 0x7FFFFF), p2(18, 1), p2(18, 0x7FFFFF), p2(18, 0x7FFFFF)},
        // outside it: a cancelling difference times a small factor is
        // denormal, and large products overflow
        {p2(-40, 1), p2(-40), p2(-40), p2(-40), p2(-40)},
        {p2(50), p2(50), p2(-50), p2(50), p2(50)},
        {0u, 0x80000000u, 0x7F7FFFFFu, 0x00000005u, p2(100)},
    };
    // Each input over every exponent, both signs and three mantissas, the
    // others as in a row.
    static const uint32_t mant[] = {0u, 1u, 0x7FFFFFu};
    for (int pos = 0; pos < 5; pos++)
        for (const auto &o : others)
            for (uint32_t v = 0; v < 2 * 256 * 3; v++) {
                uint32_t in[5];
                for (int i = 0; i < 5; i++) in[i] = o[i];
                in[pos] = (v / 768) << 31 | (v / 3 % 256) << 23 | mant[v % 3];
                put(0, in, 20);
                run("f_frange");
                float a = ee_ffrom(in[0]), b = ee_ffrom(in[1]), cc = ee_ffrom(in[2]), d = ee_ffrom(in[3]);
                float f = ee_ffrom(in[4]);
                float p = c(a * b), q = c(cc * d), r = c(p - q), s = c(r * f);
                float ap = ee_ffrom(ee_fbits(p) & 0x7FFFFFFFu), acc = c(cc * f), t = c(acc + ap * a);
                float u = c(s + t), nu = ee_ffrom(ee_fbits(u) ^ 0x80000000u);
                const float want[] = {p, q, r, s, ap, t, u, r, nu};
                for (int i = 0; i < 9; i++)
                    ASSERT_EQ(word(20 + 4 * i), ee_fbits(want[i]))
                        << "result " << i << " input " << pos << " word " << std::hex << in[pos];
                ASSERT_EQ(word(56), 7u);
            }
}

// C.EQ.S, C.LT.S and C.LE.S order every word as a number by sign and
// magnitude, +0 equal to -0 and the NaN patterns beyond the infinities:
// operands as read (every class of word), results of the arithmetic, and
// the two met at a join, in a delay slot and after a call.
TEST_F(AsmTest, FloatComparesOrderEveryWord)
{
    std::vector<uint32_t> words;
    for (uint32_t sign : {0u, 0x80000000u})
        for (uint32_t m : {0u, 1u, 0x7FFFFFu, 0x800000u, 0x3F800000u, 0x3FC00000u, 0x7F7FFFFFu, 0x7F800000u,
                           0x7FC00000u, 0x7F800001u, 0x7FFFFFFFu})
            words.push_back(sign | m);
    const uint32_t ints[] = {0u, 1u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 16777217u};
    // Register pairs in the order f_fcmp compares them, each EQ, LT, LE; the
    // slot's compare (LT) comes after the join's.
    const int pairs[][2] = {{1, 2},   {3, 2},   {8, 1},   {9, 2},   {10, 1}, {1, 4}, {2, 9}, {1, 10},
                            {15, 13}, {14, 16}, {19, 4},  {20, 3},  {9, 21}, {3, 4}, {5, 6}, {7, 8},
                            {9, 10},  {10, 9},  {11, 12}, {13, 14}, {4, 3},  {17, 4}};
    auto key = [](uint32_t u) {
        int64_t m = u & 0x7FFFFFFFu;
        return u >> 31 ? -m : m;
    };
    auto cond = [&](uint32_t at) { return (word(at) >> 23) & 1u; };
    static const char *const rels[] = {" == ", " < ", " <= "};
    const uint32_t one = fb(1.0f);
    size_t run_no = 0;
    for (uint32_t x : words)
        for (uint32_t y : words)
            for (uint32_t flag : {0u, 1u}) {
                const uint32_t in[5] = {x, y, ints[run_no++ % 6], flag, one};
                put(0, in, sizeof in);
                run("f_fcmp");
                auto reg = [&](int n) { return word(384 + 4 * n); };
                uint32_t at = 64;
                auto check = [&](int a, int b, int rel) {
                    int64_t ka = key(reg(a)), kb = key(reg(b));
                    uint32_t want = rel == 0 ? ka == kb : rel == 1 ? ka < kb : ka <= kb;
                    ASSERT_EQ(cond(at), want) << "f" << a << rels[rel] << "f" << b << ": " << std::hex << reg(a) << " "
                                              << reg(b) << ", x " << x << " y " << y << " flag " << flag;
                    at += 4;
                };
                for (const auto &p : pairs)
                    for (int rel = 0; rel < 3; rel++) check(p[0], p[1], rel);
                check(1, 3, 1);
                for (int rel = 0; rel < 3; rel++) check(18, 3, rel);
                ASSERT_EQ(reg(18), x);
                ASSERT_EQ(reg(17), flag ? reg(3) : x);
            }
}

TEST_F(AsmTest, Cop2MovesAndLoads)
{
    put(0, S, 16);
    run("f_cop2");
    const uint32_t one[4] = {0, 0, 0, 0x3F800000u};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(word(16 + 4 * i), S[i]);
        EXPECT_EQ(word(32 + 4 * i), S[i]);
        EXPECT_EQ(word(48 + 4 * i), one[i]);
        EXPECT_EQ(word(64 + 4 * i), one[i]);
    }
}

TEST_F(AsmTest, QuietTrapsAnd64BitOperations)
{
    run("f_traps_64");
    EXPECT_EQ(dword(0), 0x1234567800009ABCull);
    EXPECT_EQ(dword(8), 0x01234567800009ABull);
    EXPECT_EQ(dword(16), 0x0000000000123456ull);
    EXPECT_EQ(dword(24), 0x1234567800009ABBull);
    EXPECT_EQ(dword(32), 0xEDCBA987FFFF6544ull);
}

using AsmDeathTest = AsmTest;

TEST_F(AsmDeathTest, FatalStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char msg[96];
    snprintf(msg, sizeof msg, "break at %08X \\(f_break\\)", fn("f_break"));
    EXPECT_EXIT(run("f_break"), ::testing::ExitedWithCode(1), msg);
    snprintf(msg, sizeof msg, "break at %08X \\(f_trap\\)", fn("f_trap") + 4);
    EXPECT_EXIT(run("f_trap"), ::testing::ExitedWithCode(1), msg);
    snprintf(msg, sizeof msg, "fell off the end of a function at %08X \\(f_falls\\)", fn("f_falls") + 4);
    EXPECT_EXIT(run("f_falls"), ::testing::ExitedWithCode(1), msg);
    EXPECT_EXIT(run("f_jump_nowhere"), ::testing::ExitedWithCode(1), "call to 00100004, which is not a known function");
    EXPECT_EXIT(run("f_call_nowhere"), ::testing::ExitedWithCode(1),
                "call to 00100004, which is not a known function \\(from f_call_nowhere\\)");
    // The registers are as the function last wrote them back, and the
    // report says so.
    EXPECT_EXIT(run("f_unmapped_store"), ::testing::ExitedWithCode(1),
                "write32 to unmapped address 02100000\n\\(registers as the function last wrote them back.*"
                "t1=0000000000000000.*t2=0000000000000000");
    // Off one base, the store past the end of RAM still faults.
    EXPECT_EXIT(run("f_base_past_ram"), ::testing::ExitedWithCode(1), "write32 to unmapped address 02000000");
}

}  // namespace

// Loops of float arithmetic first run without the per-result clamps: every
// result must still be as if each had been clamped, whether a clamp hides
// in the middle (overflow, a denormal, exponent 255 read from memory, an
// invalid product), at the last pass, or nowhere; off a RAM mirror and the
// scratchpad; with the host's flags raised before; and with a poll at every
// back edge, each finding the registers as the EE has them.
TEST_F(AsmTest, FloatLoopsClampLikeEachResult)
{
    auto c = [](float v) { return ee_ffrom(ee_fresult(v)); };
    const uint32_t one = fb(1.0f), big = 0x71800000u, tiny = 0x0D800000u;  // 2^100, 2^-100
    struct Case {
        const char *what;
        uint32_t x[5], y[5], scale;
        int n;
        uint32_t xseg, yseg;  // added to the arrays' addresses
        bool flags_before = false;
    };
    const uint32_t plain_x[5] = {fb(1.5f), fb(-2.0f), 0u, fb(0.25f), fb(3.0f)};
    const uint32_t plain_y[5] = {fb(2.0f), fb(0.5f), fb(7.0f), 0x80000000u, fb(-1.25f)};
    std::vector<Case> cases = {
        {"plain", {}, {}, fb(0.5f), 5, 0, 0},
        {"one pass", {}, {}, fb(0.5f), 1, 0, 0},
        {"overflow", {fb(1.5f), big, 0, one, one}, {one, big, one, one, one}, fb(0.5f), 5, 0, 0},
        {"denormal product", {0u, tiny, 0u, 0u, 0u}, {one, 0x30800000u, one, one, one}, big, 5, 0, 0},
        {"denormal at the end", {one, one, one, one, tiny}, {one, one, one, one, 0x30800000u}, 0u, 5, 0, 0},
        {"exponent 255 read", {one, 0x7F800000u, one, one, one}, {one, one, one, one, one}, one, 5, 0, 0},
        {"NaN pattern read", {one, 0x7FC00001u, one, one, one}, {one, 0u, one, one, one}, one, 5, 0, 0},
        {"infinity times 0", {one, 0x7F800000u, one, one, one}, {one, 0u, one, one, one}, one, 5, 0, 0},
        {"denormal read", {one, 0x00000003u, one, one, one}, {one, fb(2.0f), one, one, one}, one, 5, 0, 0},
        {"x through a mirror", {}, {}, fb(0.5f), 5, 0x20000000u, 0},
        {"y in the scratchpad", {}, {}, fb(-0.5f), 5, 0, 1},
        {"flags raised before", {}, {}, fb(0.5f), 5, 0, 0, true},
    };
    for (Case &k : cases)
        if (!k.x[0] && !k.y[0]) {
            memcpy(k.x, plain_x, sizeof k.x);
            memcpy(k.y, plain_y, sizeof k.y);
        }
    for (const char *f : {"f_fdot", "f_fdotl"})
        for (bool polled : {false, true})
            for (const Case &k : cases) {
                SCOPED_TRACE(std::string(f) + ", " + k.what + (polled ? ", polled" : ""));
                bool likely = f[6] == 'l';
                uint32_t xa = EE_TEST_IO + 0x100 + k.xseg, ya = EE_TEST_IO + 0x200;
                uint32_t y3[15] = {};
                for (int i = 0; i < 5; i++) y3[3 * i] = k.y[i];
                put(0x100, k.x, sizeof k.x);
                if (k.yseg) {
                    ya = 0x70000000u;
                    memcpy(ee_spr, y3, sizeof y3);
                } else {
                    put(0x200, y3, sizeof y3);
                }
                const uint32_t hdr[4] = {xa, ya, (uint32_t)k.n, k.scale};
                put(0, hdr, sizeof hdr);
                // The flags as other code may leave them.
                _mm_setcsr(k.flags_before ? _mm_getcsr() | 0x3Fu : _mm_getcsr() & ~0x3Fu);
                if (polled) run_polled(f);
                else run(f);
                // The loop as the EE runs it, clamping each result.
                float s = 0, p = 0, q = 0, r = 0;
                size_t back_edges = 0;
                for (int i = 0; i < k.n; i++) {
                    p = c(ee_ffrom(k.x[i]) * ee_ffrom(k.y[i]));
                    q = ee_ffrom(ee_fbits(p) ^ 0x80000000u);
                    r = c(q * ee_ffrom(k.scale));
                    bool back = i + 1 < k.n;
                    if (back || !likely) s = c(s + r);
                    back_edges += back;
                }
                EXPECT_EQ(word(16), ee_fbits(s));
                EXPECT_EQ(word(20), ee_fbits(p));
                EXPECT_EQ(word(24), ee_fbits(q));
                EXPECT_EQ(word(28), ee_fbits(r));
                EXPECT_EQ(word(32), xa + 4u * k.n);
                EXPECT_EQ(word(36), ya + 12u * k.n);
                if (!polled) continue;
                // Every back edge polls, and leaves the context as it was.
                ASSERT_EQ(seen_polls.size(), back_edges);
                for (size_t i = 0; i < back_edges; i++) {
                    EXPECT_EQ(seen_polls[i].fpr[1], 0u) << "poll " << i;
                    EXPECT_EQ(seen_polls[i].gpr[8], 0u) << "poll " << i;
                }
            }
}

// A loop over constants alone: what decides that the unclamped copy needed
// no clamp must hold where every value is known when the translation is
// compiled, the constants made before the loop, in it, or stored before it
// and loaded in it.
TEST_F(AsmTest, FloatLoopsOverConstantsClampLikeEachResult)
{
    for (const char *f : {"f_fconst", "f_fconst_in", "f_fconst_stored"}) {
        SCOPED_TRACE(f);
        _mm_setcsr(_mm_getcsr() & ~0x3Fu);
        run(f);
        EXPECT_EQ(word(0), 0x0D800000u);  // 2^-100
        EXPECT_EQ(word(4), 0x80000000u);  // 2^-145 is 0, times -2^127
    }
}
