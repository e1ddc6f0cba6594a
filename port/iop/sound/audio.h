// The audio output: opening it, and its side of the SPU2 ring as the
// "iop-clock" thread uses it.
#pragma once

#include <cstdint>

// Opens the output once; later calls do nothing. -1 when audio is off.
int audio_open();

// Nonzero once the device's callback has started pulling from the ring.
int spu2_ring_pulling();
// Frames written and not yet taken by the callback.
uint64_t spu2_ring_waiting();
// One mixed step from the clock thread: to the SPU dump and, while the device
// pulls, into the ring.
void spu2_ring_produce(const float *stereo, uint32_t frames);
