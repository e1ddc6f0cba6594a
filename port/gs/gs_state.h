// The GS state block of a GS recording: registers, local memory, page
// bookkeeping, the GIF's packet state and image data still buffered.
#pragma once

#include <cstdint>
#include <cstdio>

// Writes the block at the file's position when write is nonzero, else reads
// it. Returns the count of buffered image bytes, or -1 after a failed write
// or a short or malformed block; a failed load leaves the live state as it was.
int64_t gs_state_io(FILE *f, int write);
