// GS pictures for the GPU renderer: draw records, their vertices and texture
// uploads, collected per game picture and handed to the display loop through
// a pool and a ready queue of eight records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "gs/gs_priv.h"

// The GPU renderer's vertex format.
struct GsVertex {
    float x, y;  // frame-buffer pixels, XYOFFSET removed
    float z;     // depth over the depth format's largest value (past 1.0 beyond it)
    float pad0;
    float r, g, b, a;
    float s, t, q;  // with FST: U / 16, V / 16, 1
    float pad1;
};
static_assert(sizeof(GsVertex) == 48);

struct GsDraw {
    uint32_t fbp, fbw, fpsm, fbmsk;
    uint32_t zbp, zpsm;
    uint32_t zwrite;
    uint32_t ztest;  // 0 off, else ZTST + 1
    uint32_t abe;
    // 1: pixels a transfer wrote into the target, drawn unchanged (no GS
    // primitive); 2: the depth target at zbp loaded with the raw Z values of
    // texture tex_id's pixels over the scissor rectangle (no vertices).
    uint32_t raw;
    uint64_t alpha;
    uint32_t ate, atst, aref, afail;
    uint32_t tme, tfx, tcc, fst;
    int32_t tex_id;
    uint32_t tex_w, tex_h;
    uint32_t mmag;
    uint32_t clamp_u, clamp_v;
    uint32_t wms, wmt;  // CLAMP's modes; 2 and 3 (region repeat: (texel & MIN) | MAX) use the region
    float region_min_u, region_min_v, region_max_u, region_max_v;
    uint32_t scax0, scax1, scay0, scay1;
    uint32_t fba;
    uint32_t is_2d, outer_eighth, full_fill, in_fight, wide_background;
    uint32_t first_vertex, vertex_count;
    // A colour target sampled as 24-bit (tex_id <= -2): 1, and its alpha
    // by TEXA (TA0 | AEM << 15); else both 0.
    uint32_t target_24, target_texa;
};
static_assert(sizeof(GsDraw) == 184, "GsDraw has no unnamed padding");

struct TexUpload {
    int32_t tex_id;
    uint32_t width, height;
    uint32_t *pixels;                     // RGBA, owned; freed when the picture is recycled
    uint32_t sub_x, sub_y, sub_w, sub_h;  // sub_w 0: the pixels cover the whole texture
    uint32_t fill_colour;
};

struct GsFrame {
    GsDraw *draws;
    uint32_t draw_count, draw_capacity;
    GsVertex *vertices;
    uint32_t vertex_count, vertex_capacity;
    TexUpload *uploads;
    uint32_t upload_count, upload_capacity;
    int32_t *released;
    uint32_t released_count, released_capacity;
    uint64_t pmode, dispfb1, display1, dispfb2, display2;
    uint32_t number;
    uint32_t part;  // 1: closed early so that its targets can be read back; not a game picture
};

// PMODE, DISPFB1, DISPLAY1, DISPFB2, DISPLAY2 at one moment.
struct GsDisplayRegs {
    uint64_t pmode, dispfb1, display1, dispfb2, display2;
};
static inline GsDisplayRegs gs_display_regs_read()
{
    return {gs_priv_read64(0x00), gs_priv_read64(0x70), gs_priv_read64(0x80), gs_priv_read64(0x90),
            gs_priv_read64(0xA0)};
}

// Guards the picture being built, the pool, the ready queue, gs_page_rt and
// the texture cache while a draw is built. Taken before the text-canvas lock.
extern std::mutex gs_frame_lock;
// The picture being built; only under gs_frame_lock.
extern GsFrame *gs_frame_current;

// Closes the current picture with the display registers as they are now.
void gs_end_frame();
// Closes it with the registers captured when the close was posted.
void gs_end_frame_disp(const GsDisplayRegs &disp);
// The close itself; the caller holds gs_frame_lock. 1 when it closed.
int gs_end_frame_locked(const GsDisplayRegs &disp);
// Closes a picture that has draws and has been open for more than two
// vertical blanks since the last close.
void gs_flush_stale();
// The oldest ready picture, or null.
GsFrame *gs_frame_pop();
// Frees its upload pixels and returns it to the pool; null is ignored.
void gs_frame_recycle(GsFrame *frame);
// Number the next closed picture gets.
uint32_t gs_frame_number();

// Appends to the current picture (gs_frame_lock held); null when out of memory.
GsDraw *gs_frame_add_draw(GsFrame *f);
GsVertex *gs_frame_add_vertices(GsFrame *f, uint32_t n);
TexUpload *gs_frame_add_upload(GsFrame *f);
int gs_frame_add_released(GsFrame *f, int32_t id);
