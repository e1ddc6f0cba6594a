// The ahead-of-time scan of the game's VU1 code and the --gen-vu mode.
#pragma once

#include <cstdint>

#include "gs/vu_internal.h"

// Number of distinct programs found (0: service off or no code). Without
// wait, *to_compile = compilations queued. With wait, the scan returns once
// every queued compile has finished; *to_compile = programs compiled and
// ready, *failed = programs not built in or cached that ended or stay
// without native code (also when nothing can compile them).
int vujit_scan(int wait, int *to_compile, int *failed);
// Writes the built-in VU1 program sources into folder; exit status.
int vujit_gen_builtin(const char *folder);
// Before the compile service starts (--sources): the root folder of the
// sources, as a build folder may lie anywhere; null or empty, the folder
// above the program's.
void vujit_sources_at(const char *root);

// The scan's walk over an area of bytes (from EE address, for the log):
// the resident packet, then the overlays; returns the keys found and adds the
// compilations queued to *to_compile.
int vujit_scan_area(const u8 *area, u32 bytes, u32 address, int *to_compile);
// One DMA packet of MPG commands into the scan image at base (bytes); end of
// the code written in bytes, 0 when none. *size = the packet's bytes.
u32 vujit_parse_mpg_packet(const u8 *packet, u32 avail, u32 base, u32 *size);
// Entries of the first pairs of the scan image, keyed and queued (or written
// for --gen-vu); compilations queued. *key_count = keys found so far.
int vujit_queue_image(int pairs, int *key_count);
// qsort order of u64 keys.
int vu_key_compare(const void *a, const void *b);

// What one scan builds, kept for the scan's tests.
constexpr int VU_SCAN_MAX_KEYS = 8192;
struct VuScanState {
    u8 image[16384];
    u8 resident[16384];
    u8 taken[2048];
    u16 entries[2048];
    int entry_count;
    u64 keys[VU_SCAN_MAX_KEYS];
    int key_count;
};
extern VuScanState vu_scan_state;
