// Colour targets as the GS side knows them, and host-to-local transfers over
// their pages: the pixels written become a raw write drawn into the target
// (a sprite sampling them unchanged, in draw order), or the target retires.
#include "gs_targets.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "gs_frame.h"
#include "gs_local_memory.h"
#include "gs_priv.h"
#include "gs_regs.h"
#include "runtime/log.h"
#include "runtime/program.h"
#include "gs/texcache/texcache.h"

namespace {

struct Target {
    uint32_t fbp, fbw, fpsm, zbp;
    uint32_t rows;   // rows drawn: the largest scissor bottom + 1
    uint32_t drawn;  // drawn into since a transfer last wrote into it
};
constexpr uint32_t MAX_TARGETS = 64;
Target targets[MAX_TARGETS];
uint32_t target_count, next_victim, last_hit;

// A layout's pages: pixels wide and high, and pages per row of a buffer W wide.
struct PageShape {
    uint32_t w, h, per_row;
};
PageShape page_shape(const PsmInfo &info, uint32_t W)
{
    switch (info.layout) {
    case GS_LAYOUT_16:
    case GS_LAYOUT_16S: return {64, 64, W};
    case GS_LAYOUT_8: return {128, 64, W >> 1};
    case GS_LAYOUT_4: return {128, 128, W >> 1};
    default: return {64, 32, W};
    }
}

bool target_layout(const PsmInfo &info)
{
    return info.layout == GS_LAYOUT_32 || info.layout == GS_LAYOUT_16 || info.layout == GS_LAYOUT_16S;
}

struct Rect {
    uint32_t x0, y0, x1, y1;
};

struct Dest {
    uint32_t bp;
    const PsmInfo *info;
    PageShape shape;
};

Dest transfer_dest()
{
    uint64_t b = gs_regs.bitbltbuf;
    uint32_t bw = (b >> 48) & 0x3F;
    const PsmInfo &info = gs_psm_info((b >> 56) & 0x3F);
    return {(uint32_t)(b >> 32) & 0x3FFF, &info, page_shape(info, bw ? bw : 1)};
}

// f (page, piece, page column, page row) for each page-sized piece of r.
template <class F> void for_each_piece(const Dest &d, const Rect &r, F f)
{
    if (r.x1 <= r.x0 || r.y1 <= r.y0) return;
    const PageShape &s = d.shape;
    for (uint32_t py = r.y0 / s.h; py <= (r.y1 - 1) / s.h; py++)
        for (uint32_t px = r.x0 / s.w; px <= (r.x1 - 1) / s.w; px++) {
            Rect p{r.x0 > px * s.w ? r.x0 : px * s.w, r.y0 > py * s.h ? r.y0 : py * s.h,
                   r.x1 < (px + 1) * s.w ? r.x1 : (px + 1) * s.w, r.y1 < (py + 1) * s.h ? r.y1 : (py + 1) * s.h};
            f((d.bp >> 5) + py * s.per_row + px, p, px, py);
        }
}

// The pages rows first .. end - 1 of the transfer's rectangle lie on, each
// once; a buffer that starts inside a page spreads each page's worth over two.
struct Pages {
    uint16_t list[GS_PAGES];
    uint32_t count;
    uint8_t seen[GS_PAGES];
};
void touched_pages(const Dest &d, uint32_t first, uint32_t end, Pages &out)
{
    memset(out.seen, 0, sizeof out.seen);
    out.count = 0;
    auto add = [&](uint32_t page) {
        page &= GS_PAGES - 1;
        if (out.seen[page]) return;
        out.seen[page] = 1;
        out.list[out.count++] = (uint16_t)page;
    };
    Rect r{gs_regs.dsax, gs_regs.dsay + first, gs_regs.dsax + gs_regs.rrw, gs_regs.dsay + end};
    bool split = d.bp & 31;
    for_each_piece(d, r, [&](uint32_t page, const Rect &, uint32_t, uint32_t) {
        add(page);
        if (split) add(page + 1);
    });
}

// The targets that pages may lie on: those drawn, and the displayed frame
// buffer (a picture may go there without any draw).
uint32_t candidates(Target out[MAX_TARGETS + 1])
{
    uint32_t n = target_count;
    memcpy(out, targets, n * sizeof(Target));
    uint64_t pmode = gs_priv_read64(0x00);
    bool circuit2 = (pmode >> 1) & 1;
    uint64_t dispfb = gs_priv_read64(circuit2 ? 0x90 : 0x70), display = gs_priv_read64(circuit2 ? 0xA0 : 0x80);
    uint32_t fbp = dispfb & 0x1FF, fbw = (dispfb >> 9) & 0x3F;
    uint32_t rows = (uint32_t)((dispfb >> 43) & 0x7FF) + (uint32_t)((display >> 44) & 0x7FF) + 1;
    if (!fbw) return n;  // no display set up
    for (uint32_t i = 0; i < n; i++)
        if (out[i].fbp == fbp) {
            if (out[i].rows < rows) out[i].rows = rows;
            return n;
        }
    out[n++] = Target{fbp, fbw, (uint32_t)(dispfb >> 15) & 0x1F, 0, rows, 0};
    return n;
}

// Pages of a target, from its first: whole page rows down to the rows drawn.
uint32_t target_pages(const Target &t)
{
    const PsmInfo &info = gs_psm_info(t.fpsm);
    uint32_t W = t.fbw ? t.fbw : 1;
    uint32_t rows = t.rows > 1024 ? 1024 : t.rows ? t.rows : 1;
    uint32_t h = page_shape(info, W).h;
    uint32_t n = W * ((rows + h - 1) / h);
    return n < GS_PAGES ? n : GS_PAGES;
}

bool overlaps(const Target &t, const Pages &touched)
{
    if (!target_layout(gs_psm_info(t.fpsm))) return false;
    uint32_t count = target_pages(t);
    for (uint32_t i = 0; i < touched.count; i++)
        if (((touched.list[i] - t.fbp) & (GS_PAGES - 1)) < count) return true;
    return false;
}

Target *find(uint32_t fbp)
{
    for (uint32_t i = 0; i < target_count; i++)
        if (targets[i].fbp == fbp) return &targets[i];
    return nullptr;
}

void retire(uint32_t fbp)
{
    Target *t = find(fbp);
    if (!t) return;
    *t = targets[--target_count];
    last_hit = 0;
}

// The target's pixel (x, y) in local memory as the GPU keeps it (RGBA, GS alpha).
uint32_t target_pixel(const Target &t, const PsmInfo &info, uint32_t x, uint32_t y)
{
    if (info.layout == GS_LAYOUT_32) return gs_vram[gs_addr32(t.fbp * 32, t.fbw, x, y, info.z)];
    uint32_t h = gs_addr16(t.fbp * 32, t.fbw, x, y, gs_page16_index(info));
    uint32_t v = (gs_vram[h >> 1] >> ((h & 1) * 16)) & 0xFFFF;
    return (v & 0x1F) << 3 | ((v >> 5) & 0x1F) << 11 | ((v >> 10) & 0x1F) << 19 | (v & 0x8000 ? 0x80u << 24 : 0);
}

// One rectangle of the target from local memory, drawn as a sprite that
// writes the texels unchanged: no blending, tests or depth, only the bits
// the transfer's format holds.
void raw_write(const Target &t, const Rect &r, uint32_t fbmsk)
{
    const PsmInfo &info = gs_psm_info(t.fpsm);
    uint32_t w = r.x1 - r.x0, h = r.y1 - r.y0;
    uint32_t *pixels = static_cast<uint32_t *>(malloc((size_t)w * h * 4));
    if (!pixels) {
        log_printf("gs", "transfer over target %X: out of memory", t.fbp);
        return;
    }
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) pixels[(size_t)y * w + x] = target_pixel(t, info, r.x0 + x, r.y0 + y);

    std::lock_guard<std::mutex> lock(gs_frame_lock);
    int32_t id = texcache_insert_picture(pixels, w, h);
    if (!id) return;
    GsFrame *f = gs_frame_current;
    GsVertex *v = gs_frame_add_vertices(f, 6);
    if (!v) return;
    // Texel coordinates half a texel in: pixel (x, y) reads the middle of
    // its texel, whichever way the interpolation rounds.
    auto corner = [](GsVertex *out, uint32_t x, uint32_t y, uint32_t s, uint32_t tc) {
        *out = GsVertex{(float)x, (float)y, 0, 0, 128, 128, 128, 128, s + 0.5f, tc + 0.5f, 1, 0};
    };
    corner(v + 0, r.x0, r.y0, 0, 0), corner(v + 1, r.x1, r.y0, w, 0), corner(v + 2, r.x0, r.y1, 0, h);
    corner(v + 3, r.x1, r.y0, w, 0), corner(v + 4, r.x1, r.y1, w, h), corner(v + 5, r.x0, r.y1, 0, h);
    GsDraw *d = gs_frame_add_draw(f);
    if (!d) return;
    memset(d, 0, sizeof *d);
    d->fbp = t.fbp, d->fbw = t.fbw, d->fpsm = t.fpsm, d->fbmsk = fbmsk, d->zbp = t.zbp;
    d->raw = 1;
    d->tme = 1, d->tfx = 1, d->tcc = 1, d->fst = 1;  // decal with the texel's alpha
    d->tex_id = id, d->tex_w = w, d->tex_h = h;
    d->clamp_u = d->clamp_v = 1;
    d->region_min_u = -1;
    d->scax0 = r.x0, d->scax1 = r.x1 - 1, d->scay0 = r.y0, d->scay1 = r.y1 - 1;
    d->first_vertex = f->vertex_count;
    d->vertex_count = 6;
    f->vertex_count += 6;
    f->draw_count++;
}

constexpr uint32_t MAX_RECTS = 64;

// Adds r to the list, joined with a neighbour where the two make a rectangle;
// false when the list is full.
bool add_rect(Rect *list, uint32_t &n, Rect r)
{
    for (;;) {
        bool joined = false;
        for (uint32_t i = 0; i < n && !joined; i++) {
            Rect &o = list[i];
            if (o.y0 == r.y0 && o.y1 == r.y1 && (o.x1 == r.x0 || r.x1 == o.x0)) {
                r = {o.x0 < r.x0 ? o.x0 : r.x0, r.y0, o.x1 > r.x1 ? o.x1 : r.x1, r.y1};
                joined = true;
            } else if (o.x0 == r.x0 && o.x1 == r.x1 && (o.y1 == r.y0 || r.y1 == o.y0)) {
                r = {r.x0, o.y0 < r.y0 ? o.y0 : r.y0, r.x1, o.y1 > r.y1 ? o.y1 : r.y1};
                joined = true;
            }
            if (joined) o = list[--n];
        }
        if (!joined) break;
    }
    if (n == MAX_RECTS) return false;
    list[n++] = r;
    return true;
}

// The transfer's rows first .. end - 1 into target t, when it lays its
// pixels out as t does (same layout, whole pages); false otherwise.
bool write_into(const Target &t, const Dest &d, uint32_t first, uint32_t end)
{
    const PsmInfo &info = gs_psm_info(t.fpsm);
    if (d.info->layout != info.layout || d.info->z != info.z || (d.bp & 31)) return false;
    uint32_t W = t.fbw ? t.fbw : 1, count = target_pages(t);
    PageShape ts = page_shape(info, W);
    Rect list[MAX_RECTS];
    uint32_t n = 0;
    bool fits = true;
    Rect r{gs_regs.dsax, gs_regs.dsay + first, gs_regs.dsax + gs_regs.rrw, gs_regs.dsay + end};
    for_each_piece(d, r, [&](uint32_t page, const Rect &p, uint32_t px, uint32_t py) {
        uint32_t rel = (page - t.fbp) & (GS_PAGES - 1);
        if (rel >= count || !fits) return;
        uint32_t x = (rel % W) * ts.w + (p.x0 - px * ts.w), y = (rel / W) * ts.h + (p.y0 - py * ts.h);
        if (x >= 1024 || y >= 1024) return;
        Rect q{x, y, x + (p.x1 - p.x0), y + (p.y1 - p.y0)};
        if (q.x1 > 1024) q.x1 = 1024;
        if (q.y1 > 1024) q.y1 = 1024;
        fits = add_rect(list, n, q);
    });
    if (!fits) return false;
    uint32_t fbmsk = d.info->layout == GS_LAYOUT_32 ? ~((uint32_t)d.info->mask << d.info->shift) : 0;
    for (uint32_t i = 0; i < n; i++) raw_write(t, list[i], fbmsk);
    return true;
}

}  // namespace

void gs_target_drawn(const GsDraw &d)
{
    uint32_t rows = d.scay1 + 1;
    Target *t = last_hit < target_count ? &targets[last_hit] : nullptr;
    if (!t || t->fbp != d.fbp || t->fbw != d.fbw || t->fpsm != d.fpsm || t->zbp != d.zbp || t->rows < rows) {
        t = find(d.fbp);
        if (!t) {
            if (target_count < MAX_TARGETS) t = &targets[target_count++];
            else t = &targets[next_victim++ % MAX_TARGETS];
            *t = Target{d.fbp, d.fbw, d.fpsm, d.zbp, rows, 0};
        } else if (t->fbw != d.fbw || gs_psm_info(t->fpsm).layout != gs_psm_info(d.fpsm).layout) {
            *t = Target{d.fbp, d.fbw, d.fpsm, d.zbp, rows, 0};
        }
        t->fpsm = d.fpsm;
        t->zbp = d.zbp;
        if (t->rows < rows) t->rows = rows;
        last_hit = (uint32_t)(t - targets);
    }
    t->drawn = 1;
}

void gs_targets_transfer_written(uint32_t first_row, uint32_t end_row)
{
    if (!gpu_renderer_on || !gs_regs.hostlocal_active || !gs_regs.rrw || end_row <= first_row) return;
    Dest d = transfer_dest();
    static Pages touched;  // GIF thread only
    touched_pages(d, first_row, end_row, touched);
    // Only this thread sets the flags: reading them needs no lock.
    bool marked = false;
    for (uint32_t i = 0; i < touched.count && !marked; i++) marked = gs_page_rt[touched.list[i]] != 0;
    if (marked) {
        std::lock_guard<std::mutex> lock(gs_frame_lock);
        for (uint32_t i = 0; i < touched.count; i++) gs_page_rt[touched.list[i]] = 0;
    }
    Target list[MAX_TARGETS + 1];
    uint32_t n = candidates(list);
    for (uint32_t i = 0; i < n; i++) {
        if (!overlaps(list[i], touched)) continue;
        if (write_into(list[i], d, first_row, end_row)) {
            if (Target *t = find(list[i].fbp)) t->drawn = 0;
        } else {
            retire(list[i].fbp);
        }
    }
}

int gs_transfer_over_drawn_page()
{
    if (!gpu_renderer_on || !gs_regs.rrw || !gs_regs.rrh) return 0;
    static Pages touched;  // GIF thread only
    touched_pages(transfer_dest(), 0, gs_regs.rrh, touched);
    for (uint32_t i = 0; i < target_count; i++)
        if (targets[i].drawn && overlaps(targets[i], touched)) return 1;
    return 0;
}

void gs_targets_reset()
{
    target_count = next_victim = last_hit = 0;
}
