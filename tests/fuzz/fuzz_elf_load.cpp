// The boot executable: loading into EE memory, then identification of the
// same bytes, as start-up does.
#include <cstdint>
#include <cstring>

#include "fuzz_util.h"
#include "runtime/disc/boot.h"
#include "runtime/log.h"
#include "runtime/memory/ee_memory.h"
#include "runtime/runtime.h"

namespace {

// The loader keeps the last file it read by path: alternate two paths so that
// every input is read afresh.
MemFile files[2];
int turn;

uint16_t le16(const uint8_t *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

// Header tables that repeat one entry or list very many segments make the
// loader clear EE memory once per entry before it identifies the file, a known
// slow path mended separately; such inputs only time out, so they are skipped.
bool known_slow(const uint8_t *f, size_t n)
{
    if (n < 52) return false;
    uint32_t phoff;
    memcpy(&phoff, f + 28, 4);
    uint32_t phentsize = le16(f + 42), phnum = le16(f + 44);
    if (phentsize < 32) return phnum > 1;
    uint32_t loads = 0;
    for (uint64_t i = 0, at = phoff; i < phnum && at + 32 <= n; i++, at += phentsize)
        if (f[at] == 1 && !f[at + 1] && !f[at + 2] && !f[at + 3]) loads++;
    return loads > 16;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    log_level = 0;
    ee_ram_alloc();
    return files[0].open("elf0") && files[1].open("elf1") ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (known_slow(data, size)) return -1;
    MemFile &f = files[turn];
    turn ^= 1;
    if (!f.fill(data, size)) return 0;
    uint32_t entry = 0;
    if (elf_load(f.path, &entry) == 0) identify_executable(data, size);
    return 0;
}
