// The software rasteriser: points, lines, sprites and triangles from the
// vertex queue, texturing, and the pixel pipeline into GS local memory.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gs/gs_line.h"
#include "gs/gs_local_memory.h"
#include "gs/gs_regs.h"
#include "gs/gs_texel.h"
#include "gs_sw.h"

namespace {

inline uint32_t field(uint64_t v, int lo, int n)
{
    return (uint32_t)((v >> lo) & ((1ull << n) - 1));
}

// Game coordinates can be anything a float holds: conversions saturate, and
// NaN becomes 0.
inline int32_t sat_i32(double v)
{
    if (v != v) return 0;
    if (v <= -2147483648.0) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return (int32_t)v;
}
inline uint32_t clamp255(int v)
{
    return v < 0 ? 0 : v > 255 ? 255 : (uint32_t)v;
}

// Registers of one context decoded once per primitive.
struct SwPipe {
    uint32_t fbp, fbw, fpsm, fbmsk;  // fbp in blocks; fbw 0 counted as 1
    bool f24, f16;
    uint32_t zbp, zpsm, zmax;  // zpsm with the depth bits; zmax 0: no clamp
    bool zmsk;
    int32_t sx0, sx1, sy0, sy1;
    bool ate;
    uint32_t atst, aref, afail;
    bool zte;
    uint32_t ztst;
    bool abe;
    uint32_t sel_a, sel_b, sel_c, sel_d, fix;
    uint32_t fba;
    bool fast;
    // Texture.
    bool tme, fst;
    uint32_t tfx, tcc, tbp, tbw, tpsm;
    int32_t tw, th;
    uint32_t wms, wmt;
    int32_t minu, maxu, minv, maxv;
    uint32_t clut[256];
};

void texture_setup(SwPipe &p, int c);

void pipe_setup(SwPipe &p, int c)
{
    uint64_t prim = gs_regs.prim, frame = gs_regs.frame[c], zbuf = gs_regs.zbuf[c], test = gs_regs.test[c];
    uint64_t sc = gs_regs.scissor[c], alpha = gs_regs.alpha[c];
    p.fbp = field(frame, 0, 9) * 32;
    p.fbw = field(frame, 16, 6);
    if (!p.fbw) p.fbw = 1;
    p.fpsm = field(frame, 24, 6);
    p.fbmsk = field(frame, 32, 32);
    p.f24 = p.fpsm == PSMCT24;
    uint8_t layout = gs_psm_info(p.fpsm).layout;
    p.f16 = layout == GS_LAYOUT_16 || layout == GS_LAYOUT_16S;
    uint32_t zl = field(zbuf, 24, 4);
    p.zbp = field(zbuf, 0, 9) * 32;
    p.zpsm = 0x30 | zl;
    p.zmax = zl == 1 ? 0xFFFFFF : (zl == 2 || zl == 10) ? 0xFFFF : 0;
    p.zmsk = field(zbuf, 32, 1);
    p.sx0 = (int32_t)field(sc, 0, 11);
    p.sx1 = (int32_t)field(sc, 16, 11);
    p.sy0 = (int32_t)field(sc, 32, 11);
    p.sy1 = (int32_t)field(sc, 48, 11);
    p.ate = field(test, 0, 1);
    p.atst = field(test, 1, 3);
    p.aref = field(test, 4, 8);
    p.afail = field(test, 12, 2);
    p.zte = field(test, 16, 1);
    p.ztst = field(test, 17, 2);
    p.abe = field(prim, 6, 1);
    p.sel_a = field(alpha, 0, 2);
    p.sel_b = field(alpha, 2, 2);
    p.sel_c = field(alpha, 4, 2);
    p.sel_d = field(alpha, 6, 2);
    p.fix = field(alpha, 32, 8);
    p.fba = (uint32_t)(gs_regs.fba[c] & 1);
    p.fast = (p.fpsm == PSMCT32 || p.f24) && zl <= 1 && !p.ate;
    p.tme = field(prim, 4, 1);
    p.fst = field(prim, 8, 1);
    if (p.tme) texture_setup(p, c);
}

void texture_setup(SwPipe &p, int c)
{
    uint64_t tex0 = gs_regs.tex0[c], clamp = gs_regs.clamp[c];
    p.tbp = field(tex0, 0, 14);
    p.tbw = field(tex0, 14, 6);
    p.tpsm = field(tex0, 20, 6);
    p.tw = 1 << field(tex0, 26, 4);
    p.th = 1 << field(tex0, 30, 4);
    p.tcc = field(tex0, 34, 1);
    p.tfx = field(tex0, 35, 2);
    p.wms = field(clamp, 0, 2);
    p.wmt = field(clamp, 2, 2);
    p.minu = (int32_t)field(clamp, 4, 10);
    p.maxu = (int32_t)field(clamp, 14, 10);
    p.minv = (int32_t)field(clamp, 24, 10);
    p.maxv = (int32_t)field(clamp, 34, 10);
    uint32_t cbp = field(tex0, 37, 14), cpsm = field(tex0, 51, 4), csa = field(tex0, 56, 5);
    if (p.tpsm == PSMT8 || p.tpsm == PSMT8H) clut_read256(p.clut, cbp, cpsm);
    else if (gs_psm_indexed(p.tpsm)) clut_read16(p.clut, cbp, cpsm, csa);
}

inline int32_t wrap(int32_t c, uint32_t mode, int32_t size, int32_t lo, int32_t hi)
{
    switch (mode) {
    case 0: return c & (size - 1);
    case 1: return c < 0 ? 0 : c > size - 1 ? size - 1 : c;
    case 2: return c < lo ? lo : c > hi ? hi : c;
    default: return (c & lo) | hi;
    }
}

inline uint32_t sample(const SwPipe &p, int32_t u, int32_t v)
{
    u = wrap(u, p.wms, p.tw, p.minu, p.maxu);
    v = wrap(v, p.wmt, p.th, p.minv, p.maxv);
    return gs_texel_to_rgba(gs_read_pixel(p.tbp, p.tbw, p.tpsm, (uint32_t)u, (uint32_t)v), p.tpsm, p.clut);
}

uint32_t texture_function(const SwPipe &p, uint32_t rgba, int32_t u, int32_t v, float s, float t, float q)
{
    if (!p.tme) return rgba;
    uint32_t tex;
    if (p.fst) {
        tex = sample(p, u >> 4, v >> 4);
    } else {
        // In float as the GPU renderer takes it (the products by the power
        // of two size are exact), then a thirty-second of a texel up: a
        // quotient a hair under a texel's edge picks the same texel on both.
        if (q != 0) {
            float iq = 1.0f / q;
            s *= iq;
            t *= iq;
        }
        float u = s * (float)p.tw + 0.03125f, v = t * (float)p.th + 0.03125f;
        tex = sample(p, sat_i32(u), sat_i32(v));
    }
    uint32_t as = rgba >> 24, at = tex >> 24;
    uint32_t out = 0;
    for (int sh = 0; sh < 24; sh += 8) {
        uint32_t tc = (tex >> sh) & 0xFF, vc = (rgba >> sh) & 0xFF;
        uint32_t prod = (tc * vc) >> 7;
        uint32_t ch = p.tfx == 0 ? std::min(prod, 255u) : p.tfx == 1 ? tc : std::min(as + prod, 255u);
        out |= ch << sh;
    }
    uint32_t a = as;
    if (p.tcc) {
        switch (p.tfx) {
        case 0: a = std::min((at * as) >> 7, 255u); break;
        case 2: a = std::min(as + at, 255u); break;
        default: a = at; break;
        }
    }
    return out | a << 24;
}

inline bool alpha_pass(uint32_t atst, uint32_t as, uint32_t aref)
{
    switch (atst) {
    case 0: return false;
    case 1: return true;
    case 2: return as < aref;
    case 3: return as <= aref;
    case 4: return as == aref;
    case 5: return as >= aref;
    case 6: return as > aref;
    default: return as != aref;
    }
}

inline bool depth_fails(uint32_t ztst, uint32_t z, uint32_t stored)
{
    return ztst == 0 || (ztst == 2 && z < stored) || (ztst == 3 && z <= stored);
}

// R, G, B of src blended with dst by ALPHA; alpha bits untouched.
inline uint32_t blend(const SwPipe &p, uint32_t src, uint32_t dst)
{
    int c = p.sel_c == 0 ? (int)(src >> 24) : p.sel_c == 1 ? (int)(dst >> 24) : (int)p.fix;
    uint32_t out = 0;
    for (int sh = 0; sh < 24; sh += 8) {
        int cs = (int)((src >> sh) & 0xFF), cd = (int)((dst >> sh) & 0xFF);
        int a = p.sel_a == 0 ? cs : p.sel_a == 1 ? cd : 0;
        int b = p.sel_b == 0 ? cs : p.sel_b == 1 ? cd : 0;
        int d = p.sel_d == 0 ? cs : p.sel_d == 1 ? cd : 0;
        out |= clamp255((((a - b) * c) >> 7) + d) << sh;
    }
    return out;
}

// RGBA (alpha bit 7) in the 16-bit formats' packing.
inline uint32_t pack16(uint32_t v)
{
    return ((v >> 3) & 0x1F) | ((v >> 11) & 0x1F) << 5 | ((v >> 19) & 0x1F) << 10 | (v >> 31) << 15;
}

// A destination pixel as a colour to blend with.
inline uint32_t dest_colour(const SwPipe &p, uint32_t raw)
{
    if (p.f16)
        return (raw & 0x1F) << 3 | ((raw >> 5) & 0x1F) << 11 | ((raw >> 10) & 0x1F) << 19 | ((raw >> 15) & 1) << 31;
    if (p.f24) return raw | 0x80000000u;
    return raw;
}

void pixel_general(const SwPipe &p, int32_t x, int32_t y, uint32_t z, uint32_t rgba)
{
    if (x < p.sx0 || x > p.sx1 || y < p.sy0 || y > p.sy1) return;
    uint32_t ux = (uint32_t)x, uy = (uint32_t)y;
    bool write_colour = true, write_depth = true;
    uint32_t as = rgba >> 24;
    if (p.ate && !alpha_pass(p.atst, as, p.aref)) {
        if (p.afail == 0) return;
        if (p.afail == 2) write_colour = false;
        else write_depth = false;
    }
    if (p.zmax && z > p.zmax) z = p.zmax;
    if (p.zte && p.ztst != 1 && depth_fails(p.ztst, z, gs_read_pixel(p.zbp, p.fbw, p.zpsm, ux, uy))) return;
    if (write_colour) {
        uint32_t mask = p.f16 ? pack16(p.fbmsk) : p.f24 ? p.fbmsk | 0xFF000000u : p.fbmsk;
        uint32_t dst_raw = 0;
        uint32_t out = rgba & 0xFFFFFF;
        if (p.abe || mask) dst_raw = gs_read_pixel(p.fbp, p.fbw, p.fpsm, ux, uy);
        if (p.abe) out = blend(p, rgba, dest_colour(p, dst_raw));
        out |= (as | p.fba << 7) << 24;
        if (p.f16) out = pack16(out);
        gs_write_pixel(p.fbp, p.fbw, p.fpsm, ux, uy, (out & ~mask) | (dst_raw & mask));
    }
    if (write_depth && !p.zmsk) gs_write_pixel(p.zbp, p.fbw, p.zpsm, ux, uy, z);
}

// PSMCT32 or PSMCT24 frame, PSMZ32 or PSMZ24 depth, no alpha test: the same
// result as the general path, straight on the words.
__attribute__((always_inline)) inline void pixel_fast(const SwPipe &p, int32_t x, int32_t y, uint32_t z, uint32_t rgba)
{
    if (x < p.sx0 || x > p.sx1 || y < p.sy0 || y > p.sy1) return;
    uint32_t zi = gs_addr32(p.zbp, p.fbw, (uint32_t)x, (uint32_t)y, 1);
    bool z24 = p.zmax != 0;
    if (z24 && z > 0xFFFFFF) z = 0xFFFFFF;
    if (p.zte && p.ztst != 1) {
        uint32_t stored = z24 ? gs_vram[zi] & 0xFFFFFF : gs_vram[zi];
        if (depth_fails(p.ztst, z, stored)) return;
    }
    uint32_t fi = gs_addr32(p.fbp, p.fbw, (uint32_t)x, (uint32_t)y, 0);
    uint32_t mask = p.f24 ? p.fbmsk | 0xFF000000u : p.fbmsk;
    uint32_t out = rgba & 0xFFFFFF;
    uint32_t dw = 0;
    if (p.abe || mask) dw = gs_vram[fi];
    if (p.abe) out = blend(p, rgba, p.f24 ? (dw & 0xFFFFFF) | 0x80000000u : dw);
    out |= ((rgba >> 24) | p.fba << 7) << 24;
    gs_vram[fi] = (out & ~mask) | (dw & mask);
    if (!p.zmsk) gs_vram[zi] = z24 ? (gs_vram[zi] & 0xFF000000u) | z : z;
}

__attribute__((always_inline)) inline void pixel(const SwPipe &p, int32_t x, int32_t y, uint32_t z, uint32_t rgba)
{
    if (p.fast) pixel_fast(p, x, y, z, rgba);
    else pixel_general(p, x, y, z, rgba);
}

inline int32_t clamp_bound(double v)
{
    int32_t i = sat_i32(v);
    return i < 0 ? 0 : i > 2047 ? 2047 : i;
}

// Narrows [lo, hi] to the columns where w0 + dw * (x - x0) may be >= -eps;
// one column of margin either side, the exact test decides.
void narrow(double w0, double dw, int32_t x0, double eps, int32_t &lo, int32_t &hi)
{
    if (dw == 0) {
        if (w0 < -eps) hi = lo - 1;
        return;
    }
    double edge = x0 + (-eps - w0) / dw;
    if (dw > 0) {
        if (edge > lo) lo = (int32_t)std::min(edge - 1, (double)hi + 1);
    } else if (edge < hi) {
        hi = (int32_t)std::max(edge + 1, (double)lo - 1);
    }
}

// The least edge numerator a pixel needs: 0 on an edge that takes its
// pixels (the inside lies to its right, or below a horizontal edge), else
// just above 0. Numerators of sixteenths are whole 256ths.
inline double edge_threshold(double step_x, double step_y)
{
    return step_x > 0 || (step_x == 0 && step_y > 0) ? 0.0 : 1.0 / 512;
}

// Inside a triangle the weights are at least 0 and sum to 1, so these
// stay near the vertices' own range: a plain conversion is safe.
inline uint32_t lerp3(double wa, double wb, double wc, uint32_t a, uint32_t b, uint32_t c)
{
    return clamp255((int)(wa * a + wb * b + wc * c + 0.5));
}
inline uint32_t lerp3_z(double wa, double wb, double wc, uint32_t a, uint32_t b, uint32_t c)
{
    int64_t z = (int64_t)(wa * a + wb * b + wc * c + 0.5);
    return z < 0 ? 0 : z > 0xFFFFFFFFll ? 0xFFFFFFFFu : (uint32_t)z;
}

}  // namespace

void sw_pixel(int ctx, int x, int y, uint32_t z, uint32_t rgba)
{
    SwPipe p;
    pipe_setup(p, ctx);
    pixel(p, x, y, z, rgba);
}

uint32_t gs_sample_texel(int ctx, int32_t u, int32_t v)
{
    SwPipe p;
    pipe_setup(p, ctx);
    if (!p.tme) texture_setup(p, ctx);
    return sample(p, u, v);
}

uint32_t gs_texture_function(int ctx, uint32_t rgba, int32_t u, int32_t v, float s, float t, float q)
{
    SwPipe p;
    pipe_setup(p, ctx);
    return texture_function(p, rgba, u, v, s, t, q);
}

void sw_point(int ctx)
{
    SwPipe p;
    pipe_setup(p, ctx);
    const QueuedVertex &v = gs_regs.vq[0];
    gs_line_pixels(v.x, v.y, v.x, v.y, [&](int32_t x, int32_t y) { pixel(p, x, y, v.z, v.rgba); });
}

void sw_line(int ctx)
{
    SwPipe p;
    pipe_setup(p, ctx);
    const QueuedVertex &a = gs_regs.vq[0], &b = gs_regs.vq[1];
    gs_line_pixels(a.x, a.y, b.x, b.y, [&](int32_t x, int32_t y) { pixel(p, x, y, b.z, b.rgba); });
}

void sw_sprite(int ctx)
{
    SwPipe p;
    pipe_setup(p, ctx);
    const QueuedVertex *l = &gs_regs.vq[0], *r = &gs_regs.vq[1];
    if (r->x < l->x) std::swap(l, r);
    int32_t x0 = std::max(sat_i32(l->x + 0.9375), p.sx0);
    int32_t x1 = std::min(sat_i32(r->x + 0.9375), p.sx1 + 1);
    int32_t y0 = std::max(sat_i32(std::min(l->y, r->y) + 0.9375), p.sy0);
    int32_t y1 = std::min(sat_i32(std::max(l->y, r->y) + 0.9375), p.sy1 + 1);
    double w = (double)r->x - l->x, h = (double)r->y - l->y;
    double du = (double)r->u - l->u, dv = (double)r->v - l->v;
    double ds = (double)r->s - l->s, dt = (double)r->t - l->t;
    for (int32_t y = y0; y < y1; y++) {
        double fy = h != 0 ? (y - (double)l->y) / h : 0;
        int32_t v = sat_i32(l->v + fy * dv);
        float t = (float)(l->t + fy * dt);
        for (int32_t x = x0; x < x1; x++) {
            uint32_t colour = r->rgba;
            if (p.tme) {
                double fx = w != 0 ? (x - (double)l->x) / w : 0;
                colour = texture_function(p, colour, sat_i32(l->u + fx * du), v, (float)(l->s + fx * ds), t, r->q);
            }
            pixel(p, x, y, r->z, colour);
        }
    }
}

void sw_triangle(int ctx)
{
    SwPipe p;
    pipe_setup(p, ctx);
    const QueuedVertex &A = gs_regs.vq[0], &B = gs_regs.vq[1], &C = gs_regs.vq[2];
    double ax = A.x, ay = A.y, bx = B.x, by = B.y, cx = C.x, cy = C.y;
    double f = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    if (f == 0) return;
    int32_t x0 = std::max(clamp_bound(std::min({ax, bx, cx})), p.sx0);
    int32_t x1 = std::min(clamp_bound(std::max({ax, bx, cx})), p.sx1);
    int32_t y0 = std::max(clamp_bound(std::min({ay, by, cy})), p.sy0);
    int32_t y1 = std::min(clamp_bound(std::max({ay, by, cy})), p.sy1);
    if (x0 > x1 || y0 > y1) return;
    bool iip = (gs_regs.prim >> 3) & 1;
    // Edge numerators oriented so that inside is positive. Coordinates are
    // sixteenths, so these and their steps along a row are exact: a pixel on
    // an edge gets exactly 0, and is drawn only on a top or left edge, so
    // two triangles that share an edge draw it once.
    double sgn = f > 0 ? 1 : -1, inv = 1.0 / (f * sgn);
    double step_a = -(cy - by) * sgn, step_b = -(ay - cy) * sgn, step_c = (ay - by) * sgn;
    double ta = edge_threshold(step_a, (cx - bx) * sgn), tb = edge_threshold(step_b, (ax - cx) * sgn);
    double tc = edge_threshold(step_c, (bx - ax) * sgn);
    for (int32_t y = y0; y <= y1; y++) {
        double na0 = ((y - by) * (cx - bx) - (cy - by) * (x0 - bx)) * sgn;
        double nb0 = ((y - cy) * (ax - cx) - (ay - cy) * (x0 - cx)) * sgn;
        double nc0 = f * sgn - na0 - nb0;
        int32_t lo = x0, hi = x1;
        narrow(na0, step_a, x0, -ta, lo, hi);
        narrow(nb0, step_b, x0, -tb, lo, hi);
        narrow(nc0, step_c, x0, -tc, lo, hi);
        lo = std::max(lo, x0);
        hi = std::min(hi, x1);
        double na = na0 + step_a * (lo - x0), nb = nb0 + step_b * (lo - x0);
        for (int32_t x = lo; x <= hi; x++, na += step_a, nb += step_b) {
            double nc = f * sgn - na - nb;
            if (!(na >= ta && nb >= tb && nc >= tc)) continue;
            double wa = na * inv, wb = nb * inv, wc = nc * inv;
            uint32_t z = lerp3_z(wa, wb, wc, A.z, B.z, C.z);
            uint32_t colour = C.rgba;
            if (iip) {
                colour = 0;
                for (int sh = 0; sh < 32; sh += 8)
                    colour |= lerp3(wa, wb, wc, (A.rgba >> sh) & 0xFF, (B.rgba >> sh) & 0xFF, (C.rgba >> sh) & 0xFF)
                              << sh;
            }
            if (p.tme)
                colour =
                    texture_function(p, colour, (int32_t)(wa * A.u + wb * B.u + wc * C.u),
                                     (int32_t)(wa * A.v + wb * B.v + wc * C.v), (float)(wa * A.s + wb * B.s + wc * C.s),
                                     (float)(wa * A.t + wb * B.t + wc * C.t), (float)(wa * A.q + wb * B.q + wc * C.q));
            pixel(p, x, y, z, colour);
        }
    }
}
