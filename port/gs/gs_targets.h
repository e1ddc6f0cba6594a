// Colour targets as the GS side knows them. With the GPU renderer, draws go
// to a target per frame buffer and reach local memory only when written
// back (gs_writeback.h) for another reader of their pages; every write into
// a target's pages reaches the target as a raw write of the pixels written,
// or of its whole pages from local memory after a write-back.
#pragma once

#include <cstdint>

struct GsDraw;

// Before a draw record is made, without the picture lock: finds or makes the
// target of d's frame buffer (the least recently drawn written back and
// retired when there are 64, targets over the same pages retired, a new one
// loaded from local memory). A frame buffer that starts on a later page row
// of a target draws into it: d moves onto the target, and the rows to add to
// its vertices' y come back.
uint32_t gs_target_prepare(GsDraw &d);
// A draw record went to d's frame buffer (picture lock held).
void gs_target_drawn(const GsDraw &d);
// Before the texture of TEX0 is looked up: -2 minus the target page when it
// is a target read in its own layout (sampled on the GPU; PSMCT32 or PSMCT24
// of a 32-bit layout target at its first page and width), else -1 after the
// drawn targets over its pages and CLUT pages are written back.
int32_t gs_target_texture(uint64_t tex0);
// Before local memory of a rectangle of a buffer is read: the drawn targets
// over it written back.
void gs_targets_read(uint32_t bp, uint32_t bw, uint32_t psm, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
// After a local-to-local copy wrote a rectangle: the targets over its pages
// take those pages again from local memory.
void gs_targets_local_written(uint32_t bp, uint32_t bw, uint32_t psm, uint32_t x, uint32_t y, uint32_t w,
                              uint32_t h);
// Every drawn target into local memory (a state save, a recording's start).
void gs_targets_write_back_all();
// At a host-to-local transfer's start: the drawn targets it writes over in a
// layout of its own are written back, so that their pages can be taken again.
void gs_targets_transfer_begin();
// The current host-to-local transfer has written its rows first .. end - 1
// (counted from its top): texture reads of the pages written read local
// memory again, and the targets over them get the pixels (GIF thread).
void gs_targets_transfer_written(uint32_t first_row, uint32_t end_row);
// 1 when a draw went to one of the pages the whole current transfer covers
// since a transfer last wrote it: its data is not all in local memory.
int gs_transfer_over_drawn_page();
// Forgets the targets (a GS state load, tests).
void gs_targets_reset();
