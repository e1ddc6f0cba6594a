// Disc image layouts, ISO 9660 look-up, SYSTEM.CNF, disc folders and the ELF loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "runtime/disc/boot.h"
#include "runtime/disc/disc_image.h"
#include "runtime/disc/disc_library.h"
#include "runtime/memory/ee_memory.h"
#include "runtime/disc/release.h"
#include "runtime/runtime.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

std::string fixture(const char *name)
{
    return std::string(getenv("TOVASK_BINARY_DIR")) + "/tests/runtime/disc_fixture/" + name;
}

std::string temp_dir()
{
    char t[] = "/tmp/tovask-disc-XXXXXX";
    return mkdtemp(t);
}

std::vector<uint8_t> slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void spit(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

std::string read_file(const char *path)
{
    uint32_t sector, size;
    if (!iso_lookup(path, &sector, &size)) return "<not found>";
    std::vector<uint8_t> buf(((size + 2047) / 2048) * 2048 + 2048);
    if (disc_read((uint32_t)sector, (size + 2047) / 2048, buf.data()) != 0) return "<read failed>";
    return std::string(buf.begin(), buf.begin() + size);
}

TEST(Disc, EveryLayoutOpensAndReadsTheSameTree)
{
    struct Case {
        const char *file, *note;
    } cases[] = {{"disc.iso", ""},
                 {"disc-mode1.img", " (raw sectors)"},
                 {"disc-mode2.img", " (raw sectors)"},
                 {"disc-2448.img", " (2448-byte sectors)"}};
    for (auto &k : cases) {
        SCOPED_TRACE(k.file);
        std::string path = fixture(k.file);
        CaptureStderr();
        ASSERT_EQ(disc_open(path.c_str()), 0);
        EXPECT_NE(GetCapturedStderr().find("disc image " + path + k.note + "\n"), std::string::npos);
        EXPECT_EQ(read_file("\\DATA\\DEEP\\FILE.BIN;1"), "hello from the disc");
        EXPECT_EQ(read_file("/data/deep/file.bin"), "hello from the disc");
        EXPECT_EQ(read_file("\\F90.TXT"), "90");  // a record in the root's second sector
        EXPECT_EQ(read_file("\\DATA\\NOPE.BIN"), "<not found>");
    }
}

TEST(Disc, PathsFindTheSameFileWhateverCaseOrVersion)
{
    ASSERT_EQ(disc_open(fixture("disc.iso").c_str()), 0);
    uint32_t s0, z0, s, z;
    uint8_t date[7];
    ASSERT_EQ(iso_find_file("\\SYSTEM.CNF;1", &s0, &z0, date), 1);
    EXPECT_GE(date[0], 100);  // years since 1900
    for (const char *p : {"/system.cnf", "\\System.cnf;2", "\\\\SYSTEM.CNF"}) {
        ASSERT_EQ(iso_lookup(p, &s, &z), 1) << p;
        EXPECT_EQ(s, s0);
        EXPECT_EQ(z, z0);
    }
    ASSERT_EQ(iso_lookup("", &s, &z), 1);  // no components: the root
    EXPECT_GT(z, 2048u);
    std::vector<uint8_t> buf(2048);
    EXPECT_EQ(disc_read(100000, 1, buf.data()), -1);  // past the end
    EXPECT_EQ(disc_read(0, 0, buf.data()), 0);
}

TEST(Disc, ImagesWithoutAVolumeAreRefused)
{
    std::string dir = temp_dir();
    spit(dir + "/junk.iso", std::vector<uint8_t>(200000, 0x41));
    CaptureStderr();
    EXPECT_EQ(disc_open((dir + "/junk.iso").c_str()), -1);
    EXPECT_NE(GetCapturedStderr().find("no ISO 9660 volume in it"), std::string::npos);
    EXPECT_EQ(disc_open((dir + "/missing.iso").c_str()), -1);
}

uint32_t le32(const uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

// Damaged trees give "not found", never a read past a buffer or a hang.
TEST(Disc, MalformedDirectoriesAreNotFound)
{
    const std::vector<uint8_t> good = slurp(fixture("disc.iso"));
    ASSERT_GT(good.size(), 18u * 2048);
    uint32_t root = le32(&good[16 * 2048 + 158]);
    size_t first = (size_t)root * 2048;  // the root's first record: "."
    struct Case {
        const char *what;
        void (*spoil)(std::vector<uint8_t> &, size_t root_at);
    } cases[] = {
        {"record length below its fixed part", [](std::vector<uint8_t> &d, size_t r) { d[r] = 20; }},
        {"record running past its sector",
         [](std::vector<uint8_t> &d, size_t r) {
             size_t last = r;  // the last record of the root's first sector
             for (size_t o = r; o < r + 2048 && d[o]; o += d[o]) last = o;
             d[last] = (uint8_t)std::min<size_t>(255, r + 2048 - last + 1);
         }},
        {"name longer than its record", [](std::vector<uint8_t> &d, size_t r) { d[r + 32] = 250; }},
        {"huge root length", [](std::vector<uint8_t> &d, size_t) { memset(&d[16 * 2048 + 166], 0xFF, 4); }},
        {"root extent past the end", [](std::vector<uint8_t> &d, size_t) { memset(&d[16 * 2048 + 158], 0x7F, 4); }},
        {"zero root length", [](std::vector<uint8_t> &d, size_t) { memset(&d[16 * 2048 + 166], 0, 4); }},
        {"truncated after the descriptor", [](std::vector<uint8_t> &d, size_t) { d.resize(17 * 2048); }},
    };
    std::string dir = temp_dir();
    for (auto &k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> bad = good;
        k.spoil(bad, first);
        spit(dir + "/bad.iso", bad);
        ASSERT_EQ(disc_open((dir + "/bad.iso").c_str()), 0);
        uint32_t s, z;
        EXPECT_EQ(iso_lookup("\\F90.TXT", &s, &z), 0);
    }
}

// An image holding one SYSTEM.CNF, made with the system's ISO tool.
std::string make_image(const std::string &dir, const char *system_cnf)
{
    std::string tree = dir + "/tree";
    std::string cmd = "rm -rf '" + tree + "' && mkdir -p '" + tree + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    if (system_cnf) {
        std::ofstream f(tree + "/SYSTEM.CNF", std::ios::binary);
        f << system_cnf;
    }
    std::ofstream(tree + "/OTHER.TXT") << "x";
    cmd = "xorriso -as mkisofs -quiet -iso-level 1 --norock -V T -o '" + dir + "/t.iso' '" + tree + "' 2>/dev/null";
    EXPECT_EQ(system(cmd.c_str()), 0);
    return dir + "/t.iso";
}

TEST(Boot, NameFromSystemCnf)
{
    ASSERT_EQ(disc_open(fixture("disc.iso").c_str()), 0);
    EXPECT_STREQ(boot_name_from_disc(), "ZZJP_678.90");  // CR LF, version cut

    struct Case {
        const char *cnf, *name;
    } cases[] = {
        {"BOOT2 = cdrom0:\\ZZEU_123.45\n", "ZZEU_123.45"},
        {"BOOT2 = cdrom0:\\ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789;1\n", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"},
        {"BOOT2 = cdrom0:\\../ZZJP_678.90;1\n", "ZZEU_123.45"},  // not a boot name: fallback
        {"BOOT2 = cdrom0:\\;1\n", "ZZEU_123.45"},
        {"BOOT2 = host:ZZJP_678.90\n", "ZZEU_123.45"},
        {nullptr, "ZZEU_123.45"},  // no SYSTEM.CNF at all
    };
    std::string dir = temp_dir();
    for (auto &k : cases) {
        SCOPED_TRACE(k.cnf ? k.cnf : "(none)");
        ASSERT_EQ(disc_open(make_image(dir, k.cnf).c_str()), 0);
        EXPECT_STREQ(boot_name_from_disc(), k.name);
    }
}

TEST(Boot, DiscPathPrefersTheWorkingFolder)
{
    std::string work = temp_dir(), data = temp_dir();
    char old[PATH_MAX];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(system(("mkdir -p '" + work + "/disc' '" + data + "/tovask/disc'").c_str()), 0);
    std::ofstream(work + "/disc/HERE.BIN") << "1";
    std::ofstream(data + "/tovask/disc/DATA.BIN") << "1";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    ASSERT_EQ(chdir(work.c_str()), 0);
    const char *a = disc_path("HERE.BIN");
    const char *b = disc_path("DATA.BIN");
    EXPECT_STREQ(a, "disc/HERE.BIN");  // both stay valid
    EXPECT_EQ(std::string(b), data + "/tovask/disc/DATA.BIN");
    EXPECT_STREQ(disc_path("NONE.BIN"), "disc/NONE.BIN");
    ASSERT_EQ(chdir(old), 0);
    unsetenv("XDG_DATA_HOME");
}

// A minimal ELF32 with one program header.
std::vector<uint8_t> elf(uint32_t type, uint32_t vaddr, uint32_t filesz, uint32_t memsz, uint32_t entry)
{
    std::vector<uint8_t> f(0x100 + filesz, 0);
    auto put32 = [&](size_t at, uint32_t v) { memcpy(&f[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { memcpy(&f[at], &v, 2); };
    memcpy(&f[0], "\x7F" "ELF\x01\x01\x01", 7);
    put32(24, entry);
    put32(28, 52);
    put16(42, 32);
    put16(44, 1);
    put32(52, type);
    put32(56, 0x100);
    put32(60, vaddr);
    put32(68, filesz);
    put32(72, memsz);
    for (uint32_t i = 0; i < filesz; i++) f[0x100 + i] = (uint8_t)(i + 1);
    return f;
}

TEST(Boot, ElfLoaderBounds)
{
    ee_ram_alloc();
    std::string dir = temp_dir();
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int result;
    } cases[] = {
        {"ends exactly at the top", elf(1, 0x1FFFFF0, 8, 16, 0x100000), 0},
        {"one byte past the top", elf(1, 0x1FFFFF0, 8, 17, 0x100000), -1},
        {"file part past the top", elf(1, 0x1FFFFF8, 9, 8, 0x100000), -1},
        {"wraps around", elf(1, 0xFFFFFFF0, 8, 0x20, 0x100000), -1},
        {"no loadable segment", elf(4, 0x100000, 8, 8, 0x123456), 0},
        {"bad magic", [] { auto e = elf(1, 0x100000, 8, 8, 0); e[1] = 'X'; return e; }(), -1},
        {"truncated segment", [] { auto e = elf(1, 0x100000, 64, 64, 0); e.resize(0x110); return e; }(), -1},
        {"short header", std::vector<uint8_t>(40, 0x7F), -1},
    };
    int i = 0;
    for (auto &k : cases) {
        SCOPED_TRACE(k.what);
        std::string path = dir + "/e" + std::to_string(i++);
        spit(path, k.bytes);
        uint32_t entry = 0;
        EXPECT_EQ(elf_load(path.c_str(), &entry), k.result);
        if (k.result == 0) {
            EXPECT_EQ(entry, le32(&k.bytes[24]));
        }
    }
    EXPECT_EQ(ee_ram[0x1FFFFF0], 1);
    EXPECT_EQ(ee_ram[0x1FFFFF8], 0);  // cleared up to the memory size
    uint32_t entry;
    EXPECT_EQ(elf_load(dir.c_str(), &entry), -1);  // a folder
    EXPECT_EQ(elf_load((dir + "/none").c_str(), &entry), -1);
}

TEST(Boot, UnknownExecutablesAreRefusedWithTheReleaseMessage)
{
    std::string dir = temp_dir();
    spit(dir + "/other.elf", elf(1, 0x100000, 8, 8, 0x100000));
    CaptureStderr();
    EXPECT_EQ(check_executable((dir + "/other.elf").c_str()), 1);
    EXPECT_EQ(check_executable((dir + "/missing.elf").c_str()), 1);
    EXPECT_EQ(GetCapturedStderr(),
              dir + "/other.elf is not an executable this port was made from: the European (ZZEU_123.45) or the "
                    "Japanese (ZZJP_678.90) release, unmodified\n");
    EXPECT_EQ(identify_executable(nullptr, 0), -1);
}

TEST(Boot, EachStandInIsIdentifiedAndAChangedByteIsNot)
{
    struct Case {
        const char *file;
        int release;
        const EeFuncEntry *table;
        const ReleaseAddrs *addrs;
    } cases[] = {{"ZZEU_123.45", 0, ee_funcs_europe, &release_addrs_table[0]},
                 {"ZZJP_678.90", 1, ee_funcs_japan, &release_addrs_table[1]}};
    for (auto &k : cases) {
        SCOPED_TRACE(k.file);
        std::vector<uint8_t> exe = slurp(std::string(getenv("TOVASK_BINARY_DIR")) + "/disc/" + k.file);
        ASSERT_GT(exe.size(), 100u);
        ee_func_table = nullptr;
        ASSERT_EQ(identify_executable(exe.data(), exe.size()), k.release);
        EXPECT_EQ(ee_func_table, k.table);
        EXPECT_EQ(release_addrs.game_random, k.addrs->game_random);
        EXPECT_EQ(release_index, k.release);
        std::vector<uint8_t> changed = exe;
        changed[changed.size() / 2] ^= 1;
        EXPECT_EQ(identify_executable(changed.data(), changed.size()), -1);
        EXPECT_EQ(identify_executable(exe.data(), exe.size() - 1), -1);
        EXPECT_EQ(release_index, k.release);  // a refusal changes nothing
    }
    ee_func_table = nullptr;
    ee_func_count = 0;
}

TEST(DiscLibrary, ReadsInChunksIntoRamAndScratchpad)
{
    ee_ram_alloc();
    ASSERT_EQ(disc_open(fixture("disc.iso").c_str()), 0);
    std::vector<uint8_t> want(200 * 2048);
    ASSERT_EQ(disc_read(10, 200, want.data()), 0);
    EeCpu c{};
    c.gpr[4].d[0] = 10;
    c.gpr[5].d[0] = 200;
    c.gpr[6].d[0] = 0x00200000;
    disc_cd_read(&c);
    EXPECT_EQ(c.gpr[2].d[0], 1u);
    EXPECT_EQ(memcmp(ee_ram + 0x200000, want.data(), want.size()), 0);
    disc_cd_last_error(&c);
    EXPECT_EQ(c.gpr[2].d[0], 0u);

    c.gpr[5].d[0] = 16;  // 32 KiB into a 16 KiB scratchpad: cut at its end
    c.gpr[6].d[0] = 0x70000000;
    disc_cd_read(&c);
    EXPECT_EQ(memcmp(ee_spr, want.data(), EE_SPR_SIZE), 0);
    EXPECT_EQ(ee_spr[EE_SPR_SIZE], 0);

    c.gpr[4].d[0] = 100000;  // past the end of the image
    c.gpr[6].d[0] = 0x00200000;
    disc_cd_read(&c);
    EXPECT_EQ(c.gpr[2].d[0], 1u);
    disc_cd_last_error(&c);
    EXPECT_EQ(c.gpr[2].d[0], 50u);
    c.gpr[4].d[0] = 10;
    disc_cd_read(&c);
    disc_cd_last_error(&c);
    EXPECT_EQ(c.gpr[2].d[0], 0u);

    c.gpr[4].d[0] = 0;  // a destination that runs past the end of RAM
    c.gpr[5].d[0] = 2;
    c.gpr[6].d[0] = EE_RAM_SIZE - 2048;
    disc_cd_read(&c);
    EXPECT_EQ(ee_ram[EE_RAM_SIZE], 0);
}

TEST(DiscLibrary, SearchFileFillsTheRecord)
{
    ee_ram_alloc();
    ASSERT_EQ(disc_open(fixture("disc.iso").c_str()), 0);
    const char path[] = "\\data\\deep\\File.bin;1";
    memcpy(ee_ram + 0x1000, path, sizeof path);
    memset(ee_ram + 0x2000, 0xEE, 32);
    EeCpu c{};
    c.gpr[4].d[0] = 0x2000;
    c.gpr[5].d[0] = 0x1000;
    disc_cd_search_file(&c);
    EXPECT_EQ(c.gpr[2].d[0], 1u);
    uint32_t sector, size;
    ASSERT_EQ(iso_lookup(path, &sector, &size), 1);
    EXPECT_EQ(le32(ee_ram + 0x2000), sector);
    EXPECT_EQ(le32(ee_ram + 0x2004), 19u);
    EXPECT_EQ(memcmp(ee_ram + 0x2008, "File.bin;1\0\0\0\0\0\0", 16), 0);  // the game's case
    EXPECT_GE(ee_ram[0x2000 + 30] | ee_ram[0x2000 + 31] << 8, 2000);
    EXPECT_EQ(ee_ram[0x2000 + 27], 0);

    memcpy(ee_ram + 0x1000, "\\NONE.BIN", 10);
    memset(ee_ram + 0x2000, 0xEE, 32);
    disc_cd_search_file(&c);
    EXPECT_EQ(c.gpr[2].d[0], 0u);
    EXPECT_EQ(ee_ram[0x2000], 0xEE);  // left alone
}

}  // namespace
