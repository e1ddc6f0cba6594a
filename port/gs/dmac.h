// The DMA controller and the "gs" worker as the EE memory map reaches them.
#pragma once

#include <cstdint>

#include "runtime/r5900.h"

// Register read in 0x10008000-0x1000EFFF (physical address).
uint32_t dmac_read(uint32_t addr);
// Register write of 1 to 4 bytes; 1 when the controller took the address,
// 0 when the memory map should keep the value in its own store.
int dmac_write(EeCpu *ctx, uint32_t addr, uint32_t value);
// 1 while the worker still has path transfers to finish.
int gs_thread_busy();
// Called after every store to DISPFB1 or DISPFB2: closes the GS picture.
void gs_picture_flip();
