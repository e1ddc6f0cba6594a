// Texels as the texture decoder reads them: CLUTs and the conversion of a
// raw pixel value of any storage format to RGBA (TEXA applied).
#pragma once

#include <cstdint>

// 1 for the formats whose pixels index a CLUT.
int gs_psm_indexed(uint32_t psm);
// The 256-entry CLUT of 8-bit textures, as RGBA.
void clut_read256(uint32_t *dest, uint32_t cbp, uint32_t cpsm);
// The 16-entry CLUT of 4-bit textures at offset CSA, as RGBA.
void clut_read16(uint32_t *dest, uint32_t cbp, uint32_t cpsm, uint32_t csa);
// A raw value from gs_read_pixel as RGBA; clut is read for indexed formats.
uint32_t gs_texel_to_rgba(uint32_t raw, uint32_t psm, const uint32_t *clut);
