// Colour targets as the GS side knows them: found by the pages they cover,
// written back into local memory before another reader of their pages, and
// kept up to date by every write into their pages: the pixels written become
// a raw write drawn into the target (a sprite sampling them unchanged, in
// draw order). The least recently drawn goes when a 65th is needed.
#include "gs_targets.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "gs_frame.h"
#include "gs_local_memory.h"
#include "gs_priv.h"
#include "gs_regs.h"
#include "gs_texel.h"
#include "gs_writeback.h"
#include "runtime/log.h"
#include "runtime/program.h"
#include "gs/texcache/texcache.h"

namespace {

// Rows lo .. hi - 1; none when hi <= lo.
struct Span {
    uint32_t lo, hi;
};
void span_add(Span &s, uint32_t lo, uint32_t hi)
{
    if (hi <= lo) return;
    if (s.hi <= s.lo) {
        s = {lo, hi};
        return;
    }
    if (lo < s.lo) s.lo = lo;
    if (hi > s.hi) s.hi = hi;
}

struct Target {
    uint32_t fbp, fbw, fpsm, zbp;
    uint32_t rows;   // rows drawn: the largest scissor bottom + 1
    uint32_t drawn;  // drawn into since a transfer last wrote into it
    uint32_t dirty;  // drawn into since its pixels were last written back
    uint64_t used;   // draw count at its last draw
    Span changed;    // dirty: the rows drawn since the last write-back
    Span stale;      // a depth buffer: the rows whose local memory changed since the GPU took them
};
Target target_of(uint32_t fbp, uint32_t fbw, uint32_t fpsm, uint32_t zbp, uint32_t rows)
{
    Target t{};
    t.fbp = fbp, t.fbw = fbw, t.fpsm = fpsm, t.zbp = zbp, t.rows = rows;
    return t;
}
constexpr uint32_t MAX_TARGETS = 64;
Target targets[MAX_TARGETS];
uint32_t target_count, last_hit;
uint64_t draw_clock;
// Depth buffers the GPU draws, as targets of their Z format (fpsm 0x30 |
// ZBUF.PSM, the frame's width): dirty when depth was written since the last
// write-back, stale in the rows whose pages were written otherwise since.
// A colour target over a depth buffer's pages is never dirty while the depth
// buffer is: each is written back before the other is drawn, and a depth
// write-back reaches the colour targets there as a raw write.
constexpr uint32_t MAX_DEPTHS = 16;
Target depths[MAX_DEPTHS];
uint32_t depth_count;
// Pages of the dirty targets, a bit each: what a reader must have written back.
uint64_t dirty_pages[GS_PAGES / 64];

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

// Formats whose pixels lie at the same places of a page.
bool same_layout(uint32_t a, uint32_t b)
{
    const PsmInfo &x = gs_psm_info(a), &y = gs_psm_info(b);
    return x.layout == y.layout && x.z == y.z;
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

// Pages each once; a buffer that starts inside a page spreads each page's
// worth over two.
struct Pages {
    uint16_t list[GS_PAGES];
    uint32_t count;
    uint8_t seen[GS_PAGES];
};
void pages_of(const Dest &d, const Rect &r, Pages &out)
{
    memset(out.seen, 0, sizeof out.seen);
    out.count = 0;
    auto add = [&](uint32_t page) {
        page &= GS_PAGES - 1;
        if (out.seen[page]) return;
        out.seen[page] = 1;
        out.list[out.count++] = (uint16_t)page;
    };
    bool split = d.bp & 31;
    for_each_piece(d, r, [&](uint32_t page, const Rect &, uint32_t, uint32_t) {
        add(page);
        if (split) add(page + 1);
    });
}

// The pages rows first .. end - 1 of the transfer's rectangle lie on.
void touched_pages(const Dest &d, uint32_t first, uint32_t end, Pages &out)
{
    pages_of(d, Rect{gs_regs.dsax, gs_regs.dsay + first, gs_regs.dsax + gs_regs.rrw, gs_regs.dsay + end}, out);
}

Target *enclosing_of(uint32_t fbp, uint32_t fbw, uint32_t fpsm, uint32_t bottom, uint32_t *oy);

// The targets that pages may lie on: those drawn, and the displayed frame
// buffer (a picture may go there without any draw) unless a target holds it.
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
    uint32_t psm = (uint32_t)(dispfb >> 15) & 0x1F, oy;
    if (enclosing_of(fbp, fbw, psm, rows - 1, &oy)) return n;
    out[n++] = target_of(fbp, fbw, psm, 0, rows);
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

void dirty_pages_update()
{
    memset(dirty_pages, 0, sizeof dirty_pages);
    auto mark = [](const Target &t) {
        if (!t.dirty) return;
        uint32_t count = target_pages(t);
        for (uint32_t k = 0; k < count; k++) {
            uint32_t p = (t.fbp + k) & (GS_PAGES - 1);
            dirty_pages[p >> 6] |= 1ull << (p & 63);
        }
    };
    for (uint32_t i = 0; i < target_count; i++) mark(targets[i]);
    for (uint32_t i = 0; i < depth_count; i++) mark(depths[i]);
}

bool pages_dirty(uint32_t first, uint32_t count)
{
    if (count > GS_PAGES) count = GS_PAGES;
    for (uint32_t k = 0; k < count; k++) {
        uint32_t p = (first + k) & (GS_PAGES - 1);
        if (!(p & 63) && k + 64 <= count && !dirty_pages[p >> 6]) {
            k += 63;
            continue;
        }
        if (dirty_pages[p >> 6] >> (p & 63) & 1) return true;
    }
    return false;
}

bool covers(const Target &t, uint32_t first, uint32_t count)
{
    uint32_t n = target_pages(t);
    // Two page ranges on the ring of pages meet when either starts inside the other.
    return ((first - t.fbp) & (GS_PAGES - 1)) < n || ((t.fbp - first) & (GS_PAGES - 1)) < count;
}

// The rows drawn since the last write-back.
GsWriteback writeback_of(const Target &t, uint32_t retire, uint32_t depth = 0)
{
    uint32_t rows = t.rows > 1024 ? 1024 : t.rows;
    if (t.changed.hi < rows) rows = t.changed.hi;
    uint32_t first = t.changed.lo < rows ? t.changed.lo : rows;
    return GsWriteback{t.fbp, t.fbw, t.fpsm, rows, retire, depth, first};
}

void raw_write(const Target &t, const Rect &r, uint32_t fbmsk);
void reload_pages(const Target &t, const Pages &touched);
void rect_pages(uint32_t bp, uint32_t bw, uint32_t psm, const Rect &r, Pages &out);

// The dirty targets and depth buffers hit(t, depth) picks (all colour
// targets it picks with retire) into local memory; with retire those colour
// targets are forgotten as well.
template <class Hit> void write_back_where(bool retire, Hit hit)
{
    GsWriteback list[MAX_TARGETS + MAX_DEPTHS];
    uint32_t n = 0;
    for (uint32_t i = 0; i < target_count;) {
        Target &t = targets[i];
        if ((!t.dirty && !retire) || !hit(t, false)) {
            i++;
            continue;
        }
        list[n] = writeback_of(t, retire);
        if (!t.dirty) list[n].rows = 0;
        n++;
        t.dirty = 0;
        t.changed = {};
        if (retire) t = targets[--target_count];
        else i++;
    }
    for (uint32_t i = 0; i < depth_count; i++)
        if (depths[i].dirty && hit(depths[i], true)) {
            list[n++] = writeback_of(depths[i], 0, 1);
            depths[i].dirty = 0;
            depths[i].changed = {};
        }
    if (!n) return;
    last_hit = 0;
    dirty_pages_update();
    gs_writeback_run(list, n);
    // The colour targets over the depth rows written take those rows again
    // (laid out alike), else those pages.
    static Pages written;  // GIF thread only
    for (uint32_t k = 0; k < n; k++) {
        const GsWriteback &w = list[k];
        if (!w.depth || w.first >= w.rows) continue;
        uint32_t width = (w.fbw ? w.fbw : 1) * 64;
        rect_pages(w.fbp * 32, w.fbw, w.fpsm, Rect{0, w.first, width, w.rows}, written);
        for (uint32_t i = 0; i < target_count; i++) {
            const Target &t = targets[i];
            if (t.dirty || !overlaps(t, written)) continue;
            if (t.fbp == w.fbp && t.fbw == w.fbw && same_layout(t.fpsm, w.fpsm))
                raw_write(t, Rect{0, w.first, width > 1024 ? 1024 : width, w.rows}, 0);
            else reload_pages(t, written);
        }
    }
}

// Pages first .. first + count - 1 (every page with count GS_PAGES).
void write_back_over(uint32_t first, uint32_t count, bool retire)
{
    write_back_where(retire, [&](const Target &t, bool) { return covers(t, first, count); });
}

// Forgets a target after its pixels are in local memory.
void retire(uint32_t fbp)
{
    Target *t = find(fbp);
    if (!t) return;
    GsWriteback w = writeback_of(*t, 1);
    if (!t->dirty) w.rows = 0;
    *t = targets[--target_count];
    last_hit = 0;
    dirty_pages_update();
    gs_writeback_run(&w, 1);
}

// Pixels x0 .. x1 - 1 (at most 1024) of row y of a buffer W pages wide as
// stored: whole words in the 32-bit layout, halfwords in the 16-bit ones,
// else the raw values.
void read_row(uint32_t bp, uint32_t W, const PsmInfo &info, uint32_t psm, uint32_t y, uint32_t x0, uint32_t x1,
              uint32_t *out)
{
    uint32_t at[1024];
    if (x1 < x0) return;
    if (x1 - x0 > 1024) x1 = x0 + 1024;
    if (!gs_row_addresses(bp, W, info, y, x0, x1, at)) {
        for (uint32_t x = x0; x < x1; x++) *out++ = gs_read_pixel(bp, W, psm, x, y);
        return;
    }
    if (info.layout == GS_LAYOUT_32)
        for (uint32_t i = 0; i < x1 - x0; i++) out[i] = gs_vram[at[i]];
    else
        for (uint32_t i = 0; i < x1 - x0; i++) out[i] = (gs_vram[at[i] >> 1] >> ((at[i] & 1) * 16)) & 0xFFFF;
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
    // As the GPU keeps them: RGBA with the GS alpha.
    bool wide = info.layout == GS_LAYOUT_32;
    for (uint32_t y = 0; y < h; y++) {
        uint32_t *row = pixels + (size_t)y * w;
        read_row(t.fbp * 32, t.fbw ? t.fbw : 1, info, t.fpsm, r.y0 + y, r.x0, r.x1, row);
        for (uint32_t x = 0; x < w && !wide; x++) {
            uint32_t v = row[x];
            row[x] =
                (v & 0x1F) << 3 | ((v >> 5) & 0x1F) << 11 | ((v >> 10) & 0x1F) << 19 | (v & 0x8000 ? 0x80u << 24 : 0);
        }
    }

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

// Rows y0 .. y1 - 1 of a target from local memory, where any of their pages
// was ever written: a target starts as what memory holds.
void load_rows(const Target &t, uint32_t y0, uint32_t y1)
{
    const PsmInfo &info = gs_psm_info(t.fpsm);
    uint32_t W = t.fbw ? t.fbw : 1;
    PageShape ps = page_shape(info, W);
    if (y1 > 1024) y1 = 1024;
    if (y0 >= y1) return;
    bool written = false;
    for (uint32_t py = y0 / ps.h; py <= (y1 - 1) / ps.h && !written; py++)
        for (uint32_t px = 0; px < W && !written; px++) written = gs_page_gen[(t.fbp + py * W + px) & (GS_PAGES - 1)];
    if (!written) return;
    uint32_t w = W * ps.w > 1024 ? 1024 : W * ps.w;
    raw_write(t, Rect{0, y0, w, y1}, 0);
}

// Every page of the target that pages touched holds, again from local memory.
void reload_pages(const Target &t, const Pages &touched)
{
    const PsmInfo &info = gs_psm_info(t.fpsm);
    uint32_t W = t.fbw ? t.fbw : 1, count = target_pages(t);
    PageShape ps = page_shape(info, W);
    Rect list[MAX_RECTS];
    uint32_t n = 0;
    for (uint32_t i = 0; i < touched.count; i++) {
        uint32_t rel = (touched.list[i] - t.fbp) & (GS_PAGES - 1);
        if (rel >= count) continue;
        uint32_t x = (rel % W) * ps.w, y = (rel / W) * ps.h;
        if (x >= 1024 || y >= 1024) continue;
        Rect r{x, y, x + ps.w > 1024 ? 1024 : x + ps.w, y + ps.h > 1024 ? 1024 : y + ps.h};
        if (!add_rect(list, n, r)) {
            for (uint32_t k = 0; k < n; k++) raw_write(t, list[k], 0);
            n = 0;
            add_rect(list, n, r);
        }
    }
    for (uint32_t k = 0; k < n; k++) raw_write(t, list[k], 0);
}

// Pages of a rectangle of a buffer, each once.
void rect_pages(uint32_t bp, uint32_t bw, uint32_t psm, const Rect &r, Pages &out)
{
    const PsmInfo &info = gs_psm_info(psm);
    pages_of(Dest{bp & 0x3FFF, &info, page_shape(info, bw ? bw : 1)}, r, out);
}

bool any_dirty_in(const Pages &p)
{
    for (uint32_t i = 0; i < p.count; i++)
        if (dirty_pages[p.list[i] >> 6] >> (p.list[i] & 63) & 1) return true;
    return false;
}

void write_back_pages(const Pages &p)
{
    if (any_dirty_in(p)) write_back_where(false, [&](const Target &t, bool) { return overlaps(t, p); });
}

// A frame buffer that starts on a later page row of a target as wide and
// laid out alike, without depth, draws into that target moved down.
Target *enclosing_of(uint32_t fbp, uint32_t fbw, uint32_t fpsm, uint32_t bottom, uint32_t *oy)
{
    const PsmInfo &info = gs_psm_info(fpsm);
    for (uint32_t i = 0; i < target_count; i++) {
        Target &t = targets[i];
        if (t.fbw != fbw || !t.fbw || gs_psm_info(t.fpsm).layout != info.layout || info.z != gs_psm_info(t.fpsm).z)
            continue;
        uint32_t rel = (fbp - t.fbp) & (GS_PAGES - 1);
        if (!rel || rel % t.fbw || rel >= target_pages(t)) continue;
        *oy = rel / t.fbw * page_shape(info, t.fbw).h;
        if (*oy + bottom >= 1024) continue;
        return &t;
    }
    return nullptr;
}

Target *enclosing(const GsDraw &d, uint32_t *oy)
{
    if (d.ztest || d.zwrite) return nullptr;
    return enclosing_of(d.fbp, d.fbw, d.fpsm, d.scay1, oy);
}

// A displayed buffer that a write reaches becomes a target: counted, and the
// least recently drawn one retires for it when there are 64.
void adopt(const Target &c)
{
    if (find(c.fbp)) return;
    if (target_count == MAX_TARGETS) {
        uint32_t lru = 0;
        for (uint32_t i = 1; i < target_count; i++)
            if (targets[i].used < targets[lru].used) lru = i;
        retire(targets[lru].fbp);
    }
    targets[target_count] = c;
    targets[target_count++].used = draw_clock;
}

Target *make_target(const GsDraw &d, uint32_t rows)
{
    Target made = target_of(d.fbp, d.fbw, d.fpsm, d.zbp, rows);
    made.used = draw_clock;
    // Targets over the same pages would each miss the other's draws.
    write_back_over(made.fbp, target_pages(made), true);
    adopt(made);
    Target *t = find(made.fbp);
    load_rows(*t, 0, rows);
    return t;
}

// The rows of z that pages lie on, added to its stale rows.
void stale_pages(Target &z, const Pages &p)
{
    uint32_t W = z.fbw ? z.fbw : 1, count = target_pages(z), h = page_shape(gs_psm_info(z.fpsm), W).h;
    for (uint32_t i = 0; i < p.count; i++) {
        uint32_t rel = (p.list[i] - z.fbp) & (GS_PAGES - 1);
        if (rel < count) span_add(z.stale, rel / W * h, rel / W * h + h);
    }
}

// The depth buffers over pages: the GPU takes those rows again before their next use.
void depths_stale(const Pages &p)
{
    for (uint32_t i = 0; i < depth_count; i++)
        if (overlaps(depths[i], p)) stale_pages(depths[i], p);
}

// Rows first .. end - 1 of the depth target of z loaded with local memory's
// Z values, in draw order.
void depth_load(const Target &z, uint32_t first, uint32_t end)
{
    uint32_t W = z.fbw ? z.fbw : 1, w = W * 64 > 1024 ? 1024 : W * 64, rows = z.rows > 1024 ? 1024 : z.rows;
    if (end > rows) end = rows;
    if (first >= end) return;
    uint32_t h = end - first;
    uint32_t *pixels = static_cast<uint32_t *>(malloc((size_t)w * h * 4));
    if (!pixels) {
        log_printf("gs", "depth load of %X: out of memory", z.fbp);
        return;
    }
    const PsmInfo &info = gs_psm_info(z.fpsm);
    for (uint32_t y = 0; y < h; y++) {
        uint32_t *row = pixels + (size_t)y * w;
        read_row(z.fbp * 32, W, info, z.fpsm, first + y, 0, w, row);
        if (info.layout == GS_LAYOUT_32)
            for (uint32_t x = 0; x < w; x++) row[x] = (row[x] >> info.shift) & info.mask;
    }
    std::lock_guard<std::mutex> lock(gs_frame_lock);
    int32_t id = texcache_insert_picture(pixels, w, h);
    if (!id) return;
    GsFrame *f = gs_frame_current;
    GsDraw *d = gs_frame_add_draw(f);
    if (!d) return;
    memset(d, 0, sizeof *d);
    d->raw = 2;
    d->fbw = z.fbw, d->zbp = z.fbp, d->zpsm = z.fpsm & 0xF;
    d->tex_id = id, d->tex_w = w, d->tex_h = h;
    d->region_min_u = -1;
    d->scax1 = w - 1, d->scay0 = first, d->scay1 = end - 1;
    d->first_vertex = f->vertex_count;
    f->draw_count++;
}

// The rows a draw may reach: its vertices' extent a row wider each way,
// within the scissor.
Span rows_reached(const GsDraw &d, float top, float bottom)
{
    uint32_t lo = d.scay0, hi = d.scay1 + 1;
    if (top > 4096) top = 4096;
    if (bottom > 4096) bottom = 4096;
    if (top > (float)lo + 1) lo = (uint32_t)top - 1;  // also false for NaN
    if (bottom < 0) hi = 0;
    else if (bottom + 2 < (float)hi) hi = (uint32_t)bottom + 2;
    return Span{lo, hi};
}

// The rows of the primitive being kicked (its queued vertices).
Span kick_rows(const GsDraw &d)
{
    int32_t n = gs_regs.vq_count < 1 ? 1 : gs_regs.vq_count > 3 ? 3 : gs_regs.vq_count;
    float top = gs_regs.vq[0].y, bottom = top;
    for (int32_t i = 1; i < n; i++) {
        if (gs_regs.vq[i].y < top) top = gs_regs.vq[i].y;
        if (gs_regs.vq[i].y > bottom) bottom = gs_regs.vq[i].y;
    }
    return rows_reached(d, top, bottom);
}

// Depth and frame buffers over each other. Before a draw into pages of a
// depth buffer, the depth buffer's Z goes to local memory, the colour
// targets there take it, and the rows the draw reaches go stale. Before a
// draw that uses a depth buffer with stale rows, the colour targets over it
// go to local memory and those rows of the depth target are loaded from it;
// so they do before depth is first written over them.
void depth_order(const GsDraw &d, uint32_t rows)
{
    Target frame = target_of(d.fbp, d.fbw, d.fpsm, 0, rows);
    uint32_t frame_pages = target_pages(frame);
    Span reach = kick_rows(d);
    static Pages reached;  // GIF thread only
    bool paged = false;
    for (uint32_t i = 0; i < depth_count; i++) {
        Target &z = depths[i];
        if (!covers(z, d.fbp, frame_pages)) continue;
        // A colour target drawn with depth over the same pages goes first: Z is
        // what stays there.
        if (z.dirty)
            write_back_where(false, [&](const Target &t, bool depth) {
                return depth ? &t == &z : covers(t, z.fbp, target_pages(z));
            });
        if (reach.hi <= reach.lo) continue;
        if (z.fbp == d.fbp && z.fbw == d.fbw && same_layout(z.fpsm, d.fpsm)) {
            span_add(z.stale, reach.lo, reach.hi);  // laid out alike: the same rows
            continue;
        }
        if (!paged) rect_pages(d.fbp * 32, d.fbw, d.fpsm, Rect{d.scax0, reach.lo, d.scax1 + 1, reach.hi}, reached);
        paged = true;
        if (overlaps(z, reached)) stale_pages(z, reached);
    }
    if (!d.ztest && !d.zwrite) return;
    uint32_t zpsm = 0x30 | d.zpsm;
    Target *z = nullptr;
    for (uint32_t i = 0; i < depth_count && !z; i++)
        if (depths[i].fbp == d.zbp) z = &depths[i];
    if (z && (z->fbw != d.fbw || z->fpsm != zpsm)) {
        write_back_where(false, [&](const Target &t, bool depth) { return depth && &t == z; });
        z->fbw = d.fbw, z->fpsm = zpsm;
        span_add(z->stale, 0, z->rows);  // the GPU's Z stands in the other layout
    }
    if (!z) {
        if (depth_count == MAX_DEPTHS) {
            write_back_where(false, [&](const Target &t, bool depth) { return depth && &t == &depths[0]; });
            depths[0] = depths[--depth_count];
        }
        z = &depths[depth_count++];
        *z = target_of(d.zbp, d.fbw, zpsm, 0, 0);
    }
    if (z->rows < rows) {
        // Rows new to the depth target start as what memory holds there.
        Target grown = *z;
        grown.rows = rows;
        uint32_t W = z->fbw ? z->fbw : 1, h = page_shape(gs_psm_info(zpsm), W).h;
        uint32_t from = z->rows / h * W, to = target_pages(grown);
        bool written = false;
        for (uint32_t k = from; k < to && !written; k++) written = gs_page_gen[(z->fbp + k) & (GS_PAGES - 1)] != 0;
        if (written) span_add(z->stale, z->rows, rows);
        z->rows = rows;
    }
    if (z->stale.lo < z->stale.hi) {
        Target copy = *z;
        write_back_where(false, [&](const Target &t, bool depth) {
            return !depth && covers(t, copy.fbp, target_pages(copy));
        });
        depth_load(copy, copy.stale.lo, copy.stale.hi);
        z->stale = {};
    }
    if (!d.zwrite) return;
    if (!z->dirty) {
        // Depth written into a colour target's pages: its colour goes to
        // local memory first; it takes the Z there at the depth write-back.
        Target copy = *z;
        write_back_where(false, [&](const Target &t, bool depth) {
            return !depth && covers(t, copy.fbp, target_pages(copy));
        });
        z->dirty = 1;
        dirty_pages_update();
    }
    span_add(z->changed, reach.lo, reach.hi);
}

}  // namespace

uint32_t gs_target_prepare(GsDraw &d)
{
    if (!gpu_renderer_on) return 0;
    uint32_t rows = d.scay1 + 1, oy = 0;
    depth_order(d, rows);
    Target *t = find(d.fbp);
    if (!t) {
        t = enclosing(d, &oy);
        if (t) {
            d.fbp = t->fbp;
            d.scay0 += oy, d.scay1 += oy;
            rows += oy;
        }
    }
    if (t && (t->fbw != d.fbw || !same_layout(t->fpsm, d.fpsm))) {
        retire(t->fbp);
        t = nullptr;
    }
    if (!t) {
        make_target(d, rows);
        return oy;
    }
    if (t->rows < rows) {
        uint32_t before = t->rows;
        t->rows = rows;
        if (t->dirty) dirty_pages_update();
        load_rows(*t, before, rows);
    }
    return oy;
}

void gs_target_drawn(const GsDraw &d)
{
    uint32_t rows = d.scay1 + 1;
    draw_clock++;
    Target *t = last_hit < target_count ? &targets[last_hit] : nullptr;
    if (!t || t->fbp != d.fbp || t->fbw != d.fbw || t->fpsm != d.fpsm || t->zbp != d.zbp || t->rows < rows ||
        !t->dirty) {
        t = find(d.fbp);
        if (!t) {
            // Without gs_target_prepare (tests): the oldest goes.
            if (target_count == MAX_TARGETS) target_count--;
            t = &targets[target_count++];
            *t = target_of(d.fbp, d.fbw, d.fpsm, d.zbp, rows);
        } else if (t->fbw != d.fbw || !same_layout(t->fpsm, d.fpsm)) {
            *t = target_of(d.fbp, d.fbw, d.fpsm, d.zbp, rows);
        }
        t->fpsm = d.fpsm;
        t->zbp = d.zbp;
        if (t->rows < rows) t->rows = rows;
        t->dirty = 1;
        dirty_pages_update();
        last_hit = (uint32_t)(t - targets);
    }
    t->used = draw_clock;
    t->drawn = 1;
    // The rows of the draw's vertices (of its scissor without them: tests).
    const GsFrame *f = gs_frame_current;
    Span reach{d.scay0, d.scay1 + 1};
    if (d.vertex_count && d.first_vertex < f->vertex_count && d.vertex_count <= f->vertex_count - d.first_vertex) {
        const GsVertex *v = f->vertices + d.first_vertex;
        float top = v[0].y, bottom = v[0].y;
        for (uint32_t i = 1; i < d.vertex_count; i++) {
            if (v[i].y < top) top = v[i].y;
            if (v[i].y > bottom) bottom = v[i].y;
        }
        reach = rows_reached(d, top, bottom);
    }
    span_add(t->changed, reach.lo, reach.hi);
}

int32_t gs_target_texture(uint64_t tex0)
{
    if (!gpu_renderer_on) return -1;
    uint32_t tbp0 = tex0 & 0x3FFF, tbw = (tex0 >> 14) & 0x3F, psm = (tex0 >> 20) & 0x3F;
    // A target read in its own 32-bit layout from its first page is sampled
    // on the GPU as it stands (24-bit: its alpha by TEXA there).
    if (!(tbp0 & 31) && (psm == PSMCT32 || psm == PSMCT24))
        if (Target *t = find(tbp0 >> 5))
            if (t->fbw == tbw && gs_psm_info(t->fpsm).layout == GS_LAYOUT_32 && !gs_psm_info(t->fpsm).z) {
                // Z drawn over its pages reaches it with the depth write-back.
                uint32_t fbp = t->fbp, pages = target_pages(*t);
                write_back_where(false, [&](const Target &z, bool depth) { return depth && covers(z, fbp, pages); });
                return -2 - (int32_t)fbp;
            }
    uint32_t th = (tex0 >> 30) & 0xF, h = th >= 10 ? 1024 : 1u << th;
    PageShape ps = page_shape(gs_psm_info(psm), tbw ? tbw : 1);
    uint32_t pages = (ps.per_row ? ps.per_row : 1) * ((h + ps.h - 1) / ps.h) + ((tbp0 & 31) != 0);
    if (pages_dirty(tbp0 >> 5, pages)) write_back_over(tbp0 >> 5, pages, false);
    uint32_t cbp = (tex0 >> 37) & 0x3FFF;
    if (gs_psm_indexed(psm) && pages_dirty(cbp >> 5, 2)) write_back_over(cbp >> 5, 2, false);
    return -1;
}

void gs_targets_read(uint32_t bp, uint32_t bw, uint32_t psm, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    if (!gpu_renderer_on || !w || !h) return;
    static Pages p;  // GIF thread only
    rect_pages(bp, bw, psm, Rect{x, y, x + w, y + h}, p);
    write_back_pages(p);
}

void gs_targets_local_written(uint32_t bp, uint32_t bw, uint32_t psm, uint32_t x, uint32_t y, uint32_t w,
                              uint32_t h)
{
    if (!gpu_renderer_on || !w || !h) return;
    static Pages p;  // GIF thread only
    rect_pages(bp, bw, psm, Rect{x, y, x + w, y + h}, p);
    depths_stale(p);
    Target list[MAX_TARGETS + 1];
    uint32_t n = candidates(list);
    for (uint32_t i = 0; i < n; i++)
        if (overlaps(list[i], p)) {
            adopt(list[i]);
            reload_pages(list[i], p);
            if (Target *t = find(list[i].fbp)) t->drawn = 0;
        }
}

void gs_targets_write_back_all()
{
    if (!gpu_renderer_on) return;
    write_back_over(0, GS_PAGES, false);
}

void gs_targets_transfer_begin()
{
    if (!gpu_renderer_on || !gs_regs.hostlocal_active || !gs_regs.rrw || !gs_regs.rrh) return;
    Dest d = transfer_dest();
    static Pages touched;  // GIF thread only
    touched_pages(d, 0, gs_regs.rrh, touched);
    if (!any_dirty_in(touched)) return;
    // A transfer that lays its pixels out as a target does reaches it
    // pixel by pixel; over any other, the target's pixels go to local
    // memory first and its pages are taken again after each part.
    write_back_where(false, [&](const Target &t, bool depth) {
        const PsmInfo &info = gs_psm_info(t.fpsm);
        bool alike = !depth && d.info->layout == info.layout && d.info->z == info.z && !(d.bp & 31);
        return !alike && overlaps(t, touched);
    });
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
    depths_stale(touched);
    for (uint32_t i = 0; i < n; i++) {
        if (!overlaps(list[i], touched)) continue;
        adopt(list[i]);
        if (!write_into(list[i], d, first_row, end_row)) reload_pages(list[i], touched);
        if (Target *t = find(list[i].fbp)) t->drawn = 0;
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
    target_count = last_hit = depth_count = 0;
    draw_clock = 0;
    memset(dirty_pages, 0, sizeof dirty_pages);
}
