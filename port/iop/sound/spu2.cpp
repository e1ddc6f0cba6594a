// SPU2 state and mixing: sound RAM, the two cores, the IRQ bits, the block
// input (ADMA) from IOP memory, and the core and output mix.
#include "spu2.h"

#include <algorithm>
#include <cstring>

#include "iop/iop_kernel.h"
#include "iop/iop_memory.h"
#include "iop/sound/libsd.h"
#include "runtime/log.h"
#include "spu2_internal.h"

// Holds the SPU2's shared state and turns it into sound. spu2_mix works in blocks: under spu2_lock
// it has each core add its voices, reverb and block input, then it joins the two cores outside the
// lock. RAM copies and spu2_init take the same lock, which is not recursive, so code already
// holding it must not call them. Finished transfers and IRQ bits travel through atomics instead.
std::mutex spu2_lock;
alignas(64) uint8_t spu2_ram[SPU2_RAM_SIZE];
Spu2Core spu2_core[SPU2_CORES];
std::atomic<uint32_t> spu2_irq_bits;

namespace {

constexpr uint32_t ADMA_HALF_BLOCK = 512;  // bytes of left, then of right samples
constexpr float SAMPLE_SCALE = 1.0f / 32768;

// The block input's n frames into the core's arrays.
void block_input_mix(int core, Spu2Core &c, float *l, float *r, uint32_t n)
{
    Spu2BlockInput &in = c.adma;
    const float bl = spu2_volume(c.bvoll) * SAMPLE_SCALE, br = spu2_volume(c.bvolr) * SAMPLE_SCALE;
    const uint32_t half = in.size / 2;
    for (uint32_t i = 0; i < n && in.active; i++) {
        // The position walks the left samples only; the matching right sample lies 512 bytes
        // further on.
        const uint32_t p = in.iop_addr + (in.pos & ~1u);
        l[i] += (float)(int16_t)iop_read16(p) * bl;
        r[i] += (float)(int16_t)iop_read16(p + ADMA_HALF_BLOCK) * br;
        const uint32_t old = in.pos;
        in.pos += 2;
        // Jumps over the right samples just played: after byte 510 the position becomes 512, then
        // 1024.
        if (in.pos % ADMA_HALF_BLOCK == 0) in.pos += ADMA_HALF_BLOCK;
        // Once per pass, whether the position lands on the half or jumps it.
        if (old < half && in.pos >= half) spu2_dma_done(core);
        if (in.pos >= in.size) {
            // With a size of 1024 the half and the end fall on the same frame, and both calls then
            // set the same flag.
            spu2_dma_done(core);
            if (in.loop) in.pos = 0;
            else in.active = 0;
        }
    }
}

}  // namespace

float spu2_volume(uint16_t v)
{
    // Bit 15 set gives full volume whatever the other bits hold. Otherwise the low 15 bits are a
    // signed value: 0x3FFF gives just under 1, 0x4000 gives -1.
    if (v & 0x8000) return 1.0f;
    return (float)(int16_t)(uint16_t)(v << 1) * SAMPLE_SCALE;
}

void spu2_init()
{
    {
        std::lock_guard<std::mutex> lk(spu2_lock);
        for (Spu2Core &c : spu2_core) {
            c = {};
            for (Spu2Voice &v : c.voice) v.block_pos = SPU2_BLOCK_SAMPLES;
        }
        // Has to follow the loop, which clears every field of both cores.
        spu2_core[0].eea = 0x1DFFFF;
        spu2_core[1].eea = 0x1FFFFF;
    }
    log_printf("spu2", "init");
}

void spu2_ram_write(uint32_t spu_addr, const void *src, uint32_t count)
{
    std::lock_guard<std::mutex> lk(spu2_lock);
    const uint8_t *s = (const uint8_t *)src;
    while (count) {
        // Cuts the copy at the end of sound RAM: 0x20 bytes to 0x1FFFF0 go as 16 there and 16 at
        // address 0.
        const uint32_t a = spu_addr & SPU2_ADDR_MASK, k = std::min(count, SPU2_RAM_SIZE - a);
        memcpy(spu2_ram + a, s, k);
        spu_addr += k;
        s += k;
        count -= k;
    }
}

void spu2_ram_read(uint32_t spu_addr, void *dst, uint32_t count)
{
    std::lock_guard<std::mutex> lk(spu2_lock);
    uint8_t *d = (uint8_t *)dst;
    while (count) {
        const uint32_t a = spu_addr & SPU2_ADDR_MASK, k = std::min(count, SPU2_RAM_SIZE - a);
        memcpy(d, spu2_ram + a, k);
        spu_addr += k;
        d += k;
        count -= k;
    }
}

uint32_t spu2_irq_take()
{
    // Reading and clearing in one step keeps a bit raised in between from being lost.
    return spu2_irq_bits.exchange(0, std::memory_order_acq_rel);
}

void spu2_dma_done(int core)
{
    // Only atomics are written, so the mixer can call this while holding spu2_lock. The flag goes
    // first: whoever sees the tick with an acquire load also sees the flag.
    libsd_trans_done[core & 1].store(1, std::memory_order_release);
    iop_intr_tick.store(1, std::memory_order_release);
}

// Adds to left and right, so the caller clears them first, and it must hold spu2_lock. At most
// SPU2_MIX_MAX frames are done, the size of the wet buffers.
void spu2_core_mix(int core, float *left, float *right, uint32_t n)
{
    core &= 1;
    n = std::min(n, SPU2_MIX_MAX);
    Spu2Core &c = spu2_core[core];
    const bool reverb = spu2_reverb_on(&c);
    float wet_l[SPU2_MIX_MAX], wet_r[SPU2_MIX_MAX];
    if (reverb) {
        std::fill_n(wet_l, n, 0.0f);
        std::fill_n(wet_r, n, 0.0f);
    }
    for (int v = 0; v < SPU2_VOICES; v++)
        if (c.voice[v].phase != SPU2_OFF) spu2_voice_render(core, v, left, right, wet_l, wet_r, n, reverb);
    if (reverb) spu2_reverb_run(&c, wet_l, wet_r, left, right, n);
    // Comes after the reverb has run, so block input goes to the output dry. A size of 0 is kept
    // out because it would signal an end on its first frame.
    if (c.adma.active && c.adma.size) block_input_mix(core, c, left, right, n);
}

void spu2_mix(float *stereo, uint32_t n)
{
    while (n) {
        const uint32_t m = std::min(n, SPU2_MIX_MAX);
        float l0[SPU2_MIX_MAX] = {}, r0[SPU2_MIX_MAX] = {}, l1[SPU2_MIX_MAX] = {}, r1[SPU2_MIX_MAX] = {};
        float m0l, m0r, m1l, m1r;
        {
            std::lock_guard<std::mutex> lk(spu2_lock);
            spu2_core_mix(0, l0, r0, m);
            spu2_core_mix(1, l1, r1, m);
            m0l = spu2_volume(spu2_core[0].mvoll);
            m0r = spu2_volume(spu2_core[0].mvolr);
            m1l = spu2_volume(spu2_core[1].mvoll);
            m1r = spu2_volume(spu2_core[1].mvolr);
        }
        for (uint32_t i = 0; i < m; i++) {
            // Core 0 feeds core 1, so core 1's master volume scales both. With samples 0.5 and
            // 0.25 and both volumes 0.5, the result is (0.25 + 0.25) * 0.5 = 0.25.
            stereo[2 * i] += (l0[i] * m0l + l1[i]) * m1l;
            stereo[2 * i + 1] += (r0[i] * m0r + r1[i]) * m1r;
        }
        stereo += 2 * m;
        n -= m;
    }
}
