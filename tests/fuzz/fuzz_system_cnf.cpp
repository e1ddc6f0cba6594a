// SYSTEM.CNF as the disc holds it: the input is the file, inside a minimal
// ISO 9660 volume made here, and the boot name is taken from it.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "runtime/disc/boot.h"
#include "runtime/disc/disc_image.h"
#include "runtime/log.h"

namespace {

// Opened once at start-up and refilled for every input, so disc_open reads the same path each time
// with new contents.
MemFile image;
// Sector numbers: the volume descriptor is at 16, its terminator at 17, then the root folder and
// the file.
constexpr uint32_t ROOT = 18, CNF = 19;

void put32(uint8_t *p, uint32_t v)  // both-endian 32-bit field
{
    // Little-endian in bytes 0 to 3 and big-endian in 4 to 7: for 18, p[0] and p[7] are both 0x12.
    for (int i = 0; i < 4; i++) p[i] = p[7 - i] = (uint8_t)(v >> (8 * i));
}

size_t dir_record(uint8_t *p, uint32_t extent, uint32_t size, uint8_t flags, const char *name, size_t name_len)
{
    // Records have an even length: a 1-byte name gives 34, the 12-byte SYSTEM.CNF;1 gives 45 and
    // is padded to 46.
    size_t len = 33 + name_len + ((33 + name_len) & 1);
    memset(p, 0, len);
    p[0] = (uint8_t)len;
    put32(p + 2, extent);
    put32(p + 10, size);
    p[25] = flags;
    p[32] = (uint8_t)name_len;
    memcpy(p + 33, name, name_len);
    return len;
}

std::vector<uint8_t> volume(const uint8_t *text, size_t size)
{
    std::vector<uint8_t> v((CNF + (size + 2047) / 2048) * 2048);
    uint8_t *pvd = &v[16 * 2048];
    pvd[0] = 1;
    memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    dir_record(pvd + 156, ROOT, 2048, 2, "\0", 1);
    uint8_t *term = &v[17 * 2048];
    term[0] = 255;
    memcpy(term + 1, "CD001", 5);
    uint8_t *root = &v[ROOT * 2048];
    // The root's own entry and its parent entry, both pointing at the root. Their names are the
    // bytes 0 and 1, so the length is passed and not measured.
    size_t at = dir_record(root, ROOT, 2048, 2, "\0", 1);
    at += dir_record(root + at, ROOT, 2048, 2, "\1", 1);
    dir_record(root + at, CNF, (uint32_t)size, 0, "SYSTEM.CNF;1", 12);
    memcpy(&v[CNF * 2048], text, size);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    log_level = 0;
    return image.open("system_cnf") ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> v = volume(data, size);
    // The volume is well formed whatever the text holds, so failing to open it counts as a
    // finding.
    if (!image.fill(v.data(), v.size()) || disc_open(image.path) != 0) __builtin_trap();
    const char *name = boot_name_from_disc();
    // The name becomes part of a host path.
    size_t n = strlen(name);
    if (n == 0 || n > 31) __builtin_trap();
    for (size_t i = 0; i < n; i++)
        if (!isalnum((unsigned char)name[i]) && name[i] != '_' && name[i] != '.') __builtin_trap();
    std::lock_guard<std::mutex> g(disc_image.lock);
    close(disc_image.file);
    // Leaves no stale descriptor number behind for the next input.
    disc_image.file = -1;
    return 0;
}
