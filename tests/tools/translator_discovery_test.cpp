// Function discovery: a program with switch tables, code pointers in data
// and in a vtable-like record, mutual tail jumps, a function entered in its
// middle and a "b ." loop is found the same with and without its symbols and
// runs the same in both translations; hooks of both kinds bind as the hook
// list says; the stripped European stand-in is found as its symbols say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

#include "digest.h"
#include "discover.h"
#include "discovery.h"
#include "discovery_stripped.h"
#include "ee_test_helper.h"
#include "elf.h"
#include "emit.h"
#include "program.h"
#include "r5900_decode.h"
#include "runtime/runtime.h"
#include "temp_dir.h"

namespace {

int replaced_calls, injected_calls;

}  // namespace

extern "C" void test_hook_replaced(EeCpu *ctx)
{
    replaced_calls++;
    ctx->gpr[2].d[0] = 100;
    ctx->gpr[3].d[0] = 7;
}

extern "C" void test_hook_injected(EeCpu *ctx)
{
    injected_calls++;
    ctx->gpr[4].d[0] += 1000;
}

namespace {

struct Symbols {
    ElfFile elf;
    uint32_t operator[](const char *name) const
    {
        for (const auto &s : elf.symbols)
            if (s.name == name) return s.value;
        ADD_FAILURE() << "no symbol " << name;
        return 0;
    }
};

const Symbols &symbols()
{
    static Symbols s = [] {
        Symbols s;
        std::string err;
        EXPECT_TRUE(elf_read(ee_test_sample_path("discovery.elf"), s.elf, err)) << err;
        return s;
    }();
    return s;
}

struct Table {
    const char *what;
    const EeFuncEntry *rows;
    uint32_t count;
};
const Table tables[] = {
    {"with symbols", discovery, discovery_count},
    {"stripped", discovery_stripped, discovery_stripped_count},
};

TEST(Discovery, BothTranslationsRunTheSame)
{
    std::string err;
    ASSERT_TRUE(ee_test_load(ee_test_sample_path("discovery.elf"), err)) << err;
    struct Case {
        const char *fn;
        uint32_t arg;
        int32_t v0;
        uint32_t offset = 0;  // into the function: a secondary entry point
    } cases[] = {
        {"d_mid_host", 3, 10, 4}, {"h_injected", 5, 15, 4},
        {"d_switch", 0, 10},      {"d_switch", 1, 20},
        {"d_switch", 2, 33},      {"d_switch", 3, 40},
        {"d_switch", 5, -1},      {"d_switch", 0xFFFF, -1},
        {"d_even", 4, 1},         {"d_even", 7, 0},
        {"d_odd", 5, 1},          {"d_odd", 6, 0},
        {"d_mid_host", 3, 13},    {"d_mid_caller", 3, 10},
        {"d_spin", 4, 5},         {"d_call_ptr", 0, 105},
        {"d_call_ptr", 1, 10},    {"d_call_vt", 3, 21},
        {"h_replaced", 0, 100},   {"h_injected", 1, 1012},
        {"h_call_mid", 1, 11},    {"h_call_replaced", 0, 107},
    };
    for (const auto &t : tables) {
        ee_test_select(t.rows, t.count);
        for (const auto &k : cases) {
            SCOPED_TRACE(std::string(t.what) + " " + k.fn + "(" + std::to_string(k.arg) + ")");
            EeCpu ctx;
            int r = replaced_calls, i = injected_calls;
            if (k.offset) {
                // ee_call of a secondary entry runs its stub from its own label.
                memset(&ctx, 0, sizeof ctx);
                ctx.gpr[29].d[0] = EE_TEST_STACK_TOP;
                ctx.gpr[2].d[0] = ctx.gpr[4].d[0] = k.arg;
                ee_call(&ctx, symbols()[k.fn] + k.offset);
            } else {
                ee_test_call(ctx, symbols()[k.fn], k.arg);
            }
            EXPECT_EQ((int32_t)ctx.gpr[2].d[0], k.v0);
            // The replaced function runs only its hook; the injected hook runs
            // only on entry through the primary address.
            EXPECT_EQ(replaced_calls - r, std::string(k.fn) == "h_replaced" || std::string(k.fn) == "h_call_replaced");
            EXPECT_EQ(injected_calls - i, std::string(k.fn) == "h_injected" && !k.offset);
        }
    }
}

TEST(Discovery, StrippedProgramIsFoundWhole)
{
    ElfFile stripped;
    std::string err;
    ASSERT_TRUE(elf_read(ee_test_sample_path("discovery_stripped.elf"), stripped, err)) << err;
    ASSERT_TRUE(stripped.symbols.empty());
    Program prog;
    DiscoverStats ds;
    ASSERT_TRUE(program_discover(stripped, "s_", {}, prog, ds, err)) << err;
    const Symbols &sym = symbols();

    // Every function of the symbol table is a function start, and no other
    // address is.
    std::set<uint32_t> starts;
    for (const auto &s : sym.elf.symbols)
        if (s.type == ELF_STT_FUNC) starts.insert(s.value);
    std::set<uint32_t> found;
    for (const auto &f : prog.funcs) found.insert(f.addr);
    EXPECT_EQ(found, starts);
    EXPECT_EQ(ds.from_data, 4u);  // the two pointers and the record's two

    // Ends come from the code: past the "b ." that a branch reaches, and
    // before a function that is jumped to.
    EXPECT_EQ(prog.at(sym["d_spin"])->size, 24u);
    EXPECT_EQ(prog.at(sym["d_even"])->size, 24u);

    // The middles entered from elsewhere are secondary entry points.
    for (const char *host : {"d_mid_host", "h_injected"}) {
        SCOPED_TRACE(host);
        const Function *f = prog.at(sym[host]);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->entries.size(), 1u);
        EXPECT_EQ(f->entries[0].addr, f->addr + 4);
    }

    // The switch's table gives its five labels, none a function of its own.
    uint32_t jr = sym["d_switch"] + 0x1C;
    ASSERT_EQ(prog.jump_targets.count(jr), 1u);
    const auto &labels = prog.jump_targets.at(jr);
    EXPECT_EQ(labels.size(), 5u);
    for (uint32_t l : labels) EXPECT_EQ(prog.containing(l), prog.at(sym["d_switch"])) << std::hex << l;
    // Its selection goes to the labels; any other value through ee_jump.
    std::string text;
    std::set<std::string> externs;
    EmitStats es;
    ASSERT_TRUE(emit_function(prog, *prog.at(sym["d_switch"]), text, externs, es, err)) << err;
    for (uint32_t l : labels) {
        char c[64];
        snprintf(c, sizeof c, "case 0x%08Xu: goto L_%08X;", l, l);
        EXPECT_NE(text.find(c), std::string::npos) << c << "\n" << text;
    }
    EXPECT_NE(text.find("default: break;\n        }\n        if (t == ra_in) {"), std::string::npos) << text;
    EXPECT_NE(text.find("return; }\n        TAIL(ee_jump(ctx, t));"), std::string::npos) << text;
}

TEST(Discovery, TableOrderAndNames)
{
    const Symbols &sym = symbols();
    char want[64];
    for (const auto &t : tables) {
        SCOPED_TRACE(t.what);
        bool named = t.rows == discovery;
        for (uint32_t i = 0; i < t.count; i++) {
            const EeFuncEntry &e = t.rows[i];
            if (i) {
                EXPECT_LT(t.rows[i - 1].ee_addr, e.ee_addr);
            }
            if (e.size) {
                snprintf(want, sizeof want, "func_%08X", e.ee_addr);
                if (!named) {
                    EXPECT_STREQ(e.name, want);
                }
                continue;
            }
            // A secondary entry point is named after the function before it.
            const EeFuncEntry &f = t.rows[i - 1];
            snprintf(want, sizeof want, "%s+0x%x", f.name, e.ee_addr - f.ee_addr);
            EXPECT_STREQ(e.name, want);
        }
    }
    ee_test_select(discovery, discovery_count);
    EXPECT_STREQ(ee_func_find(sym["d_mid_host"] + 4)->name, "d_mid_host+0x4");
    EXPECT_STREQ(ee_func_find(sym["h_injected"] + 4)->name, "h_injected+0x4");
    EXPECT_STREQ(ee_func_find(0x00100000)->name, "_start");
    EXPECT_EQ(ee_func_find(0x00104100), nullptr);
    EXPECT_EQ(discovery_sha1[40], '\0');
    EXPECT_NE(discovery_fnv1a, discovery_stripped_fnv1a);
}

TEST(Digests, KnownValuesAndTheTablesOfTheFilesTranslated)
{
    std::vector<uint8_t> abc = {'a', 'b', 'c'}, none;
    EXPECT_EQ(sha1_hex(abc), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1_hex(none), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // 56 bytes: the length no longer fits the first block.
    EXPECT_EQ(sha1_hex(std::vector<uint8_t>(56, 'x')), "901305367c259952f4e7af8323f480d59f81335b");
    EXPECT_EQ(fnv1a64(none), 0xCBF29CE484222325ull);
    EXPECT_EQ(fnv1a64(abc), 0xE71FA2190541574Bull);
    // Each table carries the digests of the file it was made from.
    struct {
        std::string path;
        uint64_t fnv1a;
        const char *sha1;
    } tabs[] = {{ee_test_sample_path("discovery.elf"), discovery_fnv1a, discovery_sha1},
                {ee_test_sample_path("discovery_stripped.elf"), discovery_stripped_fnv1a, discovery_stripped_sha1}};
    for (const auto &t : tabs) {
        std::ifstream in(t.path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty()) << t.path;
        EXPECT_EQ(fnv1a64(bytes), t.fnv1a) << t.path;
        EXPECT_EQ(sha1_hex(bytes), t.sha1) << t.path;
    }
}

TEST(Discovery, TraceNamesTheEntryUsedAndReplacedFunctionsHaveNone)
{
    std::string err;
    ASSERT_TRUE(ee_test_load(ee_test_sample_path("discovery.elf"), err)) << err;
    ee_test_select(discovery, discovery_count);
    EeCpu ctx;
    testing::internal::CaptureStderr();
    trace_on = 1;
    ee_test_call(ctx, 0x00104000, 0);
    int before = injected_calls;
    ee_test_call(ctx, symbols()["h_call_mid"], 1);
    EXPECT_EQ(injected_calls, before);
    ee_test_call(ctx, 0x00104020, 1);
    EXPECT_EQ(injected_calls, before + 1);
    trace_on = 0;
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("00104000"), std::string::npos) << log;
    EXPECT_NE(log.find("00104024 h_injected+0x4"), std::string::npos) << log;
    EXPECT_NE(log.find("00104020 h_injected\n"), std::string::npos) << log;
}

TEST(Discovery, HookAtNoFunctionStopsARealBuild)
{
    TempDir tmp("discovery_hooks");
    const std::string &dir = tmp.path;
    std::string base = std::string(EE_TRANSLATE) + " " + ee_test_sample_path("discovery.elf") + " " + dir +
                       " --table t --hooks " + DISCOVERY_HOOKS + " --release europe";
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    EXPECT_NE(system((base + " >" + dir + "/out.txt 2>&1").c_str()), 0);
    std::ifstream in(dir + "/out.txt");
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(out.find("hook test_hook_nowhere at 00104100: no function starts there"), std::string::npos) << out;
    // A stand-in leaves it out with one line.
    EXPECT_EQ(system((base + " --stand-in >" + dir + "/out.txt 2>&1").c_str()), 0);
    std::ifstream in2(dir + "/out.txt");
    std::string out2((std::istreambuf_iterator<char>(in2)), std::istreambuf_iterator<char>());
    EXPECT_NE(out2.find("left out: test_hook_nowhere (00104100)\n"), std::string::npos) << out2;
}

// Functions of the symbol table that the entry point reaches through calls,
// jumps and code pointers in data, each one bounded by the next symbol.
std::set<uint32_t> reached_symbols(const ElfFile &elf)
{
    std::set<uint32_t> starts;
    for (const auto &s : elf.symbols)
        if (s.type == ELF_STT_FUNC && elf.in_text(s.value)) starts.insert(s.value);
    std::set<uint32_t> pointed;
    for (const auto &sec : elf.sections)
        if ((sec.flags & ELF_SHF_ALLOC) && !(sec.flags & ELF_SHF_EXECINSTR) && sec.type != ELF_SHT_NOBITS)
            for (uint32_t a = sec.addr; a + 4 <= sec.addr + sec.size; a += 4) {
                uint32_t w;
                if (elf.word_at(a, w) && starts.count(w)) pointed.insert(w);
            }
    std::set<uint32_t> reached = pointed;
    std::vector<uint32_t> work(pointed.begin(), pointed.end());
    work.push_back(elf.entry);
    reached.insert(elf.entry);
    while (!work.empty()) {
        uint32_t a = work.back();
        work.pop_back();
        auto next = starts.upper_bound(a);
        uint32_t end = next == starts.end() ? a + 0x10000 : *next;
        for (uint32_t p = a; p < end; p += 4) {
            uint32_t w;
            if (!elf.word_at(p, w)) break;
            Insn in = r5900_decode(p, w);
            Flow f = r5900_flow(in.op);
            if (f == Flow::None || f == Flow::JumpReg || f == Flow::CallReg) continue;
            uint32_t t = r5900_target(in);
            if (starts.count(t) && reached.insert(t).second) work.push_back(t);
        }
    }
    return reached;
}

TEST(Discovery, StrippedStandInFindsWhatItsSymbolsList)
{
    ElfFile full, stripped;
    std::string err;
    ASSERT_TRUE(elf_read(ee_test_sample_path("stand_in_europe.elf"), full, err)) << err;
    ASSERT_TRUE(elf_read(ee_test_sample_path("stand_in_europe_stripped.elf"), stripped, err)) << err;
    Program with, without;
    DiscoverStats ds;
    ASSERT_TRUE(program_discover(full, "x_", {}, with, ds, err)) << err;
    ASSERT_TRUE(program_discover(stripped, "x_", {}, without, ds, err)) << err;
    std::set<uint32_t> reached = reached_symbols(full);
    EXPECT_GT(reached.size(), 20u);
    for (uint32_t a : reached) EXPECT_NE(without.at(a), nullptr) << std::hex << a;
    // What both find, they translate alike.
    for (const auto &f : without.funcs) {
        const Function *g = with.at(f.addr);
        ASSERT_NE(g, nullptr) << std::hex << f.addr;
        std::string a, b;
        std::set<std::string> ea, eb;
        EmitStats sa, sb;
        ASSERT_TRUE(emit_function(without, f, a, ea, sa, err)) << err;
        ASSERT_TRUE(emit_function(with, *g, b, eb, sb, err)) << err;
        EXPECT_EQ(a, b);
    }
}

}  // namespace
