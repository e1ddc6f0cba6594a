/*
 * Places a test program in emulated EE memory and runs its functions through the runtime's table
 * look-up. Memory and the selected table are global, so load and select before finding or calling.
 * The table is borrowed, not copied, and must outlive its use.
 */
#include "ee_test_helper.h"

#include <cstring>

#include "elf.h"
#include "runtime/memory/ee_memory.h"
#include "runtime/runtime.h"

std::string ee_test_sample_path(const std::string &name)
{
    return std::string(EE_TEST_SAMPLES_DIR) + "/" + name;
}

bool ee_test_load(const std::string &path, std::string &err)
{
    ElfFile elf;
    if (!elf_read(path, elf, err)) return false;
    ee_ram_alloc();
    for (const auto &s : elf.segments) {
        if (s.type != ELF_PT_LOAD || !s.memsz) continue;
        // Subtracting, once vaddr is known to be below the RAM size, keeps a huge memsz from
        // wrapping a sum past the check.
        if (s.vaddr >= EE_RAM_SIZE || s.memsz > EE_RAM_SIZE - s.vaddr) return err = "segment outside EE RAM", false;
        memcpy(ee_ram + s.vaddr, elf.data.data() + s.offset, s.filesz);
    }
    return true;
}

void ee_test_select(const EeFuncEntry *table, uint32_t count)
{
    ee_func_table = table;
    ee_func_count = count;
}

// Searches the currently selected table; with duplicate names the first row wins.
uint32_t ee_test_find(const char *name)
{
    for (uint32_t i = 0; i < ee_func_count; i++)
        if (!strcmp(ee_func_table[i].name, name)) return ee_func_table[i].ee_addr;
    return 0;
}

void ee_test_call(EeCpu &ctx, uint32_t addr, uint32_t arg)
{
    memset(&ctx, 0, sizeof ctx);
    ctx.gpr[29].d[0] = EE_TEST_STACK_TOP;
    ctx.gpr[31].d[0] = 0x00100000u;
    // The EE holds 32-bit values sign-extended, so 0x80000000 is passed as 0xFFFFFFFF80000000.
    ctx.gpr[4].d[0] = ee_sext32(arg);
    ee_call(&ctx, addr);
}

void ee_test_write(uint32_t addr, const void *src, uint32_t n)
{
    memcpy(ee_ram + addr, src, n);
}
void ee_test_read(uint32_t addr, void *dst, uint32_t n)
{
    memcpy(dst, ee_ram + addr, n);
}
