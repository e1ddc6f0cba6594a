// The order of a draw's primitives where each must see the pixels of the
// ones before: levels of primitives apart from each other.
#include <cmath>

#include "gpu_renderer_internal.h"

namespace {

// Boxes are found through a grid of 32-pixel cells; each cell lists the
// primitives whose boxes touch it, with the highest level + 1 among the
// list so far, so a look from the newest back stops once no older one can
// raise a level.
constexpr int CELL_SHIFT = 5, CELLS = 1024 >> CELL_SHIFT;
struct CellEntry {
    uint32_t prim;
    uint32_t most;  // highest level + 1 of this entry and those before it
};
std::vector<CellEntry> cells[CELLS * CELLS];
std::vector<uint32_t> used;  // cells with entries
std::vector<GpuPrimitive> found;
std::vector<uint32_t> counts;

// The pixels of one primitive's vertices: [floor, ceil) of their extent.
GpuRectI prim_rect(const GsVertex *v, uint32_t n)
{
    float x0 = v[0].x, y0 = v[0].y, x1 = v[0].x, y1 = v[0].y;
    for (uint32_t i = 1; i < n; i++)
        x0 = fminf(x0, v[i].x), y0 = fminf(y0, v[i].y), x1 = fmaxf(x1, v[i].x), y1 = fmaxf(y1, v[i].y);
    return clip_rect_1024(x0, y0, x1, y1);
}

// Vertices of the primitive at v: six for two triangles that make a quad
// (the order sprites and line runs come in, which share an edge drawn
// once), else three.
uint32_t prim_size(const GsVertex *v, uint32_t left)
{
    auto same = [](const GsVertex &a, const GsVertex &b) { return a.x == b.x && a.y == b.y; };
    return left >= 6 && same(v[3], v[1]) && same(v[5], v[2]) ? 6 : 3;
}

}  // namespace

void gpu_draw_order(const GsDraw &d, const GsVertex *v, const GpuRectI &scissor, GpuDrawOrder *out)
{
    for (uint32_t c : used) cells[c].clear();
    used.clear();
    found.clear();
    counts.clear();
    const GsVertex *p = v + d.first_vertex;
    for (uint32_t at = 0; at < d.vertex_count;) {
        uint32_t left = d.vertex_count - at;
        uint32_t k = std::min(prim_size(p + at, left), left);
        GpuRectI box = rect_meet(prim_rect(p + at, k), scissor);
        uint32_t first = at;
        at += k;
        if (rect_empty(box)) continue;
        const int cx0 = box.x0 >> CELL_SHIFT, cx1 = (box.x1 - 1) >> CELL_SHIFT;
        const int cy0 = box.y0 >> CELL_SHIFT, cy1 = (box.y1 - 1) >> CELL_SHIFT;
        uint32_t level = 0;
        for (int cy = cy0; cy <= cy1; cy++)
            for (int cx = cx0; cx <= cx1; cx++) {
                const std::vector<CellEntry> &list = cells[cy * CELLS + cx];
                for (size_t i = list.size(); i-- > 0 && list[i].most > level;) {
                    const GpuPrimitive &q = found[list[i].prim];
                    if (q.level + 1 > level && rects_overlap(q.box, box)) level = q.level + 1;
                }
            }
        uint32_t index = (uint32_t)found.size();
        found.push_back({first, k, box, level});
        for (int cy = cy0; cy <= cy1; cy++)
            for (int cx = cx0; cx <= cx1; cx++) {
                std::vector<CellEntry> &list = cells[cy * CELLS + cx];
                if (list.empty()) used.push_back((uint32_t)(cy * CELLS + cx));
                list.push_back({index, std::max(list.empty() ? 0u : list.back().most, level + 1)});
            }
        if (level >= counts.size()) counts.resize(level + 1, 0);
        counts[level]++;
    }
    // By level, each level in the draw's order.
    out->starts.assign(counts.size() + 1, 0);
    for (size_t l = 0; l < counts.size(); l++) out->starts[l + 1] = out->starts[l] + counts[l];
    out->prims.resize(found.size());
    std::vector<uint32_t> &next = counts;
    for (size_t l = 0; l < next.size(); l++) next[l] = out->starts[l];
    for (const GpuPrimitive &q : found) out->prims[next[q.level]++] = q;
}
