// Shared pieces of the GS fuzz targets: a GS as at start before each input,
// the picture emptied after it, and GIF traffic read off the input.
#pragma once

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "fuzz_util.h"
#include "gs/gif.h"
#include "gs/gs_frame.h"
#include "gs/gs_test_util.h"
#include "gs/vu/vif.h"
#include "gs/vu/vu.h"
#include "runtime/log.h"
#include "runtime/program.h"

// fuzz_gs_budget.cpp: the work one input may ask of the GS.
void fuzz_gs_budget_reset(bool sw);

// Bit 0 of flags: the software rasteriser draws, else draw records are built.
inline void fuzz_gs_begin(uint8_t flags)
{
    log_level = 0;
    gs_reset();
    memset(vu1_mem, 0, sizeof vu1_mem);
    gpu_renderer_on = !(flags & 1);
    fuzz_gs_budget_reset(!gpu_renderer_on);
}

// VU1's registers as at start, its memories where they are, nothing decoded.
inline void fuzz_vu1_reset()
{
    Vu &u = vu_units[1];
    u8 *mem = u.mem, *code = u.code;
    memset(&u, 0, sizeof u);
    u.mem = mem;
    u.code = code;
    u.mem_mask = u.code_mask = 0x3FFF;
    u.id = 1;
    memset(vu_decoded[1], 0, sizeof vu_decoded[1]);
}

// VIF1 and VU1 as at start, with every instruction pair "NOP [E] | NOP", so
// a start at any pair ends at once unless the input writes a program.
inline void fuzz_vif1_reset()
{
    Vif &v = vif_units[1];
    memset(&v, 0, sizeof v);
    v.id = 1;
    v.pending = VIF_NONE;
    fuzz_vu1_reset();
    const uint32_t pair[2] = {VU_LOWER_NOP, 0x400002FF};
    for (size_t at = 0; at < sizeof vu1_code; at += 8) memcpy(vu1_code + at, pair, 8);
    memset(gif_paths, 0, sizeof gif_paths);
}

// Closes the picture and hands every ready one back, so nothing grows from
// input to input; a picture that stays open (no draws) is emptied, its
// texture uploads freed.
inline void fuzz_gs_end()
{
    gs_end_frame();
    while (GsFrame *f = gs_frame_pop()) gs_frame_recycle(f);
    std::lock_guard<std::mutex> g(gs_frame_lock);
    GsFrame *f = gs_frame_current;
    for (uint32_t i = 0; i < f->upload_count; i++) free(f->uploads[i].pixels);
    f->draw_count = f->vertex_count = f->upload_count = f->released_count = 0;
}

// Records of GIF traffic until the input ends: a path byte (1 to 3 by its
// value modulo 3), a quadword count, for PATH1 the quadword address in VU1
// data memory, then the quadwords.
inline void fuzz_gif_records(FuzzInput &in)
{
    static uint8_t qw[16 * 1024] __attribute__((aligned(16)));
    while (in.n) {
        int path = in.u8() % 3 + 1;
        uint32_t count = in.u16() % 1025;
        uint32_t addr = path == 1 ? in.u16() & 0x3FF : 0;
        size_t got;
        const uint8_t *bytes = in.take((size_t)count * 16, &got);
        count = (uint32_t)(got / 16);
        if (!count) continue;
        if (path == 1) {
            // The packet lies in VU1 data memory and may wrap at its end.
            for (uint32_t i = 0; i < count; i++) memcpy(vu1_mem + 16 * ((addr + i) & 0x3FF), bytes + 16 * i, 16);
            gif_path1(vu1_mem, addr);
        } else {
            memcpy(qw, bytes, (size_t)count * 16);
            if (path == 2) gif_path2(qw, count);
            else gif_path3(qw, count);
        }
    }
}
