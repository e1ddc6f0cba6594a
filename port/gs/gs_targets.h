// Colour targets as the GS side knows them. With the GPU renderer, draws go
// to a target per frame-buffer page and never reach local memory, so a
// host-to-local transfer over a target's pages must also reach the target:
// its pixels are drawn into the target as a raw write, or, when the transfer
// lays its pixels out unlike the target, the target is retired.
#pragma once

#include <cstdint>

struct GsDraw;

// A draw record went to d's frame buffer (picture lock held).
void gs_target_drawn(const GsDraw &d);
// The current host-to-local transfer has written its rows first .. end - 1
// (counted from its top): texture reads of the pages written read local
// memory again, and the targets over them get the pixels (GIF thread).
void gs_targets_transfer_written(uint32_t first_row, uint32_t end_row);
// 1 when a draw went to one of the pages the whole current transfer covers
// since a transfer last wrote it: its data is not all in local memory.
int gs_transfer_over_drawn_page();
// Forgets the targets (a GS state load, tests).
void gs_targets_reset();
