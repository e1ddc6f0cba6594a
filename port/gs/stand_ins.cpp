// Minimal definitions of the GS core's operations until their owners land (GS
// recording and replay, the texture cache). Each goes when its owner does; all
// are weak.
#include "gs/gs_replay.h"
#include "gs/gsrec.h"
#include "gs/texcache.h"
#include "runtime/log.h"

// GS recording: nothing is recorded.
__attribute__((weak)) void gsrec_dma(int, int, const void *, uint32_t) {}
__attribute__((weak)) void gsrec_vsync() {}

__attribute__((weak)) int gs_replay(const char *file, int)
{
    log_printf("replay", "%s: GS replay is not part of this build", file);
    return 1;
}

// GS texture cache: no texture gets a slot, draws carry texture id -1.
__attribute__((weak)) int32_t texcache_lookup(int)
{
    return -1;
}
__attribute__((weak)) int texcache_slot_plain(int32_t)
{
    return 0;
}
