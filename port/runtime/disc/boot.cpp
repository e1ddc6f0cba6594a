// Disc folders, SYSTEM.CNF, the ELF loader and release identification.
#include "boot.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "disc_image.h"
#include "release.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/runtime.h"

// Finds the game's files on the host and brings its boot executable into EE memory.
// boot_name_from_disc takes the file name from the open disc image, and disc_path turns it into a
// host path. boot_load then holds the file in boot_file, checks its ELF header, matches its digest
// against the registered releases and copies its segments. The image has to be open before the
// name is asked for, or the default name comes back. EE memory has to be allocated and the
// releases registered before boot_load, or it fails.
static const char *const default_boot_name = "ZZEU_123.45";
static const char *const release_descriptions[2] = {
    "Arvendel: The Vorhune (Europe, ZZEU-12345)",
    "Arvendel: Kaldor Vorhune Sorvatti (Japan, ZZJP-67890)",
};

// Each place of a disc-folder file, in the order it is tried, built into buf
// (1100 bytes) and handed to take until it returns true; false when none was.
template <class Take> static bool disc_places(const char *name, char *buf, Take take)
{
    // A null dir picks the pattern that takes only the name. A path that does not fit in 1100
    // bytes is skipped, since a cut one could name another file.
    auto place = [&](const char *fmt, const char *dir) {
        int n = dir ? snprintf(buf, 1100, fmt, dir, name) : snprintf(buf, 1100, fmt, name);
        return n > 0 && n < 1100 && take(buf);
    };
    if (place("disc/%s", nullptr)) return true;
    char dir[1024];
    if (exe_dir(dir, sizeof dir) != 0) return false;
    if (place("%s/disc/%s", dir) || place("%s/../disc/%s", dir)) return true;
    char data[PATH_MAX];
    return data_dir(data, sizeof data) == 0 && place("%s/disc/%s", data);
}

const char *disc_path(const char *name)
{
    static char buffers[2][1100];
    static int turn;
    char *buf = buffers[turn];
    turn ^= 1;
    if (disc_places(name, buf, [](const char *path) { return access(path, R_OK) == 0; })) return buf;
    // With no readable place the relative path is returned, never null, so callers have a name
    // they can try, fail on and report.
    snprintf(buf, 1100, "disc/%s", name);
    return buf;
}

void disc_search_report(const char *name)
{
    char buf[1100];
    std::string places;
    disc_places(name, buf, [&](const char *path) {
        places += (places.empty() ? "" : ", ") + std::string(path);
        return false;
    });
    fprintf(stderr, "looked for %s at %s\n", name, places.c_str());
    fprintf(stderr, "the game is not installed: tovask-setup installs it from a disc image of your own\n");
}

const char *boot_name_from_disc()
{
    static char boot_name[32];
    uint32_t sector, size;
    static uint8_t text[2048];
    if (!iso_lookup("\\SYSTEM.CNF;1", &sector, &size) || disc_read(sector, 1, text) != 0) return default_boot_name;
    // Only the first sector was read, so the terminator goes at 2047 at the latest: a size of 3000
    // still ends the text inside the buffer.
    text[size < 2047 ? size : 2047] = 0;
    const char *at = strstr(reinterpret_cast<char *>(text), "cdrom0:\\");
    if (!at) return default_boot_name;
    // Steps over the 8 characters of the prefix, so "cdrom0:\ZZEU_123.45;1" gives the 11
    // characters before the semicolon.
    at += 8;
    size_t n = 0;
    while (n < 31 && at[n] && at[n] != '\n' && at[n] != '\r' && at[n] != ';') n++;
    // The name becomes part of a host path: only what a boot name is made of.
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)at[i];
        if (!isalnum(c) && c != '_' && c != '.') return default_boot_name;
    }
    if (!n) return default_boot_name;
    memcpy(boot_name, at, n);
    boot_name[n] = 0;
    return boot_name;
}

// The executable is read once; the same bytes are identified and loaded.
static std::string boot_file_path;
static std::vector<uint8_t> boot_file;

static bool read_boot_file(const char *path)
{
    if (!boot_file.empty() && boot_file_path == path) return true;
    // The old bytes go first, so a failed read cannot leave them to be taken for this file.
    boot_file.clear();
    boot_file_path.clear();
    int fd = open_regular_file(path);
    if (fd < 0) return false;
    struct stat st;
    // Regular files only, and no larger than EE memory can take.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || (uint64_t)st.st_size > EE_RAM_SIZE) {
        close(fd);
        return false;
    }
    std::vector<uint8_t> bytes((size_t)st.st_size);
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t r = read(fd, bytes.data() + got, bytes.size() - got);
        // read may deliver less than asked, hence the loop; end of file or an error stops it, and
        // the size comparison below then rejects the file.
        if (r <= 0) break;
        got += (size_t)r;
    }
    close(fd);
    if (got != bytes.size()) return false;
    boot_file = std::move(bytes);
    boot_file_path = path;
    return true;
}

static uint32_t le32(const uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}
static uint16_t le16(const uint8_t *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

namespace {

struct ElfSegment {
    uint32_t offset, vaddr, filesz, memsz;
};

// More load segments than any executable of the game's has means damage.
constexpr uint32_t MAX_LOAD_SEGMENTS = 16;

// The header and its load segments, every one checked before anything is
// copied: -1 when the file is not an ELF or its header table is unusable.
int elf_segments(const uint8_t *f, uint64_t n, ElfSegment *seg, uint32_t *count, uint32_t *entry)
{
    // A 32-bit ELF header takes 52 bytes, so the fixed offsets read below stay inside the file.
    if (n < 52 || memcmp(f,
                         "\x7F"
                         "ELF",
                         4) != 0)
        return -1;
    uint32_t phoff = le32(f + 28);
    uint16_t phentsize = le16(f + 42), phnum = le16(f + 44);
    // The sum is made in 64 bits because a phoff near the top of 32 bits would wrap and pass. A
    // table with no entries is accepted and gives zero segments.
    if (phnum && (phentsize < 32 || (uint64_t)phoff + (uint64_t)phnum * phentsize > n)) return -1;
    *count = 0;
    for (uint32_t i = 0; i < phnum; i++) {
        const uint8_t *ph = f + phoff + (uint64_t)i * phentsize;
        if (le32(ph) != 1) continue;
        if (*count == MAX_LOAD_SEGMENTS) return -1;
        ElfSegment s{le32(ph + 4), le32(ph + 8), le32(ph + 16), le32(ph + 20)};
        // filesz is checked apart from memsz because elf_copy writes both lengths. In 32 bits a
        // vaddr of 0xFFFFFFF0 plus 0x20 would wrap to 0x10 and pass.
        if ((uint64_t)s.vaddr + s.memsz > EE_RAM_SIZE || (uint64_t)s.vaddr + s.filesz > EE_RAM_SIZE) return -1;
        if ((uint64_t)s.offset + s.filesz > n) return -1;
        seg[(*count)++] = s;
    }
    *entry = le32(f + 24);
    return 0;
}

void elf_copy(const uint8_t *f, const ElfSegment *seg, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        // Zeroing comes first so that memory beyond the file's part starts clear: with memsz 0x300
        // and filesz 0x100 the last 0x200 bytes stay zero.
        memset(ee_ram + seg[i].vaddr, 0, seg[i].memsz);
        memcpy(ee_ram + seg[i].vaddr, f + seg[i].offset, seg[i].filesz);
    }
}

}  // namespace

// Loads without identifying the release, so release_index and the function table stay as they
// were.
int elf_load(const char *path, uint32_t *entry)
{
    if (!read_boot_file(path) || !ee_ram) return -1;
    ElfSegment seg[MAX_LOAD_SEGMENTS];
    uint32_t count;
    if (elf_segments(boot_file.data(), boot_file.size(), seg, &count, entry) != 0) return -1;
    elf_copy(boot_file.data(), seg, count);
    return 0;
}

static ReleaseCode releases[RELEASES_MAX];
static uint32_t release_count;

uint32_t releases_register(const ReleaseCode *codes, uint32_t count)
{
    release_count = 0;
    for (uint32_t i = 0; codes && i < count; i++) {
        const ReleaseCode &c = codes[i];
        if (c.release < 0 || c.release > 1 || !c.table || !c.count) {
            log_printf("main", "release row %u left out: release %d, %u functions", i, c.release,
                       c.table ? c.count : 0);
            continue;
        }
        if (release_count == RELEASES_MAX) {
            log_printf("main", "release row %u left out: only %u rows are kept", i, RELEASES_MAX);
            continue;
        }
        // Kept rows close up: if row 1 of three is left out, row 2 lands in releases[1].
        releases[release_count++] = c;
    }
    return release_count;
}

uint32_t releases_registered()
{
    return release_count;
}

int identify_executable(const uint8_t *bytes, size_t length)
{
    if (!length) return -1;
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < length; i++) h = (h ^ bytes[i]) * 0x100000001B3ull;
    for (uint32_t i = 0; i < release_count; i++) {
        const ReleaseCode &c = releases[i];
        if (h != c.fnv1a) continue;
        // Index, addresses, table and count are set together from one row, since the hook
        // addresses and the translated code have to belong to the same release.
        release_index = c.release;
        release_addrs = release_addrs_table[c.release];
        ee_func_table = c.table;
        ee_func_count = c.count;
        log_printf("main", "%s", release_descriptions[c.release]);
        return c.release;
    }
    return -1;
}

int check_executable(const char *path)
{
    if (!read_boot_file(path)) {
        // Opened again only to tell the cases apart: a file that cannot be opened returns at once,
        // while one that opens but was refused, such as an empty one, goes on to the messages
        // below.
        int fd = open_regular_file(path);
        if (fd < 0) return 1;
        close(fd);
    } else if (identify_executable(boot_file.data(), boot_file.size()) >= 0) {
        return 0;
    }
    // A program built without its translations, which no file can fix.
    if (!release_count) {
        fprintf(stderr, "%s cannot be identified: no release is registered with this program\n", path);
        return 1;
    }
    fprintf(stderr,
            "%s is not an executable this port was made from: the European (ZZEU_123.45) or the Japanese "
            "(ZZJP_678.90) release, unmodified\n",
            path);
    return 1;
}

// The header check writes *entry before identification, so it may hold a value even when 1 is
// returned; callers have to go by the result.
int boot_load(const char *path, uint32_t *entry)
{
    ElfSegment seg[MAX_LOAD_SEGMENTS];
    uint32_t count;
    if (!ee_ram || !read_boot_file(path) || elf_segments(boot_file.data(), boot_file.size(), seg, &count, entry) != 0) {
        fprintf(stderr, "cannot load %s\n", path);
        return 1;
    }
    // Identified first: EE memory only ever holds a release's code.
    if (check_executable(path) != 0) return 1;
    elf_copy(boot_file.data(), seg, count);
    return 0;
}

const char *release_description()
{
    return release_index >= 0 ? release_descriptions[release_index] : "";
}
