// The 8x8 overlay font, for the display's and the hooks' overlays.
#pragma once

#include <cstdint>

// Draws text with the 8x8 font into an RGBA picture, clipped to it.
void font8x8_draw(uint32_t *px, int width, int height, int x, int y, const char *text, uint32_t rgba);
// One glyph's eight rows, bit 0 leftmost; blank outside 32..126.
const uint8_t *font8x8_glyph(unsigned char c);
