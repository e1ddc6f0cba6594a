// Disc image layouts, ISO 9660 look-up, SYSTEM.CNF, disc folders and the ELF loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "runtime/disc/boot.h"
#include "runtime/disc/disc_image.h"
#include "runtime/disc/disc_library.h"
#include "runtime/disc/release.h"
#include "runtime/memory/ee_memory.h"
#include "runtime/runtime.h"
#include "temp_dir.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// TOVASK_BINARY_DIR must be set: the string is built straight from what getenv returns.
std::string fixture(const char *name)
{
    return std::string(getenv("TOVASK_BINARY_DIR")) + "/tests/runtime/disc_fixture/" + name;
}

// Folders of the disc tests' own under /tmp.
struct DiscDir : TempDir {
    DiscDir() : TempDir("tovask-disc") {}
};

// A file that cannot be opened gives an empty vector, so check the size before indexing into the
// result.
std::vector<uint8_t> slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// An existing file is replaced, and the stream is closed on return, so the bytes are on file
// before the caller opens the path.
void spit(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

std::string read_file(const char *path)
{
    uint32_t sector, size;
    if (!iso_lookup(path, &sector, &size)) return "<not found>";
    // Whole sectors are read, so the size is rounded up: 19 bytes need one sector. The extra 2048
    // bytes keep the buffer from being empty for a file of size 0. Failures come back as text in
    // angle brackets, so a comparison shows which step failed.
    std::vector<uint8_t> buf(((size + 2047) / 2048) * 2048 + 2048);
    if (disc_read((uint32_t)sector, (size + 2047) / 2048, buf.data()) != 0) return "<read failed>";
    return std::string(buf.begin(), buf.begin() + size);
}

// The test's own tables in place of the translations the program carries.
void no_code(EeCpu *) {}
// The tables differ in address and in length, so a test can tell from ee_func_table and
// ee_func_count which release was selected.
const EeFuncEntry europe_rows[] = {{0x100000, 8, no_code, "europe"}};
const EeFuncEntry japan_rows[] = {{0x100000, 8, no_code, "japan"}, {0x100008, 8, no_code, "japan+8"}};

// The xor comes before the multiplication, which is what makes it the 1a variant; the product
// wraps at 64 bits. register_stand_ins uses this to give the library the digests it has to match.
uint64_t fnv1a(const std::vector<uint8_t> &bytes)
{
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
    return h;
}

std::vector<uint8_t> stand_in(const char *name)
{
    return slurp(std::string(getenv("TOVASK_BINARY_DIR")) + "/disc/" + name);
}

// The sample disc's stand-ins registered as the program registers its releases.
void register_stand_ins()
{
    const ReleaseCode codes[] = {{0, europe_rows, 1, fnv1a(stand_in("ZZEU_123.45"))},
                                 {1, japan_rows, 2, fnv1a(stand_in("ZZJP_678.90"))}};
    // A failed ASSERT leaves this function but not the test that called it.
    ASSERT_EQ(releases_register(codes, 2), 2u);
}

TEST(Disc, EveryLayoutOpensAndReadsTheSameTree)
{
    // note is the text the log line must carry right after the path. It shows that the layout was
    // recognised, which the file reads below would not tell.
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
    // This spelling gives the sector and size that the other spellings are compared with.
    ASSERT_EQ(iso_find_file("\\SYSTEM.CNF;1", &s0, &z0, date), 1);
    EXPECT_GE(date[0], 100);  // years since 1900
    // These vary the separator, the case, the version number and the count of leading separators.
    for (const char *p : {"/system.cnf", "\\System.cnf;2", "\\\\SYSTEM.CNF"}) {
        ASSERT_EQ(iso_lookup(p, &s, &z), 1) << p;
        EXPECT_EQ(s, s0);
        EXPECT_EQ(z, z0);
    }
    ASSERT_EQ(iso_lookup("", &s, &z), 1);  // no components: the root
    // The root needs more than one sector, as F90.TXT's record lies in its second.
    EXPECT_GT(z, 2048u);
    std::vector<uint8_t> buf(2048);
    EXPECT_EQ(disc_read(100000, 1, buf.data()), -1);  // past the end
    // A read of no sectors counts as a success.
    EXPECT_EQ(disc_read(0, 0, buf.data()), 0);
}

TEST(Disc, ImagesWithoutAVolumeAreRefused)
{
    DiscDir tmp;
    const std::string &dir = tmp.path;
    // 200000 bytes reach well past sector 16, where a volume descriptor would be, so the refusal
    // comes from the contents and not from a short file.
    spit(dir + "/junk.iso", std::vector<uint8_t>(200000, 0x41));
    CaptureStderr();
    EXPECT_EQ(disc_open((dir + "/junk.iso").c_str()), -1);
    EXPECT_NE(GetCapturedStderr().find("no ISO 9660 volume in it"), std::string::npos);
    EXPECT_EQ(disc_open((dir + "/missing.iso").c_str()), -1);
}

// Only the top byte needs the cast: shifted by 24 as an int, it could reach the sign bit.
uint32_t le32(const uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

// Damaged trees give "not found", never a read past a buffer or a hang.
TEST(Disc, MalformedDirectoriesAreNotFound)
{
    const std::vector<uint8_t> good = slurp(fixture("disc.iso"));
    ASSERT_GT(good.size(), 18u * 2048);
    // The root's own record starts at byte 156 of the descriptor in sector 16. Its extent is 2
    // bytes in, at 158, and its length 10 bytes in, at 166; the cases below damage both.
    uint32_t root = le32(&good[16 * 2048 + 158]);
    size_t first = (size_t)root * 2048;  // the root's first record: "."
    // The functions change a copy of the image in place and may also shorten it. root_at is the
    // byte offset of the root's first record.
    struct Case {
        const char *what;
        void (*spoil)(std::vector<uint8_t> &, size_t root_at);
    } cases[] = {
        {"record length below its fixed part", [](std::vector<uint8_t> &d, size_t r) { d[r] = 20; }},
        {"record running past its sector",
         [](std::vector<uint8_t> &d, size_t r) {
             size_t last = r;  // the last record of the root's first sector
             // Follows the length bytes from record to record until a zero length or the sector's
             // end, leaving last on the final record.
             for (size_t o = r; o < r + 2048 && d[o]; o += d[o]) last = o;
             // One byte more than the sector has left: a record that starts 48 bytes before the
             // end gets a length of 49. The length is a single byte, hence the cap of 255.
             d[last] = (uint8_t)std::min<size_t>(255, r + 2048 - last + 1);
         }},
        {"name longer than its record", [](std::vector<uint8_t> &d, size_t r) { d[r + 32] = 250; }},
        {"huge root length", [](std::vector<uint8_t> &d, size_t) { memset(&d[16 * 2048 + 166], 0xFF, 4); }},
        {"root extent past the end", [](std::vector<uint8_t> &d, size_t) { memset(&d[16 * 2048 + 158], 0x7F, 4); }},
        {"zero root length", [](std::vector<uint8_t> &d, size_t) { memset(&d[16 * 2048 + 166], 0, 4); }},
        {"truncated after the descriptor, volume size unusable",
         [](std::vector<uint8_t> &d, size_t) {
             d[16 * 2048 + 84] ^= 1;  // its big-endian copy differs
             // Sectors 0 to 16 are kept, so the descriptor is there but the root directory is not.
             // With a usable volume size the image would be refused as incomplete on opening,
             // before any look-up.
             d.resize(17 * 2048);
         }},
    };
    DiscDir tmp;
    const std::string &dir = tmp.path;
    for (auto &k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> bad = good;
        k.spoil(bad, first);
        spit(dir + "/bad.iso", bad);
        // Opening has to succeed with a damaged tree; the damage is met by the look-up.
        ASSERT_EQ(disc_open((dir + "/bad.iso").c_str()), 0);
        uint32_t s, z;
        EXPECT_EQ(iso_lookup("\\F90.TXT", &s, &z), 0);
    }
}

TEST(Disc, ImagesShorterThanTheirVolumeAreRefused)
{
    struct Case {
        const char *file;
        uint32_t sector_size, data_offset;
    } cases[] = {
        {"disc.iso", 2048, 0}, {"disc-mode1.img", 2352, 16}, {"disc-mode2.img", 2352, 24}, {"disc-2448.img", 2448, 0}};
    DiscDir tmp;
    const std::string path = tmp.path + "/cut.img";
    for (auto &k : cases) {
        // The last sector's data ends this far before the end of the file.
        const std::vector<uint8_t> whole = slurp(fixture(k.file));
        // The bytes of a raw sector that follow its data: 2352 - 16 - 2048 = 288 for mode 1, 280
        // for mode 2, 400 for 2448-byte sectors and 0 for the plain image.
        const size_t tail = k.sector_size - k.data_offset - 2048;
        // Half the file, one byte short of the last sector's data, and exactly up to the end of
        // that data. The bytes after the data may be absent, so the third length has to open.
        for (size_t keep : {whole.size() / 2, whole.size() - tail - 1, whole.size() - tail}) {
            SCOPED_TRACE(std::string(k.file) + " cut to " + std::to_string(keep));
            spit(path, std::vector<uint8_t>(whole.begin(), whole.begin() + (ptrdiff_t)keep));
            CaptureStderr();
            int opened = disc_open(path.c_str());
            std::string log = GetCapturedStderr();
            if (keep == whole.size() - tail) {
                EXPECT_EQ(opened, 0) << log;
                continue;
            }
            EXPECT_EQ(opened, -1);
            EXPECT_NE(log.find(path + " is incomplete: it holds " + std::to_string(keep) + " of the "), std::string::npos)
                << log;
        }
    }
}

// A zero length byte ends its sector's records: what follows it in that
// sector, even bytes that read as a record, is never looked at.
TEST(Disc, ZeroRecordLengthSkipsToTheNextSector)
{
    std::vector<uint8_t> img = slurp(fixture("disc.iso"));
    ASSERT_GT(img.size(), 18u * 2048);
    uint32_t cnf_sector, cnf_size, f90_sector, f90_size;
    // The intact image is opened to learn where two existing files lie; the new records point at
    // their data, so no file contents have to be added.
    ASSERT_EQ(disc_open(fixture("disc.iso").c_str()), 0);
    ASSERT_EQ(iso_lookup("\\SYSTEM.CNF", &cnf_sector, &cnf_size), 1);
    ASSERT_EQ(iso_lookup("\\F90.TXT", &f90_sector, &f90_size), 1);
    // A root of two sectors appended to the image: ".", a zero, then a decoy
    // X.TXT (SYSTEM.CNF's data) in the first; the real X.TXT (F90.TXT's) in the second.
    const uint32_t root = (uint32_t)(img.size() / 2048);
    img.resize(img.size() + 2 * 2048, 0);
    // Writes just the fields the test needs. A record is 33 bytes plus the name, padded to an even
    // length: X.TXT;1 has 7 characters and takes 40. memcpy stores the numbers in the host's byte
    // order, so this counts on a little-endian host.
    auto record = [&](size_t at, const char *name, uint32_t extent, uint32_t size) {
        size_t n = strlen(name);
        img[at] = (uint8_t)(33 + n + (n % 2 == 0));
        memcpy(&img[at + 2], &extent, 4);
        memcpy(&img[at + 10], &size, 4);
        img[at + 32] = (uint8_t)n;
        memcpy(&img[at + 33], name, n);
    };
    const size_t first = (size_t)root * 2048;
    // strlen sees an empty name here, so this record is 33 + 0 + 1 = 34 bytes long. Byte 34 of the
    // sector stays 0 and is the zero length under test.
    record(first, "\0", root, 4096);
    // Directly behind the zero byte. A reader that stepped on by one byte instead of to the next
    // sector would find this record and return the text of SYSTEM.CNF.
    record(first + 35, "X.TXT;1", cnf_sector, cnf_size);
    record(first + 2048, "X.TXT;1", f90_sector, f90_size);
    uint32_t extent = root, length = 4096;
    // Points the volume's root record at the new directory, of two sectors, in place of the old
    // one.
    memcpy(&img[16 * 2048 + 156 + 2], &extent, 4);
    memcpy(&img[16 * 2048 + 156 + 10], &length, 4);
    DiscDir tmp;
    const std::string &dir = tmp.path;
    spit(dir + "/skip.iso", img);
    ASSERT_EQ(disc_open((dir + "/skip.iso").c_str()), 0);
    EXPECT_EQ(read_file("\\X.TXT"), "90");
}

// An image holding one SYSTEM.CNF, made with the system's ISO tool.
std::string make_image(const std::string &dir, const char *system_cnf)
{
    // The tree is emptied first, so that a SYSTEM.CNF from an earlier call is gone when system_cnf
    // is null. The image is written to the same path on each call.
    std::string tree = dir + "/tree";
    std::string cmd = "rm -rf '" + tree + "' && mkdir -p '" + tree + "'";
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(system(cmd.c_str()), 0);
    if (system_cnf) {
        std::ofstream f(tree + "/SYSTEM.CNF", std::ios::binary);
        f << system_cnf;
    }
    std::ofstream(tree + "/OTHER.TXT") << "x";
    // Needs xorriso on the PATH. The inner block above has closed SYSTEM.CNF by now, so its text
    // is on file when the tool reads the tree.
    cmd = "xorriso -as mkisofs -quiet -iso-level 1 --norock -V T -o '" + dir + "/t.iso' '" + tree + "' 2>/dev/null";
    EXPECT_EQ(system(cmd.c_str()), 0);
    return dir + "/t.iso";
}

TEST(Boot, NameFromSystemCnf)
{
    ASSERT_EQ(disc_open(fixture("disc.iso").c_str()), 0);
    EXPECT_STREQ(boot_name_from_disc(), "ZZJP_678.90");  // CR LF, version cut

    // Names are cut to 31 characters: the 36 of the long one end at 4. Several lines that must be
    // refused name the Japanese executable, so taking any part of them would show against the
    // European fallback.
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
    DiscDir tmp;
    const std::string &dir = tmp.path;
    for (auto &k : cases) {
        SCOPED_TRACE(k.cnf ? k.cnf : "(none)");
        ASSERT_EQ(disc_open(make_image(dir, k.cnf).c_str()), 0);
        EXPECT_STREQ(boot_name_from_disc(), k.name);
    }
}

TEST(Boot, DiscPathPrefersTheWorkingFolder)
{
    DiscDir work_dir, data_dir;
    const std::string &work = work_dir.path, &data = data_dir.path;
    char old[PATH_MAX];
    // The working folder and XDG_DATA_HOME belong to the whole process, so both are put back at
    // the end for the tests that follow.
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(system(("mkdir -p '" + work + "/disc' '" + data + "/tovask/disc'").c_str()), 0);
    std::ofstream(work + "/disc/HERE.BIN") << "1";
    std::ofstream(data + "/tovask/disc/DATA.BIN") << "1";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    ASSERT_EQ(chdir(work.c_str()), 0);
    // Both paths are asked for before either is compared, so a buffer shared between the calls
    // would show.
    const char *a = disc_path("HERE.BIN");
    const char *b = disc_path("DATA.BIN");
    EXPECT_STREQ(a, "disc/HERE.BIN");  // both stay valid
    EXPECT_EQ(std::string(b), data + "/tovask/disc/DATA.BIN");
    // A file found in neither folder gets the path in the working folder.
    EXPECT_STREQ(disc_path("NONE.BIN"), "disc/NONE.BIN");
    ASSERT_EQ(chdir(old), 0);
    unsetenv("XDG_DATA_HOME");
}

// A minimal ELF32 with one program header.
std::vector<uint8_t> elf(uint32_t type, uint32_t vaddr, uint32_t filesz, uint32_t memsz, uint32_t entry)
{
    // The 52-byte file header is followed by the program header at 52 and the segment's bytes from
    // 0x100. In the program header the type is at 52, the file offset at 56, the address at 60,
    // the size in the file at 68 and the size in memory at 72.
    std::vector<uint8_t> f(0x100 + filesz, 0);
    auto put32 = [&](size_t at, uint32_t v) { memcpy(&f[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { memcpy(&f[at], &v, 2); };
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7F escape.
    memcpy(&f[0],
           "\x7F"
           "ELF\x01\x01\x01",
           7);
    put32(24, entry);
    put32(28, 52);
    put16(42, 32);
    put16(44, 1);
    put32(52, type);
    put32(56, 0x100);
    put32(60, vaddr);
    put32(68, filesz);
    put32(72, memsz);
    // The bytes count up from 1, so the start of a copied segment can be told from cleared memory.
    for (uint32_t i = 0; i < filesz; i++) f[0x100 + i] = (uint8_t)(i + 1);
    return f;
}

// The header table of an ELF changed: entry size, count and, unless 0, the file cut to a length.
std::vector<uint8_t> elf_table(std::vector<uint8_t> f, uint16_t phentsize, uint16_t phnum, size_t length)
{
    memcpy(&f[42], &phentsize, 2);
    memcpy(&f[44], &phnum, 2);
    if (length) f.resize(length);
    return f;
}

// n load segments of 0x100 bytes from 0x1100000 on, the headers from byte 52.
std::vector<uint8_t> elf_loads(uint32_t n)
{
    // The call gives a file header and no segment data. Its header count stays 1, so the caller
    // sets the real count through elf_table. Seventeen headers end at 52 + 17 x 32 = 596, well
    // before the data at 0x1000.
    std::vector<uint8_t> f = elf(1, 0x1100000, 0, 0, 0x100000);
    f.resize(0x1000 + n * 0x100);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t h[8] = {1, 0x1000 + i * 0x100, 0x1100000 + i * 0x100, 0, 0x100, 0x100, 0, 0};
        memcpy(&f[52 + i * 32], h, 32);
        // Segment i is filled with i + 1, so the last byte of the sixteenth is 16.
        memset(&f[0x1000 + i * 0x100], (int)(i + 1), 0x100);
    }
    return f;
}

TEST(Boot, ElfLoaderBounds)
{
    ee_ram_alloc();
    DiscDir tmp;
    const std::string &dir = tmp.path;
    // The top is 0x2000000: 0x1FFFFF0 + 16 just reaches it, and + 17 does not fit. 0xFFFFFFF0 +
    // 0x20 is 0x10 in 32 bits, so a plain 32-bit sum would look valid. Seven headers of 32 bytes
    // from 52 end at 276, past the 264 bytes of that file. A file without a load segment is
    // accepted and still gives its entry point.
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
        {"bad magic",
         [] {
             auto e = elf(1, 0x100000, 8, 8, 0);
             e[1] = 'X';
             return e;
         }(),
         -1},
        {"truncated segment",
         [] {
             auto e = elf(1, 0x100000, 64, 64, 0);
             // Keeps 16 of the segment's 64 bytes.
             e.resize(0x110);
             return e;
         }(),
         -1},
        {"short header", std::vector<uint8_t>(40, 0x7F), -1},
        {"header entries of size 0", [] { return elf_table(elf(1, 0x1000000, 0, 0x1000000, 0), 0, 65535, 84); }(), -1},
        {"the same header twice", [] { return elf_table(elf(1, 0x1000000, 8, 8, 0), 0, 2, 0); }(), -1},
        {"entries smaller than a header", [] { return elf_table(elf(1, 0x1000000, 8, 8, 0), 16, 1, 0); }(), -1},
        {"table past the file", [] { return elf_table(elf(1, 0x1000000, 8, 8, 0), 32, 7, 0); }(), -1},
        {"too many load segments", [] { return elf_table(elf_loads(17), 32, 17, 0); }(), -1},
        {"as many load segments as allowed", [] { return elf_table(elf_loads(16), 32, 16, 0); }(), 0},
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
    // The first case puts 8 bytes at 0x1FFFFF0, counting from 1, and has 16 bytes in memory, so
    // the second 8 must be zero.
    EXPECT_EQ(ee_ram[0x1FFFFF0], 1);
    EXPECT_EQ(ee_ram[0x1FFFFF8], 0);                    // cleared up to the memory size
    // Several refused files have their segment at this address. The loader has to judge a file
    // before it copies the first byte.
    EXPECT_EQ(ee_ram[0x1000000], 0);                    // no refused file wrote anything
    EXPECT_EQ(ee_ram[0x1100000 + 16 * 0x100 - 1], 16);  // the last of the sixteen segments
    uint32_t entry;
    EXPECT_EQ(elf_load(dir.c_str(), &entry), -1);  // a folder
    EXPECT_EQ(elf_load((dir + "/none").c_str(), &entry), -1);
}

TEST(Boot, UnknownExecutablesAreRefusedWithTheReleaseMessage)
{
    register_stand_ins();
    DiscDir tmp;
    const std::string &dir = tmp.path;
    spit(dir + "/other.elf", elf(1, 0x100000, 8, 8, 0x100000));
    CaptureStderr();
    EXPECT_EQ(check_executable((dir + "/other.elf").c_str()), 1);
    // A missing file is refused as well but adds no text: the comparison below covers the whole
    // captured output and holds just the message for other.elf.
    EXPECT_EQ(check_executable((dir + "/missing.elf").c_str()), 1);
    EXPECT_EQ(GetCapturedStderr(),
              dir + "/other.elf is not an executable this port was made from: the European (ZZEU_123.45) or the "
                    "Japanese (ZZJP_678.90) release, unmodified\n");
    EXPECT_EQ(identify_executable(nullptr, 0), -1);
}

// A program without registered releases says so instead of blaming the file.
TEST(Boot, WithNoReleaseRegisteredNothingIsIdentified)
{
    std::string path = std::string(getenv("TOVASK_BINARY_DIR")) + "/disc/ZZEU_123.45";
    register_stand_ins();
    std::vector<uint8_t> exe = stand_in("ZZEU_123.45");
    // Registering nothing replaces the rows registered above, so an executable that was known
    // before is no longer identified.
    EXPECT_EQ(releases_register(nullptr, 0), 0u);
    EXPECT_EQ(releases_registered(), 0u);
    // A known value, so that the check at the end can tell that neither call changed it.
    release_index = -1;
    EXPECT_EQ(identify_executable(exe.data(), exe.size()), -1);
    CaptureStderr();
    EXPECT_EQ(check_executable(path.c_str()), 1);
    EXPECT_EQ(GetCapturedStderr(), path + " cannot be identified: no release is registered with this program\n");
    EXPECT_EQ(release_index, -1);
}

TEST(Boot, TheBootExecutableIsIdentifiedBeforeItIsCopied)
{
    ee_ram_alloc();
    register_stand_ins();
    DiscDir tmp;
    const std::string &dir = tmp.path;
    spit(dir + "/other.elf", elf(1, 0x100000, 8, 8, 0x100000));
    spit(dir + "/text.elf", std::vector<uint8_t>(100, 'x'));
    uint32_t entry = 0;
    CaptureStderr();
    // A well-formed ELF of unknown contents gets the release message, while a file that is no ELF
    // gets "cannot load". Both give 1.
    EXPECT_EQ(boot_load((dir + "/other.elf").c_str(), &entry), 1);
    EXPECT_EQ(boot_load((dir + "/text.elf").c_str(), &entry), 1);
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find(dir + "/other.elf is not an executable this port was made from"), std::string::npos);
    EXPECT_NE(err.find("cannot load " + dir + "/text.elf\n"), std::string::npos);
    EXPECT_EQ(ee_ram[0x100000], 0);  // the refused executable left EE memory alone

    std::string path = std::string(getenv("TOVASK_BINARY_DIR")) + "/disc/ZZEU_123.45";
    std::vector<uint8_t> exe = stand_in("ZZEU_123.45");
    ASSERT_EQ(boot_load(path.c_str(), &entry), 0);
    EXPECT_EQ(entry, le32(&exe[24]));
    // Finds the first program header and its segment in the file itself, so the memory is compared
    // without relying on the loader. The test needs that header to be a load segment.
    uint32_t phoff = le32(&exe[28]);
    ASSERT_EQ(le32(&exe[phoff]), 1u);
    uint32_t offset = le32(&exe[phoff + 4]), vaddr = le32(&exe[phoff + 8]), filesz = le32(&exe[phoff + 16]);
    EXPECT_EQ(memcmp(ee_ram + vaddr, &exe[offset], filesz), 0);
    // Identification selected a table in these globals; they are cleared so that later tests do
    // not start with it.
    ee_func_table = nullptr;
    ee_func_count = 0;
}

// Runs fn, which must not block on the FIFO at fifo: a watchdog opens the
// FIFO's other end when fn has not returned after ten seconds, and says so.
template <class Fn> bool returns_without_a_writer(const std::string &fifo, Fn fn)
{
    // Both flags are shared between the two threads, hence the atomics. rescued records that fn
    // had to be freed.
    std::atomic<bool> done{false}, rescued{false};
    std::thread watchdog([&] {
        // 200 waits of 50 ms make the ten seconds, and the loop ends early once fn has returned.
        for (int i = 0; i < 200 && !done; i++) usleep(50000);
        while (!done) {
            rescued = true;
            // With O_NONBLOCK this open fails at once when no reader has the FIFO open, so the
            // watchdog cannot get stuck itself. It is repeated until fn returns, since fn may
            // reach the FIFO later or open it more than once.
            int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
            usleep(10000);
        }
    });
    fn();
    // Must come before the join: the watchdog runs until it sees this flag.
    done = true;
    watchdog.join();
    return !rescued;
}

TEST(Boot, AFifoIsRefusedWithoutWaitingForAWriter)
{
    ee_ram_alloc();
    DiscDir tmp;
    const std::string fifo = tmp.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    uint32_t entry;
    // A plain open of a FIFO for reading waits for a writer, and none comes here. The inner EXPECT
    // checks the result, the outer one that the call returned by itself.
    EXPECT_TRUE(returns_without_a_writer(fifo, [&] { EXPECT_EQ(disc_open(fifo.c_str()), -1); }));
    EXPECT_TRUE(returns_without_a_writer(fifo, [&] { EXPECT_EQ(elf_load(fifo.c_str(), &entry), -1); }));
    CaptureStderr();
    EXPECT_TRUE(returns_without_a_writer(fifo, [&] { EXPECT_EQ(boot_load(fifo.c_str(), &entry), 1); }));
    EXPECT_TRUE(returns_without_a_writer(fifo, [&] { EXPECT_EQ(check_executable(fifo.c_str()), 1); }));
    // boot_load reports the FIFO, and check_executable refuses it without a message.
    EXPECT_EQ(GetCapturedStderr(), "cannot load " + fifo + "\n");
}

TEST(Boot, EachRegisteredReleaseIsIdentifiedAndAChangedByteIsNot)
{
    register_stand_ins();
    struct Case {
        const char *file;
        int release;
        const EeFuncEntry *table;
        uint32_t count;
    } cases[] = {{"ZZEU_123.45", 0, europe_rows, 1}, {"ZZJP_678.90", 1, japan_rows, 2}};
    for (auto &k : cases) {
        SCOPED_TRACE(k.file);
        std::vector<uint8_t> exe = stand_in(k.file);
        ASSERT_GT(exe.size(), 100u);
        // Cleared so that the checks below prove that this identification set the table and the
        // addresses, not an earlier one.
        ee_func_table = nullptr;
        release_addrs = {};
        ASSERT_EQ(identify_executable(exe.data(), exe.size()), k.release);
        EXPECT_EQ(ee_func_table, k.table);
        EXPECT_EQ(ee_func_count, k.count);
        EXPECT_EQ(memcmp(&release_addrs, &release_addrs_table[k.release], sizeof release_addrs), 0);
        EXPECT_EQ(release_index, k.release);
        EXPECT_STREQ(release_description(), k.release ? "Arvendel: Kaldor Vorhune Sorvatti (Japan, ZZJP-67890)"
                                                      : "Arvendel: The Vorhune (Europe, ZZEU-12345)");
        std::vector<uint8_t> changed = exe;
        // One flipped bit in the middle, and below it a file one byte short: the digest covers the
        // contents up to the last byte.
        changed[changed.size() / 2] ^= 1;
        EXPECT_EQ(identify_executable(changed.data(), changed.size()), -1);
        EXPECT_EQ(identify_executable(exe.data(), exe.size() - 1), -1);
        EXPECT_EQ(release_index, k.release);  // a refusal changes nothing
        EXPECT_EQ(ee_func_table, k.table);
    }
    ee_func_table = nullptr;
    ee_func_count = 0;
}

// The digest is FNV-1a 64 of the whole file; rows that name no release of
// the two, or carry no table, are never selected.
TEST(Boot, RegistrationKeepsOnlyUsableRowsAndTheDigestIsFnv1a)
{
    const std::vector<uint8_t> abc = {'a', 'b', 'c'};
    const uint64_t abc_fnv1a = 0xE71FA2190541574Bull;
    // The first four rows carry the digest of abc but name release 2 or -1, have no table or have
    // a count of 0. Had one been kept, abc could have selected it. The fifth is usable but its
    // digest is one off, so the sixth is the one to match: two rows are kept.
    const ReleaseCode codes[] = {{2, europe_rows, 1, abc_fnv1a},    {-1, europe_rows, 1, abc_fnv1a},
                                 {0, nullptr, 1, abc_fnv1a},        {0, europe_rows, 0, abc_fnv1a},
                                 {1, japan_rows, 2, abc_fnv1a + 1}, {0, europe_rows, 1, abc_fnv1a}};
    EXPECT_EQ(releases_register(codes, 6), 2u);
    EXPECT_EQ(identify_executable(abc.data(), abc.size()), 0);
    EXPECT_EQ(ee_func_table, europe_rows);
    // Two rows more than fit, to show that the surplus is dropped and the count returned is the
    // number kept.
    std::vector<ReleaseCode> many(RELEASES_MAX + 2, ReleaseCode{1, japan_rows, 2, 1});
    EXPECT_EQ(releases_register(many.data(), (uint32_t)many.size()), RELEASES_MAX);
    EXPECT_EQ(identify_executable(abc.data(), abc.size()), -1);  // replaced, not added to
    ee_func_table = nullptr;
    ee_func_count = 0;
}

// An image of distinct sector contents, no byte 0; sector 16 only carries
// the volume descriptor's mark.
std::string pattern_image(const std::string &dir, uint32_t sectors)
{
    std::vector<uint8_t> img((size_t)sectors * 2048);
    // Values run from 1 to 251. From one sector to the next the pattern moves on by 31 + 2048 =
    // 2079, which is 71 modulo 251, so a chunk read from a neighbouring sector does not compare
    // equal.
    for (size_t o = 0; o < img.size(); o++) img[o] = (uint8_t)(((o >> 11) * 31 + o) % 251 + 1);
    // Split for the same reason as the ELF mark: C is a hex digit and would join the \x01 escape.
    memcpy(&img[16 * 2048],
           "\x01"
           "CD001",
           6);
    spit(dir + "/pattern.iso", img);
    return dir + "/pattern.iso";
}

bool all_bytes(const uint8_t *p, size_t n, uint8_t v)
{
    return std::all_of(p, p + n, [v](uint8_t b) { return b == v; });
}

TEST(DiscLibrary, ReadsInChunksIntoRamAndScratchpad)
{
    ee_ram_alloc();
    DiscDir tmp;
    ASSERT_EQ(disc_open(pattern_image(tmp.path, 300).c_str()), 0);
    std::vector<uint8_t> want(200 * 2048);
    ASSERT_EQ(disc_read(20, 200, want.data()), 0);
    // Marks 64 bytes on either side of the destination, so a write outside it shows.
    memset(ee_ram + 0x200000 - 64, 0xA5, want.size() + 128);
    EeCpu c{};
    // The call takes the sector, the count and the address in registers 4, 5 and 6 and returns its
    // result in register 2. Registers not set again below keep their values from the call before.
    c.gpr[4].d[0] = 20;
    c.gpr[5].d[0] = 200;  // four chunks: 64, 64, 64, 8
    c.gpr[6].d[0] = 0x00200000;
    disc_cd_read(&c);
    EXPECT_EQ(c.gpr[2].d[0], 1u);
    EXPECT_EQ(memcmp(ee_ram + 0x200000, want.data(), want.size()), 0);
    EXPECT_TRUE(all_bytes(ee_ram + 0x200000 - 64, 64, 0xA5));
    EXPECT_TRUE(all_bytes(ee_ram + 0x200000 + want.size(), 64, 0xA5));
    disc_cd_last_error(&c);
    EXPECT_EQ(c.gpr[2].d[0], 0u);

    memset(ee_spr, 0xA5, sizeof ee_spr);
    c.gpr[5].d[0] = 16;  // 32 KiB into a 16 KiB scratchpad: cut at its end
    c.gpr[6].d[0] = 0x70000000;
    disc_cd_read(&c);
    EXPECT_EQ(memcmp(ee_spr, want.data(), EE_SPR_SIZE), 0);
    EXPECT_TRUE(all_bytes(ee_spr + EE_SPR_SIZE, EE_MEM_SLACK, 0xA5));

    c.gpr[4].d[0] = 100000;  // past the end of the image
    c.gpr[6].d[0] = 0x00200000;
    disc_cd_read(&c);
    // The call itself reports 1 even when the read fails; the failure is seen through
    // disc_cd_last_error. The good read that follows sets the error back to 0.
    EXPECT_EQ(c.gpr[2].d[0], 1u);
    disc_cd_last_error(&c);
    EXPECT_EQ(c.gpr[2].d[0], 50u);
    c.gpr[4].d[0] = 20;
    disc_cd_read(&c);
    disc_cd_last_error(&c);
    EXPECT_EQ(c.gpr[2].d[0], 0u);

    memset(ee_ram + EE_RAM_SIZE - 4096, 0xA5, 4096 + EE_MEM_SLACK);
    c.gpr[4].d[0] = 20;  // a destination that runs past the end of RAM
    c.gpr[5].d[0] = 2;
    // Room for one of the two sectors: the first must arrive whole, and the second must not spill
    // into the slack behind the RAM.
    c.gpr[6].d[0] = EE_RAM_SIZE - 2048;
    disc_cd_read(&c);
    EXPECT_EQ(memcmp(ee_ram + EE_RAM_SIZE - 2048, want.data(), 2048), 0);
    EXPECT_TRUE(all_bytes(ee_ram + EE_RAM_SIZE - 4096, 2048, 0xA5));
    EXPECT_TRUE(all_bytes(ee_ram + EE_RAM_SIZE, EE_MEM_SLACK, 0xA5));
}

// The directory record of a path of upper-case components, read from the
// image without the library: 34 bytes and more, or empty when not found.
std::vector<uint8_t> directory_record(const std::vector<uint8_t> &img, std::vector<std::string> path)
{
    // rec points into img as the walk goes down, one directory for each component. With an empty
    // path the loop does not run and the root's own record is returned.
    const uint8_t *rec = &img[16 * 2048 + 156];  // the root's own record
    for (const std::string &comp : path) {
        uint32_t extent = le32(rec + 2), length = le32(rec + 10);
        const uint8_t *dir = &img[(size_t)extent * 2048], *found = nullptr;
        for (uint32_t off = 0; off < length && !found;) {
            if (!dir[off]) {
                // A zero length ends the sector's records, so the search goes on at the next
                // multiple of 2048: from 2030 to 2048.
                off = (off / 2048 + 1) * 2048;
                continue;
            }
            std::string name(reinterpret_cast<const char *>(dir + off + 33), dir[off + 32]);
            // The version after the semicolon is left out of the comparison; a name without one is
            // compared whole.
            if (name.substr(0, name.find(';')) == comp) found = dir + off;
            off += dir[off];
        }
        if (!found) return {};
        rec = found;
    }
    return std::vector<uint8_t>(rec, rec + rec[0]);
}

// The record the game gets for a file of this directory record and name.
std::vector<uint8_t> expected_cd_record(const std::vector<uint8_t> &dir_rec, const char *name)
{
    // The record holds the sector at 0, the size at 4, the name from 8 to 23 and the date from 24.
    // A name shorter than 16 characters is filled up with zeros, and a longer one is cut and has
    // no terminator.
    std::vector<uint8_t> r(32, 0);
    memcpy(&r[0], &dir_rec[2], 4);
    memcpy(&r[4], &dir_rec[10], 4);
    memcpy(&r[8], name, std::min<size_t>(strlen(name), 16));
    const uint8_t *d = &dir_rec[18];
    uint16_t year = (uint16_t)(d[0] + 1900);
    // The disc has year, month, day, hour, minute and second in that order; the record has them
    // reversed, with a zero after the hour and the year in two bytes, low byte first. A year byte
    // of 124 gives 2024, stored as 0xE8 0x07.
    uint8_t date[8] = {d[5], d[4], d[3], 0, d[2], d[1], (uint8_t)year, (uint8_t)(year >> 8)};
    memcpy(&r[24], date, 8);
    return r;
}

TEST(DiscLibrary, SearchFileFillsTheRecord)
{
    ee_ram_alloc();
    ASSERT_EQ(disc_open(fixture("disc.iso").c_str()), 0);
    const std::vector<uint8_t> img = slurp(fixture("disc.iso"));
    // name is the last component as the caller wrote it, with its case and version, not as the
    // disc has it. components is the same path in the disc's spelling, for directory_record.
    struct Case {
        const char *path, *name;
        std::vector<std::string> components;
    } cases[] = {
        {"\\data\\deep\\File.bin;1", "File.bin;1", {"DATA", "DEEP", "FILE.BIN"}},  // the game's case
        {"\\SYSTEM.CNF;1", "SYSTEM.CNF;1", {"SYSTEM.CNF"}},
        {"", "", {}},  // no components: the root's own record
        {"\\", "", {}},
    };
    EeCpu c{};
    // Register 4 holds the address of the record to fill and register 5 that of the path.
    c.gpr[4].d[0] = 0x2000;
    c.gpr[5].d[0] = 0x1000;
    for (auto &k : cases) {
        SCOPED_TRACE(k.path);
        std::vector<uint8_t> dir_rec = directory_record(img, k.components);
        ASSERT_GE(dir_rec.size(), 34u);
        memcpy(ee_ram + 0x1000, k.path, strlen(k.path) + 1);
        // A fill other than 0 shows whether the zeros after a short name are really written.
        memset(ee_ram + 0x2000, 0xEE, 32);
        disc_cd_search_file(&c);
        EXPECT_EQ(c.gpr[2].d[0], 1u);
        EXPECT_EQ(std::vector<uint8_t>(ee_ram + 0x2000, ee_ram + 0x2020), expected_cd_record(dir_rec, k.name));
    }
    // The last case left the root's record in memory, so its size must be the root length from the
    // volume descriptor.
    EXPECT_EQ(le32(ee_ram + 0x2000 + 4), le32(&img[16 * 2048 + 166]));

    memcpy(ee_ram + 0x1000, "\\NONE.BIN", 10);
    memset(ee_ram + 0x2000, 0xEE, 32);
    disc_cd_search_file(&c);
    EXPECT_EQ(c.gpr[2].d[0], 0u);
    EXPECT_TRUE(all_bytes(ee_ram + 0x2000, 32, 0xEE));  // left alone
}

}  // namespace
