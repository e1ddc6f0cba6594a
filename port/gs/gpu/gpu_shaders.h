// The renderer's shaders, compiled to SPIR-V at build time.
#pragma once

#include <cstddef>
#include <cstdint>

struct GpuSpirv {
    const uint32_t *code;
    size_t size;  // bytes
};

// The draw fragment shader's block (push constants at byte 64).
struct GpuDrawUniform {
    int32_t tme, tfx, tcc, fst;  // tme: see draw.frag's tex_mode
    int32_t test_on, atst, aref, afail;  // test_on: GpuTestDiscard
    float tex_w, tex_h, inv_w, inv_h;  // 1 / sampled width and height
    float min_u, min_v, max_u, max_v;  // the region of WMS and WMT 2 and 3
};
static_assert(sizeof(GpuDrawUniform) == 64);

// The draw vertex shader's block: the target space, the shift that puts a
// target pixel's centre on a GS pixel's corner (0.5 / scale; shift[2] set:
// depth held at 1 per vertex on a device without depth clamp), and the blend
// it hands to the fragment shader (mode, ALPHA's low byte, operation,
// FIX | FBA << 8; then the FBMSK bits taken from the destination).
struct GpuVertexUniform {
    float target[4];
    float shift[4];
    int32_t blend[4];
    int32_t mask[4];
};
static_assert(sizeof(GpuVertexUniform) == 64);

// Draw: GS vertices (position, colour 0-255, s t q w) and the GS texture function.
extern const GpuSpirv gpu_spirv_draw_vert, gpu_spirv_draw_frag;
// The draw fragment shader that reads the destination from its target (one
// sampler, then the target as input attachment) instead of a copy.
extern const GpuSpirv gpu_spirv_draw_read_frag;
// Presentation: one triangle over the viewport, and a box-filtered sample.
extern const GpuSpirv gpu_spirv_present_vert, gpu_spirv_present_frag;
