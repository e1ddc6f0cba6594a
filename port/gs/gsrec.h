// GS recording as the DMA controller and the "gs" worker reach it.
#pragma once

#include <cstdint>

// Every channel transfer (kind 0) and TTE tag (kind 1), before it is processed.
void gsrec_dma(int channel, int kind, const void *data, uint32_t bytes);
// The recorder's end-of-picture point, before each picture close on the worker.
void gsrec_vsync();
