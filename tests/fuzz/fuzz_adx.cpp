// Fuzz target: the stream server as the middleware's EE half reaches it. The
// input is a list of operations: RPC calls with their words and answer size,
// writes into IOP memory (area contents, commands, samples), area arrivals at
// any address, and mixing; the mix must stay finite and inside full scale.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "iop/iop_link.h"
#include "iop/iop_memory.h"
#include "iop/sound/adx_stream.h"
#include "fuzz_util.h"
#include "runtime/log.h"
#include "runtime/memory/ee_memory.h"

namespace {

using Input = FuzzInput;

// Addresses stay near the areas and samples half the time so that commands meet live state.
uint32_t addr_of(Input &in)
{
    uint32_t a = in.take(4);
    return (a & 1) ? 0x150000 + (a >> 1) % 0x4000 : a;
}

void check_mix(uint32_t frames)
{
    static float out[2 * 1024];
    frames %= 1024;
    memset(out, 0, sizeof out);
    {
        std::lock_guard<std::mutex> g(adx_voice_lock);
        adx_mix_voices(out, frames);
    }
    // Sixteen voices at full scale at most.
    for (uint32_t i = 0; i < 2 * frames; i++)
        if (!std::isfinite(out[i]) || std::fabs(out[i]) > 16.001f) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        log_level = 0;
        ee_ram_alloc();
        ready = true;
    }
    adx_stream_reset();
    EeCpu ctx{};
    Input in{data, size};
    while (!in.empty()) {
        switch (in.take(1) % 5) {
        case 0: {  // RPC call
            static const uint32_t fns[] = {2, 1024, 1032, 1033, 7, 1280};
            uint32_t fn = fns[in.take(1) % 6];
            uint8_t words[16];
            for (uint8_t &b : words) b = (uint8_t)in.take(1);
            uint32_t in_size = in.take(1) % 20, out_size = in.take(1) % 8;
            uint8_t out[8] = {};
            adxi_server(&ctx, fn, words, in_size, out, out_size);
            break;
        }
        case 1: {  // a word into IOP memory
            uint32_t a = addr_of(in);
            iop_write32(a, in.take(4));
            break;
        }
        case 2: {  // a run of bytes into IOP memory
            uint32_t a = addr_of(in), len = in.take(1);
            for (uint32_t i = 0; i < len && !in.empty(); i++) iop_ram[(a + i) & IOP_RAM_MASK] = (uint8_t)in.take(1);
            break;
        }
        case 3: {  // an area arrives
            uint32_t a = addr_of(in);
            adxi_area_received(&ctx, a & IOP_RAM_MASK, in.take(2));
            break;
        }
        case 4: check_mix(in.take(2)); break;
        }
    }
    return 0;
}
