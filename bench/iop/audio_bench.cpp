// The audio callback with all 16 stream voices playing stereo 44100 Hz
// streams at reduced volume: the cost of one 1024-frame block.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "iop/iop_link.h"
#include "iop/iop_memory.h"
#include "iop/sound/adx_stream.h"
#include "iop/sound/audio.h"
#include "runtime/log.h"
#include "runtime/memory/ee_memory.h"

namespace {

// Times audio_stream_callback alone, on voices set up through adxi_server calls and command areas.
// The areas are announced first, since send delivers through them, and the rings are made before
// the voices that name them. Each iteration then queues one chunk on each of the 32 rings with the
// clock stopped and times one block. In IOP memory the four areas end at 0x154000 and the samples
// fill 0x160000 to 0x180000, so neither overwrites the other.
constexpr uint32_t EE_AREA = 0x60000, IOP_AREA = 0x150000, AREA_SIZE = 0x1000, SAMPLES = 0x160000;
constexpr uint32_t CHUNK = 4096;

uint32_t call(uint32_t fn, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3)
{
    uint32_t in[4] = {w0, w1, w2, w3}, out = 0;
    adxi_server(nullptr, fn, (const uint8_t *)in, 16, (uint8_t *)&out, 4);
    return out;
}

// The count goes in the area's first word and the four-word commands start at byte 16: 48 commands
// take 16 + 768 = 784 of the 4096 bytes.
void send(uint32_t area, const uint32_t *cmds, uint32_t n)
{
    const uint32_t at = IOP_AREA + area * AREA_SIZE;
    iop_write32(at, n);
    for (uint32_t k = 0; k < 4 * n; k++) iop_write32(at + 16 + 4 * k, cmds[k]);
    adxi_area_received(nullptr, at, AREA_SIZE);
}

void queue_chunks()
{
    uint32_t cmds[4 * 32];
    for (uint32_t r = 0; r < 32; r++) {
        cmds[4 * r] = 0;
        cmds[4 * r + 1] = 0x190000 + 16 * r;
        cmds[4 * r + 2] = SAMPLES + CHUNK * r;
        cmds[4 * r + 3] = CHUNK;
    }
    send(0, cmds, 32);
}

void BM_CallbackWith16Voices(benchmark::State &state)
{
    setenv("TOVASK_AUDIO", "0", 1);
    log_level = 0;
    ee_ram_alloc();
    adx_stream_reset();
    for (uint32_t a = 0; a < 4; a++) call(2, a, EE_AREA + a * AREA_SIZE, IOP_AREA + a * AREA_SIZE, AREA_SIZE);
    uint32_t x = 1;
    for (uint32_t i = 0; i < 32 * CHUNK; i += 2) {
        x = x * 1103515245 + 12345;
        iop_write32(SAMPLES + i, x >> 16);
    }
    for (uint32_t r = 0; r < 32; r++) call(1024, 0, 0xA000 + r, 0, 0xB000 + r);
    uint32_t cmds[4 * 48];
    for (uint32_t v = 0; v < 16; v++) {
        // Voice v plays from two neighbouring rings of those just made: v = 3 takes 0xA006 and
        // 0xA007.
        uint32_t h = call(1032, 0, 0, 0xA000 + 2 * v, 0xA001 + 2 * v);
        const uint32_t c[12] = {4, h, 44100, 0, 5, h, (uint32_t)-120, 0, 2, h, 1, 0};
        memcpy(cmds + 12 * v, c, sizeof c);
    }
    send(1, cmds, 48);
    static float out[2 * 1024];
    for (auto _ : state) {
        state.PauseTiming();
        queue_chunks();
        state.ResumeTiming();
        audio_stream_callback(nullptr, (uint8_t *)out, sizeof out);
        benchmark::DoNotOptimize(out[0]);
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_CallbackWith16Voices);

}  // namespace
