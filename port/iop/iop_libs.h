// The IOP's standard libraries as native replacements: the table the loader
// binds imports from (library name, export number, function), and the exports
// that only live here (files and sectors on the disc, printing, trivial rows).
#pragma once

#include <cstdint>

#include "iop_cpu.h"

constexpr int IOP_FD_MAX = 8;
constexpr int IOP_FD_FIRST = 3;

// ioman's error codes, as the IOP returns them.
enum : int32_t { IOP_ENOENT = -2, IOP_EIO = -5, IOP_EBADF = -9, IOP_EINVAL = -22, IOP_EMFILE = -24 };

// An open file of the disc image; descriptor = slot + IOP_FD_FIRST. Under the
// IOP lock.
struct IopFile {
    int32_t used;
    uint32_t lsn, size, position;
};
extern IopFile iop_fd[IOP_FD_MAX];

// The replacement for (library, number), or nullptr.
IopHook iop_lib_find(const char *library, uint32_t number);

void iop_ioman_open(iop_cpu *c);   // ioman 4 (path, ...)
void iop_ioman_close(iop_cpu *c);  // ioman 5 (fd)
void iop_ioman_read(iop_cpu *c);   // ioman 6 (fd, buffer, size)
void iop_ioman_seek(iop_cpu *c);   // ioman 8 (fd, offset, origin)
void iop_cdvd_read(iop_cpu *c);    // cdvdman 6 (sector, count, buffer, mode)
void iop_printf(iop_cpu *c);       // sysmem 14, stdio 4 (format, ...)
