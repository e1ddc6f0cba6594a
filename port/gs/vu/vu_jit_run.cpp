// The runner's way into compiled VU1 code: one lookup per hop, compiled
// programs handing over to each other until one ends or none is found. Apart
// from the rest of the service so that a test can put its own in place.
#include <cstdlib>

#include "gs/perf.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "vu_jit.h"
#include "vu_jit_service.h"

namespace {

constexpr long MAX_HOPS = 0x400000;

// TOVASK_VUJIT_MISS: -1 until read. At most three lines per pair and message.
int miss_log = -1;
u8 misses[2048], exits[2048];

}  // namespace

int vujit_run(Vu *v)
{
    if (vujit_init() != 1 || v->id != 1) return 0;
    if (miss_log < 0) miss_log = setting_on(SETTING_VUJIT_MISS) ? 1 : 0;
    for (long hop = 0; hop < MAX_HOPS; hop++) {
        const u32 p = v->pc & 0x3FFF;
        VuProgFn f = vujit_lookup(v);
        if (!f) {
            if (miss_log && misses[p >> 3] < 3) {
                misses[p >> 3]++;
                log_printf("vujit", "no native code at %03X (hop %ld, state %d)", p, hop, vujit_pair_state(p >> 3));
            }
            return 0;
        }
        int r = f(v);
        if (r == 0) return 1;
        if (r == 2) return 0;
        perf_add(perf_counters.hops, 1);
        if (miss_log) {
            int q = (v->pc >> 3) & 0x7FF;
            if (exits[q] < 3) {
                exits[q]++;
                log_printf("vujit", "program at %03X left at %03X", p, v->pc & 0x3FFF);
            }
        }
    }
    return 0;
}
