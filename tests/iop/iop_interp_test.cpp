// The R3000 interpreter on instruction cases assembled by the sample toolchain.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "iop/iop_cpu.h"
#include "iop/iop_kernel.h"
#include "iop/iop_memory.h"
#include "iop_sample.h"

namespace {

// Lies above the initial stack pointer 0x1F000; the stack grows down, away from it.
constexpr uint32_t SCRATCH = 0x20000;

// Loads the assembled cases for each test and calls them by label on a context that lives as long
// as the test.
class Interp : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(iop_sample_load("iop_cases", &prog));
        memset(&ctx, 0, sizeof ctx);
        ctx.r[IOP_SP] = 0x1F000;
        // Starts each test without a hook on native_stub; the tests that want one set it
        // themselves.
        iop_hle_hook_set(prog.at("native_stub"), nullptr);
    }
    void TearDown() override
    {
        iop_hle_hook_set(prog.at("native_stub"), nullptr);
    }
    // Returns what the called code left in v0. The other registers of ctx are not a result:
    // iop_call puts the context back, so a case that has a second value to report stores it in
    // memory.
    uint32_t run(const char *label, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0)
    {
        return iop_call(&ctx, prog.at(label), a0, a1, a2, a3);
    }
    IopSample prog;
    iop_cpu ctx;
};

TEST_F(Interp, BranchesDelaySlotsAndArithmetic)
{
    iop_write32(SCRATCH, 0x1234);
    // The slti and sltiu cases compare with an immediate of -1. Signed, -2 is below it and 0 is
    // not; unsigned it is 0xFFFFFFFF, so 5 is below it and 0xFFFFFFFF itself is not.
    struct Case {
        const char *label;
        uint32_t a0, a1, v0;
    } cases[] = {
        {"delay_slot_return", 0, 0, 7},
        {"branch_in_delay", 0, 0, 101},         // first target once, then the second
        {"not_taken_skips", 0, 0, 11},          // delay slot of a branch not taken
        {"load_then_use", SCRATCH, 0, 0x1234},  // loads land at once
        {"bgez_case", 0, 0, 1},
        {"bgez_case", 0xFFFFFFFF, 0, 0},
        {"op_slt", 0xFFFFFFFF, 1, 1},
        {"op_sltu", 0xFFFFFFFF, 1, 0},
        {"op_slti", 0xFFFFFFFE, 0, 1},
        {"op_slti", 0, 0, 0},
        {"op_sltiu", 5, 0, 1},  // -1 compares as 0xFFFFFFFF
        {"op_sltiu", 0xFFFFFFFF, 0, 0},
        {"op_srav", 0x80000000, 36, 0xF8000000},  // shift amount AND 31
        {"op_srlv", 0x80000000, 4, 0x08000000},
        {"op_sra4", 0xFFFFFF00, 0, 0xFFFFFFF0},
        {"op_nor", 0xF0, 0x0F, 0xFFFFFF00},
        {"op_lui_ori", 0, 0, 0x8001FFFF},
        {"op_addiu_r0", 0, 0, 0},
        {"op_mfc0_status", 0, 0, 0x401},
        {"op_mfc0_other", 0, 0, 0},
        {"unknown_opcode", 0, 0, 3},
        {"add_one", 41, 0, 42},
    };
    for (const Case &c : cases) EXPECT_EQ(run(c.label, c.a0, c.a1), c.v0) << c.label << " " << std::hex << c.a0;
}

TEST_F(Interp, MultiplyAndDivide)
{
    // Division never traps. By zero, HI keeps the dividend and LO is 0xFFFFFFFF, or 1 for a
    // negative signed dividend. 0x80000000 / -1 overflows back to 0x80000000 with remainder 0.
    // Signed quotients truncate toward zero: -7 / 2 gives -3, remainder -1.
    struct Case {
        const char *label;
        uint32_t a, b, lo, hi;
    } cases[] = {
        {"op_div", 0x80000000, 0xFFFFFFFF, 0x80000000, 0},
        {"op_div", (uint32_t)-5, 0, 1, (uint32_t)-5},
        {"op_div", 5, 0, 0xFFFFFFFF, 5},
        {"op_div", (uint32_t)-7, 2, (uint32_t)-3, (uint32_t)-1},
        {"op_divu", 7, 0, 0xFFFFFFFF, 7},
        {"op_divu", 0xFFFFFFFF, 2, 0x7FFFFFFF, 1},
        {"op_mult", (uint32_t)-2, 3, (uint32_t)-6, 0xFFFFFFFF},
        {"op_multu", 0xFFFFFFFF, 2, 0xFFFFFFFE, 1},
    };
    for (const Case &c : cases) {
        // The case stores HI at the address in its third argument; the marker shows up if that
        // store never happens.
        iop_write32(SCRATCH, 0xDEAD);
        EXPECT_EQ(run(c.label, c.a, c.b, SCRATCH), c.lo) << c.label << " " << std::hex << c.a << " " << c.b;
        EXPECT_EQ(iop_read32(SCRATCH), c.hi) << c.label << " " << std::hex << c.a << " " << c.b;
    }
}

TEST_F(Interp, MirrorsAndUnmappedAddresses)
{
    iop_write32(SCRATCH, 0xDDCCBBAA);
    // The word read at SCRATCH + 1 takes its top byte from here: AA drops out, and BB CC DD 00
    // reads as 0x00DDCCBB.
    iop_write32(SCRATCH + 4, 0);
    struct Case {
        const char *label;
        uint32_t addr, v0;
    } cases[] = {
        {"ld_w", 0x00600000 + SCRATCH, 0xDDCCBBAA},  // the 2 MiB repeat through 8 MiB
        {"ld_w", 0x00200000 + SCRATCH, 0xDDCCBBAA},
        {"ld_w", 0x80000000 + SCRATCH, 0xDDCCBBAA},
        {"ld_w", 0xA0000000 + SCRATCH, 0xDDCCBBAA},
        {"ld_w", SCRATCH + 1, 0x00DDCCBB},  // no alignment needed
        {"ld_h", SCRATCH + 1, 0xFFFFCCBB},
        {"ld_hu", SCRATCH + 1, 0xCCBB},
        {"ld_b", SCRATCH + 3, 0xFFFFFFDD},
        {"ld_bu", SCRATCH + 3, 0xDD},
        {"ld_h", 0x00800000 + SCRATCH, 0},  // unmapped: silent zero
        {"ld_bu", 0x1F801070, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(run(c.label, c.addr), c.v0) << c.label << " " << std::hex << c.addr;

    run("st_w", 0xA0000000 + SCRATCH + 8, 0x01020304);
    EXPECT_EQ(iop_read32(SCRATCH + 8), 0x01020304u);
    // Only the low half 0x5566 may be stored. The byte 0x77 then lands in the third byte, which
    // makes 0x00775566.
    run("st_h", 0x00400000 + SCRATCH + 12, 0xFFFF5566);
    run("st_b", SCRATCH + 14, 0x77);
    EXPECT_EQ(iop_read32(SCRATCH + 12), 0x00775566u);
    // Both unmapped addresses below have 0x1070 as their low 21 bits, so a store wrongly treated
    // as a mirror would land here.
    iop_write32(0x1070, 0);
    run("st_h", 0x1F801070, 0xFFFF);
    run("st_b", 0x00801070, 0xFF);
    EXPECT_EQ(iop_read32(0x1070), 0u);
}

TEST_F(Interp, UnmappedWordAccessesAreLoggedEightTimes)
{
    testing::internal::CaptureStderr();
    for (int i = 0; i < 10; i++) EXPECT_EQ(run("ld_w", 0x1F801070), 0u);
    // Offset 2 is aligned down to 1F801070 and the register is shifted right by 8, so 0xAABBCCDD
    // is logged as 00AABBCC.
    for (int i = 0; i < 10; i++) run("st_wl", 0x1F801072, 0xAABBCCDD);
    std::string log = testing::internal::GetCapturedStderr();
    auto count = [&](const std::string &what) {
        int n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) n++;
        return n;
    };
    EXPECT_EQ(count("read32 1F801070 (unmapped: 0)"), 8);
    EXPECT_EQ(count("write32 1F801070 = 00AABBCC (unmapped)"), 8);  // aligned, shifted
    EXPECT_EQ(iop_read32(0x1070), 0u);
}

TEST_F(Interp, UnalignedWordHalves)
{
    // k is the byte offset within the word. With memory 0x44332211 and register 0xAABBCCDD, ld_wl
    // at 1 puts bytes 11 and 22 into the upper half and keeps CCDD, while ld_wr at 1 puts 44 33 22
    // into the low three bytes and keeps AA.
    struct Case {
        const char *label;
        uint32_t k, result;
    } cases[] = {
        {"ld_wl", 0, 0x11BBCCDD}, {"ld_wl", 1, 0x2211CCDD}, {"ld_wl", 2, 0x332211DD}, {"ld_wl", 3, 0x44332211},
        {"ld_wr", 0, 0x44332211}, {"ld_wr", 1, 0xAA443322}, {"ld_wr", 2, 0xAABB4433}, {"ld_wr", 3, 0xAABBCC44},
        {"st_wl", 0, 0x443322AA}, {"st_wl", 1, 0x4433AABB}, {"st_wl", 2, 0x44AABBCC}, {"st_wl", 3, 0xAABBCCDD},
        {"st_wr", 0, 0xAABBCCDD}, {"st_wr", 1, 0xBBCCDD11}, {"st_wr", 2, 0xCCDD2211}, {"st_wr", 3, 0xDD332211},
    };
    for (const Case &c : cases) {
        // Written again for each case, since the stores change it.
        iop_write32(SCRATCH, 0x44332211);
        // The second argument is the register value: loads merge memory into it, stores take their
        // bytes from it.
        uint32_t v0 = run(c.label, SCRATCH + c.k, 0xAABBCCDD);
        uint32_t got = c.label[0] == 'l' ? v0 : iop_read32(SCRATCH);
        EXPECT_EQ(got, c.result) << c.label << " +" << c.k;
    }
}

TEST_F(Interp, AccessesAtTheTopOfMemoryWrapToZero)
{
    // The byte just past the RAM must stay untouched when an access wraps.
    const uint8_t guard_before = iop_ram[IOP_RAM_SIZE];
    // The word at address 0 is overwritten below and put back at the end, because the RAM outlives
    // this test.
    const uint32_t low = iop_read32(0);
    // Little-endian, so 11 and 22 fill the last two bytes and 33 and 44 go on at addresses 0 and
    // 1.
    run("st_w", 0x801FFFFE, 0x44332211);
    EXPECT_EQ(iop_ram[0x1FFFFE], 0x11);
    EXPECT_EQ(iop_ram[0x1FFFFF], 0x22);
    EXPECT_EQ(iop_ram[0], 0x33);
    EXPECT_EQ(iop_ram[1], 0x44);
    EXPECT_EQ(iop_ram[IOP_RAM_SIZE], guard_before);
    EXPECT_EQ(run("ld_w", 0x1FFFFE), 0x44332211u);
    EXPECT_EQ(run("ld_hu", 0x1FFFFF), 0x3322u);
    run("st_h", 0x1FFFFF, 0xBEEF);
    EXPECT_EQ(iop_ram[0x1FFFFF], 0xEF);
    EXPECT_EQ(iop_ram[0], 0xBE);

    // jr ra in the last word; its delay slot is fetched from address 0.
    iop_write32(0x1FFFFC, 0x03E00008);
    iop_write32(0, 0x24020009);  // addiu v0, zero, 9
    EXPECT_EQ(iop_call(&ctx, 0x1FFFFC, 0, 0, 0, 0), 9u);
    iop_write32(0, low);
    iop_write32(0x1FFFFC, 0);
}

TEST_F(Interp, LinksOfRegimmAndJalr)
{
    // Cleared before each run, so that the second check cannot pass on the link the first one
    // stored.
    iop_write32(SCRATCH, 0);
    EXPECT_EQ(run("regimm_link", 0xFFFFFFFF, 0, SCRATCH), 0u);  // taken
    // A link is the branch's address plus 8, past its delay slot; the branch is the third
    // instruction of the case, at label + 8.
    EXPECT_EQ(iop_read32(SCRATCH), prog.at("regimm_link") + 16);
    iop_write32(SCRATCH, 0);
    EXPECT_EQ(run("regimm_link", 1, 0, SCRATCH), 1u);  // not taken, still linked
    EXPECT_EQ(iop_read32(SCRATCH), prog.at("regimm_link") + 16);
    EXPECT_EQ(run("jalr_link"), 20u);
}

// At namespace scope because the hook lambdas capture nothing.
uint32_t seen_args[6];
uint32_t add_one_addr;

TEST_F(Interp, HooksRunInPlaceOfCodeAndSeeTheirArguments)
{
    // A hook at the called address: only the hook runs; the context comes back whole.
    iop_hle_hook_set(prog.at("native_stub"), [](iop_cpu *c) { c->r[IOP_V0] = 0x1234; });
    // Marks v0 and ra, so the comparison below shows that the hook's result comes back only as
    // iop_call's return value.
    ctx.r[IOP_V0] = 0x77;
    ctx.r[IOP_RA] = 0x4444;
    const iop_cpu before = ctx;
    EXPECT_EQ(iop_call(&ctx, prog.at("native_stub"), 1, 2, 3, 4), 0x1234u);
    EXPECT_EQ(memcmp(&before, &ctx, sizeof ctx), 0);

    // Bound through a mirror, answering a jal from IOP code.
    iop_hle_hook_set(0x80000000 | prog.at("native_stub"), [](iop_cpu *c) { c->r[IOP_V0] = iop_arg(c, 0) * 2; });
    // The hook doubles 5 to 10 and the IOP code adds 1 after its jal returns.
    EXPECT_EQ(run("call_native", 0, 5), 11u);

    // Re-entered from inside the hook on the same context.
    iop_hle_hook_set(prog.at("native_stub"),
                     [](iop_cpu *c) { c->r[IOP_V0] = iop_call(c, add_one_addr, iop_arg(c, 0), 0, 0, 0) * 2; });
    // Read when the hook runs, so setting it after the binding is early enough. add_one(5) is 6,
    // doubled 12, and the caller's 1 makes 13.
    add_one_addr = prog.at("add_one");
    EXPECT_EQ(run("call_native", 0, 5), 13u);

    // By the MIPS calling convention the first four arguments come in registers and the last two
    // from the caller's stack; iop_arg hides the difference.
    iop_hle_hook_set(prog.at("native_stub"), [](iop_cpu *c) {
        for (int i = 0; i < 6; i++) seen_args[i] = iop_arg(c, i);
    });
    run("call_six");
    const uint32_t want[6] = {1, 2, 3, 4, 0x55, 0x66};
    EXPECT_EQ(memcmp(seen_args, want, sizeof want), 0);
}

TEST_F(Interp, UnknownOpcodeIsLoggedAndSkipped)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(run("unknown_opcode"), 3u);
    char want[64];
    snprintf(want, sizeof want, "unknown opcode BC000000 at %08X", prog.at("unknown_opcode"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(want), std::string::npos);
}

TEST_F(Interp, InterruptPollEvery256Instructions)
{
    std::lock_guard<std::mutex> lk(iop_lock);
    iop_intr_tick.store(1);
    EXPECT_EQ(run("count_down", 20), 20u);  // about 60 instructions
    EXPECT_EQ(iop_intr_tick.load(), 1u);
    iop_intr_enabled = 0;
    // About 600 instructions at the same rate, enough to pass a poll point, so only the mask can
    // keep the flag set.
    EXPECT_EQ(run("count_down", 200), 200u);
    EXPECT_EQ(iop_intr_tick.load(), 1u);  // masked: no dispatch
    iop_intr_enabled = 1;
    EXPECT_EQ(run("count_down", 200), 200u);
    EXPECT_EQ(iop_intr_tick.load(), 0u);  // the dispatcher ran and took the flag
}

}  // namespace
