// Minimal definitions of operations whose owners have not landed yet. Each one
// goes when its owner does.
#include "game/fight_hooks.h"
#include "gsrec.h"
#include "texcache.h"

// GS recording: nothing is recorded.
void gsrec_dma(int, int, const void *, uint32_t) {}
void gsrec_vsync() {}

// GS texture cache: no texture gets a slot, draws carry texture id -1.
int32_t texcache_lookup(int)
{
    return -1;
}
int texcache_slot_plain(int32_t)
{
    return 0;
}

// Training fight hooks (game hooks): no fight is watched.
int fight_active()
{
    return 0;
}
