// Mixing the SPU2 with all 48 voices playing looped samples at assorted
// pitches into both dry and reverb mixes, with both cores' reverb on: the
// cost of one 64-frame clock step, per output frame, and the share of one
// core that 48000 frames a second take.
#include <benchmark/benchmark.h>

#include <cstring>

#include "iop/sound/spu2.h"
#include "runtime/log.h"

namespace {

constexpr uint32_t SAMPLE_AT = 0x10000, SAMPLE_BLOCKS = 256;

uint32_t word(int c, int v, uint32_t reg)
{
    return (uint32_t)c | (uint32_t)v << 1 | reg << 8;
}

void setup()
{
    log_level = 0;
    spu2_init();
    // A looping sample of noise-like blocks with every filter and shift.
    uint32_t x = 12345;
    for (uint32_t b = 0; b < SAMPLE_BLOCKS; b++) {
        uint8_t blk[16];
        for (uint8_t &byte : blk) {
            x = x * 1103515245 + 12345;
            byte = (uint8_t)(x >> 16);
        }
        blk[0] = (uint8_t)((b % 5) << 4 | (4 + b % 8));
        blk[1] = b == 0 ? SPU2_BLOCK_LOOP_START : b == SAMPLE_BLOCKS - 1 ? SPU2_BLOCK_END | SPU2_BLOCK_REPEAT : 0;
        spu2_ram_write(SAMPLE_AT + 16 * b, blk, 16);
    }
    for (int c = 0; c < SPU2_CORES; c++) {
        spu2_set_core_attr(word(c, 1, 0), 1);
        spu2_set_effect_attr(c, 5, 0x3000, 0x3000, 0, 0);
        spu2_set_param(word(c, 0, 9), 0x3FFF);
        spu2_set_param(word(c, 0, 10), 0x3FFF);
        for (uint32_t sw : {24u, 25u, 26u, 27u}) spu2_set_switch(word(c, 0, sw), SPU2_VOICE_MASK);
        for (int v = 0; v < SPU2_VOICES; v++) {
            spu2_set_addr(word(c, v, 32), SAMPLE_AT + 16 * (uint32_t)(v * 7 % SAMPLE_BLOCKS));
            spu2_set_param(word(c, v, 2), (uint16_t)(0x0800 + 0x0180 * v));  // 0.5 to 2.2 samples a frame
            spu2_set_param(word(c, v, 0), 0x1800);
            spu2_set_param(word(c, v, 1), 0x1800);
            spu2_set_param(word(c, v, 3), 0x00FF);
        }
        spu2_set_switch(word(c, 0, 21), SPU2_VOICE_MASK);
    }
}

void BM_Spu2Mix48Voices(benchmark::State &state)
{
    setup();
    float out[2 * 64];
    for (auto _ : state) {
        memset(out, 0, sizeof out);
        spu2_mix(out, 64);
        benchmark::DoNotOptimize(out);
    }
    int active = 0;
    for (const Spu2Core &c : spu2_core)
        for (const Spu2Voice &v : c.voice) active += v.phase != SPU2_OFF;
    state.counters["voices"] = active;
    state.counters["ns_per_frame"] =
        benchmark::Counter((double)state.iterations() * 64, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_Spu2Mix48Voices);

}  // namespace
