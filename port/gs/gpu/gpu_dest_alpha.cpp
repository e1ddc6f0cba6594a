// Destination alpha that a picture's own draws make known. Games fill a
// frame's alpha with one value (a clear, a background) and then blend by the
// destination's alpha (C = Ad) over it; where no draw since has written the
// alpha under a blend's pixels, Ad is that value, and FIX with it gives the
// same pixels with fixed-function blending instead of a read of the target.
// Everything that could have changed those pixels' alpha (a draw over them,
// another view of the same memory, a transfer, a depth write there) ends
// what is known.
#include <cmath>
#include <vector>

#include "gpu_renderer_internal.h"

namespace {

// One filled rectangle of one colour target (GS pixels) and its alpha, with
// the boxes drawn into it since.
struct Known {
    bool valid;
    uint32_t fbp, fbw;
    GpuRectI rect;
    uint32_t value;
    std::vector<GpuRectI> written;
};
// Past this many boxes drawn over a fill, it is given up: a look over them
// for every blend would cost more than the blend.
constexpr size_t WRITTEN_MAX = 256;
// Fills kept at once (a clear of the frame, of a buffer drawn off screen, a
// panel), the oldest given up first.
constexpr int FILLS = 4;

GpuDrawOrder prims;  // of the blend looked at

// The 8 KiB pages from page 'base' through the row just above 'rows' of a
// buffer 'fbw' x 64 pixels wide, counted as 32-row pages: no format's pages
// are shorter, so no page is missed.
bool pages_meet(uint32_t base, uint32_t fbw, uint32_t rows, const Known &k)
{
    auto end = [](uint32_t b, uint32_t w, uint32_t r) { return b + std::max(w, 1u) * ((r + 31) / 32); };
    return base < end(k.fbp, k.fbw, (uint32_t)k.rect.y1) && k.fbp < end(base, fbw, rows);
}

bool writes_alpha(const GsDraw &d)
{
    return gpu_color_mask(d) & GPU_COLORCOMPONENT_A;
}

// The GS pixels wholly inside the rectangle (GS coordinates): at any scale
// every target pixel of each is covered.
GpuRectI inner_rect(float x0, float y0, float x1, float y1)
{
    auto lo = [](float v) { return v <= 0 ? 0 : v >= 1024 ? 1024 : (int)ceilf(v); };
    auto hi = [](float v) { return v <= 0 ? 0 : v >= 1024 ? 1024 : (int)floorf(v); };
    GpuRectI r{lo(x0), lo(y0), hi(x1), hi(y1)};
    return rect_empty(r) ? GpuRectI{} : r;
}

// A draw that writes one alpha value over a rectangle: quads (sprites, as two
// triangles) that tile it, of one vertex alpha, every pixel written (no test
// that drops one, the whole alpha byte). The rectangle is what they surely
// cover within the scissor.
bool fill_of(const GsDraw &d, const GsVertex *v, const GpuRectI &scissor_in, GpuRectI &rect, uint32_t &value)
{
    if (d.fpsm != 0 || (d.fbmsk >> 24) != 0 || (d.ztest != 0 && d.ztest != 2) || (d.ate && d.atst != 1)) return false;
    if ((d.tme && d.tcc) || d.vertex_count % 6 != 0 || d.vertex_count > 6 * 64) return false;
    const GsVertex *p = v + d.first_vertex;
    const float a = p[0].a;
    if (!(a >= 0 && a <= 255) || a != floorf(a)) return false;
    GpuRectI quads[64];
    uint32_t n = 0;
    int64_t area = 0;
    GpuRectI all{};
    for (uint32_t q = 0; q < d.vertex_count; q += 6) {
        const GsVertex *c = p + q;
        float x0 = c[0].x, y0 = c[0].y, x1 = c[0].x, y1 = c[0].y;
        for (int i = 0; i < 6; i++) {
            if (c[i].a != a) return false;
            x0 = fminf(x0, c[i].x), y0 = fminf(y0, c[i].y), x1 = fmaxf(x1, c[i].x), y1 = fmaxf(y1, c[i].y);
        }
        // Two triangles over one axis-aligned rectangle: every vertex a corner,
        // the shared edge (1-2, repeated as 3 and 5) a diagonal and 0 and 4
        // the other two corners.
        for (int i = 0; i < 6; i++)
            if ((c[i].x != x0 && c[i].x != x1) || (c[i].y != y0 && c[i].y != y1)) return false;
        auto same = [](const GsVertex &e, const GsVertex &f) { return e.x == f.x && e.y == f.y; };
        auto opposite = [](const GsVertex &e, const GsVertex &f) { return e.x != f.x && e.y != f.y; };
        if (!same(c[3], c[1]) || !same(c[5], c[2]) || !opposite(c[1], c[2]) || !opposite(c[0], c[4]) ||
            same(c[0], c[1]) || same(c[0], c[2]))
            return false;
        GpuRectI r = rect_meet(inner_rect(x0, y0, x1, y1), scissor_in);
        if (rect_empty(r)) continue;
        for (uint32_t j = 0; j < n; j++)
            if (rects_overlap(quads[j], r)) return false;
        quads[n++] = r;
        area += (int64_t)(r.x1 - r.x0) * (r.y1 - r.y0);
        all = n == 1 ? r : rect_union(all, r);
    }
    // Apart from each other, they tile their bounds when their areas add up to it.
    if (!n || area != (int64_t)(all.x1 - all.x0) * (all.y1 - all.y0)) return false;
    rect = all;
    value = (uint32_t)a | (d.fba & 1 ? 0x80u : 0u);
    return true;
}

bool inside(const GpuRectI &r, const GpuRectI &in)
{
    return r.x0 >= in.x0 && r.y0 >= in.y0 && r.x1 <= in.x1 && r.y1 <= in.y1;
}

// The primitives of the blend looked at, in prims (once per draw), and
// whether one of them may read what another wrote.
bool prims_apart(const GsDraw &d, const GsVertex *v, const GpuRectI &scissor)
{
    gpu_draw_order(d, v, scissor, &prims);
    return !writes_alpha(d) || prims.starts.size() <= 2;
}

// Whether every pixel of the primitives in prims lies in the fill,
// unwritten since.
bool reads_fill(const Known &k)
{
    GpuRectI tight{};
    for (const GpuPrimitive &q : prims.prims) {
        if (!inside(q.box, k.rect)) return false;
        tight = rect_empty(tight) ? q.box : rect_union(tight, q.box);
    }
    if (rect_empty(tight)) return false;
    for (const GpuRectI &w : k.written) {
        if (!rects_overlap(w, tight)) continue;
        for (const GpuPrimitive &q : prims.prims)
            if (rects_overlap(w, q.box)) return false;
    }
    return true;
}

// A rectangle beside r that makes one rectangle with it.
bool beside(const GpuRectI &a, const GpuRectI &b)
{
    return (a.y0 == b.y0 && a.y1 == b.y1 && (a.x1 == b.x0 || b.x1 == a.x0)) ||
           (a.x0 == b.x0 && a.x1 == b.x1 && (a.y1 == b.y0 || b.y1 == a.y0));
}

}  // namespace

void gpu_draw_alphas(const GsFrame *f, const GsVertex *v, const GpuRect *sc, int scale, uint64_t *out)
{
    static Known fills[FILLS];
    for (Known &k : fills) k.valid = false, k.written.clear();
    uint32_t oldest = 0;
    const float s = (float)scale;
    for (uint32_t i = 0; i < f->draw_count; i++) {
        const GsDraw &d = f->draws[i];
        out[i] = gpu_draw_alpha(d);
        const GpuRect &t = sc[i];
        const float x0 = (float)t.x / s, y0 = (float)t.y / s, x1 = (float)(t.x + t.w) / s, y1 = (float)(t.y + t.h) / s;
        const GpuRectI scissor = clip_rect_1024(x0, y0, x1, y1);
        const uint32_t rows = (uint32_t)scissor.y1;
        if (d.raw == 2) {
            // A depth load: its rows are not known here.
            for (Known &k : fills)
                if (k.valid && pages_meet(d.zbp, d.fbw, 1024, k)) k.valid = false;
            continue;
        }
        if (!d.vertex_count || (uint64_t)d.first_vertex + d.vertex_count > f->vertex_count) continue;
        // Writes into a fill's memory through another view, or of depth.
        for (Known &k : fills) {
            if (!k.valid) continue;
            const bool other_view = d.fbp != k.fbp || d.fbw != k.fbw || d.fpsm != 0;
            if ((other_view && gpu_color_mask(d) && pages_meet(d.fbp, d.fbw, rows, k)) ||
                (d.zwrite && pages_meet(d.zbp, d.fbw, rows, k)))
                k.valid = false;
        }
        if (d.abe && !d.raw && (out[i] >> 4 & 3) == 1) {
            bool any = false;
            for (const Known &k : fills) any |= k.valid && k.fbp == d.fbp;
            if (any && prims_apart(d, v, scissor))
                for (const Known &k : fills)
                    if (k.valid && k.fbp == d.fbp && reads_fill(k)) {
                        out[i] = (out[i] & ~(0xFFull << 32 | 3ull << 4)) | 2ull << 4 | (uint64_t)k.value << 32;
                        break;
                    }
        }
        if (!writes_alpha(d)) continue;
        GpuRectI rect;
        uint32_t value;
        const bool fill = !d.raw && fill_of(d, v, inner_rect(x0, y0, x1, y1), rect, value);
        const GpuRectI box = draw_box(d, v, scissor);
        bool merged = false;
        for (Known &k : fills) {
            if (!k.valid || k.fbp != d.fbp) continue;
            if (fill && !merged && k.value == value && k.written.empty() && beside(k.rect, rect)) {
                k.rect = rect_union(k.rect, rect);
                merged = true;
            } else if (fill && inside(k.rect, rect)) {
                k.valid = false;  // filled again
            } else if (rects_overlap(box, k.rect)) {
                if (k.written.size() == WRITTEN_MAX) k.valid = false;
                else k.written.push_back(box);
            }
        }
        if (!fill || merged) continue;
        Known *slot = nullptr;
        for (Known &k : fills)
            if (!k.valid && !slot) slot = &k;
        if (!slot) slot = &fills[oldest++ % FILLS];
        slot->valid = true;
        slot->fbp = d.fbp, slot->fbw = d.fbw, slot->value = value, slot->rect = rect;
        slot->written.clear();
    }
}
