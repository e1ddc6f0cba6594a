// GIF PATH1: the XGKICK of VU1 programs, with its debug output.
#include <cstdio>
#include <cstring>

#include "gif.h"
#include "gs_debug.h"
#include "perf.h"
#include "runtime/log.h"

namespace {

// Feeds one XGKICK packet to the GIF: it wraps the start address to the 1024 quadwords of VU1
// memory, prints the packet if debug output is on, then resets the shared PATH1 state and has
// gif_process run the packet to its EOP tag.
inline uint64_t load64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

void print_kick(const uint8_t *vu1_data, uint32_t a)
{
    static int printed;
    if (printed < 2 && gs_prims_active()) {
        printed++;
        fprintf(stderr, "  XGKICK %03X packet:\n", a);
        for (uint32_t i = 0; i < 14; i++) {
            // A dump from 3FA prints 3FA to 3FF and then 000 to 007.
            uint32_t qa = (a + i) & 0x3FF;
            uint32_t w[4];
            memcpy(w, vu1_data + 16 * qa, 16);
            fprintf(stderr, "    %03X: %08X %08X %08X %08X\n", qa, w[0], w[1], w[2], w[3]);
        }
    }
    static int logged;
    if (log_level >= 2 && logged < 40) {
        logged++;
        uint64_t lo = load64(vu1_data + 16 * a), hi = load64(vu1_data + 16 * a + 8);
        log_printf("gif", "XGKICK %03X: tag %016llX %016llX (nloop %u eop %u pre %u prim %03X flg %u nreg %u)", a,
                   (unsigned long long)lo, (unsigned long long)hi, (unsigned)(lo & 0x7FFF), (unsigned)((lo >> 15) & 1),
                   (unsigned)((lo >> 46) & 1), (unsigned)((lo >> 47) & 0x7FF), (unsigned)((lo >> 58) & 3),
                   (unsigned)(lo >> 60));
    }
}

}  // namespace

extern "C" void gif_path1(const uint8_t *vu1_data, uint32_t qw_addr)
{
    uint32_t a = qw_addr & 0x3FF;
    print_kick(vu1_data, a);
    PerfTscTimer timer(perf_counters.gs_ns);
    GifPathState *st = &gif_paths[0];
    // With no held tag and no loops left, the first quadword of the kick is read as a new tag,
    // even if the last packet was cut short.
    st->tag = 0;
    st->nloop = 0;
    // A packet reaching the end of VU1 memory continues at its start.
    uint32_t done = gif_process(st, vu1_data + 16 * a, 1024 - a, 1);
    if (done == 1024 - a && a) gif_process(st, vu1_data, a, 1);
}
