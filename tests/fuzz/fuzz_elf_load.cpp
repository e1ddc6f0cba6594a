// The boot executable: the loader alone (header checks, then the copy into EE
// memory), then start-up's load (checks, identification, the copy of a
// release). Every other input is registered as a release of its own, so that
// start-up's copy sees every kind of header too.
#include <cstdint>

#include "fuzz_util.h"
#include "runtime/disc/boot.h"
#include "runtime/disc/release.h"
#include "runtime/log.h"
#include "runtime/memory/ee_memory.h"
#include "runtime/runtime.h"

namespace {

// The loader keeps the last file it read by path: alternate two paths so that
// every input is read afresh.
MemFile files[2];
int turn;

void no_code(EeCpu *) {}
const EeFuncEntry rows[] = {{0x100000, 8, no_code, "input"}};

uint64_t fnv1a(const uint8_t *p, size_t n)
{
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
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
    MemFile &f = files[turn];
    turn ^= 1;
    if (!f.fill(data, size)) return 0;
    const ReleaseCode code{(int)(size & 1), rows, 1, fnv1a(data, size)};
    releases_register(&code, turn);
    uint32_t entry = 0;
    elf_load(f.path, &entry);
    boot_load(f.path, &entry);
    return 0;
}
