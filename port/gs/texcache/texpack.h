// Replacement textures: PNG files named by a hash of the decoded texture
// replace it; with TOVASK_TEX_DUMP decoded textures are written out under
// their names. Called by the texture cache on the thread that runs the GIF.
#pragma once

#include <cstdint>

// 64-bit name of an RGBA picture of w x h pixels.
uint64_t texture_name_hash(const uint32_t *pixels, uint32_t width, uint32_t height);
// The pack's picture for name (malloc'd copy, the caller frees it) or null.
uint32_t *texpack_lookup(uint64_t name, uint32_t *width, uint32_t *height);
// Writes the picture into the dump folder once, when dumping is on.
void texpack_dump(uint64_t name, const uint32_t *pixels, uint32_t width, uint32_t height);
// Scans the pack folder; the first look-up or dump calls it.
void texpack_init();
// Forgets everything so that the next call scans again (tests).
void texpack_reset();
