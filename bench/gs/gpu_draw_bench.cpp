// The renderer's picture drawing on lavapipe: CPU time of gpu_frame_draw for a
// picture of 2,000 small textured triangles whose state changes every draw
// (texture, blending), against the same triangles drawn by the software
// rasteriser. Run with VK_ICD_FILENAMES pointing at lavapipe.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "gs/gif.h"
#include "gs/gpu/gpu_renderer_internal.h"
#include "gs/gs_local_memory.h"
#include "gs/gs_regs.h"
#include "runtime/program.h"

namespace {

// The triangles form a grid of 50 columns and 40 rows. With eight textures in turn, two successive
// draws never share one.
constexpr uint32_t TRIANGLES = 2000, TEXTURES = 8;

// Columns are 12 pixels apart and the legs 10 long, so neighbours never overlap; the last column
// ends at 588 + 10 = 598, inside the 640 of the scissor.
float tri_x(uint32_t i)
{
    return (float)(i % 50) * 12;
}
float tri_y(uint32_t i)
{
    return (float)(i / 50) * 11;
}

// The frame f holds bare pointers into the vectors beside it, and the uploads point into pixels. A
// copied Scene would still refer to the original's arrays.
struct Scene {
    std::vector<GsDraw> draws;
    std::vector<GsVertex> verts;
    std::vector<TexUpload> uploads;
    std::vector<std::vector<uint32_t>> pixels;
    GsFrame f{};
};

Scene &scene()
{
    static Scene s;
    if (!s.draws.empty()) return s;
    for (uint32_t t = 0; t < TEXTURES; t++) {
        // Growing pixels moves the inner vectors but not their heap blocks, so the data() pointers
        // already stored in uploads stay valid.
        s.pixels.emplace_back(32 * 32, 0x80000000u | t * 0x1F0F07u);
        s.uploads.push_back({(int32_t)(t + 1), 32, 32, s.pixels.back().data(), 0, 0, 0, 0, 0});
    }
    for (uint32_t i = 0; i < TRIANGLES; i++) {
        GsDraw d{};
        d.fbw = 10, d.zbp = 0x100, d.scax1 = 639, d.scay1 = 447;
        d.tme = 1, d.tcc = 1, d.fst = 1, d.tex_id = (int32_t)(i % TEXTURES + 1), d.tex_w = d.tex_h = 32;
        d.region_min_u = d.region_min_v = d.region_max_u = d.region_max_v = -1;
        d.abe = i % 3 != 0;
        d.alpha = (i % 2) ? 0x44 : 0x48;  // Cs Cd As Cd, or Cs 0 As Cd
        // Draw i owns vertices 3i to 3i + 2, so each pass must push exactly three.
        d.first_vertex = 3 * i;
        d.vertex_count = 3;
        s.draws.push_back(d);
        float x = tri_x(i), y = tri_y(i);
        s.verts.push_back({x, y, 0, 0, 128, 128, 128, 64, 0, 0, 1, 0});
        s.verts.push_back({x + 10, y, 0, 0, 128, 128, 128, 64, 32, 0, 1, 0});
        s.verts.push_back({x, y + 10, 0, 0, 128, 128, 128, 64, 0, 32, 1, 0});
    }
    // Taken only once the vectors have stopped growing, as a push_back may move their arrays.
    s.f.draws = s.draws.data(), s.f.draw_count = TRIANGLES;
    s.f.vertices = s.verts.data(), s.f.vertex_count = (uint32_t)s.verts.size();
    s.f.uploads = s.uploads.data(), s.f.upload_count = TEXTURES;
    return s;
}

void BM_GpuFrameDraw(benchmark::State &state)
{
    // The library may call this function several times to settle its iteration count; a device
    // already made is kept.
    if (!gpu_device && gpu_init(nullptr) != 0) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    Scene &s = scene();
    gpu_frame_uploads(&s.f);
    gpu_frame_draw(&s.f, nullptr);  // targets and pipelines made once
    for (auto _ : state) gpu_frame_draw(&s.f, nullptr);
    state.SetItemsProcessed((int64_t)state.iterations() * TRIANGLES);
    // The rate flag divides the triangles by the time and the invert flag turns that over: 20,000
    // triangles in 20 ms give 1 microsecond each.
    state.counters["ns_per_draw"] = benchmark::Counter((double)TRIANGLES * (double)state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GpuFrameDraw)->Unit(benchmark::kMicrosecond);

// The same triangles as GS packets into local memory.
void BM_SoftwareRasteriser(benchmark::State &state)
{
    gpu_renderer_on = 0;
    gif_current_path = 3;
    gs_write_reg(GS_FRAME_1, 10ull << 16);
    gs_write_reg(GS_SCISSOR_1, 639ull << 16 | 447ull << 48);
    gs_write_reg(GS_XYOFFSET_1, 0);
    gs_write_reg(GS_TEST_1, 0);
    gs_write_reg(GS_ALPHA_1, 0x44);
    for (auto _ : state) {
        for (uint32_t i = 0; i < TRIANGLES; i++) {
            uint32_t t = i % TEXTURES;
            // Texture bases lie 32 blocks apart, which is one 8 KiB page, just the size of a 64 x
            // 32 area of 32-bit pixels.
            gs_write_reg(GS_TEX0_1, (0x2000 + t * 32) | 1ull << 14 | 5ull << 26 | 5ull << 30 | 1ull << 34 | 1ull << 35);
            gs_write_reg(GS_PRIM, 3 | 1 << 4 | (i % 3 != 0) << 6 | 1 << 8);
            gs_write_reg(GS_RGBAQ, 0x40808080);
            // Positions and UVs have four fraction bits: 10 pixels are 160, and 32 texels are 512.
            uint32_t x = (uint32_t)tri_x(i) * 16, y = (uint32_t)tri_y(i) * 16;
            gs_write_reg(GS_UV, 0);
            gs_write_reg(GS_XYZ2, x | (uint64_t)y << 16);
            gs_write_reg(GS_UV, 512);
            gs_write_reg(GS_XYZ2, (x + 160) | (uint64_t)y << 16);
            gs_write_reg(GS_UV, 512u << 16);
            gs_write_reg(GS_XYZ2, x | (uint64_t)(y + 160) << 16);
        }
    }
    state.SetItemsProcessed((int64_t)state.iterations() * TRIANGLES);
}
BENCHMARK(BM_SoftwareRasteriser)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
