// The boot executable: the loader alone (header checks, then the copy into EE
// memory), then start-up's load (checks, identification, the copy of a
// release).
#include <cstdint>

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
    uint32_t entry = 0;
    elf_load(f.path, &entry);
    boot_load(f.path, &entry);
    return 0;
}
