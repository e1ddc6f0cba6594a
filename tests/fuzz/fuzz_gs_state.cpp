// The GS state block of a recording, then GIF traffic on the loaded state.
// The input is a flags byte (the renderer), the block without its 4 MiB of
// local memory (which the target fills with a fixed pattern), the buffered
// image bytes the block announces, then records of GIF traffic.
#include <cstdio>
#include <vector>

#include "fuzz_gs.h"
#include "gs/gs_state.h"
#include "runtime/log.h"

namespace {

constexpr size_t head = sizeof(GsRegs);
constexpr size_t tail = sizeof gs_page_gen + sizeof gs_page_rt + sizeof gif_paths + 12;
constexpr size_t block = head + sizeof gs_vram + tail;

std::vector<uint8_t> file;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    log_level = 0;
    file.resize(block);
    for (size_t i = 0; i < sizeof gs_vram; i++) file[head + i] = (uint8_t)(i * 2654435761u >> 24);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in{data, size};
    uint8_t flags = in.u8();
    if (in.n < head + tail) return -1;
    fuzz_gs_begin(flags);
    memcpy(file.data(), in.p, head);
    memcpy(file.data() + head + sizeof gs_vram, in.p + head, tail);
    in.p += head + tail;
    in.n -= head + tail;
    // The image bytes and the traffic follow the block in one file; the
    // loader takes what it announces and the rest is traffic.
    file.resize(block);
    file.insert(file.end(), in.p, in.p + in.n);
    FILE *f = fmemopen(file.data(), file.size(), "rb");
    if (!f) return 0;
    if (gs_state_io(f, 0) >= 0) {
        long at = ftell(f);
        size_t used = at > (long)block ? (size_t)at - block : 0;
        in.p += used;
        in.n -= used;
        fuzz_gif_records(in);
    }
    fclose(f);
    fuzz_gs_end();
    return 0;
}
