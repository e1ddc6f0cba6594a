// The ahead-of-time scan over synthetic VU1 code areas, with the compile
// service on (this program lies below a root that holds the sources) and a
// fresh cache folder of its own.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gs/vu/vif.h"
#include "gs/vu/vu.h"
#include "gs/vu/vu_jit_cache.h"
#include "gs/vu/vu_jit_gen.h"
#include "gs/vu/vu_jit_service.h"
#include "gs/vu/vu_scan.h"
#include "runtime/disc/release.h"
#include "runtime/memory/ee_memory.h"
#include "runtime/runtime.h"
#include "vu_asm.h"

namespace {

constexpr uint32_t AREA = 0x3C6F80, AREA_BYTES = 62848;

// A cache folder of this program's own, removed when its tests are done.
class FreshCache : public ::testing::Environment {
  public:
    void SetUp() override
    {
        char t[] = "/tmp/vu_scan_test.XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        setenv("XDG_CACHE_HOME", t, 1);
    }
    void TearDown() override
    {
        // The service's workers write into the folder until their jobs are
        // done; on a busy machine that can be after the last test.
        vujit_cache_wait();
        for (int i = 0; i < 30000 && vujit_ahead_pending.load() > 0; i++) usleep(10000);
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }

  private:
    std::string dir;
};
const auto *fresh_cache = ::testing::AddGlobalTestEnvironment(new FreshCache);

std::vector<uint32_t> assemble(const std::string &text)
{
    std::vector<uint32_t> w;
    std::string err = vu_asm(text, &w);
    EXPECT_EQ(err, "") << text;
    return w;
}

std::vector<uint32_t> packet(const std::string &text)
{
    return vu_mpg_packet(assemble(text));
}

// The area in EE memory: the packets one after another, zeros after them.
void place(const std::vector<std::vector<uint32_t>> &packets)
{
    ee_ram_alloc();
    release_addrs = release_addrs_table[0];
    ASSERT_EQ(release_addrs.data_vu1_code, AREA);
    uint32_t at = AREA;
    for (const auto &p : packets) {
        memcpy(ee_ram + at, p.data(), p.size() * 4);
        at += (uint32_t)p.size() * 4;
    }
}

struct Scan {
    int programs, queued;
};
Scan scan()
{
    Scan s{};
    s.programs = vujit_scan(0, &s.queued, nullptr);
    return s;
}

std::vector<u64> scan_keys()
{
    return std::vector<u64>(vu_scan_state.keys, vu_scan_state.keys + vu_scan_state.key_count);
}

// Nine pairs: IADDIU names pair 6, E bits at 1, 5 and 7, a JR at 3. Each
// variant's programs have keys of their own.
std::string resident_text(int v)
{
    std::string r = "vi" + std::to_string(v + 1), n = std::to_string(v);
    return "NOP | IADDIU " + r + ", vi0, 6\n" + "NOP [E] | NOP\nNOP | NOP\n" + "NOP | JR " + r + "\n" +
           "NOP | NOP\nNOP [E] | NOP\n" + "NOP | IADDI vi5, vi0, " + n + "\n" + "NOP [E] | NOP\n" +
           "NOP | IADDI vi6, vi0, " + n + "\n";
}

// Three pairs after the resident code; its entry is the pair after 7's E bit.
const char *overlay_text = "ADD.xyzw vf1, vf2, vf3 | NOP\nNOP [E] | NOP\nNOP | NOP\n";

}  // namespace

TEST(VuScanPacket, ParsesMpgCommands)
{
    struct Case {
        const char *what;
        std::vector<uint32_t> words;  // the packet; the tag's QWC is set from its length
        uint32_t avail_cut, base, end;
        size_t data_at = 4;  // word of the packet the code starts at
    };
    const uint32_t mpg2 = 0x4A020000, code[4] = {1, 2, 3, 4};
    std::vector<Case> cases = {
        {"two pairs at 0", {0, 0, 0, mpg2, code[0], code[1], code[2], code[3]}, 0, 0, 16},
        {"at pair 3 past the base", {0, 0, 0, mpg2 | 3, code[0], code[1], code[2], code[3]}, 0, 64, 64 + 24 + 16},
        {"FLUSHE, FLUSH, FLUSHA, NOP skipped",
         {0, 0, 0x10000000, 0x11000000, 0x13000000, mpg2, 5, 6, 7, 8, 0, 0},
         0,
         0,
         16,
         6},
        {"another command ends the walk", {0, 0, 0x6C010000, mpg2, 5, 6, 7, 8}, 0, 0, 0},
        {"data past the packet", {0, 0, 0, 0x4A030000, 5, 6, 7, 8}, 0, 0, 0},
        {"past the micro memory", {0, 0, 0, mpg2 | 2047, 5, 6, 7, 8}, 0, 0, 0},
        {"packet longer than the bytes left", {0, 0, 0, mpg2, 5, 6, 7, 8}, 4, 0, 0},
        {"no MPG", {0, 0, 0, 0}, 0, 0, 0},
    };
    for (auto &c : cases) {
        while (c.words.size() % 4) c.words.push_back(0);
        c.words[0] = (uint32_t)c.words.size() / 4 - 1;
        memset(vu_scan_state.image, 0, sizeof vu_scan_state.image);
        uint32_t size = 0, avail = (uint32_t)c.words.size() * 4 - c.avail_cut;
        uint32_t end = vujit_parse_mpg_packet((const u8 *)c.words.data(), avail, c.base, &size);
        EXPECT_EQ(end, c.end) << c.what;
        EXPECT_EQ(size, c.words.size() * 4) << c.what;
        // The data lands at its address.
        if (c.end) {
            EXPECT_EQ(memcmp(vu_scan_state.image + c.end - 16, &c.words[c.data_at], 16), 0) << c.what;
        }
    }
    // 0 pairs means 256.
    std::vector<uint32_t> big = {0, 0, 0, 0x4A000000};
    big.resize(4 + 512, 7);
    big[0] = (uint32_t)big.size() / 4 - 1;
    uint32_t size;
    EXPECT_EQ(vujit_parse_mpg_packet((const u8 *)big.data(), (uint32_t)big.size() * 4, 0, &size), 2048u);
}

TEST(VuScan, FindsEntriesOfTheResidentCodeAndItsOverlays)
{
    // Entries 0, 6 (IADDIU), 3 (E at 1), 5 (JR at 3), 7 (E at 5); 7's E names 9,
    // which only the overlay's code reaches.
    place({packet(resident_text(0)), packet(overlay_text)});
    Scan s = scan();
    EXPECT_EQ(s.programs, 6);
    EXPECT_EQ(s.queued, 6);
    std::vector<int> entries(vu_scan_state.entries, vu_scan_state.entries + vu_scan_state.entry_count);
    EXPECT_EQ(entries, (std::vector<int>{0, 6, 3, 5, 7, 9}));  // of the overlay's image

    // The same code again: every key is known, nothing is queued twice.
    s = scan();
    EXPECT_EQ(s.programs, 6);
    EXPECT_EQ(s.queued, 0);
}

TEST(VuScan, OverlaysWithoutNewCodeAreNotCounted)
{
    // Overlays without MPG, with another command first, and past the micro
    // memory add nothing.
    std::vector<uint32_t> flush = {0, 0, 0x11000000, 0}, other = {1, 0, 0x6C010000, 0x4A010000, 1, 2, 0, 0};
    std::vector<uint32_t> past = {1, 0, 0, 0x4A01FFFF, 1, 2, 0, 0};
    place({packet(resident_text(1)), flush, other, past});
    Scan s = scan();
    EXPECT_EQ(s.programs, 5);
    EXPECT_EQ(s.queued, 5);

    // A packet that claims more than the area holds ends the walk there.
    std::vector<uint32_t> oversized = {0xFFFF, 0, 0, 0};
    place({packet(resident_text(2)), oversized, packet(overlay_text)});
    s = scan();
    EXPECT_EQ(s.programs, 5);
}

TEST(VuScan, EmptyAreaHasNoPrograms)
{
    place({});
    EXPECT_EQ(scan().programs, 0);
    // Overlays without resident code are not looked at.
    place({{0, 0, 0, 0}, packet(overlay_text)});
    EXPECT_EQ(scan().programs, 0);
}

TEST(VuScan, ProgramsInTheCacheFolderAreCountedNotQueued)
{
    ASSERT_EQ(vujit_init(), 1);
    ASSERT_EQ(vujit_cache_wait(), 1);
    // Scan once without queueing to learn the keys: --gen-vu's file-less twin.
    place({packet(resident_text(3))});
    memset(vu_scan_state.image, 0, sizeof vu_scan_state.image);
    uint32_t size;
    uint32_t end = vujit_parse_mpg_packet(ee_ram + AREA, AREA_BYTES, 0, &size);
    ASSERT_EQ(end, 72u);
    u8 reach[2048];
    for (int e : {0, 6, 3, 5, 7}) {
        vujit_reach(vu_scan_state.image, e, reach);
        u64 key = vu_program_key(vu_scan_state.image, e, reach);
        if (e == 6 || e == 7) continue;  // these two stay uncompiled
        // The least the cache takes for an object: an ELF shared object
        // with one loadable segment, and its seal.
        u8 object[sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr)] = {};
        Elf64_Ehdr h = {};
        memcpy(h.e_ident, ELFMAG, SELFMAG);
        h.e_ident[EI_CLASS] = ELFCLASS64;
        h.e_ident[EI_DATA] = ELFDATA2LSB;
        h.e_type = ET_DYN;
        h.e_machine = EM_X86_64;
        h.e_phoff = sizeof h;
        h.e_phentsize = sizeof(Elf64_Phdr);
        h.e_phnum = 1;
        Elf64_Phdr ph = {};
        ph.p_type = PT_LOAD;
        ph.p_filesz = ph.p_memsz = sizeof object;
        memcpy(object, &h, sizeof h);
        memcpy(object + sizeof h, &ph, sizeof ph);
        char path[4200], seal[64];
        vujit_seal_text(object, sizeof object, seal, sizeof seal);
        for (const char *ext : {"so", "sum"}) {
            snprintf(path, sizeof path, "%s/%016llx.%s", vujit_cache_folder, (unsigned long long)key, ext);
            FILE *f = fopen(path, "wb");
            ASSERT_NE(f, nullptr) << path;
            if (strcmp(ext, "so") == 0) fwrite(object, 1, sizeof object, f);
            else fputs(seal, f);
            fclose(f);
        }
    }
    Scan s = scan();
    EXPECT_EQ(s.programs, 5);
    EXPECT_EQ(s.queued, 2);
}

// The scan's keys are the ones the service computes at run time from the
// micro memory the same packets leave through VIF1 (the game places an
// overlay after the resident code: its MPG address counts from there).
TEST(VuScan, KeysMatchTheCodeThePacketsLoadThroughVif1)
{
    std::vector<uint32_t> res = packet(resident_text(0)), ovl = packet(overlay_text);
    place({res, ovl});
    scan();
    std::vector<u64> want = scan_keys();
    std::sort(want.begin(), want.end());

    memset(&vif_units[1], 0, sizeof vif_units[1]);
    vif_units[1].id = 1;
    vif_units[1].pending = VIF_NONE;
    memset(vu1_code, 0, sizeof vu1_code);
    std::vector<u64> got;
    u8 reach[2048];
    auto send = [&](std::vector<uint32_t> p, uint32_t base_pairs, int pairs) {
        p[3] += base_pairs;  // the MPG address
        vif_write_tag_words(1, p.data() + 2);
        vif1_write_qwords(p.data() + 4, (int)(p.size() / 4 - 1));
        memcpy(vu_scan_state.image, vu1_code, sizeof vu1_code);
        vujit_queue_image(pairs, &vu_scan_state.key_count);  // the entries of this image
        for (int i = 0; i < vu_scan_state.entry_count; i++) {
            int e = vu_scan_state.entries[i];
            vujit_reach(vu1_code, e, reach);
            got.push_back(vu_program_key(vu1_code, e, reach));
        }
    };
    send(res, 0, 9);
    send(ovl, 9, 12);
    std::sort(got.begin(), got.end());
    got.erase(std::unique(got.begin(), got.end()), got.end());
    EXPECT_EQ(got, want);
}

// --compile-vu: the scan waits for its compiles and counts the ones that
// produced native code.
TEST(VuScan, WaitingCountsTheProgramsCompiled)
{
    place({packet("MUL.xyzw vf1, vf2, vf3 | NOP\nNOP [E] | NOP\nNOP | NOP\n"
                  "SUB.xyzw vf1, vf2, vf3 | NOP\nNOP [E] | NOP\nNOP | NOP\n")});
    int compiled = -1, failed = -1;
    EXPECT_EQ(vujit_scan(1, &compiled, &failed), 2);
    EXPECT_EQ(compiled, 2);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(vujit_ahead_pending.load(), 0);
    EXPECT_EQ(vujit_scan(1, &compiled, &failed), 2);
    EXPECT_EQ(compiled, 0);
}

namespace {

int programs_in(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return -1;
    int n = 0;
    char line[4096];
    while (fgets(line, sizeof line, f)) n += strncmp(line, "/* ---- program ", 16) == 0;
    fclose(f);
    return n;
}

}  // namespace

// --gen-vu: the programs go to the sixteen files in turn, and every file
// compiles with warnings as errors, the table too, as C.
TEST(VuGen, WritesTheProgramsAndASortedTable)
{
    std::string text;
    for (int k = 0; k < 20; k++)
        text += "ADDi.x vf" + std::to_string(k + 1) + ", vf2, I | LOI " + std::to_string(k) +
                "\nNOP [E] | NOP\nNOP | NOP\n";
    place({packet(text)});
    char dir[] = "/tmp/vu_gen_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(vujit_gen_builtin(dir), 0);
    for (int i = 0; i < 16; i++) {
        char name[64];
        snprintf(name, sizeof name, "/vu_%02d.c", i);
        EXPECT_EQ(programs_in(dir + std::string(name)), i < 4 ? 2 : 1) << name;
    }
    std::string cmd = "cd '" + std::string(dir) + "' && gcc -c -Wall -Wextra -Werror -Wno-unused-label -I'" +
                      TOVASK_SOURCE_DIR "/port/gs' -I'" TOVASK_SOURCE_DIR "/port/runtime' vu_*.c 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;

    FILE *f = fopen((dir + std::string("/vu_builtin.c")).c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::vector<u64> rows;
    char line[256];
    unsigned long long key, hash = 0;
    int count = -1;
    while (fgets(line, sizeof line, f)) {
        if (sscanf(line, "    {0x%llxull,", &key) == 1) rows.push_back(key);
        sscanf(line, "const int vu_builtin_count = %d;", &count);
        sscanf(line, "const u64 vu_builtin_header_hash = 0x%llxull;", &hash);
    }
    fclose(f);
    EXPECT_EQ(rows.size(), 20u);
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
    EXPECT_EQ(std::adjacent_find(rows.begin(), rows.end()), rows.end());
    EXPECT_EQ(count, 20);
    EXPECT_EQ(hash, vujit_header_hash);
    std::string clean = "rm -rf '" + std::string(dir) + "'";
    EXPECT_EQ(system(clean.c_str()), 0);
}

TEST(VuGen, FailsWhenNoProgramIsFound)
{
    place({});
    char dir[] = "/tmp/vu_gen_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    EXPECT_EQ(vujit_gen_builtin(dir), 1);
    EXPECT_EQ(access((dir + std::string("/vu_builtin.c")).c_str(), F_OK), -1);
    EXPECT_EQ(access((dir + std::string("/vu_00.c")).c_str(), F_OK), -1);  // nothing half-written stays
    EXPECT_EQ(rmdir(dir), 0);
    EXPECT_EQ(vujit_gen_builtin("/nonexistent/folder"), 1);
}
