// Minimal definitions of operations whose owners have not landed yet. Each one
// goes when its owner does. Some are weak, so tests can put recording fakes
// in their place.
#include "iop/iop_link.h"
#include "iop/pad.h"

// IOP module loader: nothing can be loaded yet.
int iop_load_module(const char *)
{
    return -1;
}

// ADX stream server: no areas, rings or voices yet.
void adxi_area_received(EeCpu *, uint32_t, uint32_t) {}
void adxi_server(EeCpu *, uint32_t, const uint8_t *, uint32_t, uint8_t *, uint32_t) {}

// Gamepads and scripted presses (display input): no buttons, sticks centred.
uint16_t pad_buttons[2];
uint8_t pad_sticks[2][4] = {{0x80, 0x80, 0x80, 0x80}, {0x80, 0x80, 0x80, 0x80}};
int pad2_connected;

#include <atomic>

#include "audio.h"
#include "iop_kernel.h"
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
std::atomic<uint32_t> libsd_trans_done[2];
uint32_t libsd_trans_handler[2], libsd_trans_arg[2];
uint32_t libsd_irq_handler, libsd_irq_arg;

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
