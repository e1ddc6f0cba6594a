// The boot executable: where the installation's files are found, the boot
// name from SYSTEM.CNF, loading into EE memory and release identification.
#pragma once

#include <cstddef>
#include <cstdint>

// First readable place of a file of the disc folders; one of two static
// buffers used in turn, so the two latest results stay valid.
const char *disc_path(const char *name);
// Two lines on standard error for a disc-folder file found nowhere: every
// place looked at, and that the installer puts the game there.
void disc_search_report(const char *name);

// Boot file name from the open image's SYSTEM.CNF, "ZZEU_123.45" when there
// is none usable. The result is a static buffer.
const char *boot_name_from_disc();

int elf_load(const char *path, uint32_t *entry);
// The boot executable into EE memory: its header checked, then identified as
// a release, then copied. 0, or 1 after "cannot load" or the release message.
int boot_load(const char *path, uint32_t *entry);
// 0 when the file is one of the registered releases (and selects it), else 1
// after a message: the release message, or that none is registered.
int check_executable(const char *path);
// The release index of the registered release whose digest the bytes have
// (selecting its table and addresses), or -1 with nothing changed.
int identify_executable(const uint8_t *bytes, size_t length);
const char *release_description();
