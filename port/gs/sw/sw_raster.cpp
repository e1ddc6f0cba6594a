// The software rasteriser: points, lines, sprites and triangles from the
// vertex queue, texturing, and the pixel pipeline into GS local memory.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <type_traits>

#include <immintrin.h>

#include "gs/gs_line.h"
#include "gs/gs_local_memory.h"
#include "gs/gs_regs.h"
#include "gs/gs_texel.h"
#include "gs_sw.h"
#include "runtime/platform.h"

namespace {

std::atomic<int> row_path{SW_ROWS_FAST};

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
// The same for a float, with the common case first.
inline int32_t sat_i32(float v)
{
    if (v > -2147483648.0f && v < 2147483648.0f) return (int32_t)v;
    return sat_i32((double)v);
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
    float ftw, fth;  // tw, th as floats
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
    p.ftw = (float)p.tw, p.fth = (float)p.th;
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
    if (mode == 0) return c & (size - 1);
    switch (mode) {
    case 1: return c < 0 ? 0 : c > size - 1 ? size - 1 : c;
    case 2: return c < lo ? lo : c > hi ? hi : c;
    default: return (c & lo) | hi;
    }
}

template <class Pipe> __attribute__((always_inline)) inline uint32_t sample(const Pipe &p, int32_t u, int32_t v)
{
    u = wrap(u, p.wms, p.tw, p.minu, p.maxu);
    v = wrap(v, p.wmt, p.th, p.minv, p.maxv);
    // PSMCT32 texels are the words themselves.
    if (p.tpsm == PSMCT32) return gs_vram[gs_addr32(p.tbp, p.tbw, (uint32_t)u, (uint32_t)v, 0)];
    return gs_texel_to_rgba(gs_read_pixel(p.tbp, p.tbw, p.tpsm, (uint32_t)u, (uint32_t)v), p.tpsm, p.clut);
}

// One channel of TFX on texel channel tc and vertex channel vc.
inline uint32_t tfx_channel(uint32_t tfx, uint32_t tc, uint32_t vc, uint32_t as)
{
    uint32_t prod = (tc * vc) >> 7;
    return tfx == 0 ? std::min(prod, 255u) : tfx == 1 ? tc : std::min(as + prod, 255u);
}

template <class Pipe>
__attribute__((always_inline)) inline uint32_t texture_function(const Pipe &p, uint32_t rgba, int32_t u, int32_t v,
                                                                float s, float t, float q)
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
        float u = s * p.ftw + 0.03125f, v = t * p.fth + 0.03125f;
        tex = sample(p, sat_i32(u), sat_i32(v));
    }
    uint32_t as = rgba >> 24, at = tex >> 24;
    if (p.tfx == 0) {
        // Modulate, four channels at once: the products are at most 508
        // after the shift, and packing saturates them at 255.
        __m128i zero = _mm_setzero_si128();
        __m128i t16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128((int)tex), zero);
        __m128i c16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128((int)rgba), zero);
        __m128i prod = _mm_srli_epi16(_mm_mullo_epi16(t16, c16), 7);
        uint32_t m = (uint32_t)_mm_cvtsi128_si32(_mm_packus_epi16(prod, prod));
        return p.tcc ? m : (m & 0xFFFFFF) | as << 24;
    }
    uint32_t out = tfx_channel(p.tfx, tex & 0xFF, rgba & 0xFF, as) |
                   tfx_channel(p.tfx, (tex >> 8) & 0xFF, (rgba >> 8) & 0xFF, as) << 8 |
                   tfx_channel(p.tfx, (tex >> 16) & 0xFF, (rgba >> 16) & 0xFF, as) << 16;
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

// The texture registers of a textured primitive, in a local of the drawing
// loop for the same reason as FastPipe below; the CLUT stays in the SwPipe.
struct TexPipe {
    bool tme, fst;
    uint32_t tfx, tcc, tbp, tbw, tpsm;
    int32_t tw, th;
    float ftw, fth;
    uint32_t wms, wmt;
    int32_t minu, maxu, minv, maxv;
    const uint32_t *clut;
};

inline TexPipe tex_pipe(const SwPipe &p)
{
    return {true,  p.fst, p.tfx, p.tcc, p.tbp,  p.tbw,  p.tpsm, p.tw,   p.th,
            p.ftw, p.fth, p.wms, p.wmt, p.minu, p.maxu, p.minv, p.maxv, p.clut};
}

// The common texture of a 3D object, STQ-mapped PSMCT32 with REPEAT and
// MODULATE, with what that fixes as constants.
struct Stq32Pipe {
    static constexpr bool tme = true, fst = false;
    static constexpr uint32_t tfx = 0, tpsm = PSMCT32, wms = 0, wmt = 0;
    static constexpr int32_t minu = 0, maxu = 0, minv = 0, maxv = 0;
    static constexpr const uint32_t *clut = nullptr;
    uint32_t tcc, tbp, tbw;
    int32_t tw, th;
    float ftw, fth;
};

inline bool stq32(const SwPipe &p)
{
    return p.tme && !p.fst && p.tpsm == PSMCT32 && p.wms == 0 && p.wmt == 0 && p.tfx == 0;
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
template <class Pipe> inline uint32_t blend(const Pipe &p, uint32_t src, uint32_t dst)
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
    bool write_colour = true, write_depth = true, rgb_only = false;
    uint32_t as = rgba >> 24;
    if (p.ate && !alpha_pass(p.atst, as, p.aref)) {
        if (p.afail == 0) return;
        if (p.afail == 2) write_colour = false;
        else write_depth = false;
        rgb_only = p.afail == 3;
    }
    if (p.zmax && z > p.zmax) z = p.zmax;
    if (p.zte && p.ztst != 1 && depth_fails(p.ztst, z, gs_read_pixel(p.zbp, p.fbw, p.zpsm, ux, uy))) return;
    if (write_colour) {
        uint32_t mask = p.f16 ? pack16(p.fbmsk) : p.f24 ? p.fbmsk | 0xFF000000u : p.fbmsk;
        if (rgb_only) mask |= p.f16 ? 0x8000u : 0xFF000000u;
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

// PSMCT32 or PSMCT24 frame, PSMZ32 or PSMZ24 depth, no alpha test: what
// the pixels need, in a local of the drawing loop so that the compiler
// knows that writes to local memory leave it alone.
struct FastPipe {
    bool z24, test, read, abe, f24, zwrite;
    uint32_t ztst, mask, fba;
    uint64_t zbias;  // with test, a pixel fails when stored + zbias > z
    uint32_t sel_a, sel_b, sel_c, sel_d, fix;
};

inline FastPipe fast_pipe(const SwPipe &p)
{
    FastPipe f;
    f.z24 = p.zmax != 0;
    f.test = p.zte && p.ztst != 1;
    f.ztst = p.ztst;
    // ZTST 0 never passes, 2 passes on z >= stored and 3 on z > stored.
    f.zbias = p.ztst == 0 ? 1ull << 33 : p.ztst == 3 ? 1 : 0;
    f.f24 = p.f24;
    f.mask = p.f24 ? p.fbmsk | 0xFF000000u : p.fbmsk;
    f.abe = p.abe;
    f.read = p.abe || f.mask;
    f.zwrite = !p.zmsk;
    f.fba = p.fba;
    f.sel_a = p.sel_a, f.sel_b = p.sel_b, f.sel_c = p.sel_c, f.sel_d = p.sel_d, f.fix = p.fix;
    return f;
}

// A FastPipe whose pixels read no colour (no blend, no mask, so PSMCT32)
// and store a 32-bit depth: what is known is constant in the drawing loop.
struct PlainPipe {
    static constexpr bool z24 = false, read = false, abe = false, f24 = false, zwrite = true;
    static constexpr uint32_t mask = 0, sel_a = 0, sel_b = 0, sel_c = 0, sel_d = 0, fix = 0;
    bool test;
    uint32_t fba;
    uint64_t zbias;
};

inline bool plain(const FastPipe &f)
{
    return !f.read && !f.z24 && f.zwrite;
}

// Depth clamped to a 24-bit buffer's range, then the depth test on the
// depth word zw.
template <class Pipe>
__attribute__((always_inline)) inline bool depth_passes(const Pipe &f, const uint32_t *zw, uint32_t &z)
{
    if (f.z24 && z > 0xFFFFFF) z = 0xFFFFFF;
    if (f.test) {
        uint32_t stored = f.z24 ? *zw & 0xFFFFFF : *zw;
        if ((uint64_t)stored + f.zbias > z) return false;
    }
    return true;
}

// A pixel that passed depth_passes, written to the colour word fw and zw.
template <class Pipe>
__attribute__((always_inline)) inline void pixel_fast_write(const Pipe &f, uint32_t *fw, uint32_t *zw, uint32_t z,
                                                            uint32_t rgba)
{
    uint32_t out = rgba & 0xFFFFFF;
    uint32_t dw = 0;
    if (f.read) dw = *fw;
    if (f.abe) out = blend(f, rgba, f.f24 ? (dw & 0xFFFFFF) | 0x80000000u : dw);
    out |= ((rgba >> 24) | f.fba << 7) << 24;
    *fw = (out & ~f.mask) | (dw & f.mask);
    if (f.zwrite) *zw = f.z24 ? (*zw & 0xFF000000u) | z : z;
}

// The same result as the general path, straight on the words.
__attribute__((always_inline)) inline void pixel_fast_at(const FastPipe &f, uint32_t *fw, uint32_t *zw, uint32_t z,
                                                         uint32_t rgba)
{
    if (depth_passes(f, zw, z)) pixel_fast_write(f, fw, zw, z, rgba);
}

// One row of a frame or depth buffer in the 32-bit layout: the row's first
// page and the offsets within a page. Frame and depth buffers start on a
// page, so a page's words never wrap the end of local memory.
struct Row32 {
    uint32_t base;
    const uint16_t *offs;
    uint32_t *page(int32_t x) const
    {
        return gs_vram + ((base + ((uint32_t)x >> 6) * 2048) & 0xFFFFFu);
    }
    uint32_t *at(int32_t x) const
    {
        return page(x) + offs[x & 63];
    }
};

inline Row32 row32(uint32_t bp, uint32_t bw, int32_t y, int z)
{
    uint32_t w = bw ? bw : 1, uy = (uint32_t)y;
    return {(bp + 32 * ((uy >> 5) * w)) * 64, gs_tables.page32[z][uy & 31]};
}

__attribute__((always_inline)) inline void pixel_fast(const SwPipe &p, int32_t x, int32_t y, uint32_t z, uint32_t rgba)
{
    if (x < p.sx0 || x > p.sx1 || y < p.sy0 || y > p.sy1) return;
    uint32_t zi = gs_addr32(p.zbp, p.fbw, (uint32_t)x, (uint32_t)y, 1);
    uint32_t fi = gs_addr32(p.fbp, p.fbw, (uint32_t)x, (uint32_t)y, 0);
    pixel_fast_at(fast_pipe(p), &gs_vram[fi], &gs_vram[zi], z, rgba);
}

// The pixels x0 .. x1 - 1 of row y, all inside the scissor, coloured by
// colour(x) (the same for every x when Flat); the fast path walks the row
// a page at a time.
template <bool Fast, bool Flat, class Colour>
__attribute__((always_inline)) inline void span(const SwPipe &p, int32_t y, int32_t x0, int32_t x1, uint32_t z,
                                                Colour colour)
{
    if (!Fast) {
        for (int32_t x = x0; x < x1; x++) pixel_general(p, x, y, z, colour(x));
        return;
    }
    const FastPipe f = fast_pipe(p);
    const Row32 fr = row32(p.fbp, p.fbw, y, 0), zr = row32(p.zbp, p.fbw, y, 1);
    // One colour that needs nothing read: the words are only stored.
    const bool fill = Flat && !f.read && !f.test;
    uint32_t out = 0, zc = z;
    if (fill) {
        uint32_t rgba = colour(x0);
        out = (rgba & 0xFFFFFF) | ((rgba >> 24) | f.fba << 7) << 24;
        if (f.z24 && zc > 0xFFFFFF) zc = 0xFFFFFF;
    }
    for (int32_t x = x0; x < x1;) {
        int32_t end = std::min(x1, (x | 63) + 1);
        uint32_t *fpage = fr.page(x), *zpage = zr.page(x);
        if (fill) {
            for (; x < end; x++) {
                fpage[fr.offs[x & 63]] = out;
                if (f.zwrite) {
                    uint32_t &zw = zpage[zr.offs[x & 63]];
                    zw = f.z24 ? (zw & 0xFF000000u) | zc : zc;
                }
            }
        } else {
            for (; x < end; x++) pixel_fast_at(f, fpage + fr.offs[x & 63], zpage + zr.offs[x & 63], z, colour(x));
        }
    }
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

// Narrows [lo, hi] to the columns where w0 + dw * (x - x0) may be >= -eps,
// with rdw 1 / dw; one column of margin either side, far more than the
// product's rounding, and the exact test decides.
inline void narrow(double w0, double dw, double rdw, int32_t x0, double eps, int32_t &lo, int32_t &hi)
{
    if (dw == 0) {
        if (w0 < -eps) hi = lo - 1;
        return;
    }
    double edge = x0 + (-eps - w0) * rdw;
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

}  // namespace

void sw_set_row_path(SwRowPath path)
{
    row_path.store(path, std::memory_order_relaxed);
}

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

namespace {

// A block of a 32-bit layout is 64 words in a row: every one set to v,
// past the caches, as a whole block needs nothing read (the caller fences).
inline void block_store(uint32_t first, uint32_t v)
{
    __m128i *w = reinterpret_cast<__m128i *>(gs_vram + (first & 0xFFFC0u));
    __m128i x = _mm_set1_epi32((int)v);
    for (int i = 0; i < 16; i++) _mm_stream_si128(w + i, x);
}

// One colour and depth that need nothing read, over columns x0 .. x1 - 1 and
// rows y0 .. y1 - 1 inside the scissor: the blocks the rectangle covers whole
// are stored as such, the rest row by row.
void flat_rect(const SwPipe &p, const FastPipe &f, int32_t x0, int32_t x1, int32_t y0, int32_t y1, uint32_t rgba,
               uint32_t z)
{
    auto colour = [rgba](int32_t) { return rgba; };
    uint32_t out = (rgba & 0xFFFFFF) | ((rgba >> 24) | f.fba << 7) << 24;
    int32_t bx0 = (x0 + 7) & ~7, bx1 = x1 & ~7;
    for (int32_t y = y0; y < y1;) {
        if ((y & 7) || y + 8 > y1 || bx0 >= bx1) {
            span<true, true>(p, y, x0, x1, z, colour);
            y++;
            continue;
        }
        for (int32_t x = bx0; x < bx1; x += 8) {
            block_store(gs_addr32(p.fbp, p.fbw, (uint32_t)x, (uint32_t)y, 0), out);
            if (f.zwrite) block_store(gs_addr32(p.zbp, p.fbw, (uint32_t)x, (uint32_t)y, 1), z);
        }
        for (int32_t k = 0; k < 8; k++, y++) {
            span<true, true>(p, y, x0, bx0, z, colour);
            span<true, true>(p, y, bx1, x1, z, colour);
        }
    }
    // The streamed stores before any later one, for the readers of local memory.
    _mm_sfence();
}

// Rows y0 .. y1 - 1 of a sprite from l to r, columns x0 .. x1 - 1, all
// inside the scissor.
template <bool Tme, bool Fast>
void sprite_rows(const SwPipe &p, const QueuedVertex *l, const QueuedVertex *r, int32_t x0, int32_t x1, int32_t y0,
                 int32_t y1)
{
    double w = (double)r->x - l->x, h = (double)r->y - l->y;
    double du = (double)r->u - l->u, dv = (double)r->v - l->v;
    double ds = (double)r->s - l->s, dt = (double)r->t - l->t;
    // Locals: writes to local memory could otherwise stand for the vertex
    // queue's words and have them read again for every pixel.
    const uint32_t rgba = r->rgba, z = r->z;
    const double lx = l->x, lu = l->u, ls = l->s;
    const float q = r->q;
    const TexPipe tp = Tme ? tex_pipe(p) : TexPipe{};
    if (!Tme && Fast) {
        const FastPipe f = fast_pipe(p);
        if (!f.read && !f.test && !f.z24) return flat_rect(p, f, x0, x1, y0, y1, rgba, z);
    }
    for (int32_t y = y0; y < y1; y++) {
        double fy = h != 0 ? (y - (double)l->y) / h : 0;
        int32_t v = sat_i32(l->v + fy * dv);
        float t = (float)(l->t + fy * dt);
        span<Fast, !Tme>(p, y, x0, x1, z, [&](int32_t x) {
            if (!Tme) return rgba;
            double fx = w != 0 ? (x - lx) / w : 0;
            return texture_function(tp, rgba, sat_i32(lu + fx * du), v, (float)(ls + fx * ds), t, q);
        });
    }
}

}  // namespace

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
    using Rows =
        void (*)(const SwPipe &, const QueuedVertex *, const QueuedVertex *, int32_t, int32_t, int32_t, int32_t);
    static constexpr Rows rows[2][2] = {{sprite_rows<false, false>, sprite_rows<false, true>},
                                        {sprite_rows<true, false>, sprite_rows<true, true>}};
    rows[p.tme][p.fast](p, l, r, x0, x1, y0, y1);
}

namespace {

// A triangle's set-up: its vertices, the doubled area f, the orientation
// sgn, the edge numerators' steps along a row and thresholds, and the bounds
// within the scissor.
struct TriSetup {
    const QueuedVertex *A, *B, *C;
    double ax, ay, bx, by, cx, cy, f, sgn, inv;
    double step_a, step_b, step_c, ta, tb, tc;
    double r_a, r_b, r_c;  // 1 / the steps, 0 for none
    int32_t x0, x1, y0, y1;
};

// Two vertex attributes at the three corners, as the doubles they are
// weighted in; each lane is worked out as wa * a + wb * b + wc * c.
struct Corners2 {
    __m128d a, b, c;
};

inline Corners2 corners2(double a0, double a1, double b0, double b1, double c0, double c1)
{
    return {_mm_set_pd(a1, a0), _mm_set_pd(b1, b0), _mm_set_pd(c1, c0)};
}

inline __m128d weigh2(__m128d wa, __m128d wb, __m128d wc, const Corners2 &k)
{
    return _mm_add_pd(_mm_add_pd(_mm_mul_pd(wa, k.a), _mm_mul_pd(wb, k.b)), _mm_mul_pd(wc, k.c));
}

inline double channel(uint32_t rgba, int k)
{
    return (double)((rgba >> 8 * k) & 0xFF);
}

// Row y's edge numerators at column x0 and the columns lo .. hi that may be
// inside; false when there are none.
__attribute__((always_inline)) inline bool row_span(const TriSetup &s, int32_t y, double &na0, double &nb0,
                                                    int32_t &lo, int32_t &hi)
{
    na0 = ((y - s.by) * (s.cx - s.bx) - (s.cy - s.by) * (s.x0 - s.bx)) * s.sgn;
    nb0 = ((y - s.cy) * (s.ax - s.cx) - (s.ay - s.cy) * (s.x0 - s.cx)) * s.sgn;
    double nc0 = s.f * s.sgn - na0 - nb0;
    lo = s.x0, hi = s.x1;
    narrow(na0, s.step_a, s.r_a, s.x0, -s.ta, lo, hi);
    narrow(nb0, s.step_b, s.r_b, s.x0, -s.tb, lo, hi);
    narrow(nc0, s.step_c, s.r_c, s.x0, -s.tc, lo, hi);
    lo = std::max(lo, s.x0);
    hi = std::min(hi, s.x1);
    return lo <= hi;
}

// A row's depth and colour words lie in a line of 64 bytes for every 8
// pixels, in no order the processor foresees.
__attribute__((always_inline)) inline void prefetch_row(const Row32 &fr, const Row32 &zr, int32_t lo, int32_t hi)
{
    for (int32_t x = lo & ~7; x <= hi; x += 8) {
        __builtin_prefetch(zr.at(x));
        __builtin_prefetch(fr.at(x), 1);
    }
}

// What the groups of four pixels of a flat Stq32Pipe and PlainPipe triangle
// share (sw_quads.h).
struct QuadTri {
    double step_a, step_b, fs, ta, tb, tc, inv;
    double z[3], q[3], s[3], t[3];
    int32_t umask, vmask;
    uint32_t tbw, tbase;
    float ftw, fth;
    uint32_t colour;
    uint32_t keep, put;  // the modulated word's bits kept, and those put in
    int ztest;           // 0 none, 1 z >= stored, 2 z > stored, 3 never
    uint32_t fbp, zbp, fbw;
};

inline QuadTri quad_tri(const SwPipe &p, const TriSetup &s, const Stq32Pipe &tp, const PlainPipe &fp,
                        uint32_t colour)
{
    QuadTri q;
    q.fbp = p.fbp, q.zbp = p.zbp, q.fbw = p.fbw;
    q.step_a = s.step_a, q.step_b = s.step_b, q.fs = s.f * s.sgn;
    q.ta = s.ta, q.tb = s.tb, q.tc = s.tc, q.inv = s.inv;
    const QueuedVertex *v[3] = {s.A, s.B, s.C};
    for (int k = 0; k < 3; k++) q.z[k] = v[k]->z, q.q[k] = v[k]->q, q.s[k] = v[k]->s, q.t[k] = v[k]->t;
    q.umask = tp.tw - 1, q.vmask = tp.th - 1;
    q.tbw = tp.tbw ? tp.tbw : 1, q.tbase = tp.tbp * 64;
    q.ftw = tp.ftw, q.fth = tp.fth;
    q.colour = colour;
    // Without TCC the colour's alpha; FBA as the top bit.
    q.keep = tp.tcc ? 0xFFFFFFFFu : 0xFFFFFFu;
    q.put = (tp.tcc ? 0 : colour & 0xFF000000u) | fp.fba << 31;
    q.ztest = !fp.test ? 0 : fp.zbias == 0 ? 1 : fp.zbias == 1 ? 2 : 3;
    return q;
}

// All ones in the 32-bit lanes whose bit is set in the index.
struct LaneMasks {
    int32_t m[16][4];
};

constexpr LaneMasks lane_masks_build()
{
    LaneMasks t{};
    for (int i = 0; i < 16; i++)
        for (int k = 0; k < 4; k++) t.m[i][k] = (i >> k) & 1 ? -1 : 0;
    return t;
}
alignas(16) constexpr LaneMasks lane_masks = lane_masks_build();

namespace sse41 {
#define QUADS_AVX2 0
#include "sw_quads.h"
#undef QUADS_AVX2
}  // namespace sse41

namespace avx2 {
#define QUADS_AVX2 1
#include "sw_quads.h"
#undef QUADS_AVX2
}  // namespace avx2

// Words [first, end) of local memory, or all of it where they would wrap.
struct WordRange {
    uint32_t first, end;
};

inline bool overlap(WordRange a, WordRange b)
{
    return a.end > GS_VRAM_WORDS || b.end > GS_VRAM_WORDS || (a.first < b.end && b.first < a.end);
}

// The pages of a buffer from bp (blocks, a page's start for a frame or
// depth) that columns 0 .. x1 of rows y0 .. y1 lie in.
inline WordRange buffer_words(uint32_t bp, uint32_t bw, int32_t x1, int32_t y0, int32_t y1)
{
    uint32_t w = bw ? bw : 1;
    return {bp * 64 + 2048 * ((uint32_t)y0 >> 5) * w, bp * 64 + 2048 * (((uint32_t)y1 >> 5) * w + ((uint32_t)x1 >> 6) + 1)};
}

// A group of four reads its texels before it writes: the texture must not
// be the frame or depth the triangle draws to.
inline bool texture_apart(const SwPipe &p, const TriSetup &s)
{
    WordRange tex = buffer_words(p.tbp, p.tbw, p.tw - 1, 0, p.th - 1);
    return !overlap(tex, buffer_words(p.fbp, p.fbw, s.x1, s.y0, s.y1)) &&
           !overlap(tex, buffer_words(p.zbp, p.fbw, s.x1, s.y0, s.y1));
}

// Tex: 0 untextured, 1 any texture, 2 the Stq32Pipe one; Px: 0 the general
// pixel path, 1 the FastPipe one, 2 the PlainPipe one.
template <bool Iip, int Tex, int Px> void triangle_rows(const SwPipe &p, const TriSetup &s)
{
    constexpr bool Tme = Tex != 0, Fast = Px != 0, Quads = !Iip && Tex == 2 && Px == 2;
    using TexT = std::conditional_t<Tex == 2, Stq32Pipe, TexPipe>;
    using PixT = std::conditional_t<Px == 2, PlainPipe, FastPipe>;
    const QueuedVertex &A = *s.A, &B = *s.B, &C = *s.C;
    const double fs = s.f * s.sgn, inv = s.inv;
    const double step_a = s.step_a, step_b = s.step_b, ta = s.ta, tb = s.tb, tc = s.tc;
    const int32_t x0 = s.x0;
    const FastPipe f = fast_pipe(p);
    PixT fp{};
    if constexpr (Px == 2) fp.test = f.test, fp.fba = f.fba, fp.zbias = f.zbias;
    else fp = f;
    // Locals: writes to local memory could otherwise stand for the vertex
    // queue's words and have them read again for every pixel.
    const Corners2 zq = corners2(A.z, A.q, B.z, B.q, C.z, C.q), st = corners2(A.s, A.t, B.s, B.t, C.s, C.t);
    const Corners2 uv = corners2(A.u, A.v, B.u, B.v, C.u, C.v);
    const Corners2 rg = corners2(channel(A.rgba, 0), channel(A.rgba, 1), channel(B.rgba, 0), channel(B.rgba, 1),
                                 channel(C.rgba, 0), channel(C.rgba, 1));
    const Corners2 ba = corners2(channel(A.rgba, 2), channel(A.rgba, 3), channel(B.rgba, 2), channel(B.rgba, 3),
                                 channel(C.rgba, 2), channel(C.rgba, 3));
    const uint32_t flat = C.rgba;
    TexT tp{};
    if constexpr (Tex == 2)
        tp.tcc = p.tcc, tp.tbp = p.tbp, tp.tbw = p.tbw, tp.tw = p.tw, tp.th = p.th, tp.ftw = p.ftw, tp.fth = p.fth;
    else if constexpr (Tex == 1) tp = tex_pipe(p);
    const bool fst = tp.fst;
    if constexpr (Quads) {
        int path = row_path.load(std::memory_order_relaxed);
        if (path != SW_ROWS_SCALAR && texture_apart(p, s)) {
            const QuadTri qt = quad_tri(p, s, tp, fp, flat);
            return path == SW_ROWS_FAST && cpu_has_avx2() ? avx2::quad_rows(s, qt) : sse41::quad_rows(s, qt);
        }
    }
    for (int32_t y = s.y0; y <= s.y1; y++) {
        double na0, nb0;
        int32_t lo, hi;
        if (!row_span(s, y, na0, nb0, lo, hi)) continue;
        Row32 fr{}, zr{};
        if (Fast) {
            fr = row32(p.fbp, p.fbw, y, 0), zr = row32(p.zbp, p.fbw, y, 1);
            prefetch_row(fr, zr, lo, hi);
        }
        double na = na0 + step_a * (lo - x0), nb = nb0 + step_b * (lo - x0);
        for (int32_t x = lo; x <= hi;) {
            // A page's columns at a time, so that a word is its page plus an offset.
            const int32_t end = Fast ? std::min(hi, x | 63) : hi;
            uint32_t *fpage = nullptr, *zpage = nullptr;
            if (Fast) fpage = fr.page(x), zpage = zr.page(x);
            for (; x <= end; x++, na += step_a, nb += step_b) {
                double nc = fs - na - nb;
                if (!(na >= ta && nb >= tb && nc >= tc)) continue;
                // The weights are at least 0 and sum to 1, so the sums stay
                // near the corners' own range: a plain conversion is safe.
                double wa = na * inv, wb = nb * inv, wc = nc * inv;
                __m128d va = _mm_set1_pd(wa), vb = _mm_set1_pd(wb), vc = _mm_set1_pd(wc);
                __m128d zqw = weigh2(va, vb, vc, zq);
                // Not below 0 either, as the weights and depths are not.
                int64_t zl = _mm_cvttsd_si64(_mm_add_sd(zqw, _mm_set_sd(0.5)));
                uint32_t z = zl > 0xFFFFFFFFll ? 0xFFFFFFFFu : (uint32_t)zl;
                // The depth test first: a hidden pixel needs no colour.
                uint32_t *zw = nullptr;
                if (Fast) {
                    zw = zpage + zr.offs[x & 63];
                    if (!depth_passes(fp, zw, z)) continue;
                }
                uint32_t colour = flat;
                if (Iip) {
                    // Rounded and truncated; the weights are at least 0 and sum
                    // to 1, so each lies in 0..255 and packing keeps it.
                    __m128d half = _mm_set1_pd(0.5);
                    __m128i lo = _mm_cvttpd_epi32(_mm_add_pd(weigh2(va, vb, vc, rg), half));
                    __m128i hi = _mm_cvttpd_epi32(_mm_add_pd(weigh2(va, vb, vc, ba), half));
                    __m128i c32 = _mm_unpacklo_epi64(lo, hi);
                    __m128i c16 = _mm_packs_epi32(c32, c32);
                    colour = (uint32_t)_mm_cvtsi128_si32(_mm_packus_epi16(c16, c16));
                }
                if (Tme) {
                    // Only the coordinates the texture reads are worked out.
                    int32_t u = 0, v = 0;
                    float ts = 0, tt = 0, tq = 0;
                    if (fst) {
                        // The weights are stepped along the row: a sum on a
                        // sixteenth may come out a hair under it.
                        __m128i c = _mm_cvttpd_epi32(_mm_add_pd(weigh2(va, vb, vc, uv), _mm_set1_pd(0x1p-20)));
                        u = _mm_cvtsi128_si32(c);
                        v = _mm_cvtsi128_si32(_mm_shuffle_epi32(c, 1));
                    } else {
                        __m128 f = _mm_cvtpd_ps(weigh2(va, vb, vc, st));
                        ts = _mm_cvtss_f32(f);
                        tt = _mm_cvtss_f32(_mm_shuffle_ps(f, f, 1));
                        tq = (float)_mm_cvtsd_f64(_mm_unpackhi_pd(zqw, zqw));
                    }
                    colour = texture_function(tp, colour, u, v, ts, tt, tq);
                }
                if (Fast) pixel_fast_write(fp, fpage + fr.offs[x & 63], zw, z, colour);
                else pixel_general(p, x, y, z, colour);
            }
        }
    }
}

}  // namespace

void sw_triangle(int ctx)
{
    SwPipe p;
    pipe_setup(p, ctx);
    TriSetup s;
    s.A = &gs_regs.vq[0], s.B = &gs_regs.vq[1], s.C = &gs_regs.vq[2];
    double ax = s.ax = s.A->x, ay = s.ay = s.A->y, bx = s.bx = s.B->x, by = s.by = s.B->y;
    double cx = s.cx = s.C->x, cy = s.cy = s.C->y;
    double f = s.f = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    if (f == 0) return;
    s.x0 = std::max(clamp_bound(std::min({ax, bx, cx})), p.sx0);
    s.x1 = std::min(clamp_bound(std::max({ax, bx, cx})), p.sx1);
    s.y0 = std::max(clamp_bound(std::min({ay, by, cy})), p.sy0);
    s.y1 = std::min(clamp_bound(std::max({ay, by, cy})), p.sy1);
    if (s.x0 > s.x1 || s.y0 > s.y1) return;
    int iip = (gs_regs.prim >> 3) & 1;
    // Weights are at least 0 and sum to 1 within a few ulps, so one colour at
    // all three corners rounds back to itself at every pixel.
    if (iip && p.fast && s.A->rgba == s.B->rgba && s.B->rgba == s.C->rgba) iip = 0;
    // Edge numerators oriented so that inside is positive. Coordinates are
    // sixteenths, so these and their steps along a row are exact: a pixel on
    // an edge gets exactly 0, and is drawn only on a top or left edge, so
    // two triangles that share an edge draw it once.
    double sgn = s.sgn = f > 0 ? 1 : -1;
    s.inv = 1.0 / (f * sgn);
    s.step_a = -(cy - by) * sgn, s.step_b = -(ay - cy) * sgn, s.step_c = (ay - by) * sgn;
    s.r_a = s.step_a ? 1 / s.step_a : 0, s.r_b = s.step_b ? 1 / s.step_b : 0, s.r_c = s.step_c ? 1 / s.step_c : 0;
    s.ta = edge_threshold(s.step_a, (cx - bx) * sgn), s.tb = edge_threshold(s.step_b, (ax - cx) * sgn);
    s.tc = edge_threshold(s.step_c, (bx - ax) * sgn);
    using Rows = void (*)(const SwPipe &, const TriSetup &);
    static constexpr Rows rows[2][3][3] = {
        {{triangle_rows<false, 0, 0>, triangle_rows<false, 0, 1>, triangle_rows<false, 0, 2>},
         {triangle_rows<false, 1, 0>, triangle_rows<false, 1, 1>, triangle_rows<false, 1, 2>},
         {triangle_rows<false, 2, 0>, triangle_rows<false, 2, 1>, triangle_rows<false, 2, 2>}},
        {{triangle_rows<true, 0, 0>, triangle_rows<true, 0, 1>, triangle_rows<true, 0, 2>},
         {triangle_rows<true, 1, 0>, triangle_rows<true, 1, 1>, triangle_rows<true, 1, 2>},
         {triangle_rows<true, 2, 0>, triangle_rows<true, 2, 1>, triangle_rows<true, 2, 2>}}};
    // The constant forms only where the fast pixel path is taken, so that the
    // general path stays the reference they are tested against.
    int tex = !p.tme ? 0 : p.fast && stq32(p) ? 2 : 1;
    int px = !p.fast ? 0 : plain(fast_pipe(p)) ? 2 : 1;
    rows[iip][tex][px](p, s);
}
