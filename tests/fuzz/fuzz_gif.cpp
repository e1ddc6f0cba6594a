// GIF packets on the three paths into the GS: a flags byte (the renderer),
// then records of GIF traffic.
#include "fuzz_gs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in{data, size};
    fuzz_gs_begin(in.u8());
    fuzz_gif_records(in);
    fuzz_gs_end();
    return 0;
}
