// In-between pictures: the newest picture's vertices moved back towards the
// previous picture's positions, draw by draw, for the display loop to draw
// with gpu_frame_draw between two game pictures.
#include <cmath>
#include <cstring>

#include "gpu_renderer.h"
#include "gs/gs_frame.h"

namespace {

bool pairs(const GsDraw &a, const GsDraw &b)
{
    return !a.raw && !b.raw && a.vertex_count == b.vertex_count && a.fbp == b.fbp && a.tme == b.tme &&
           (a.tex_id <= -2) == (b.tex_id <= -2);
}

// A jump of more than 80 pixels is a cut, not a movement.
bool moves_smoothly(const GsVertex *n, const GsVertex *o, uint32_t count)
{
    for (uint32_t k = 0; k < count; k++)
        if (fabsf(n[k].x - o[k].x) > 80 || fabsf(n[k].y - o[k].y) > 80) return false;
    return true;
}

}  // namespace

void gpu_interpolate_vertices(const GsFrame *prev, const GsFrame *next, float t, GsVertex *out)
{
    memcpy(out, next->vertices, (size_t)next->vertex_count * sizeof(GsVertex));
    uint32_t n = prev->draw_count < next->draw_count ? prev->draw_count : next->draw_count;
    for (uint32_t i = 0; i < n; i++) {
        const GsDraw &dn = next->draws[i], &dp = prev->draws[i];
        if (!pairs(dn, dp)) continue;
        if ((uint64_t)dn.first_vertex + dn.vertex_count > next->vertex_count ||
            (uint64_t)dp.first_vertex + dp.vertex_count > prev->vertex_count)
            continue;
        const GsVertex *vn = next->vertices + dn.first_vertex, *vo = prev->vertices + dp.first_vertex;
        if (!moves_smoothly(vn, vo, dn.vertex_count)) continue;
        GsVertex *v = out + dn.first_vertex;
        for (uint32_t k = 0; k < dn.vertex_count; k++) {
            v[k].x = vo[k].x + (vn[k].x - vo[k].x) * t;
            v[k].y = vo[k].y + (vn[k].y - vo[k].y) * t;
            v[k].z = vo[k].z + (vn[k].z - vo[k].z) * t;
        }
    }
}
