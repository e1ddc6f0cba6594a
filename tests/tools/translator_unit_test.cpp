// The translator itself: every word of the sample and test programs decodes
// and translates without ee_unimplemented, undecodable words stop it loudly,
// and the emitted text has the fixed forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "discover.h"
#include "elf.h"
#include "emit.h"
#include "program.h"
#include "r5900_decode.h"

namespace {

std::string sample(const std::string &n) { return std::string(EE_TEST_SAMPLES_DIR) + "/" + n; }

bool translate(const ElfFile &elf, std::string &out, EmitStats &stats, std::string &err)
{
    Program prog;
    DiscoverStats ds;
    if (!program_discover(elf, "t_", {}, prog, ds, err)) return false;
    std::set<std::string> externs;
    for (const auto &f : prog.funcs)
        if (!emit_function(prog, f, out, externs, stats, err)) return false;
    return true;
}

TEST(TranslatorUnit, EveryProgramTranslatesCompletely)
{
    for (const char *p : {"hello.elf", "diff_o0_32.elf", "diff_o2_32.elf", "diff_o0_n32.elf", "diff_o2_n32.elf",
                          "asm_tests.elf"}) {
        ElfFile elf;
        std::string err, out;
        ASSERT_TRUE(elf_read(sample(p), elf, err)) << err;
        EmitStats stats;
        ASSERT_TRUE(translate(elf, out, stats, err)) << p << ": " << err;
        EXPECT_GT(stats.instructions, 100u) << p;
        EXPECT_EQ(stats.unimplemented, 0u) << p;
        EXPECT_EQ(out.find("ee_unimplemented"), std::string::npos) << p;
    }
}

uint32_t symbol(const ElfFile &elf, const char *name)
{
    for (const auto &s : elf.symbols)
        if (s.name == name) return s.value;
    return 0;
}

std::string function_text(const std::string &all, uint32_t addr)
{
    char head[64];
    snprintf(head, sizeof head, "void t_func_%08X(EeCpu *ctx)\n{", addr);
    size_t a = all.find(head);
    if (a == std::string::npos) return "";
    return all.substr(a, all.find("\n}\n", a) - a);
}

TEST(TranslatorUnit, EmittedForms)
{
    ElfFile elf;
    std::string err, out;
    ASSERT_TRUE(elf_read(sample("asm_tests.elf"), elf, err)) << err;
    EmitStats stats;
    ASSERT_TRUE(translate(elf, out, stats, err)) << err;
    char buf[96];

    // A load into r0 keeps its access.
    std::string r0 = function_text(out, symbol(elf, "f_load_r0"));
    EXPECT_NE(r0.find("(void)ee_load32(ctx, W(4));"), std::string::npos) << r0;
    EXPECT_NE(r0.find("ee_load128(ctx, (W(4)) & ~15u, &q);"), std::string::npos) << r0;

    // A one-instruction endless loop only polls.
    uint32_t e = symbol(elf, "f_endless");
    std::string endless = function_text(out, e);
    snprintf(buf, sizeof buf, "L_%08X:;", e);
    EXPECT_NE(endless.find(buf), std::string::npos) << endless;
    snprintf(buf, sizeof buf, "POLL(); goto L_%08X;", e);
    EXPECT_NE(endless.find(buf), std::string::npos) << endless;
    EXPECT_EQ(endless.find("ee_fell_off"), std::string::npos) << endless;

    // A delay slot that is a branch target is repeated after its branch.
    uint32_t slot = symbol(elf, "f_into_slot") + 0x10;
    std::string into = function_text(out, symbol(elf, "f_into_slot"));
    snprintf(buf, sizeof buf, "/* %08X", slot);
    size_t first = into.find(buf);
    ASSERT_NE(first, std::string::npos) << into;
    EXPECT_NE(into.find(buf, first + 1), std::string::npos) << into;
    snprintf(buf, sizeof buf, "L_%08X:;", slot);
    EXPECT_NE(into.find(buf), std::string::npos) << into;

    // Conditions are read into c before the slot; JALR reads its target first.
    std::string cond = function_text(out, symbol(elf, "f_delay_cond"));
    EXPECT_LT(cond.find("const int c = G(2) == (uint64_t)0;"), cond.find("G(2) = (uint64_t)0 | (uint64_t)0;"));
    std::string call = function_text(out, symbol(elf, "f_delay_call"));
    EXPECT_LT(call.find("const uint32_t t = W(25);"), call.find("ee_call(ctx, t);"));
}

TEST(TranslatorUnit, UndecodableWordFailsLoudly)
{
    std::ifstream in(sample("asm_tests.elf"), std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ElfFile elf;
    std::string err;
    ASSERT_TRUE(elf_parse(data, elf, err)) << err;
    uint32_t a = symbol(elf, "f_mark_22");
    ASSERT_NE(a, 0u);
    // Opcode 0x1D is no EE instruction.
    for (const auto &s : elf.segments)
        if (s.type == ELF_PT_LOAD && a >= s.vaddr && a < s.vaddr + s.filesz) {
            uint32_t off = s.offset + (a - s.vaddr);
            data[off] = 0x21;
            data[off + 1] = 0x43;
            data[off + 2] = 0x00;
            data[off + 3] = 0x74;
        }
    ASSERT_TRUE(elf_parse(data, elf, err)) << err;
    std::string out;
    EmitStats stats;
    EXPECT_FALSE(translate(elf, out, stats, err));
    char want[64];
    snprintf(want, sizeof want, "undecodable instruction 74004321 at %08X", a);
    EXPECT_NE(err.find(want), std::string::npos) << err;

    // The driver exits non-zero with the same message.
    std::string dir = testing::TempDir() + "ee_translate_bad";
    std::string elf_path = dir + ".elf";
    std::ofstream(elf_path, std::ios::binary).write((const char *)data.data(), (std::streamsize)data.size());
    std::string cmd = std::string("mkdir -p ") + dir + " && " + EE_TRANSLATE + " " + elf_path + " " + dir +
                      " --table bad 2>" + dir + "/err.txt";
    int rc = system(cmd.c_str());
    EXPECT_NE(rc, 0);
    std::ifstream e(dir + "/err.txt");
    std::string msg((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
    EXPECT_NE(msg.find(want), std::string::npos) << msg;
}

TEST(TranslatorUnit, DecoderClassifiesFlow)
{
    struct {
        uint32_t word;
        Op op;
        Flow flow;
    } rows[] = {
        {0x03E00008, Op::JR, Flow::JumpReg},        {0x0320F809, Op::JALR, Flow::CallReg},
        {0x1000FFFF, Op::BEQ, Flow::Branch},        {0x50430002, Op::BEQL, Flow::BranchLikely},
        {0x0C040000, Op::JAL, Flow::Call},          {0x04110003, Op::BGEZAL, Flow::Call},
        {0x45030002, Op::BC1TL, Flow::BranchLikely}, {0x4A00002A, Op::VU0_MACRO, Flow::None},
        {0x70000000, Op::MADD, Flow::None},         {0x70005030, Op::PMFHL_LW, Flow::None},
        {0x42000038, Op::EI, Flow::None},           {0x0000000F, Op::SYNC, Flow::None},
        {0x7000002A, Op::INVALID, Flow::None},      {0x74000000, Op::INVALID, Flow::None},      {0x0000001C, Op::INVALID, Flow::None},
    };
    for (const auto &r : rows) {
        Insn in = r5900_decode(0x100000, r.word);
        EXPECT_EQ(in.op, r.op) << std::hex << r.word;
        EXPECT_EQ(r5900_flow(in.op), r.flow) << std::hex << r.word;
    }
}

}  // namespace
