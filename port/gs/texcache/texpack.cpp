// Replacement textures: the name hash, the pack folder scan, the sorted
// look-up with the pictures loaded so far, and the dumps.
#include "texpack.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gs/display/display.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/settings.h"
#include "gs/texcache/texpack_png.h"

namespace {

// Finds a replacement for a texture by a 64-bit hash of its decoded pixels, and writes decoded
// textures out as PNG files when dumping is on. texpack_init does its work once, on first use: it
// settles the folder and scans it into a list sorted by hash, which find searches by halving.
// texpack_lookup reads a file the first time its hash is asked for, keeps the pixels or the
// failure in pack.loaded, and hands out malloc'd copies. The state in pack has no lock, so calls
// must not overlap between threads.
constexpr size_t PATH_SIZE = 4096;

// A file of the pack: its hash and its name as listed (either letter case).
struct PackName {
    uint64_t hash;
    char file[24];
    int32_t loaded;  // index in loaded, -1 before the first look-up
};

struct Loaded {
    uint64_t hash;
    uint32_t width, height;
    uint32_t *pixels;  // null: the file failed to read
};

// grow moves the elements with realloc, so T must be plain data and a pointer into data does not
// survive a call. PackName therefore refers to its Loaded record by index.
template <class T> struct Array {
    T *data;
    uint32_t count, capacity;
};

// Room for one more element: first records, then doubling.
template <class T> T *grow(Array<T> &a, uint32_t first)
{
    if (a.count == a.capacity) {
        // A doubling that wraps, 0x80000000 to 0, fails the test below and counts as out of
        // memory. After a failed realloc the old array is still whole and in use.
        uint32_t cap = a.capacity ? a.capacity * 2 : first;
        T *p = cap > a.capacity ? static_cast<T *>(realloc(a.data, (size_t)cap * sizeof(T))) : nullptr;
        if (!p) {
            log_printf("tex", "replacement textures: out of memory");
            return nullptr;
        }
        a.data = p;
        a.capacity = cap;
    }
    return &a.data[a.count++];
}

struct Pack {
    bool ready;
    bool dump_on;
    bool folder_ok;  // folder holds a usable path
    char folder[PATH_SIZE];
    Array<PackName> names;
    Array<Loaded> loaded;
    Array<uint64_t> dumped;  // sorted
};
Pack pack;

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%016llx.png" in either letter case; nothing else names a texture.
bool parse_name(const char *name, uint64_t *hash)
{
    // 16 digits and the 4 characters of the suffix make 20; the suffix itself must be lower case.
    if (strlen(name) != 20 || strcmp(name + 16, ".png") != 0) return false;
    uint64_t h = 0;
    for (int i = 0; i < 16; i++) {
        int d = hex_digit(name[i]);
        if (d < 0) return false;
        h = h << 4 | (uint64_t)d;
    }
    *hash = h;
    return true;
}

int by_hash(const void *a, const void *b)
{
    uint64_t x = static_cast<const PackName *>(a)->hash, y = static_cast<const PackName *>(b)->hash;
    // Compared rather than subtracted, as a 64-bit difference would not fit an int.
    return x < y ? -1 : x > y;
}

bool make_dir(const char *path)
{
    if (mkdir(path, 0755) == 0 || errno == EEXIST) return true;
    log_printf("tex", "%s: %s", path, strerror(errno));
    return false;
}

// A path inside the folder; false (logged) when it does not fit.
bool join(char *out, const char *folder, const char *name)
{
    int n = snprintf(out, PATH_SIZE, "%s/%s", folder, name);
    if (n < 0 || (size_t)n >= PATH_SIZE) {
        log_printf("tex", "path too long: %s/%s", folder, name);
        return false;
    }
    return true;
}

void scan(const char *folder)
{
    if (!make_dir(folder)) return;
    DIR *dir = opendir(folder);
    if (!dir) return;
    while (struct dirent *e = readdir(dir)) {
        uint64_t hash;
        if (!parse_name(e->d_name, &hash)) continue;
        PackName *n = grow(pack.names, 256);
        // The names gathered so far are still sorted and used.
        if (!n) break;
        n->hash = hash;
        memcpy(n->file, e->d_name, 21);
        n->loaded = -1;
    }
    closedir(dir);
    Array<PackName> &names = pack.names;
    if (names.count) qsort(names.data, names.count, sizeof(PackName), by_hash);
    // The same hash in two letter cases: one file is enough.
    uint32_t kept = 0;
    // Sorting has made equal hashes neighbours, so comparing with the last kept name is enough.
    for (uint32_t i = 0; i < names.count; i++)
        if (!kept || names.data[kept - 1].hash != names.data[i].hash) names.data[kept++] = names.data[i];
    names.count = kept;
    if (kept) log_printf("tex", "%u replacement textures in %s", kept, folder);
}

PackName *find(uint64_t hash)
{
    uint32_t lo = 0, hi = pack.names.count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        uint64_t h = pack.names.data[mid].hash;
        if (h == hash) return &pack.names.data[mid];
        if (h < hash) lo = mid + 1;
        else hi = mid;
    }
    return nullptr;
}

// The caller owns the copy, while the pack keeps its own pixels for when the texture is decoded
// again after losing its slot. width and height are written only on success.
uint32_t *copy_pixels(const Loaded &l, uint32_t *width, uint32_t *height)
{
    size_t bytes = (size_t)l.width * l.height * 4;
    uint32_t *p = static_cast<uint32_t *>(malloc(bytes));
    if (!p) return nullptr;
    memcpy(p, l.pixels, bytes);
    *width = l.width;
    *height = l.height;
    return p;
}

// Remembers a dumped name; false when it was already there.
bool remember_dump(uint64_t name)
{
    Array<uint64_t> &d = pack.dumped;
    uint32_t lo = 0, hi = d.count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (d.data[mid] == name) return false;
        if (d.data[mid] < name) lo = mid + 1;
        else hi = mid;
    }
    // grow has already counted the new element, hence count - 1 - lo below: with 3 names and lo 1,
    // count is 4 and 2 names move up. Without room the dump is skipped.
    if (!grow(d, 1024)) return false;
    memmove(d.data + lo + 1, d.data + lo, (size_t)(d.count - 1 - lo) * sizeof(uint64_t));
    d.data[lo] = name;
    return true;
}

}  // namespace

// Pack files are matched by this value, so changing a constant or the order of mixing would leave
// existing files unmatched. The size enters the seed to tell 64x32 from 32x64 with equal pixels.
// Even words go into d and odd ones into c; of 3 pixels the loop takes 0 and 1 and the tail takes
// 2.
uint64_t texture_name_hash(const uint32_t *p, uint32_t w, uint32_t h)
{
    uint64_t n = (uint64_t)w * h;
    uint64_t d = ((uint64_t)w << 32 | h) ^ 0x9e3779b97f4a7c15ull;
    uint64_t c = 0xc2b2ae3d27d4eb4full;
    for (uint64_t i = 0; i < n / 2; i++) {
        c = (c ^ p[2 * i + 1]) * 0xff51afd7ed558ccdull;
        d = (d ^ p[2 * i]) * 0x100000001b3ull;
    }
    if (n & 1) d = (d ^ p[n - 1]) * 0x100000001b3ull;
    return (d ^ ((c << 7) ^ (c >> 29))) * 0x9e3779b97f4a7c15ull;
}

void texpack_init()
{
    if (pack.ready) return;
    // Set first, so a failure below is not retried at every look-up.
    pack.ready = true;
    pack.dump_on = setting_on(SETTING_TEX_DUMP);
    const char *env = setting_text(SETTING_TEXTURES);
    // "0" turns off the scan only: the folder falls back to the default one, where dumps can still
    // go.
    bool off = env && strcmp(env, "0") == 0;
    int n;
    if (env && *env && !off) n = snprintf(pack.folder, PATH_SIZE, "%s", env);
    else n = data_file_path(pack.folder, PATH_SIZE, "textures");
    // Room is kept for "/dump/" and a file name below the folder.
    pack.folder_ok = n > 0 && (size_t)n + 32 < PATH_SIZE;
    if (!pack.folder_ok) {
        if (n >= 0) log_printf("tex", "texture folder path too long");
        pack.folder[0] = 0;
        return;
    }
    if (!off) scan(pack.folder);
}

void texpack_reset()
{
    free(pack.names.data);
    for (uint32_t i = 0; i < pack.loaded.count; i++) free(pack.loaded.data[i].pixels);
    free(pack.loaded.data);
    free(pack.dumped.data);
    // ready is false again, so the next look-up or dump reads the settings and scans afresh.
    pack = Pack{};
}

uint32_t *texpack_lookup(uint64_t name, uint32_t *width, uint32_t *height)
{
    texpack_init();
    PackName *n = find(name);
    if (!n) return nullptr;
    // A file that failed to read is remembered with null pixels and not tried again.
    if (n->loaded >= 0) {
        const Loaded &l = pack.loaded.data[n->loaded];
        return l.pixels ? copy_pixels(l, width, height) : nullptr;
    }
    Loaded rec{name, 0, 0, nullptr};
    char path[PATH_SIZE], err[256];
    if (join(path, pack.folder, n->file)) {
        // Not a FIFO or a device: the GIF thread must never block on a name.
        if (FILE *f = open_regular_stream(path)) {
            rec.pixels = texpack_png_read(f, &rec.width, &rec.height, err, sizeof err);
            fclose(f);
        } else {
            snprintf(err, sizeof err, "%s", errno == EINVAL ? "not a regular file" : strerror(errno));
        }
        if (!rec.pixels) log_printf("tex", "%s: %s", path, err);
    }
    Loaded *slot = grow(pack.loaded, 64);
    // loaded stays -1 for this name, so a later look-up reads the file again.
    if (!slot) {
        free(rec.pixels);
        return nullptr;
    }
    *slot = rec;
    n->loaded = (int32_t)(pack.loaded.count - 1);
    return rec.pixels ? copy_pixels(rec, width, height) : nullptr;
}

void texpack_dump(uint64_t name, const uint32_t *pixels, uint32_t width, uint32_t height)
{
    texpack_init();
    if (!pack.dump_on || !pack.folder_ok) return;
    // Recorded before the write, so a dump that fails is not retried until a reset.
    if (!remember_dump(name)) return;
    char dir[PATH_SIZE], file[32], path[PATH_SIZE], err[256];
    snprintf(file, sizeof file, "%016llx.png", (unsigned long long)name);
    if (!join(dir, pack.folder, "dump") || !join(path, dir, file)) return;
    if (!make_dir(pack.folder) || !make_dir(dir)) return;
    struct stat st;
    // A file already there, from an earlier run for instance, is left as it is.
    if (stat(path, &st) == 0) return;
    if (texpack_png_write(path, pixels, width, height, err, sizeof err) != 0) log_printf("tex", "%s: %s", path, err);
}
