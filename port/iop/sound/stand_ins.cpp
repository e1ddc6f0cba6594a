// Minimal definitions of the sound side until the audio output and the ADX
// stream server land. Each goes when its owner does; all are weak, so tests
// can put recording fakes in their place.
#include "audio.h"
#include "iop/iop_link.h"

// ---- Audio output: no device, so the clock keeps wall-clock time ----
__attribute__((weak)) int spu2_ring_pulling()
{
    return 0;
}
__attribute__((weak)) uint64_t spu2_ring_waiting()
{
    return 0;
}
__attribute__((weak)) void spu2_ring_produce(const float *, uint32_t) {}

// ---- ADX stream server: no areas, rings or voices yet ----
__attribute__((weak)) void adxi_area_received(EeCpu *, uint32_t, uint32_t) {}
__attribute__((weak)) void adxi_server(EeCpu *, uint32_t, const uint8_t *, uint32_t, uint8_t *, uint32_t) {}
