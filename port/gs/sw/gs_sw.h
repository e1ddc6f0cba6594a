// The software rasteriser: draws primitives straight into GS local memory,
// and the two read-outs of local memory for the software display and dumps.
#pragma once

#include <cstdint>

// SW_ROWS_FAST draws a 3D object's triangles four pixels at a time where it
// can, with AVX2 where the processor has it; SW_ROWS_SSE the same without
// the 256-bit paths; SW_ROWS_SCALAR a pixel at a time. All leave local
// memory the same.
enum SwRowPath { SW_ROWS_FAST, SW_ROWS_SSE, SW_ROWS_SCALAR };
void sw_set_row_path(SwRowPath path);

// One pixel through the pipeline of context ctx; colour is RGBA, R low.
void sw_pixel(int ctx, int x, int y, uint32_t z, uint32_t rgba);
// From the vertex queue: the first vertex, the first two, the first three.
void sw_point(int ctx);
void sw_line(int ctx);
void sw_sprite(int ctx);
void sw_triangle(int ctx);

// Texturing of one pixel by TEX0's TFX and TCC; colour as it came when TME is off.
uint32_t gs_texture_function(int ctx, uint32_t rgba, int32_t u, int32_t v, float s, float t, float q);
// One texel of context ctx's texture after the wrap modes, as RGBA.
uint32_t gs_sample_texel(int ctx, int32_t u, int32_t v);

// The displayed frame buffer as opaque RGBA, at most max_w x max_h, rows of
// *out_w pixels. Returns 0.
int sw_read_display(uint32_t *dest, uint32_t max_w, uint32_t max_h, uint32_t *out_w, uint32_t *out_h);
// All of local memory as a 1024 x 1024 PSMCT32 picture, alpha opaque.
void vram_dump_rgba(uint32_t *dest);
