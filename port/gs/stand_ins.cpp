// Minimal definitions of the GS core's operations until their owners land (GS
// recording and replay). Each goes when its owner does; all are weak.
#include "gs/gs_replay.h"
#include "gs/gsrec.h"
#include "runtime/log.h"

// GS recording: nothing is recorded.
__attribute__((weak)) void gsrec_dma(int, int, const void *, uint32_t) {}
__attribute__((weak)) void gsrec_vsync() {}

__attribute__((weak)) int gs_replay(const char *file, int)
{
    log_printf("replay", "%s: GS replay is not part of this build", file);
    return 1;
}
