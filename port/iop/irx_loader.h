// The IOP module loader: IRX files from the disc placed in the IOP heap,
// relocated, their imports bound, and started on the loader's context.
#pragma once

#include <cstddef>
#include <cstdint>

#include "iop_cpu.h"

constexpr int IOP_LIBRARY_MAX = 8;
constexpr int IOP_MISSING_IMPORT_MAX = 64;

// A library that a module registered (loadcore 6): its export table holds
// `count` words from `exports` on, the first zero word ending it.
struct IopLibrary {
    char name[9];
    uint32_t exports;
    uint32_t count;
};

struct IopMissingImport {
    char library[9];
    uint32_t number;
    uint32_t stub;
    uint8_t calls;
};

// All under the IOP lock.
extern IopLibrary iop_library[IOP_LIBRARY_MAX];
extern int iop_library_count;
extern IopMissingImport iop_missing_import[IOP_MISSING_IMPORT_MAX];
extern int iop_missing_import_count;

// A placed module: its block in the heap, its size and its entry address.
struct IrxModule {
    uint32_t base, size, entry;
};

// Checks the whole file, then places it in a new heap block, relocates it and
// binds its imports, without running anything; 0, or -1 with nothing placed.
// The IOP lock is held.
int iop_irx_place(const uint8_t *file, size_t file_size, const char *name, IrxModule *out);
// Places the module and runs its entry; 0, or -1. The IOP lock is held and the
// baton is the loader's.
int iop_irx_link(const uint8_t *file, size_t file_size, const char *name);

IopHook iop_import_resolve(const char *library, uint32_t number, uint32_t stub);
void iop_import_missing(iop_cpu *c);
// v0 of running addr on the loader context with its own stack and zero arguments.
uint32_t iop_call_on_loader_stack(uint32_t addr);

// loadcore 6 (export table address).
void iop_loadcore_register(iop_cpu *c);
