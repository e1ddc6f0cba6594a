// The records of a GS recording, as the replay walks them after the state
// blocks (those have targets of their own): the input is the record area,
// fed through VIF1, VU1, the GIF and the picture close and hashed.
#include <cstdlib>
#include <cstring>

#include "fuzz_gs.h"
#include "gs/gsrec/gs_replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_gs_begin(0);  // replay always builds pictures
    fuzz_vif1_reset();
    // The replay's buffer: quadword-aligned, the input's exact size.
    uint8_t *records = static_cast<uint8_t *>(aligned_alloc(64, (size + 63) & ~(size_t)63));
    if (!records) return 0;
    if (size) memcpy(records, data, size);
    ReplayWalk walk{};
    walk.warmup = 1;
    replay_records(records, size, &walk);
    free(records);
    fuzz_gs_end();
    return 0;
}
