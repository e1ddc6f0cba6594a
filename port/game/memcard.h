// The memory card as a folder tree of the host: the replaced functions of the
// game's card library and its request kick, bound by port/hooks.txt at the
// same EE addresses in both releases. Card files are host files below the
// card root (TOVASK_MEMCARD, else "memcard1" in the data folder).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/r5900.h"

// Result codes in v0.
enum : uint32_t { MC_OK = 0, MC_NO_ENTRY = 0x81010002u, MC_EXISTS = 0x81010017u };

// Limits of card paths: a part, the parts of a path, a host path, a string
// read from EE memory; the largest file the card holds.
enum : uint32_t {
    MC_PART_MAX = 63,
    MC_PARTS_MAX = 64,
    MC_PATH_MAX = 4095,
    MC_STRING_MAX = 255,
    MC_FILE_MAX = 8u << 20,
};

// Records written for the game, little-endian.
struct McDateTime {
    uint8_t zero, second, minute, hour, day, month;
    uint16_t year;
};
static_assert(sizeof(McDateTime) == 8);

struct McFileInfo {
    uint16_t attributes;
    uint16_t pad0;
    uint32_t size;
    McDateTime created;
    uint8_t pad1[8];
    McDateTime modified;
    uint8_t pad2[32];
    char name[32];
    uint8_t pad3[416];
};
static_assert(sizeof(McFileInfo) == 512);
static_assert(offsetof(McFileInfo, size) == 4 && offsetof(McFileInfo, created) == 8);
static_assert(offsetof(McFileInfo, modified) == 24 && offsetof(McFileInfo, name) == 64);

struct McDirEntry {
    McDateTime created, modified;
    uint32_t size;
    uint16_t attributes;
    uint16_t zero;
    char name[32];
};
static_assert(sizeof(McDirEntry) == 56);
static_assert(offsetof(McDirEntry, size) == 16 && offsetof(McDirEntry, name) == 24);

enum : uint16_t { MC_ATTR_FOLDER = 0x8427, MC_ATTR_FILE = 0x8497 };

extern "C" {
void mc_get_info(EeCpu *ctx);      // 0x132320: a0 port, a1 McCardInfo
void mc_nop_a(EeCpu *ctx);         // 0x1326B0
void mc_nop_b(EeCpu *ctx);         // 0x132FA8
void mc_lookup(EeCpu *ctx);        // 0x133320: a1 path, a2 McFileInfo
void mc_read(EeCpu *ctx);          // 0x1337D8: a1 path, a2 buffer, a3 offset, t0 count
void mc_create(EeCpu *ctx);        // 0x134230: a1 path, a2 mode (0x20 folder)
void mc_write(EeCpu *ctx);         // 0x1347F0: as mc_read
void mc_delete(EeCpu *ctx);        // 0x134D10: a1 path
void mc_chdir(EeCpu *ctx);         // 0x134F80: a1 path, a2 buffer for the new folder
void mc_list_dir(EeCpu *ctx);      // 0x135108: a1 pattern, a2 skip, a3 max, t0 entries, t1 count
void mc_nop_c(EeCpu *ctx);         // 0x135578
void mc_rename(EeCpu *ctx);        // 0x135690: a1 path, a2 new name
void mc_request_kick(EeCpu *ctx);  // 0x1374F0: wakes the game's card thread
}

// Host path of a card path against the current card folder, parts cut to 63
// characters and parts past the 64th dropped: 0, or -1 when the card is off
// or the host path would be over 4095 characters.
int mc_host_path(const char *card_path, char *out, size_t size);

// Forgets the card root, the current folder and the port counts, so the next
// call sets the card up again (tests and the fuzz target).
void memcard_reset();
