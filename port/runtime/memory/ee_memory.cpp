// EE main memory and scratchpad.
#include <cstring>

#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/runtime.h"

uint8_t *ee_ram;
alignas(64) uint8_t ee_spr[EE_SPR_SIZE + EE_MEM_SLACK];

// Zero-filled, 64-byte aligned, with slack past the 32 MiB.
void ee_ram_alloc()
{
    if (ee_ram) {
        memset(ee_ram, 0, EE_RAM_SIZE + EE_MEM_SLACK);
        return;
    }
    ee_ram = static_cast<uint8_t *>(mem_aligned_alloc(64, EE_RAM_SIZE + EE_MEM_SLACK));
    if (!ee_ram) ee_fatal(nullptr, "cannot allocate EE memory");
    memset(ee_ram, 0, EE_RAM_SIZE + EE_MEM_SLACK);
}
