// The outline-font redraw of the game's texts, as the texture cache reaches it.
#pragma once

#include <cstdint>

#include "gs/texcache/texcache.h"  // FontBox
#include "runtime/r5900.h"

// 1 when an outline font was found.
int font_enabled();
// For a PSMT8 texture (w x h indices, its 256-colour palette): a picture of
// the same texts drawn with the font at 4w x 4h (malloc'd, the caller owns
// it), the part it covers, and the colour that fills the rest; null when the
// texels are not a recorded text canvas.
uint32_t *font_render_texture(const uint8_t *texels, uint32_t w, uint32_t h, const uint32_t *palette, uint32_t *out_w,
                              uint32_t *out_h, FontBox *box, uint32_t *background);

// Injected at the game's glyph blitter: a0 the canvas object, a1 the glyph's
// texels, a2 x, a3 y, t0 w, t1 h, t2 colour. Records the glyph on its canvas.
extern "C" void font_blit_hook(EeCpu *c);
