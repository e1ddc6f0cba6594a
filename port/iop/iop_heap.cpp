// First-fit IOP heap over 0x30000-0xFFFFF in 256-byte units, and the sysmem
// exports on it.
#include <cstring>

#include "iop_kernel.h"
#include "iop_memory.h"
#include "runtime/log.h"

// Keeps the IOP heap as a table of blocks in address order that cover the range without gaps, each
// block free or used. An allocation takes the first free block large enough and splits off the
// rest; a free joins the block with its free neighbours. The iop_sysmem functions only carry
// arguments and results between the IOP registers and these routines.
IopMemBlock iop_mem_block[IOP_MEM_BLOCK_MAX];
int iop_mem_block_count;

namespace {

constexpr uint32_t UNIT = 256;

void heap_init()
{
    // A count of 0 means not set up yet; merging always leaves at least one block, so the heap is
    // never reset later.
    if (iop_mem_block_count) return;
    iop_mem_block[0] = {IOP_HEAP_START, IOP_HEAP_SIZE, 0};
    iop_mem_block_count = 1;
}

void block_remove(int i)
{
    memmove(&iop_mem_block[i], &iop_mem_block[i + 1], sizeof(IopMemBlock) * (size_t)(iop_mem_block_count - i - 1));
    iop_mem_block_count--;
}

}  // namespace

uint32_t iop_mem_alloc(uint32_t size)
{
    heap_init();
    // Rounded in 64 bits so no size wraps to a small one; a request for
    // nothing still takes one unit so that no address is handed out twice.
    uint64_t raised = ((uint64_t)size + UNIT - 1) / UNIT * UNIT;
    if (raised == 0) raised = UNIT;
    for (int i = 0; raised <= IOP_HEAP_SIZE && i < iop_mem_block_count; i++) {
        IopMemBlock &b = iop_mem_block[i];
        if (b.used || b.size < raised) continue;
        // With the table full there is no slot for the remainder, so the whole block is handed
        // out. Otherwise a first request of 0x180 bytes is raised to 0x200: it gets 0x30000, and
        // 0x30200 stays free with 0xCFE00 bytes.
        if (b.size > raised && iop_mem_block_count < IOP_MEM_BLOCK_MAX) {
            memmove(&iop_mem_block[i + 2], &iop_mem_block[i + 1],
                    sizeof(IopMemBlock) * (size_t)(iop_mem_block_count - i - 1));
            iop_mem_block[i + 1] = {b.addr + (uint32_t)raised, b.size - (uint32_t)raised, 0};
            iop_mem_block_count++;
            b.size = (uint32_t)raised;
        }
        b.used = 1;
        memset(iop_ram + b.addr, 0, b.size);
        return b.addr;
    }
    log_printf("iop-lle", "AllocSysMemory(%llu): out of memory", (unsigned long long)raised);
    return 0;
}

void iop_mem_free(uint32_t addr)
{
    heap_init();
    for (int i = 0; i < iop_mem_block_count; i++) {
        // An address that starts no used block matches nothing, so a second free of it has no
        // effect.
        if (iop_mem_block[i].addr != addr || !iop_mem_block[i].used) continue;
        iop_mem_block[i].used = 0;
        if (i + 1 < iop_mem_block_count && !iop_mem_block[i + 1].used) {
            iop_mem_block[i].size += iop_mem_block[i + 1].size;
            block_remove(i + 1);
        }
        // Joined after the following block, so the size added here already includes it and i still
        // names the freed block.
        if (i > 0 && !iop_mem_block[i - 1].used) {
            iop_mem_block[i - 1].size += iop_mem_block[i].size;
            block_remove(i);
        }
        return;
    }
}

uint32_t iop_mem_largest_free()
{
    heap_init();
    uint32_t best = 0;
    for (int i = 0; i < iop_mem_block_count; i++)
        if (!iop_mem_block[i].used && iop_mem_block[i].size > best) best = iop_mem_block[i].size;
    return best;
}

void iop_sysmem_alloc(iop_cpu *c)
{
    c->r[IOP_V0] = iop_mem_alloc(iop_arg(c, 1));
}

void iop_sysmem_free(iop_cpu *c)
{
    iop_mem_free(iop_arg(c, 0));
    c->r[IOP_V0] = 0;
}

void iop_sysmem_largest(iop_cpu *c)
{
    c->r[IOP_V0] = iop_mem_largest_free();
}
