// The renderer's four shaders, compiled to SPIR-V at build time.
#pragma once

#include <cstddef>
#include <cstdint>

struct GpuSpirv {
    const uint32_t *code;
    size_t size;  // bytes
};

// Draw: GS vertices (position, colour 0-255, s t q w) and the GS texture function.
extern const GpuSpirv gpu_spirv_draw_vert, gpu_spirv_draw_frag;
// Presentation: one triangle over the viewport, and a box-filtered sample.
extern const GpuSpirv gpu_spirv_present_vert, gpu_spirv_present_frag;
