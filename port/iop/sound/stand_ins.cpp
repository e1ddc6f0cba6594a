// Minimal definitions of the sound side until SPU2, the libsd replacement, the
// audio output and the ADX stream server land. Each goes when its owner does;
// all are weak, so tests can put recording fakes in their place.
#include <atomic>

#include "audio.h"
#include "iop/iop_kernel.h"
#include "iop/iop_link.h"
#include "libsd.h"
#include "spu2.h"

// ---- SPU2 emulation: silent, never raises an IRQ ----
__attribute__((weak)) void spu2_mix(float *, uint32_t) {}
__attribute__((weak)) uint32_t spu2_irq_take()
{
    return 0;
}
__attribute__((weak)) void spu2_dma_done(int core)
{
    libsd_trans_done[core & 1].store(1, std::memory_order_release);
    iop_intr_tick.store(1, std::memory_order_release);
}

// ---- libsd replacement: no callbacks set ----
__attribute__((weak)) std::atomic<uint32_t> libsd_trans_done[2];
__attribute__((weak)) uint32_t libsd_trans_handler[2], libsd_trans_arg[2];
__attribute__((weak)) uint32_t libsd_irq_handler, libsd_irq_arg;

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
