// The GS texture cache as the draw-record build reaches it (picture lock held).
#pragma once

#include <cstdint>

// Texture id for the TEX0 and TEXA state of context ctx: -1 none, 1-8191 a
// slot, -2 - page for a colour target.
int32_t texcache_lookup(int ctx);
// 1 when the slot's picture is plain (every pixel close to the first).
int texcache_slot_plain(int32_t id);
