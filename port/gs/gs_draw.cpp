// Vertex kicks: the vertex queue, primitive assembly into triangles, draw
// records with their classification flags, and draw merging. With the
// software renderer the same kick rasterises instead.
#include "gs_draw.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gif.h"
#include "gs/sw/gs_sw.h"
#include "gs_debug.h"
#include "gs_frame.h"
#include "gs_line.h"
#include "gs_local_memory.h"
#include "gs_regs.h"
#include "gs_targets.h"
#include "gs_transfer.h"
#include "perf.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/program.h"
#include "gs/texcache/texcache.h"

namespace {

// Each vertex kick adds a vertex to gs_regs.vq; once the queue holds enough for the primitive
// type, the kick either appends triangles and a draw record to gs_frame_current or calls the
// software rasteriser. Recording runs in a fixed order: register state, then target and texture
// lookup outside gs_frame_lock, then, under the lock, the vertices, the classification that reads
// them back and the merge test against the previous record. Vertices go in before their record
// exists, so a failure has to rewind vertex_count. What stays queued after a primitive decides
// which vertices strips and fans share.
inline uint32_t field(uint64_t v, int lo, int n)
{
    return (uint32_t)((v >> lo) & ((1ull << n) - 1));
}

enum : uint32_t { PRIM_POINT, PRIM_LINE, PRIM_LINE_STRIP, PRIM_TRI, PRIM_TRI_STRIP, PRIM_TRI_FAN, PRIM_SPRITE };

// Type 7 falls through to 3 as well, so it queues and clears like a triangle although
// gs_vertex_kick doesn't draw it.
uint32_t vertices_needed(uint32_t t)
{
    if (t == PRIM_POINT) return 1;
    if (t == PRIM_LINE || t == PRIM_LINE_STRIP || t == PRIM_SPRITE) return 2;
    return 3;
}

// TOVASK_PRIMS: from the vertical blank it names, the first 40 drawing kicks.
void prims_print(uint32_t t, int c)
{
    static int printed;
    // Kicks before the chosen vertical blank return here without using up the 40.
    if (printed >= 40 || !gs_prims_active()) return;
    printed++;
    const QueuedVertex &o = gs_regs.vq[0];
    // The kick has already checked that the queue holds a whole primitive, so this index can't
    // drop below 0.
    const QueuedVertex &n = gs_regs.vq[gs_regs.vq_count - 1];
    uint64_t tex0 = gs_regs.tex0[c], frame = gs_regs.frame[c];
    fprintf(
        stderr,
        "  [%u] prim %d ctx %d (%.1f,%.1f)-(%.1f,%.1f) z %08X rgba %02X%02X%02X%02X tme %d abe %d tex %04X psm %02X "
        "%dx%d | fbp %03X fbw %u fpsm %02X fbmsk %08X | scissor %llX alpha %llX test %llX\n",
        vblank_count.load(std::memory_order_relaxed), (int)t, c, o.x, o.y, n.x, n.y, n.z, n.rgba & 0xFF,
        (n.rgba >> 8) & 0xFF, (n.rgba >> 16) & 0xFF, n.rgba >> 24, (int)field(gs_regs.prim, 4, 1),
        (int)field(gs_regs.prim, 6, 1), field(tex0, 0, 14), field(tex0, 20, 6), 1 << field(tex0, 26, 4),
        1 << field(tex0, 30, 4), field(frame, 0, 9), field(frame, 16, 6), field(frame, 24, 6), field(frame, 32, 32),
        (unsigned long long)gs_regs.scissor[c], (unsigned long long)gs_regs.alpha[c],
        (unsigned long long)gs_regs.test[c]);
}

// Depth as a fraction of the depth buffer's largest value: the format's
// maximum is 1.0, where the GPU holds anything beyond, as the GS does.
double depth_scale(uint32_t zpsm)
{
    if (zpsm == 0) return 1.0 / 4294967295.0;
    if (zpsm == 1) return 1.0 / 16777215.0;
    // Other format codes are scaled as 16-bit depth: z 65535 gives 1.0, and a larger z goes beyond
    // it.
    return 1.0 / 65535.0;
}

// One GsVertex from a queued vertex, its colour taken from colour_src.
void vertex_emit(GsVertex *out, const QueuedVertex &qv, double zscale, const QueuedVertex &colour_src, bool fst)
{
    uint32_t c = colour_src.rgba;
    out->x = qv.x;
    out->y = qv.y;
    out->z = (float)(qv.z * zscale);
    out->pad0 = 0;
    out->r = (float)(c & 0xFF);
    out->g = (float)((c >> 8) & 0xFF);
    out->b = (float)((c >> 16) & 0xFF);
    out->a = (float)(c >> 24);
    if (fst) {
        // U and V have four fraction bits, so 40 becomes texel 2.5; q is 1 because these
        // coordinates need no perspective divide.
        out->s = (float)qv.u / 16.0f;
        out->t = (float)qv.v / 16.0f;
        out->q = 1.0f;
    } else {
        out->s = qv.s;
        out->t = qv.t;
        out->q = qv.q;
    }
    out->pad1 = 0;
}

// Two triangles of six corners, all in one colour.
uint32_t emit_quad(GsFrame *f, const QueuedVertex *const order[6], double zscale, const QueuedVertex &colour, bool fst)
{
    // This reserves room without raising vertex_count, so the count goes up only after the corners
    // are written. The array may move here, which makes older pointers into f->vertices stale.
    GsVertex *out = gs_frame_add_vertices(f, 6);
    if (!out) return 0;
    for (int i = 0; i < 6; i++) vertex_emit(out + i, *order[i], zscale, colour, fst);
    f->vertex_count += 6;
    return 6;
}

// A rectangle of whole pixels [x0, x1) x [y0, y1), every corner with v's values.
bool emit_rect(GsFrame *f, const QueuedVertex &v, int32_t x0, int32_t y0, int32_t x1, int32_t y1, double zscale,
               bool fst)
{
    QueuedVertex a = v, b = v, c = v, d = v;
    a.x = d.x = (float)x0, b.x = c.x = (float)x1;
    a.y = b.y = (float)y0, c.y = d.y = (float)y1;
    const QueuedVertex *order[6] = {&a, &b, &d, &b, &c, &d};
    return emit_quad(f, order, zscale, v, fst) != 0;
}

// Points and lines: the pixels the GS line steps through (gs_line.h), as
// rectangles of the runs along the longer axis, all with P1's values.
uint32_t emit_line(GsFrame *f, const QueuedVertex &p0, const QueuedVertex &p1, double zscale, bool fst)
{
    uint32_t start = f->vertex_count;
    // An end below its start means no run is open, which is what the tests on rx1 >= rx0 check.
    int32_t rx0 = 0, ry0 = 0, rx1 = -1, ry1 = -1;  // the open run, inclusive; none yet
    bool ok = true;
    // Pixels join the open run while they extend it by one; otherwise the run is written out and a
    // new one starts. Pixels (3,5), (4,5), (5,5), (6,6) give the rectangle [3,6) x [5,6), then a
    // new run at (6,6).
    gs_line_pixels(p0.x, p0.y, p1.x, p1.y, [&](int32_t x, int32_t y) {
        if (rx1 >= rx0) {
            if (x >= rx0 && x <= rx1 && y >= ry0 && y <= ry1) return;
            if (ry0 == ry1 && y == ry0 && (x == rx0 - 1 || x == rx1 + 1)) {
                rx0 = std::min(rx0, x), rx1 = std::max(rx1, x);
                return;
            }
            // A single pixel can grow either way, but once a run is two pixels long only its own
            // axis still matches.
            if (rx0 == rx1 && x == rx0 && (y == ry0 - 1 || y == ry1 + 1)) {
                ry0 = std::min(ry0, y), ry1 = std::max(ry1, y);
                return;
            }
            ok = ok && emit_rect(f, p1, rx0, ry0, rx1 + 1, ry1 + 1, zscale, fst);
        }
        rx0 = rx1 = x, ry0 = ry1 = y;
    });
    // The last run has no following pixel to close it, so it is written here.
    if (rx1 >= rx0) ok = ok && emit_rect(f, p1, rx0, ry0, rx1 + 1, ry1 + 1, zscale, fst);
    // A line is all or nothing: if one rectangle fails, those already appended are dropped and the
    // result is 0.
    if (!ok) f->vertex_count = start;
    return f->vertex_count - start;
}

// The queued primitive as triangles appended to f; returns the vertices
// appended (0 when out of memory).
uint32_t prim_emit_vertices(GsFrame *f, uint32_t t, double zscale, bool iip, bool fst)
{
    const QueuedVertex *q = gs_regs.vq;
    if (t == PRIM_SPRITE) {
        const QueuedVertex &a = q[0], &c = q[1];
        // The queue holds two opposite corners and the other two are built from them: (10,20) and
        // (50,40) give b (50,20) and d (10,40). Both coordinate forms, s/t and u/v, are mixed the
        // same way, since fst decides later which one is used.
        QueuedVertex b = c, d = c;
        b.y = a.y;
        b.t = a.t;
        b.v = a.v;
        d.x = a.x;
        d.s = a.s;
        d.u = a.u;
        const QueuedVertex *order[6] = {&a, &b, &d, &b, &c, &d};
        return emit_quad(f, order, zscale, c, fst);
    }
    if (t <= PRIM_LINE_STRIP) return emit_line(f, q[0], t == PRIM_POINT ? q[0] : q[1], zscale, fst);
    GsVertex *out = gs_frame_add_vertices(f, 3);
    if (!out) return 0;
    // Without iip the triangle is flat and takes the colour of its last vertex, q[2].
    for (int i = 0; i < 3; i++) vertex_emit(out + i, q[i], zscale, iip ? q[i] : q[2], fst);
    f->vertex_count += 3;
    return 3;
}

// Splits the values of tex_id: 1 to 8191 is a texture cache slot, while -1 (no texture), 0 and the
// values from -2 down, treated as drawn targets, are not.
bool is_slot(int32_t id)
{
    return id >= 1 && id <= 8191;
}

// The flags the widescreen adjustment reads.
void classify(GsDraw &d, const GsFrame *f, uint32_t t)
{
    float w = (float)(d.fbw * 64);
    // Only draws whose scissor spans the full buffer width get flags. With fbw 10 the width is
    // 640, so a scissor of 0 to 639 passes and 0 to 638 leaves every flag at 0.
    if (d.scax0 != 0 || d.scax1 + 1 < d.fbw * 64) return;
    // Needs at least one vertex, already shifted to its target; draw_record returns earlier when
    // none were appended.
    const GsVertex *v = f->vertices + d.first_vertex;
    float minx = v[0].x, maxx = v[0].x, miny = v[0].y, maxy = v[0].y;
    for (uint32_t i = 1; i < d.vertex_count; i++) {
        if (v[i].x < minx) minx = v[i].x;
        if (v[i].x > maxx) maxx = v[i].x;
        if (v[i].y < miny) miny = v[i].y;
        if (v[i].y > maxy) maxy = v[i].y;
    }
    int path = gif_current_path;
    if (path == 1 || (t < PRIM_TRI && is_slot(d.tex_id))) {
        // For a width of 640 this is set when the draw reaches left of 80 or right of 560.
        d.outer_eighth = minx < w / 8 || maxx > 7 * w / 8;
        return;
    }
    if ((path != 2 && path != 3) || t < PRIM_TRI) return;
    if (d.tex_id < -1) return;
    // An untextured shape that covers the whole width from x <= 0 is not counted as 2D; the other
    // draws that get this far are.
    d.is_2d = (!d.tme && minx <= 0) ? maxx < w : 1;
    if (!d.is_2d) return;
    d.in_fight = gs_draw_services.fight_active() != 0;
    if (minx <= 0.5f && maxx >= w - 0.5f) {
        float rows = (float)(d.scay1 + 1) - (float)d.scay0;
        // A textured strip counts as a fill if it is at most 35% of the scissor height, such as
        // 156 of 448 rows; a taller one needs a slot the cache reports as plain.
        d.full_fill = maxy - miny <= rows * 0.35f || !d.tme || (is_slot(d.tex_id) && texcache_slot_plain(d.tex_id));
    }
    // The picture must overhang each side by a sixth of the width: for 640, from about -106.7 to
    // 746.7, and cover the scissor's rows to within half a pixel.
    if (d.tme)
        d.wide_background =
            minx <= -w / 6 && maxx >= 7 * w / 6 && miny <= (float)d.scay0 + 0.5f && maxy >= (float)d.scay1 + 0.5f;
}

void fill_state(GsDraw &d, int c)
{
    uint64_t prim = gs_regs.prim, frame = gs_regs.frame[c], zbuf = gs_regs.zbuf[c], test = gs_regs.test[c];
    uint64_t tex0 = gs_regs.tex0[c], sc = gs_regs.scissor[c];
    d.fbp = field(frame, 0, 9);
    d.fbw = field(frame, 16, 6);
    d.fpsm = field(frame, 24, 6);
    d.fbmsk = field(frame, 32, 32);
    d.zbp = field(zbuf, 0, 9);
    d.zpsm = field(zbuf, 24, 4);
    uint32_t zte = field(test, 16, 1);
    // Bit 32 of ZBUF masks depth writes, and with the depth test disabled depth isn't written
    // either.
    d.zwrite = zte && !field(zbuf, 32, 1);
    // 0 is kept for a disabled test, so the register's methods 0 to 3 are stored as 1 to 4.
    d.ztest = zte ? field(test, 17, 2) + 1 : 0;
    d.abe = field(prim, 6, 1);
    d.alpha = gs_regs.alpha[c];
    d.ate = field(test, 0, 1);
    d.atst = field(test, 1, 3);
    d.aref = field(test, 4, 8);
    d.afail = field(test, 12, 2);
    d.tme = field(prim, 4, 1);
    d.tfx = field(tex0, 35, 2);
    d.tcc = field(tex0, 34, 1);
    d.fst = field(prim, 8, 1);
    // -1 means untextured and stays unless draw_record finds a texture.
    d.tex_id = -1;
    d.scax0 = field(sc, 0, 11);
    d.scax1 = field(sc, 16, 11);
    d.scay0 = field(sc, 32, 11);
    d.scay1 = field(sc, 48, 11);
    d.fba = (uint32_t)(gs_regs.fba[c] & 1);
}

void fill_sampling(GsDraw &d, int c)
{
    uint64_t clamp = gs_regs.clamp[c];
    uint32_t wms = field(clamp, 0, 2), wmt = field(clamp, 2, 2);
    d.mmag = field(gs_regs.tex1[c], 5, 1);
    d.clamp_u = wms == 1 || wms == 2;
    d.clamp_v = wmt == 1 || wmt == 2;
    d.wms = wms, d.wmt = wmt;
    if (wms >= 2 || wmt >= 2) {
        // If just one axis has a region mode, the other gets 0 to 4096, wider than the 1024 limit
        // of texture_side.
        d.region_min_u = wms >= 2 ? (float)field(clamp, 4, 10) : 0.0f;
        d.region_max_u = wms >= 2 ? (float)field(clamp, 14, 10) : 4096.0f;
        d.region_min_v = wmt >= 2 ? (float)field(clamp, 24, 10) : 0.0f;
        d.region_max_v = wmt >= 2 ? (float)field(clamp, 34, 10) : 4096.0f;
    } else {
        // A register field can't be negative, so -1 marks a draw without a region.
        d.region_min_u = -1.0f;
    }
}

// Caps the side at 1024: log2 9 gives 512, while 11 gives 1024.
uint32_t texture_side(uint32_t log2)
{
    return log2 >= 10 ? 1024 : 1u << log2;
}

void draw_record(uint32_t t, int c)
{
    // The record is built on zeroed memory so that merging can compare bytes.
    GsDraw d;
    memset(&d, 0, sizeof d);
    fill_state(d, c);
    // The returned shift is added to the y of the vertices further down, before classify compares
    // them with the scissor rows.
    uint32_t shift_y = gs_target_prepare(d);
    if (d.tme) {
        gs_hostlocal_flush();
        d.tex_w = texture_side(field(gs_regs.tex0[c], 26, 4));
        d.tex_h = texture_side(field(gs_regs.tex0[c], 30, 4));
        // Before the picture lock: a miss decodes (see texcache.h), and
        // drawn targets under a texture are written back first.
        d.tex_id = gs_target_texture(gs_regs.tex0[c]);
        // A drawn target takes precedence; the texture cache is asked only when there is none.
        if (d.tex_id == -1) d.tex_id = texcache_lookup(c);
        if (d.tex_id <= -2 && field(gs_regs.tex0[c], 20, 6) == PSMCT24) {
            d.target_24 = 1;
            d.target_texa = (uint32_t)(gs_regs.texa & 0x80FF);
        }
    }
    // Held to the end, because closing a picture swaps gs_frame_current and growing an array can
    // move it.
    std::lock_guard<std::mutex> lock(gs_frame_lock);
    GsFrame *f = gs_frame_current;
    fill_sampling(d, c);
    d.first_vertex = f->vertex_count;
    d.vertex_count = prim_emit_vertices(f, t, depth_scale(d.zpsm), field(gs_regs.prim, 3, 1), d.fst);
    if (!d.vertex_count) return;
    for (uint32_t i = 0; i < d.vertex_count && shift_y; i++) f->vertices[d.first_vertex + i].y += (float)shift_y;
    classify(d, f, t);
    // Draws that read a drawn target (-2 and below) are not merged and keep their own record.
    if (f->draw_count && d.tex_id >= -1) {
        GsDraw &prev = f->draws[f->draw_count - 1];
        if (prev.first_vertex + prev.vertex_count == d.first_vertex) {
            // The vertex range is made equal so that the comparison covers only state and flags. A
            // record with vertices 0 to 5 followed by a matching draw of 3 becomes one record of
            // 9.
            GsDraw same = d;
            same.first_vertex = prev.first_vertex;
            same.vertex_count = prev.vertex_count;
            if (memcmp(&same, &prev, sizeof same) == 0) {
                prev.vertex_count += d.vertex_count;
                gs_page_rt[d.fbp & (GS_PAGES - 1)] = 1;
                gs_target_drawn(d);
                return;
            }
        }
    }
    GsDraw *slot = gs_frame_add_draw(f);
    if (!slot) {
        // Without a record these vertices would belong to no draw, so they are taken back.
        f->vertex_count = d.first_vertex;
        return;
    }
    // Copied as raw bytes because the next draw is compared with this slot through memcmp.
    memcpy(slot, &d, sizeof d);
    f->draw_count++;
    gs_page_rt[d.fbp & (GS_PAGES - 1)] = 1;
    gs_target_drawn(d);
}

void sw_draw(uint32_t t, int c)
{
    switch (t) {
    case PRIM_POINT: sw_point(c); break;
    case PRIM_LINE:
    case PRIM_LINE_STRIP: sw_line(c); break;
    case PRIM_SPRITE: sw_sprite(c); break;
    // Covers the three triangle types; the kick has already filtered out type 7.
    default: sw_triangle(c); break;
    }
}

}  // namespace

// A kick that doesn't draw still trims the queue at the end, so strips and fans advance past the
// skipped primitive.
void gs_vertex_kick(uint32_t x, uint32_t y, uint32_t z, int drawing)
{
    int c = gs_context();
    uint32_t t = (uint32_t)(gs_regs.prim & 7);
    uint64_t ofs = gs_regs.xyoffset[c];
    QueuedVertex v;
    // Subtracted as signed values, so positions left of or above the offset come out negative: x
    // 0x8010 with offset 0x8000 gives 1.0, and 0x7FF0 gives -1.0.
    v.x = (float)((int32_t)x - (int32_t)(ofs & 0xFFFF)) / 16.0f;
    v.y = (float)((int32_t)y - (int32_t)((ofs >> 32) & 0xFFFF)) / 16.0f;
    v.z = z;
    uint32_t st_s = (uint32_t)gs_regs.st, st_t = (uint32_t)(gs_regs.st >> 32);
    // The register halves hold float bit patterns, which must be copied, not converted.
    memcpy(&v.s, &st_s, 4);
    memcpy(&v.t, &st_t, 4);
    v.q = gs_regs.q;
    v.u = (int32_t)(gs_regs.uv & 0x3FFF);
    v.v = (int32_t)((gs_regs.uv >> 16) & 0x3FFF);
    v.rgba = (uint32_t)gs_regs.rgbaq;
    // A reference, so the changes to n below are the queue's state for the next kick.
    int32_t &n = gs_regs.vq_count;
    if (n < 0 || n > 3) n = 0;
    if (n < 3) {
        gs_regs.vq[n++] = v;
    } else {
        // A full queue drops its oldest vertex. This is how a triangle strip advances: A B C D
        // draws ABC, then BCD.
        gs_regs.vq[0] = gs_regs.vq[1];
        gs_regs.vq[1] = gs_regs.vq[2];
        gs_regs.vq[2] = v;
    }
    if ((uint32_t)n < vertices_needed(t)) return;
    if (drawing) {
        prims_print(t, c);
        if (t != 7) {
            if (gpu_renderer_on) draw_record(t, c);
            else sw_draw(t, c);
            perf_add(perf_counters.prims, 1);
            perf_add(perf_counters.prims_overlay, 1);
        }
    }
    switch (t) {
    case PRIM_LINE_STRIP:
        // The newest vertex becomes the start of the next segment.
        gs_regs.vq[0] = gs_regs.vq[n - 1];
        n = 1;
        break;
    case PRIM_TRI_STRIP: break;
    case PRIM_TRI_FAN:
        // vq[0] stays as the hub and the newest vertex moves next to it: A B C D draws ABC, then
        // ACD.
        gs_regs.vq[1] = gs_regs.vq[n - 1];
        n = 2;
        break;
    default: n = 0; break;
    }
}
