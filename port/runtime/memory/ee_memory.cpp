// EE main memory and scratchpad.
#include <cstring>

#include "runtime/runtime.h"

uint8_t *ee_ram;
alignas(64) uint8_t ee_ram_block[EE_RAM_SIZE + EE_MEM_SLACK];
alignas(64) uint8_t ee_spr[EE_SPR_SIZE + EE_MEM_SLACK];

// Zero-filled, 64-byte aligned, with slack past the 32 MiB. The memory is a
// fixed block, so the helpers reach it at a constant address that no store
// (and no slow-path call) can change; untouched pages cost nothing.
void ee_ram_alloc()
{
    if (ee_ram) {
        memset(ee_ram, 0, EE_RAM_SIZE + EE_MEM_SLACK);
        return;
    }
    ee_ram = ee_ram_block;
}
