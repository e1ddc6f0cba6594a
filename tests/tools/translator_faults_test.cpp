// Shapes of real compiler output, translated from each program built with
// and without its symbols: each once stopped the program or gave a wrong
// result, and both translations must give the same results.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "callbacks.h"
#include "callbacks_stripped.h"
#include "discover.h"
#include "ee_test_helper.h"
#include "elf.h"
#include "faults.h"
#include "faults_stripped.h"
#include "runtime/runtime.h"

namespace {

uint32_t symbol(const ElfFile &elf, const char *name)
{
    for (const auto &s : elf.symbols)
        if (s.name == name) return s.value;
    ADD_FAILURE() << name;
    return 0;
}

const ElfFile &program(const char *file)
{
    static std::map<std::string, ElfFile> elves;
    ElfFile &e = elves[file];
    if (e.data.empty()) {
        std::string err;
        EXPECT_TRUE(elf_read(ee_test_sample_path(file), e, err)) << err;
    }
    return e;
}

struct Build {
    const char *what;
    const EeFuncEntry *faults, *callbacks;
    const uint32_t *faults_count, *callbacks_count;
};
const Build builds[] = {
    {"symbols", faults, callbacks, &faults_count, &callbacks_count},
    {"stripped", faults_stripped, callbacks_stripped, &faults_stripped_count, &callbacks_stripped_count},
};

// Functions are called by their addresses in the build with symbols: the
// stripped table knows them only as func_ names.
class Translated : public ::testing::TestWithParam<int> {
  protected:
    const char *file = nullptr;
    void use(const char *elf_file, const EeFuncEntry *table, uint32_t count)
    {
        file = elf_file;
        std::string err;
        ASSERT_TRUE(ee_test_load(ee_test_sample_path(elf_file), err)) << err;
        ee_test_select(table, count);
    }
    int32_t run(const char *name, uint32_t arg)
    {
        uint32_t a = symbol(program(file), name);
        EXPECT_NE(ee_func_find(a), nullptr) << name;
        EeCpu ctx;
        ee_test_call(ctx, a, arg);
        // Whatever happened inside, the caller gets its stack back.
        EXPECT_EQ((uint32_t)ctx.gpr[29].d[0], EE_TEST_STACK_TOP) << name;
        return (int32_t)ctx.gpr[2].d[0];
    }
};

class Faults : public Translated {
  protected:
    void SetUp() override
    {
        const Build &b = builds[GetParam()];
        use("faults.elf", b.faults, *b.faults_count);
    }
};

TEST_P(Faults, LabelsTakenAsValues)
{
    for (int x : {0, 1, 2, 3, 4, 5})
        EXPECT_EQ(run("f_label_direct", (uint32_t)x), (x & 2) ? 1001 + x : (x & 1) ? 1111 + x : 1101 + x) << x;
    EXPECT_EQ(run("f_label_back", 7), 105);
    const int diff[] = {3, 960, 900, 12000};
    for (int x = 0; x < 8; x++) EXPECT_EQ(run("f_label_diff", (uint32_t)x), diff[x % 4] + x) << x;
    const int data[] = {5, 60, 700};
    for (int x = 0; x < 6; x++) EXPECT_EQ(run("f_label_data", (uint32_t)x), data[x % 3] + x) << x;
}

TEST_P(Faults, NonLocalJumpsResumeTheFrameThatSetThem)
{
    // __builtin_longjmp from two calls down, and not taken.
    EXPECT_EQ(run("f_builtin_longjmp", 0), 7);
    EXPECT_EQ(run("f_builtin_longjmp", 1), 9);
    EXPECT_EQ(run("f_builtin_longjmp", 2), 44);
    EXPECT_EQ(run("f_builtin_longjmp", 5), 47);
    // A library longjmp that returns through the restored ra, from up to
    // seven frames down.
    for (uint32_t v : {0u, 3u, 7u}) EXPECT_EQ(run("f_lib_longjmp", v), (int32_t)v + 120) << v;
    // The jump goes past frames of the function that called setjmp: 703 from
    // the frame that called it, then two levels of 2r + 1.
    EXPECT_EQ(run("f_recurse_longjmp", 5), 2815);
}

TEST_P(Faults, MaskedSwitchesAndASecondJumpThroughOneTable)
{
    for (uint32_t x : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 0x1234567Fu, 0xFFFFFFF9u}) {
        int32_t want[8] = {11, 22, (int32_t)(x * 3), (int32_t)(x + 9), 55, (int32_t)(x ^ 5), 77, (int32_t)(x - 1)};
        EXPECT_EQ(run("f_masked", x), want[x & 7]) << x;
        uint32_t y = x << 5 | 0x13;
        int32_t want_shift[8] = {
            11, 22, (int32_t)(y * 3), (int32_t)(y + 9), 55, (int32_t)(y ^ 5), 77, (int32_t)(y - 1)};
        EXPECT_EQ(run("f_masked_shift", y), want_shift[x & 7]) << x;
    }
    EXPECT_EQ((uint32_t)run("f_data_in_text", 0), 0x74000000u);
    for (uint32_t x = 0; x < 9; x++) EXPECT_EQ(run("f_switch_twice", x), (x & 7) < 4 ? 11 * ((x & 7) + 1) : 0) << x;
    EXPECT_EQ(run("f_after_tables", 3), 8);
    const int32_t two[4] = {21, 21, 4300, 4300};
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(run("f_two_jumps", i), two[i]) << i;
}

TEST(FaultsFound, MaskedIndexesGiveTheTableSize)
{
    ElfFile elf, stripped;
    std::string err;
    ASSERT_TRUE(elf_read(ee_test_sample_path("faults.elf"), elf, err)) << err;
    // Without symbols only the mask bounds the table: the next table follows.
    ASSERT_TRUE(elf_read(ee_test_sample_path("faults_stripped.elf"), stripped, err)) << err;
    for (const ElfFile *e : {&elf, &stripped}) {
        Program prog;
        DiscoverStats ds;
        ASSERT_TRUE(program_discover(*e, "t_", {}, prog, ds, err)) << err;
        for (const char *name : {"f_masked", "f_masked_shift"}) {
            SCOPED_TRACE(std::string(name) + (e == &elf ? "" : " stripped"));
            const Function *f = prog.at(symbol(elf, name));
            ASSERT_NE(f, nullptr);
            // One table of eight distinct labels, all inside the function.
            size_t tables = 0;
            for (const auto &[jr, labels] : prog.jump_targets)
                if (prog.containing(jr) == f) {
                    tables++;
                    EXPECT_EQ(labels.size(), 8u);
                    for (uint32_t l : labels) EXPECT_EQ(prog.containing(l), f) << std::hex << l;
                }
            EXPECT_EQ(tables, 1u);
            EXPECT_TRUE(f->entries.empty());
        }
    }
}

TEST(FaultsFound, ASecondSwitchSharesTheFirstOnesBound)
{
    const ElfFile &elf = program("faults.elf");
    for (const char *file : {"faults.elf", "faults_stripped.elf"}) {
        SCOPED_TRACE(file);
        Program prog;
        DiscoverStats ds;
        std::string err;
        ASSERT_TRUE(program_discover(program(file), "t_", {}, prog, ds, err)) << err;
        const Function *f = prog.at(symbol(elf, "f_switch_twice"));
        ASSERT_NE(f, nullptr);
        size_t tables = 0;
        for (const auto &[jr, labels] : prog.jump_targets)
            if (prog.containing(jr) == f) {
                tables++;
                EXPECT_EQ(labels.size(), 4u) << std::hex << jr;
            }
        EXPECT_EQ(tables, 2u);
        // The table's bound keeps the function from reaching the next one.
        EXPECT_NE(prog.at(symbol(elf, "f_after_tables")), nullptr);
    }
}

TEST_P(Faults, FloatComparesTakeEveryWordAsANumber)
{
    // Result bits: 1 equal, 2 less, 4 less or equal.
    struct {
        uint32_t a, b;
        int32_t want;
    } rows[] = {
        {0x7FFFFFFFu, 0x7F7FFFFFu, 0},  // the host calls 0x7FFFFFFF NaN
        {0x7F7FFFFFu, 0x7FFFFFFFu, 6}, {0x7FFFFFFFu, 0x7FFFFFFFu, 5}, {0xFFFFFFFFu, 0x7FFFFFFFu, 6},
        {0x7F800000u, 0x7F7FFFFFu, 0},  // and 0x7F800000 infinity
        {0x00000000u, 0x80000000u, 5}, {0x80000000u, 0x00000000u, 5}, {0x3F800000u, 0x40000000u, 6},
        {0xBF800000u, 0xC0000000u, 0}, {0xFF800000u, 0x3F800000u, 6},
    };
    for (const auto &r : rows) {
        const uint32_t w[2] = {r.a, r.b};
        ee_test_write(EE_TEST_IO, w, 8);
        EXPECT_EQ(run("f_fcompare", EE_TEST_IO), r.want) << std::hex << r.a << " " << r.b;
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, Faults, ::testing::Range(0, 2),
                         [](const auto &info) { return std::string(builds[info.param].what); });

class Callbacks : public Translated {
  protected:
    void SetUp() override
    {
        const Build &b = builds[GetParam()];
        use("callbacks.elf", b.callbacks, *b.callbacks_count);
    }
};

TEST_P(Callbacks, FunctionsAfterCallsThatNeverReturnRun)
{
    // cb_run: callback arg & 7 with arg >> 3; minus the value of a jump out.
    struct {
        int callback, x, want;
    } rows[] = {
        {0, 5, 15},    {0, 0, 0},
        {1, 12, 144},  {1, 1000, 1000000}, {2, 8, 4},   {2, 7, -107},  // a longjmp
        {3, 3, 10},    {3, 10, -20},       {3, 50, -100}, {4, 20, 16},
        {7, 2, -69},  // the helper before cb_after_found, called directly
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.callback) + " " + std::to_string(r.x));
        EXPECT_EQ(run("cb_run", (uint32_t)(r.x * 8 + r.callback)), r.want);
    }
}

TEST_P(Callbacks, AThreadedInterpreterJumpsThroughOneTable)
{
    const char *programs[] = {"", "\1\1\2\6\3\4\7\5", "\4\2\2\6\6\7\3\1\5", "\1\1\1\6\6\2\7\7\7\3"};
    for (const char *p : programs) {
        SCOPED_TRACE(p);
        int want = 0;
        for (const char *c = p; *c; c++) {
            int acc = want;
            switch (*c) {
            case 1: acc++; break;
            case 2: acc *= 2; break;
            case 3: acc = -acc; break;
            case 4: acc += 5; break;
            case 5: acc -= 1; break;
            case 6: acc *= acc; break;
            case 7: acc >>= 1; break;
            }
            want = acc;
        }
        ee_test_write(EE_TEST_IO, p, (uint32_t)strlen(p) + 1);
        EXPECT_EQ(run("cb_interp", EE_TEST_IO), want);
    }
}

TEST_P(Callbacks, ReturnsThroughCopiesOfRa)
{
    for (int x : {0, 4, -9}) {
        // Called by JAL from C, which checks ra when the call comes back.
        EXPECT_EQ(run("cb_returns", (uint32_t)x), (x + 1) * 1000 + 2 * x + 3) << x;
        EXPECT_EQ(run("ret_t0", (uint32_t)x), x + 1) << x;
        EXPECT_EQ(run("ret_t1", (uint32_t)x), 2 * x + 3) << x;
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, Callbacks, ::testing::Range(0, 2),
                         [](const auto &info) { return std::string(builds[info.param].what); });

// Every function of the symbol table starts a function of the stripped
// program's discovery, of the same size.
TEST(FaultsFound, StrippedFindsEverySymbolsStart)
{
    for (const char *name : {"faults", "callbacks"}) {
        SCOPED_TRACE(name);
        const ElfFile &elf = program((std::string(name) + ".elf").c_str());
        const ElfFile &stripped = program((std::string(name) + "_stripped.elf").c_str());
        ASSERT_TRUE(stripped.symbols.empty());
        Program with, without;
        DiscoverStats ds_with, ds;
        std::string err;
        ASSERT_TRUE(program_discover(elf, "t_", {}, with, ds_with, err)) << err;
        ASSERT_TRUE(program_discover(stripped, "t_", {}, without, ds, err)) << err;
        std::set<uint32_t> starts, found;
        for (const auto &s : elf.symbols)
            if (s.type == ELF_STT_FUNC) starts.insert(s.value);
        for (const auto &f : without.funcs) found.insert(f.addr);
        for (uint32_t a : starts) EXPECT_TRUE(found.count(a)) << std::hex << a;
        EXPECT_EQ(without.funcs.size(), with.funcs.size());
        for (const auto &f : without.funcs) {
            const Function *g = with.at(f.addr);
            ASSERT_NE(g, nullptr) << std::hex << f.addr;
            EXPECT_EQ(f.size, g->size) << std::hex << f.addr;
            // Stripped, a function that jumps to labels taken as values may
            // take more of its instructions for entry points, never fewer.
            for (const auto &e : g->entries)
                EXPECT_NE(without.entry_cname(e.addr), nullptr) << std::hex << e.addr;
        }
        EXPECT_EQ(ds.noreturn, ds_with.noreturn);
        // So a hook binds at any of them.
        std::vector<HookRow> hooks;
        for (uint32_t a : starts) hooks.push_back({"h", HookKind::Injected, a, 0});
        std::vector<std::string> skipped;
        EXPECT_TRUE(program_bind_hooks(without, hooks, false, skipped, err)) << err;
    }
}

TEST(FaultsFound, WhatNeverReturnsIsLearned)
{
    const ElfFile &elf = program("callbacks_stripped.elf");
    const ElfFile &sym = program("callbacks.elf");
    Program prog;
    DiscoverStats ds;
    std::string err;
    ASSERT_TRUE(program_discover(elf, "t_", {}, prog, ds, err)) << err;
    // The endless loop, the exit call, the longjmp and their callers end
    // there; the raise through a pointer shows nothing, so the callbacks
    // after its callers are split off as code pointers.
    EXPECT_EQ(ds.noreturn, 8u);  // cb_hang cb_fail bad_arg too_big bail cb_exit lib_longjmp cb_raised
    // cb_small, also_called, cb_after_found, cb_run, cb_returns: each after a
    // call of one that may go on through cb_raise.
    EXPECT_EQ(ds.split, 5u);
    // Each handler of the interpreter jumps through the one table.
    EXPECT_EQ(ds.jump_tables, 8u);
    EXPECT_EQ(ds.secondary, 0u);
    for (const char *f : {"too_big", "bail", "bad_arg", "raise_big", "also_called"}) {
        const Function *fn = prog.at(symbol(sym, f));
        ASSERT_NE(fn, nullptr) << f;
        uint32_t w;
        ASSERT_TRUE(elf.word_at(fn->addr + fn->size - 8, w));
        EXPECT_EQ(w >> 26, 3u) << f << ": ends in its JAL and delay slot";
    }
}

TEST(FaultsFound, ACodePointerToNoCodeStopsTheBuild)
{
    const ElfFile &good = program("callbacks_stripped.elf");
    uint32_t a = symbol(program("callbacks.elf"), "cb_small");
    std::vector<uint8_t> data = good.data;
    for (const auto &s : good.segments)
        if (s.type == ELF_PT_LOAD && a >= s.vaddr && a < s.vaddr + s.filesz) {
            uint32_t off = s.offset + (a + 4 - s.vaddr);
            const uint8_t bad[4] = {0x21, 0x43, 0x00, 0x74};  // opcode 0x1D is no EE instruction
            memcpy(&data[off], bad, 4);
        }
    ElfFile elf;
    std::string err;
    ASSERT_TRUE(elf_parse(data, elf, err)) << err;
    Program prog;
    DiscoverStats ds;
    EXPECT_FALSE(program_discover(elf, "t_", {}, prog, ds, err));
    char want[32];
    snprintf(want, sizeof want, "the code pointer %08X at ", a);
    EXPECT_NE(err.find(want), std::string::npos) << err;
}

}  // namespace
