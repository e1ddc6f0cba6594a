// The debugging aids' pieces that their tests reach.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/r5900.h"

// One freed block as the ring keeps it: RAM offsets and the callers found
// on the EE stack (0 past the last one found).
struct FreedBlock {
    uint32_t start, end, vblank;
    uint32_t callers[6];
};
// The ring's record for the count-th free; null before the first.
const FreedBlock *freed_block_at(uint32_t count);
// Frees recorded so far.
uint32_t freed_block_count();
// The end of the block holding RAM offset p: the next heap header line at or
// after p rounded up to 16, the end of RAM, or the first line more than
// 0x3FFFFF bytes past p when neither comes sooner.
uint32_t freed_block_end(uint32_t p);
// The middleware's printf call formatted as the host prints it, without the
// tag and newline: into out (size bytes), returns the length.
size_t cri_format(EeCpu *c, char *out, size_t size);
