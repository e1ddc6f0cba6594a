// The module loader without threads: checks, relocations, import binding,
// refused modules, and the replacement libraries called as IOP code calls them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "iop/iop_kernel.h"
#include "iop/iop_libs.h"
#include "iop/iop_memory.h"
#include "iop/irx_loader.h"
#include "iop/sif/sif_module.h"
#include "iop/sound/libsd.h"
#include "irx_fixture.h"
#include "runtime/disc/disc_image.h"
#include "runtime/log.h"

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

// Hands small IOP modules, built word by word or taken from the rvxt sample, to the loader on one
// thread, then checks what lands in IOP memory, in the log and in the loader's tables. The fixture
// starts a test with cleared memory, an empty heap and fresh stacks; its call() runs a replacement
// function with registers and stack laid out as IOP code leaves them. A table of damages turns one
// good module into many bad ones, each tied to the line it must log. The disc tests open an image
// on top of the same fixture.
constexpr uint32_t JR_RA = 0x03E00008, NOP = 0;
constexpr uint32_t SCRATCH = 0x20000;  // below the heap: strings and stacks of calls
// A callee's frame grows down from here towards the strings at SCRATCH, while the stack words
// passed by call() lie from here upwards.
constexpr uint32_t CALL_SP = 0x27F00;

uint32_t ori_v0(uint32_t v)
{
    // Encodes ori v0, zero, v. The immediate has 16 bits, so a larger v would spill into the
    // opcode and register fields.
    return 0x34020000 | v;
}

// Fixture that holds the IOP lock from SetUp until the fixture object is destroyed, so a test may
// call loader and kernel functions directly. Loader state is global and outlives a test, which is
// why SetUp resets it piece by piece.
class Irx : public ::testing::Test {
  protected:
    void SetUp() override
    {
        lk = std::unique_lock<std::mutex>(iop_lock);
        log_level = 1;
        // Memory, block list and stack tops go back to zero before the stacks are allocated:
        // iop_stacks_alloc takes them from the heap, so a later reset would throw them away.
        memset(iop_ram, 0, IOP_RAM_SIZE);
        iop_mem_block_count = 0;
        iop_loader_stack_top = iop_intr_stack_top = 0;
        ASSERT_EQ(iop_stacks_alloc(), 0);
        iop_library_count = 0;
        iop_missing_import_count = 0;
        for (IopFile &f : iop_fd) f = {};
    }
    void TearDown() override
    {
        // Hooks are kept per address, apart from the bytes in IOP memory, so clearing memory does
        // not drop them. One left behind would fire when the next test places other code at the
        // same address.
        for (uint32_t a = IOP_HEAP_START; a < IOP_HEAP_START + IOP_HEAP_SIZE; a += 4) iop_hle_hook_set(a, nullptr);
        // Undoes the higher level that the sector test sets.
        log_level = 1;
    }
    // fn called as IOP code calls it: a0-a3, then stack words.
    static int32_t call(IopHook fn, const std::vector<uint32_t> &args)
    {
        iop_cpu c{};
        c.r[IOP_SP] = CALL_SP;
        for (size_t i = 0; i < args.size(); i++) {
            // The first four arguments have home slots on the stack too, so the fifth goes to
            // CALL_SP + 16 = 0x27F10, where a callee looks for it.
            if (i < 4) c.r[IOP_A0 + i] = args[i];
            else iop_write32(CALL_SP + 4 * (uint32_t)i, args[i]);
        }
        fn(&c);
        return (int32_t)c.r[IOP_V0];
    }
    static uint32_t text(uint32_t at, const char *s)
    {
        // The terminating zero is copied as well. Returning the address lets a call build its
        // string inside an argument list.
        iop_copy_in(at, s, (uint32_t)strlen(s) + 1);
        return at;
    }
    std::unique_lock<std::mutex> lk;
};

// ---- Placing, relocating, binding ----

uint32_t hi_lo(uint32_t hi, uint32_t lo)
{
    // The low half is sign-extended, as addiu does it, so a low half of 0x8000 or more needs a
    // high half one larger. For example 0x0002 and 0x9004 give 0x20000 - 0x6FFC = 0x19004.
    return (hi << 16) + (uint32_t)(int32_t)(int16_t)(lo & 0xFFFF);
}

// One text section carries a word, a jump, two high halves that share one low half, and then 65
// high halves before a single low half. The module is placed but not run, so the patched words can
// be compared with the base it was given.
TEST_F(Irx, RelocationsOfEachTypeFollowTheLoadBase)
{
    std::vector<uint32_t> t = {0x00000100, 0x0C000010, 0x3C080001, 0x3C090001, 0x25080004,
                               0x11111111, ori_v0(2),  JR_RA,      NOP};
    // 65 pending high halves: only the first 64 follow the low half.
    for (int i = 0; i < 65; i++) t.push_back(0x3C0A0001);
    // Sits at offset 36 + 4 * 65 = 296 and is the low half that the pending high halves wait for;
    // its addend makes each pair stand for 0x10004.
    t.push_back(0x254A0004);
    // Types other than 2, 4, 5 and 6 touch nothing, wherever they point.
    std::vector<uint32_t> rel = {0, 2, 4, 4, 8, 5, 12, 5, 16, 6, 20, 7, 24, 0, 0x7FFFFFF0, 9};
    // Relocations are pairs of offset and type. These name the 65 high halves in order, ahead of
    // their low half, since a high half cannot be finished until the low one is known.
    for (uint32_t i = 0; i < 65; i++) rel.insert(rel.end(), {36 + 4 * i, 5});
    rel.insert(rel.end(), {36 + 4 * 65, 6});
    const auto f = irx_make(24, {{IRX_PROGBITS, IRX_ALLOC | IRX_EXEC, 0, words(t), 0}, {IRX_REL, 0, 0, words(rel), 0}});
    CaptureStderr();
    IrxModule m{};
    ASSERT_EQ(iop_irx_place(f.data(), f.size(), "reloc", &m), 0);
    const std::string log = GetCapturedStderr();
    // Offsets are logged in hex: 14 is the word at 20. The type 9 entry points far outside the
    // module, yet is only logged, as nothing is written for it.
    EXPECT_HAS(log, "reloc: relocation type 7 at 14");
    EXPECT_HAS(log, "reloc: relocation type 9 at 7FFFFFF0");
    const uint32_t b = m.base;
    // With bit 15 clear, the high halves would come out right even without the carry, and the
    // checks below would prove nothing.
    ASSERT_NE((b + 0x10004) & 0x8000, 0u) << "the low half must carry at this base";
    EXPECT_EQ(m.entry, b + 24);
    EXPECT_EQ(m.size, (uint32_t)t.size() * 4);
    EXPECT_EQ(iop_read32(b), b + 0x100);
    // A jump holds a word address in its low 26 bits, so the base is added after a shift by two
    // and the opcode bits stay as they were.
    EXPECT_EQ(iop_read32(b + 4), 0x0C000000 | ((0x10 + (b >> 2)) & 0x03FFFFFF));
    EXPECT_EQ(hi_lo(iop_read32(b + 8) & 0xFFFF, iop_read32(b + 16)), b + 0x10004);
    EXPECT_EQ(hi_lo(iop_read32(b + 12) & 0xFFFF, iop_read32(b + 16)), b + 0x10004);
    EXPECT_EQ(iop_read32(b + 20), 0x11111111u);
    EXPECT_EQ(hi_lo(iop_read32(b + 36 + 4 * 63) & 0xFFFF, iop_read32(b + 36 + 4 * 65)), b + 0x10004);
    // The 65th high half has no room among the pending ones and keeps its unrelocated value.
    EXPECT_EQ(iop_read32(b + 36 + 4 * 64), 0x3C0A0001u);
}

// The low two bits of the entry's result decide: 1 means the module does not stay. So 1 and 5 (5 &
// 3 = 1) make the link fail, while 0 and 2 succeed. The ori sits in the delay slot of the return
// and still runs before the caller goes on.
TEST_F(Irx, EntryResultDecidesWhetherTheModuleStays)
{
    for (uint32_t r : {0u, 1u, 2u, 5u}) {
        const auto f = irx_make(0, {{IRX_PROGBITS, IRX_ALLOC | IRX_EXEC, 0, words({JR_RA, ori_v0(r)}), 0}});
        // The entry runs as IOP code inside the link, so the baton is marked as held for just that
        // time and set back to idle before the next value.
        iop_baton = IOP_BATON_HELD;
        EXPECT_EQ(iop_irx_link(f.data(), f.size(), "r"), (r & 3) == 1 ? -1 : 0) << r;
        iop_baton = IOP_BATON_IDLE;
    }
}

TEST_F(Irx, ImportsBindToModuleLibrariesNativeRowsOrTheMissingStub)
{
    // A library whose export 0 adds its arguments, as a module registers it.
    const uint32_t lib = 0x21000, fn = 0x21100;
    // The addition is in the delay slot of the return, so two words make the whole function.
    iop_copy_in(fn, words({JR_RA, 0x00851021 /* addu v0,a0,a1 */}).data(), 8);
    // An export table: marker, zero, version, eight bytes of name, then function addresses up to a
    // zero. The addresses start five words in, at 0x21000 + 20 = 0x21014, which is the address
    // logged below.
    iop_copy_in(lib, words({0x41C00000, 0, 0x101, 0x6C747865 /* "extl" */, 0x6269, fn, 0}).data(), 28);
    CaptureStderr();
    EXPECT_EQ(call(iop_loadcore_register, {lib}), 0);
    EXPECT_HAS(GetCapturedStderr(), "library extlib registered (functions at 00021014)");

    // Two import tables follow a bare return. Each import is a return plus a word whose low half
    // is its number: extlib 0 at offset 28, extlib 1 at 36, stdio 4 at 72 and stdio 99 (0x63) at
    // 80. A pair of zero words ends each table.
    const std::vector<uint32_t> t = {JR_RA,
                                     NOP,
                                     0x41E00000,
                                     0,
                                     0x101,
                                     0x6C747865,
                                     0x6269,
                                     JR_RA,
                                     0x24000000,
                                     JR_RA,
                                     0x24000001,
                                     0,
                                     0,
                                     0x41E00000,
                                     0,
                                     0x101,
                                     0x69647473 /* "stdio" */,
                                     0x6F,
                                     JR_RA,
                                     0x24000004,
                                     JR_RA,
                                     0x24000063,
                                     0,
                                     0};
    const auto f = irx_make(0, {{IRX_PROGBITS, IRX_ALLOC | IRX_EXEC, 0, words(t), 0}});
    IrxModule m{};
    ASSERT_EQ(iop_irx_place(f.data(), f.size(), "imp", &m), 0);
    const uint32_t b = m.base;
    // extlib 0: a direct jump; extlib 1 lies past its table: missing.
    EXPECT_EQ(iop_read32(b + 28), 0x08000000u | (fn >> 2));
    // The import's second word is now the delay slot of the jump. It must be a no-op, or it would
    // run before the library function and could change a register.
    EXPECT_EQ(iop_read32(b + 32), 0u);
    iop_cpu c{};
    c.r[IOP_SP] = CALL_SP;
    EXPECT_EQ(iop_call(&c, b + 28, 20, 22, 0, 0), 42u);
    // stdio 4 is the native print; stdio 99 and extlib 1 the logging stub.
    CaptureStderr();
    iop_call(&c, b + 72, text(SCRATCH, "from %s\n"), text(SCRATCH + 64, "the module"), 0, 0);
    EXPECT_EQ(iop_call(&c, b + 36, 7, 8, 9, 0), 0u);
    // One call more than an 8-bit count can tell apart: calls 1 and 257 both meet the count at
    // zero.
    for (int i = 0; i < 257; i++) EXPECT_EQ(iop_call(&c, b + 80, 1, 2, 3, 0), 0u);
    const std::string log = GetCapturedStderr();
    EXPECT_HAS(log, "from the module");
    EXPECT_HAS(log, "extlib 1 (00000007 00000008 00000009) not implemented");
    // Logged at its first call and again when its 8-bit count wraps.
    size_t logged = 0;
    // The step past each match keeps the search from finding the same line again.
    for (size_t p = 0; (p = log.find("stdio 99 (00000001 00000002 00000003)", p)) != std::string::npos; p++) logged++;
    EXPECT_EQ(logged, 2u);
    // One entry per unresolved import, in table order, however often it is called: extlib 1 first,
    // then stdio 99.
    ASSERT_EQ(iop_missing_import_count, 2);
    EXPECT_STREQ(iop_missing_import[1].library, "stdio");
    EXPECT_EQ(iop_missing_import[1].number, 99u);
    EXPECT_EQ(iop_missing_import[1].stub, b + 80);
}

// Runs the entry of a prebuilt module. Symbol values are offsets from its base, so the test can
// look up what the module stored: the far address it computed, the word written there, and the
// zero returned by a missing import.
TEST_F(Irx, SampleModuleReachesAWordWhoseLowHalfCarries)
{
    const auto f = irx_sample("rvxt");
    const auto sym = irx_symbols("rvxt");
    ASSERT_FALSE(f.empty());
    IrxModule m{};
    ASSERT_EQ(iop_irx_place(f.data(), f.size(), "RVXT", &m), 0);
    CaptureStderr();
    // Uses the loader stack that SetUp allocated; without it the entry would have no stack to run
    // on.
    EXPECT_EQ(iop_call_on_loader_stack(m.entry), 0u);
    const std::string log = GetCapturedStderr();
    const uint32_t far = m.base + sym.at("far_word");
    EXPECT_EQ(iop_read32(m.base + sym.at("far_seen")), far);
    EXPECT_EQ(iop_read32(far), 0x5A5Au);
    EXPECT_EQ(iop_read32(m.base + sym.at("missing")), 0u);
    // No vxtlib registered: its import is missing too.
    EXPECT_HAS(log, "vxtlib 0 (00000002 00000003");
    // Just the first call of the stub is logged; a further one with 4 as its first argument must
    // not show up, as the count has not wrapped by then.
    EXPECT_HAS(log, "thbase 99 (00000001 00000002 00000003) not implemented");
    EXPECT_EQ(log.find("thbase 99 (00000004"), std::string::npos);
    EXPECT_HAS(log, "rvxt: sum 0");
}

// ---- Refused modules ----

struct Damage {
    const char *what;
    // Changes a private copy of the good file in place. The lambdas below capture nothing, so they
    // convert to this plain function pointer.
    void (*apply)(std::vector<uint8_t> &f);
    // A part of the line the loader must log, so a refusal for some other reason fails the test.
    const char *logged;
};

// Header of the first section of the given type (and, when set, flags).
uint32_t find_section(const std::vector<uint8_t> &f, uint32_t type, uint32_t flags = 0)
{
    // Byte 48 of the ELF header holds the number of sections as 16 bits; memcpy reads it without
    // any need for alignment.
    uint16_t n;
    memcpy(&n, f.data() + 48, 2);
    for (uint32_t k = 0; k < n; k++) {
        const uint32_t h = irx_section_header(f, k);
        // Type and flags lie 4 and 8 bytes into a section header. All requested flags must be set,
        // so the default of 0 accepts any section of the type.
        if (file_word(f, h + 4) == type && (file_word(f, h + 8) & flags) == flags) return h;
    }
    // The 0 returned next is no section header, so the caller's edit lands in the file header; the
    // test has already been marked as failed by then.
    ADD_FAILURE() << "no section of type " << type;
    return 0;
}

// Each row breaks one property of a good file. In the file header, byte 16 is the file type, 24
// the entry, 32 the offset of the section headers and 46 the size of one. In a section header, 12
// is the address, 16 the file offset and 20 the size. Several values are picked so that a sum
// wraps in 32 bits and looks small unless it is checked with care.
const Damage damages[] = {
    {"short file", [](std::vector<uint8_t> &f) { f.resize(51); }, "not an IRX"},
    {"plain executable", [](std::vector<uint8_t> &f) { f[16] = 2, f[17] = 0; }, "not an IRX"},
    {"no magic", [](std::vector<uint8_t> &f) { f[1] = 'e'; }, "not an IRX"},
    {"headers past the end", [](std::vector<uint8_t> &f) { set_file_word(f, 32, (uint32_t)f.size() - 20); },
     "section headers lie outside the file"},
    {"headers wrap", [](std::vector<uint8_t> &f) { set_file_word(f, 32, 0xFFFFFFF0); }, "section headers lie outside"},
    {"short header entries", [](std::vector<uint8_t> &f) { f[46] = 8, f[47] = 0; }, "section headers lie outside"},
    {"text past the file",
     [](std::vector<uint8_t> &f) {
         set_file_word(f, find_section(f, IRX_PROGBITS, IRX_EXEC) + 16, (uint32_t)f.size() - 4);
     },
     "a section lies outside the file"},
    {"text size wraps",
     [](std::vector<uint8_t> &f) { set_file_word(f, find_section(f, IRX_PROGBITS, IRX_EXEC) + 20, 0xFFFFFFFF); },
     "past the IOP heap"},
    {"bss past 2 MiB", [](std::vector<uint8_t> &f) { set_file_word(f, find_section(f, IRX_NOBITS) + 12, 0x1FFFF0); },
     "past the IOP heap"},
    {"bss wraps",
     [](std::vector<uint8_t> &f) {
         // 0xFFFFFF00 + 0x200 wraps to 0x100, an end that seems to lie well inside the heap.
         set_file_word(f, find_section(f, IRX_NOBITS) + 12, 0xFFFFFF00);
         set_file_word(f, find_section(f, IRX_NOBITS) + 20, 0x200);
     },
     "past the IOP heap"},
    {"bss larger than the heap",
     [](std::vector<uint8_t> &f) { set_file_word(f, find_section(f, IRX_NOBITS) + 20, IOP_HEAP_SIZE); },
     "past the IOP heap"},
    {"relocations past the file",
     [](std::vector<uint8_t> &f) { set_file_word(f, find_section(f, IRX_REL) + 16, (uint32_t)f.size()); },
     "relocations lie outside the file"},
    {"relocation target outside",
     [](std::vector<uint8_t> &f) {
         const uint32_t rel = file_word(f, find_section(f, IRX_REL) + 16);
         // An entry takes 8 bytes, so this changes the target of the second one. The first stays
         // valid, and the check has to go on past it.
         set_file_word(f, rel + 8, 0x000FFFFE);
     },
     "lies outside the module"},
    {"entry outside", [](std::vector<uint8_t> &f) { set_file_word(f, 24, 0x100000); }, "entry outside the module"},
};

// Compares the heap's bytes, the block count, the largest free block and the missing imports with
// their state before the first damage. As nothing is reset between rows, a leak from one refused
// module would also show in the next.
TEST_F(Irx, DamagedModulesAreRefusedWithNothingPlaced)
{
    const auto good = irx_sample("rvxt");
    ASSERT_FALSE(good.empty());
    std::vector<uint8_t> heap_before(iop_ram + IOP_HEAP_START, iop_ram + IOP_HEAP_START + IOP_HEAP_SIZE);
    const int blocks = iop_mem_block_count;
    const uint32_t largest = iop_mem_largest_free();
    for (const Damage &d : damages) {
        // A fresh copy per row keeps the damages from adding up.
        auto f = good;
        d.apply(f);
        CaptureStderr();
        IrxModule m{};
        EXPECT_EQ(iop_irx_place(f.data(), f.size(), "BAD", &m), -1) << d.what;
        EXPECT_HAS(GetCapturedStderr(), d.logged) << d.what;
        EXPECT_EQ(iop_mem_block_count, blocks) << d.what;
        EXPECT_EQ(iop_mem_largest_free(), largest) << d.what;
        EXPECT_EQ(iop_missing_import_count, 0) << d.what;
        EXPECT_EQ(memcmp(heap_before.data(), iop_ram + IOP_HEAP_START, IOP_HEAP_SIZE), 0) << d.what;
    }
    // The undamaged file still loads.
    IrxModule m{};
    EXPECT_EQ(iop_irx_place(good.data(), good.size(), "GOOD", &m), 0);
}

// A cut of 0 keeps both closing zeros and loads; a cut of 1 or 2 leaves one or none and must be
// refused. The whole module goes first, so its import and its block are the baseline for the two
// refused ones.
TEST_F(Irx, UnterminatedImportTableIsRefusedUnbound)
{
    for (size_t cut : {0u, 1u, 2u}) {
        // The table runs to the end of the text, without its zero pair.
        std::vector<uint32_t> t = {JR_RA, NOP, 0x41E00000, 0, 0x101, 0x69647473, 0x6F, JR_RA, 0x24000063, 0, 0};
        t.resize(t.size() - cut);
        const auto f = irx_make(0, {{IRX_PROGBITS, IRX_ALLOC | IRX_EXEC, 0, words(t), 0}});
        CaptureStderr();
        IrxModule m{};
        const int r = iop_irx_place(f.data(), f.size(), "UNEND", &m);
        const std::string log = GetCapturedStderr();
        if (cut == 0) {
            EXPECT_EQ(r, 0);
            continue;
        }
        EXPECT_EQ(r, -1) << cut;
        EXPECT_HAS(log, "import table at 8 does not end inside the text");
        EXPECT_EQ(iop_missing_import_count, 1) << "only the whole module's stub";
        // Two stacks, one module and the free rest make four. A fifth block would mean that a
        // refused module kept its memory or that the free space stayed split.
        EXPECT_EQ(iop_mem_block_count, 4) << "stacks, the first module, the rest";
    }
}

// ---- The replacement table ----

TEST_F(Irx, TableAnswersByLibraryAndNumber)
{
    // Both the name and the number must match in full: an unlisted number, or "thbas" cut short of
    // "thbase", finds nothing further down.
    EXPECT_EQ(iop_lib_find("thbase", 4), &iop_create_thread);
    EXPECT_EQ(iop_lib_find("thsemap", 9), &iop_poll_sema);
    EXPECT_EQ(iop_lib_find("sifcmd", 22), &iop_sifcmd_rpc_loop);
    EXPECT_EQ(iop_lib_find("libsd", 27), &libsd_set_irq_handler);
    EXPECT_EQ(iop_lib_find("libsd", 19), &libsd_voice_trans_status);
    EXPECT_EQ(iop_lib_find("ioman", 8), &iop_ioman_seek);
    EXPECT_EQ(iop_lib_find("stdio", 4), iop_lib_find("sysmem", 14));
    EXPECT_EQ(iop_lib_find("thbase", 7), nullptr);
    EXPECT_EQ(iop_lib_find("thbas", 4), nullptr);
    EXPECT_EQ(iop_lib_find("libsd", 3), nullptr);
    const struct {
        const char *lib;
        uint32_t number;
        int32_t v0;
    } trivial[] = {{"sifman", 5, 0},  {"sifman", 29, 1}, {"sifcmd", 14, 0},  {"sifcmd", 18, 0}, {"sifcmd", 24, 0},
                   {"sifcmd", 25, 0}, {"cdvdman", 8, 0}, {"cdvdman", 11, 0}, {"libsd", 24, 0}};
    // These rows answer with a fixed value. The odd argument shows that the result does not depend
    // on what is passed.
    for (const auto &r : trivial) {
        IopHook fn = iop_lib_find(r.lib, r.number);
        ASSERT_NE(fn, nullptr) << r.lib << " " << r.number;
        EXPECT_EQ(call(fn, {0xDEAD}), r.v0) << r.lib << " " << r.number;
    }
    // A kernel row through the table: sysmem 4 allocates from the heap.
    const int32_t a = call(iop_lib_find("sysmem", 4), {0, 100, 0});
    // Error codes are negative, so the signed comparison catches a failed allocation as well.
    EXPECT_GE(a, (int32_t)IOP_HEAP_START);
    EXPECT_EQ(call(iop_lib_find("thsemap", 5), {77}), IOP_E_BAD_SEMA);
}

// ---- Printing ----

TEST_F(Irx, PrintFormatsWhatItKnowsAndNothingElse)
{
    text(SCRATCH + 0x400, "word");
    // Longer than the limit on one string argument, so the cut can be seen.
    std::string long_string(300, 'y');
    text(SCRATCH + 0x500, long_string.c_str());
    const struct {
        const char *format;
        std::vector<uint32_t> args;
        const char *line;  // nullptr: nothing logged
    } cases[] = {
        {"%d word\n", {3}, "3 word"},
        {"\n", {}, nullptr},
        {"%ld|%lx|%5u|%-4s|%c|%%|%p|%08X",
         {(uint32_t)-7, 0xAB, 42, SCRATCH + 0x400, 'Q', 0x1234, 0xBEEF},
         "-7|ab|   42|word|Q|%|1234|0000BEEF"},
        {"%i %o %#x %+d", {0xFFFFFFFF, 8, 255, 5}, "-1 10 0xff +5"},
        {"a%n|%f|b", {SCRATCH, 7}, "a%n|%f|b"},
        {"%d %d %d %d %d", {1, 2, 3, 4, 5}, "1 2 3 4 5"},
        {"%.3s!", {SCRATCH + 0x400}, "wor!"},
        {"end %0", {1}, "end "},
        {"%s", {SCRATCH + 0x500}, nullptr},
    };
    for (const auto &k : cases) {
        std::vector<uint32_t> args = {text(SCRATCH + 0x100, k.format)};
        args.insert(args.end(), k.args.begin(), k.args.end());
        CaptureStderr();
        EXPECT_EQ(call(iop_printf, args), 0);
        const std::string log = GetCapturedStderr();
        if (k.line) {
            // The text must start right after the log's tag and end with the line, so extra output
            // on either side fails too.
            EXPECT_HAS(log, std::string("] ") + k.line + "\n") << k.format;
            EXPECT_HAS(log, "iop-tty") << k.format;
        } else if (k.format[0] == '\n') {
            EXPECT_EQ(log, "") << k.format;
        } else {
            // A string argument stops at 127 characters.
            EXPECT_HAS(log, std::string(127, 'y') + "\n");
            EXPECT_EQ(log.find(std::string(128, 'y')), std::string::npos);
        }
    }
}

// Three ways to ask for too much output: many conversions, one huge width, and a format without an
// end. All stop at 448 characters.
TEST_F(Irx, PrintOutputAndWidthsAreBounded)
{
    std::string fmt;
    for (int i = 0; i < 100; i++) fmt += "%d,";
    std::vector<uint32_t> args = {text(SCRATCH + 0x100, fmt.c_str())};
    // Seven digits and a comma make 8 characters per value, 800 in all, well over the limit.
    for (uint32_t i = 0; i < 100; i++) args.push_back(1000000 + i);
    CaptureStderr();
    call(iop_printf, args);
    std::string log = GetCapturedStderr();
    const size_t start = log.find("] ") + 2;
    // Takes off everything up to the tag's end and the newline, leaving the length of the printed
    // text alone.
    EXPECT_EQ(log.size() - start - 1, 448u);
    // A huge width cannot make the host formatter pad without end.
    CaptureStderr();
    call(iop_printf, {text(SCRATCH + 0x100, "%99999999999d|"), 5});
    log = GetCapturedStderr();
    EXPECT_EQ(log.size() - (log.find("] ") + 2) - 1, 448u);
    // The format itself is read with a bound, up to the top of memory and round.
    memset(iop_ram, 'z', IOP_RAM_SIZE);
    CaptureStderr();
    // Eight bytes remain below the top of memory; the other 440 must be read from address 0 on. No
    // zero is left anywhere to stop the reading, so only the bound can.
    call(iop_printf, {IOP_RAM_SIZE - 8});
    EXPECT_HAS(GetCapturedStderr(), std::string(448, 'z') + "\n");
}

// ---- Files and sectors on the disc ----

class IrxDisc : public Irx {
  protected:
    void SetUp() override
    {
        // The base set-up comes first, as it takes the lock and clears the state that the file
        // calls work on.
        Irx::SetUp();
        ASSERT_EQ(disc_open(irx_disc_path().c_str()), 0);
    }
    int32_t open(const char *path)
    {
        // Each call overwrites the path of the one before at SCRATCH.
        return call(iop_ioman_open, {text(SCRATCH, path), 1});
    }
};

// The test file holds 5000 bytes, byte n being the digit n % 10, so any byte read tells its own
// position. File numbers start at 3.
TEST_F(IrxDisc, FilesOpenReadAndSeekInsideTheirBounds)
{
    CaptureStderr();
    EXPECT_EQ(open("host0:DATA.BIN"), IOP_ENOENT);
    EXPECT_EQ(open("cdrom0:\\NONE.BIN;1"), IOP_ENOENT);
    const int32_t fd = open("cdrom0:\\DATA.BIN;1");
    std::string log = GetCapturedStderr();
    EXPECT_HAS(log, "open(host0:DATA.BIN): not found");
    EXPECT_HAS(log, "open(cdrom0:\\DATA.BIN;1) -> 3");
    ASSERT_EQ(fd, 3);
    const uint32_t buf = 0x40000;
    EXPECT_EQ(call(iop_ioman_seek, {3, 2000, 0}), 2000);
    EXPECT_EQ(call(iop_ioman_read, {3, buf, 100}), 100);
    for (uint32_t i = 0; i < 100; i++) ASSERT_EQ(iop_read8(buf + i), '0' + (2000 + i) % 10) << i;
    EXPECT_EQ(call(iop_ioman_seek, {3, 0, 2}), 5000);
    EXPECT_EQ(call(iop_ioman_read, {3, buf, 100}), 0);
    // Counts from the current position, which is the end at 5000: 5000 - 10 = 4990.
    EXPECT_EQ(call(iop_ioman_seek, {3, (uint32_t)-10, 1}), 4990);
    // The end itself is a valid position, but one byte past it is refused.
    EXPECT_EQ(call(iop_ioman_seek, {3, 1, 2}), IOP_EINVAL);
    EXPECT_EQ(call(iop_ioman_seek, {3, (uint32_t)-1, 0}), IOP_EINVAL);
    EXPECT_EQ(call(iop_ioman_seek, {3, 0, 1}), 4990) << "a refused seek keeps the position";
    // A read as large as memory stops at the end of the file; one at the top
    // of IOP memory goes on at 0.
    EXPECT_EQ(call(iop_ioman_seek, {3, 0, 0}), 0);
    EXPECT_EQ(call(iop_ioman_read, {3, IOP_RAM_SIZE - 2, 0xFFFFFFFF}), 5000);
    // Two bytes fit below the top, so byte 2 of the file lands at address 0 and the last one,
    // 4999, at 4997.
    EXPECT_EQ(iop_read8(IOP_RAM_SIZE - 2), '0');
    EXPECT_EQ(iop_read8(0), '2');
    EXPECT_EQ(iop_read8(4997), '9');
    EXPECT_EQ(iop_read8(4998), 0) << "nothing past the file";
    EXPECT_EQ(call(iop_ioman_read, {11, buf, 1}), IOP_EBADF);
    EXPECT_EQ(call(iop_ioman_seek, {2, 0, 0}), IOP_EBADF);
    // The first file is still open as 3, so one fewer than the maximum can follow, numbered from
    // 4.
    for (int i = 1; i < IOP_FD_MAX; i++) EXPECT_EQ(open("cdrom0:\\DATA.BIN;1"), 3 + i);
    EXPECT_EQ(open("cdrom0:\\DATA.BIN;1"), IOP_EMFILE);
    EXPECT_EQ(call(iop_ioman_close, {5}), 0);
    // Closing a number that is not open answers 0 as well, unlike a read or a seek.
    EXPECT_EQ(call(iop_ioman_close, {99}), 0);
    EXPECT_EQ(call(iop_ioman_read, {5, buf, 1}), IOP_EBADF);
    // The number just freed is given out again.
    EXPECT_EQ(open("cdrom0:\\DATA.BIN;1"), 5);
}

// The caller gets 1 even when the read fails; the failure shows only in the log and in the
// untouched buffer.
TEST_F(IrxDisc, SectorReadsAreBoundedAndAlwaysAnswerOne)
{
    log_level = 2;
    CaptureStderr();
    EXPECT_EQ(call(iop_cdvd_read, {16, 1, 0x40000, 0}), 1);
    // Sector 16 of an ISO 9660 disc is its first volume descriptor, with this mark from byte 1 on.
    EXPECT_EQ(memcmp(iop_ram + 0x40001, "CD001", 5), 0);
    iop_write8(0x50000, 0x77);
    EXPECT_EQ(call(iop_cdvd_read, {0x7FFFFFF0, 2, 0x50000, 0}), 1);
    EXPECT_EQ(iop_read8(0x50000), 0x77) << "a failed read copies nothing";
    // A count beyond memory is held to what IOP memory holds once.
    EXPECT_EQ(call(iop_cdvd_read, {0, 0xFFFFFFFF, 0, 0}), 1);
    const std::string log = GetCapturedStderr();
    EXPECT_HAS(log, "sceCdRead(16, 1, 00040000)\n");
    EXPECT_HAS(log, "sceCdRead(2147483632, 2, 00050000): error");
}

}  // namespace
