// Minimal definitions of operations whose owners have not landed yet. Each one
// goes when its owner does. Weak, so tests can put recording fakes in their place.
#include <atomic>

#include "audio.h"
#include "iop_kernel.h"
#include "libsd.h"
#include "sif_ee_side.h"
#include "spu2.h"

// ---- SIF, EE side: the RPC server table and the IOP-to-EE call queue ----
__attribute__((weak)) uint32_t rpc_current_sid;
__attribute__((weak)) void rpc_server_register(uint32_t, const char *, RpcHandler) {}
__attribute__((weak)) void rpc_server_set_buffer(uint32_t, uint32_t) {}
__attribute__((weak)) void sif_ee_call_queue(uint32_t, uint32_t, const void *, uint32_t) {}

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
