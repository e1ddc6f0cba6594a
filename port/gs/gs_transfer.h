// Transfers into GS local memory: host to local (the GIF's IMAGE data) and
// local to local, with the upload de-duplication.
#pragma once

#include <cstdint>

// Writes what the GIF has buffered of the host-to-local transfer and empties
// the buffer.
void gs_hostlocal_flush();
// Block range of the current host-to-local transfer.
void transfer_block_range(uint32_t *first_block, uint32_t *block_count);
// TRXDIR was written: finish the previous transfer and start this one.
void gs_transfer_start();

// GS_UPLOAD_FAST_SSE: the fast paths without the 256-bit ones, which
// GS_UPLOAD_FAST takes where the processor has them.
enum GsUploadPath { GS_UPLOAD_FAST, GS_UPLOAD_PER_PIXEL, GS_UPLOAD_FAST_SSE };
// Writes the whole pixels of src (n bytes) at the transfer position and
// advances it; no page marking, no counters. Every path leaves local memory
// the same; the per-pixel one is the reference for tests and benchmarks.
void gs_upload_pixels(const uint8_t *src, uint32_t n, GsUploadPath path);
