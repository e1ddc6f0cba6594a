// The SPU2 operations that the IOP kernel and its clock thread call.
#pragma once

#include <cstdint>

// Adds n frames (at most 256) of SPU2 output to an interleaved stereo buffer.
void spu2_mix(float *stereo, uint32_t n);
// The IRQ bits (bit n: core n reached its IRQ address), atomically cleared.
uint32_t spu2_irq_take();
// Marks the transfer of core (AND 1) done and sets the IOP tick flag.
void spu2_dma_done(int core);
