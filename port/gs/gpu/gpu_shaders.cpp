// SPIR-V of the renderer's shaders, as glslangValidator wrote it.
#include "gpu_shaders.h"

namespace {
#include "draw.frag.h"
#include "draw.vert.h"
#include "draw_read.frag.h"
#include "present.frag.h"
#include "present.vert.h"
}  // namespace

// sizeof gives the whole size in bytes, as GpuSpirv wants it, because the included headers define
// true arrays. The extern declarations in gpu_shaders.h give these constants external linkage.
const GpuSpirv gpu_spirv_draw_vert{spirv_draw_vert, sizeof spirv_draw_vert};
const GpuSpirv gpu_spirv_draw_frag{spirv_draw_frag, sizeof spirv_draw_frag};
const GpuSpirv gpu_spirv_draw_read_frag{spirv_draw_read_frag, sizeof spirv_draw_read_frag};
const GpuSpirv gpu_spirv_present_vert{spirv_present_vert, sizeof spirv_present_vert};
const GpuSpirv gpu_spirv_present_frag{spirv_present_frag, sizeof spirv_present_frag};
