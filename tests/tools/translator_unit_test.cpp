// The translator itself: every word of the sample and test programs decodes
// and translates without ee_unimplemented, undecodable words stop it loudly,
// and the emitted text has the fixed forms.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "budget.h"
#include "discover.h"
#include "elf.h"
#include "emit.h"
#include "program.h"
#include "r5900_decode.h"

// The runtime's own sources include runtime.h without the short names.
#include "runtime/runtime.h"
#include "temp_dir.h"
#if defined(G) || defined(W) || defined(SET32) || defined(POLL_AT) || defined(TRACE) || defined(FKEY) ||               \
    defined(MEM) || defined(LOAD) || defined(CALL) || defined(QR) || defined(FSET) || defined(RET) || defined(STOP) || \
    defined(EE_SCALAR)
#error "runtime.h gives the generated code's short names to a file that did not ask for them"
#endif

extern "C" uint32_t interface_c11_probe(EeCpu *ctx);

namespace {

std::string sample(const std::string &n)
{
    return std::string(EE_TEST_SAMPLES_DIR) + "/" + n;
}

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
    for (const char *p :
         {"hello.elf", "diff_o0_32.elf", "diff_o2_32.elf", "diff_o0_n32.elf", "diff_o2_n32.elf", "asm_tests.elf"}) {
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

    // A load into r0 keeps its access (in the run's tested copy, which finds
    // the host pointer out of line).
    std::string r0 = function_text(out, symbol(elf, "f_load_r0"));
    EXPECT_NE(r0.find("LOAD_PTR(v, ee_load32, W(4)); (void)v;"), std::string::npos) << r0;
    EXPECT_NE(r0.find("QLOAD(ee_load128, (W(4)) & ~15u, &q);"), std::string::npos) << r0;

    // A one-instruction endless loop only polls.
    uint32_t e = symbol(elf, "f_endless");
    std::string endless = function_text(out, e);
    snprintf(buf, sizeof buf, "L_%08X:;", e);
    EXPECT_NE(endless.find(buf), std::string::npos) << endless;
    snprintf(buf, sizeof buf, "POLL_AT(P_0); goto L_%08X;", e);
    EXPECT_NE(endless.find(buf), std::string::npos) << endless;
    EXPECT_EQ(endless.find("ee_fell_off"), std::string::npos) << endless;

    // A poll's cold side writes nothing back, so the back edges to one head
    // share one; where the function changed gp, it writes back gp alone.
    std::string share_polls = function_text(out, symbol(elf, "f_poll_share"));
    size_t poll_at = share_polls.find("POLL_AT(");
    ASSERT_NE(poll_at, std::string::npos) << share_polls;
    EXPECT_EQ(share_polls.find("POLL_AT(", poll_at + 1), std::string::npos) << share_polls;
    EXPECT_EQ(share_polls.find("POLL_OUT_AT("), std::string::npos) << share_polls;
    std::string gp = function_text(out, symbol(elf, "f_poll_gp"));
    size_t gp_at = gp.find("POLL_OUT_AT(P_0, ctx->gpr[28].d[0] = ");
    ASSERT_NE(gp_at, std::string::npos) << gp;
    EXPECT_EQ(gp.substr(gp_at, gp.find(';', gp_at) - gp_at).find("r8"), std::string::npos) << gp;
    EXPECT_EQ(gp.find(";)", gp_at), gp.find(';', gp_at)) << "gp's store alone: " << gp;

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
    EXPECT_LT(cond.find("const int c = G(2) == (uint64_t)0;"), cond.find("GSET(2, (uint64_t)0 | (uint64_t)0);"));
    std::string call = function_text(out, symbol(elf, "f_delay_call"));
    EXPECT_LT(call.find("const uint32_t t = W(25);"), call.find("CALL(ee_func_at(ctx, t)(ctx));"));

    // A batched float run ends at a store, whose slow path writes the float
    // registers back: the batch (or the run tested before it starts) comes
    // after it.
    std::string frun = function_text(out, symbol(elf, "f_frun_store"));
    size_t batch = frun.find("ee_fbad_t ee_");
    ASSERT_NE(batch, std::string::npos) << frun;
    EXPECT_LT(frun.find("STORE(ee_store32,"), batch) << frun;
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
    TempDir tmp("ee_translate_bad");
    std::string dir = tmp.path + "/out", elf_path = tmp.path + "/bad.elf";
    std::ofstream(elf_path, std::ios::binary).write((const char *)data.data(), (std::streamsize)data.size());
    std::string cmd = std::string("mkdir -p ") + dir + " && " + EE_TRANSLATE + " " + elf_path + " " + dir +
                      " --table bad 2>" + dir + "/err.txt";
    int rc = system(cmd.c_str());
    EXPECT_NE(rc, 0);
    std::ifstream e(dir + "/err.txt");
    std::string msg((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
    EXPECT_NE(msg.find(want), std::string::npos) << msg;
}

// A minimal executable: one loadable segment of code at vaddr.
std::vector<uint8_t> tiny_elf(uint32_t vaddr, uint32_t entry, const std::vector<uint32_t> &words)
{
    std::vector<uint8_t> d(84);
    auto put16 = [&](size_t o, uint32_t v) { d[o] = (uint8_t)v, d[o + 1] = (uint8_t)(v >> 8); };
    auto put32 = [&](size_t o, uint32_t v) { put16(o, v & 0xFFFF), put16(o + 2, v >> 16); };
    memcpy(d.data(),
           "\x7F"
           "ELF\x01\x01\x01",
           7);
    put16(16, 2), put16(18, 8), put32(20, 1), put32(24, entry), put32(28, 52);
    put16(40, 52), put16(42, 32), put16(44, 1);
    uint32_t size = (uint32_t)words.size() * 4;
    put32(52, 1), put32(56, 84), put32(60, vaddr), put32(64, vaddr), put32(68, size), put32(72, size);
    put32(76, 5), put32(80, 4);
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++) d.push_back((uint8_t)(w >> (8 * i)));
    return d;
}

TEST(TranslatorUnit, DamagedExecutablesFailWithTheAddress)
{
    const uint32_t JR_RA = 0x03E00008, NOP = 0, B_BACK = 0x1000FFFD;
    struct {
        const char *what;
        uint32_t vaddr, entry;
        std::vector<uint32_t> words;
        std::vector<ExtraFunction> listed;
        const char *want;  // null: translates
    } cases[] = {
        {"whole", 0x100000, 0x100000, {NOP, JR_RA, NOP}, {}, nullptr},
        {"entry's last branch has its delay slot past the text",
         0x100000,
         0x100000,
         {NOP, NOP, B_BACK},
         {},
         "function func_00100000 at 00100000 is cut short: the delay slot of 00100008 lies outside the text"},
        {"a listed start likewise",
         0x100000,
         0x100000,
         {JR_RA, NOP, B_BACK},
         {{0x100008, false, "late"}},
         "function late at 00100008 is cut short: the delay slot of 00100008 lies outside the text"},
        {"text wrapping past the top",
         0xFFFFFFF8u,
         0xFFFFFFF8u,
         {NOP, JR_RA, NOP, NOP},
         {},
         "the loadable segment at FFFFFFF8 wraps past the top of the address space"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ElfFile elf;
        std::string err;
        bool ok = elf_parse(tiny_elf(c.vaddr, c.entry, c.words), elf, err);
        Program prog;
        DiscoverStats ds;
        if (ok) ok = program_discover(elf, "t_", c.listed, prog, ds, err);
        if (!c.want) {
            EXPECT_TRUE(ok) << err;
            EXPECT_EQ(prog.funcs.size(), 1u);
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_NE(err.find(c.want), std::string::npos) << err;
    }
    // The driver stops with the message and a failing status.
    TempDir tmp("ee_translate_cut");
    std::string dir = tmp.path + "/out", elf_path = tmp.path + "/cut.elf";
    std::vector<uint8_t> cut = tiny_elf(0x100000, 0x100000, {NOP, NOP, B_BACK});
    std::ofstream(elf_path, std::ios::binary).write((const char *)cut.data(), (std::streamsize)cut.size());
    std::string cmd = std::string("mkdir -p ") + dir + " && " + EE_TRANSLATE + " " + elf_path + " " + dir +
                      " --table cut >" + dir + "/out.txt 2>&1";
    EXPECT_NE(system(cmd.c_str()), 0);
    std::ifstream e(dir + "/out.txt");
    std::string msg((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
    EXPECT_NE(msg.find("is cut short: the delay slot of 00100008"), std::string::npos) << msg;
}

// Runs the translator over hello.elf into dir with writes cut off past
// limit bytes, as a full disk would; returns its exit status.
int translate_with_file_limit(const std::string &dir, rlim_t limit)
{
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit r{limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        std::string elf = sample("hello.elf");
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(EE_TRANSLATE, EE_TRANSLATE, elf.c_str(), dir.c_str(), "--table", "tt", (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TranslatorUnit, AFullDiskLeavesNoTruncatedFile)
{
    char tmpl[] = "/tmp/ee_translate_full_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl, file = dir + "/tt_00.c";
    auto read = [](const std::string &p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    auto names = [&] {
        std::string all;
        if (DIR *d = opendir(dir.c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.') all += std::string(e->d_name) + " ";
            closedir(d);
        }
        return all;
    };
    // No file before: none after, and no temporary left behind.
    EXPECT_EQ(translate_with_file_limit(dir, 1000), 1);
    EXPECT_EQ(names(), "");
    // An older file stays as it was.
    std::ofstream(file) << "old";
    EXPECT_EQ(translate_with_file_limit(dir, 1000), 1);
    EXPECT_EQ(read(file), "old");
    EXPECT_EQ(names(), "tt_00.c ");
    // With room, the files are written whole, as into a fresh folder.
    EXPECT_EQ(translate_with_file_limit(dir, RLIM_INFINITY), 0);
    EXPECT_EQ(names().find(".tmp"), std::string::npos) << names();
    char tmpl2[] = "/tmp/ee_translate_room_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl2), nullptr);
    EXPECT_EQ(translate_with_file_limit(tmpl2, RLIM_INFINITY), 0);
    std::string text = read(file);
    EXPECT_GT(text.size(), 1000u);
    EXPECT_EQ(text, read(std::string(tmpl2) + "/tt_00.c"));
    std::string cmd = "rm -rf " + dir + " " + tmpl2;
    EXPECT_EQ(system(cmd.c_str()), 0);
}

// The files share the code by its size: each of three holds about a third
// of the game-shaped program's instructions, although a file would hold 400
// functions; with more files than the code fills, the last ones stay empty.
TEST(TranslatorUnit, FilesTakeEqualShares)
{
    TempDir dir("ee_translate_files");
    auto lines = [&](int files) {
        std::string cmd = std::string(EE_TRANSLATE) + " " + sample("synth.elf") + " " + dir.path +
                          " --table tt --files " + std::to_string(files) + " > /dev/null";
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        std::vector<size_t> count((size_t)files, 0);
        for (int f = 0; f < files; f++) {
            char name[32];
            snprintf(name, sizeof name, "/tt_%02d.c", f);
            std::ifstream in(dir.path + name);
            for (std::string l; std::getline(in, l);)
                if (l.rfind("    /* ", 0) == 0) count[(size_t)f]++;
        }
        return count;
    };
    std::vector<size_t> three = lines(3);
    size_t total = three[0] + three[1] + three[2];
    ASSERT_GT(total, 24000u) << "the program should span three files";
    for (int f = 0; f < 3; f++) EXPECT_GT(three[(size_t)f] * 4, total) << "file " << f << " of " << total << " lines";
    std::vector<size_t> many = lines(40);
    EXPECT_GT(many[0], 0u);
    EXPECT_EQ(many[39], 0u);
}

TEST(TranslatorUnit, InterfaceHeadersGiveGeneratedCodeItsNames)
{
    EeCpu ctx{};
    ctx.gpr[4].d[0] = 0xFFFFFFFFull;  // W(4) + 1 wraps to 0
    ctx.fpr[1] = 0;                   // +0 compares equal to -0
    ctx.gpr[4].d[1] = 0x0123456789ABCDEFull;
    ctx.gpr[3].d[1] = 5;
    ctx.fpr[0] = 0x3F800000u;
    EXPECT_EQ(interface_c11_probe(&ctx), 1u);
    EXPECT_EQ(ctx.fpr[0], 0u);  // written back from its local
    EXPECT_EQ(ctx.gpr[2].d[0], 0u);
    EXPECT_EQ(ctx.gpr[3].d[0], 0xFFFFFFFFull);  // both halves of the whole-register copy
    EXPECT_EQ(ctx.gpr[3].d[1], 0x0123456789ABCDEFull);
    // Generated files ask for them and include only the two headers.
    std::string p = emit_file_prologue();
    EXPECT_NE(p.find("#define EE_TRANSLATED_CODE 1\n#include \"r5900.h\"\n#include \"runtime.h\"\n"), std::string::npos)
        << p;
    EXPECT_EQ(p.find("#define G"), std::string::npos) << p;
}

TEST(TranslatorUnit, DecoderClassifiesFlow)
{
    struct {
        uint32_t word;
        Op op;
        Flow flow;
    } rows[] = {
        {0x03E00008, Op::JR, Flow::JumpReg},
        {0x0320F809, Op::JALR, Flow::CallReg},
        {0x1000FFFF, Op::BEQ, Flow::Branch},
        {0x50430002, Op::BEQL, Flow::BranchLikely},
        {0x0C040000, Op::JAL, Flow::Call},
        {0x04110003, Op::BGEZAL, Flow::Call},
        {0x45030002, Op::BC1TL, Flow::BranchLikely},
        {0x4A00002A, Op::VU0_MACRO, Flow::None},
        {0x70000000, Op::MADD, Flow::None},
        {0x70005030, Op::PMFHL_LW, Flow::None},
        {0x42000038, Op::EI, Flow::None},
        {0x0000000F, Op::SYNC, Flow::None},
        {0x7000002A, Op::INVALID, Flow::None},
        {0x74000000, Op::INVALID, Flow::None},
        {0x0000001C, Op::INVALID, Flow::None},
    };
    for (const auto &r : rows) {
        Insn in = r5900_decode(0x100000, r.word);
        EXPECT_EQ(in.op, r.op) << std::hex << r.word;
        EXPECT_EQ(r5900_flow(in.op), r.flow) << std::hex << r.word;
    }
}

// Large functions get gcc's cheaper register allocation, each on its own:
// the options come back to the build's after it, and small ones are left
// alone.
TEST(TranslatorUnit, LargeFunctionsGetTheCheaperOptions)
{
    const std::string text = "void t_func_00100000(EeCpu *ctx)\n{\n}\n";
    const unsigned large = BUDGET_LARGE_FUNCTION;
    for (unsigned n : {1u, large - 1, large, 20000u}) {
        Function fn;
        fn.addr = 0x00100000;
        fn.size = n * 4;
        std::string out = budget_wrap(fn, text);
        if (n < large) {
            EXPECT_EQ(out, text) << n;
            continue;
        }
        size_t push = out.find("#pragma GCC push_options\n#pragma GCC optimize(\"ira-region=one\")\n");
        size_t body = out.find(text), pop = out.find("#pragma GCC pop_options\n");
        EXPECT_EQ(push, 0u) << out;
        EXPECT_LT(push, body) << out;
        EXPECT_NE(pop, std::string::npos) << out;
        EXPECT_EQ(pop, body + text.size()) << out;
    }
}

}  // namespace
