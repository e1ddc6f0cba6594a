// Shared set-up of the GS tests: a GS as at start, and GIF packet builders.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "gs/gif.h"
#include "gs/gs_frame.h"
#include "gs/gs_local_memory.h"
#include "gs/gs_regs.h"
#include "gs/gs_targets.h"
#include "gs/gs_transfer.h"

// A temporary file for state blocks: its bytes, and damaged copies put in its place.
struct TempFile {
    FILE *f = tmpfile();
    ~TempFile()
    {
        fclose(f);
    }
    std::vector<uint8_t> bytes()
    {
        fflush(f);
        std::vector<uint8_t> v;
        rewind(f);
        int ch;
        while ((ch = fgetc(f)) != EOF) v.push_back((uint8_t)ch);
        return v;
    }
    void set(const std::vector<uint8_t> &v)
    {
        FILE *n = tmpfile();
        fwrite(v.data(), 1, v.size(), n);
        rewind(n);
        fclose(f);
        f = n;
    }
};

struct Qw {
    uint64_t lo, hi;
};

inline uint64_t gif_tag(uint32_t nloop, bool eop, uint32_t flg, uint32_t nreg)
{
    return nloop | ((uint64_t)eop << 15) | ((uint64_t)flg << 58) | ((uint64_t)nreg << 60);
}

inline void gs_reset()
{
    memset(gs_vram, 0, sizeof gs_vram);
    memset(gs_page_gen, 0, sizeof gs_page_gen);
    memset(gs_page_rt, 0, sizeof gs_page_rt);
    memset(&gs_regs, 0, sizeof gs_regs);
    gs_regs.prmodecont = 1;
    memset(gif_paths, 0, sizeof(GifPathState) * 3);
    gif_image_buf.len = 0;
    gif_image_buf.expected = 0;
    gs_targets_reset();
}

inline uint64_t bitbltbuf(uint32_t sbp, uint32_t sbw, uint32_t spsm, uint32_t dbp, uint32_t dbw, uint32_t dpsm)
{
    return sbp | (uint64_t)sbw << 16 | (uint64_t)spsm << 24 | (uint64_t)dbp << 32 | (uint64_t)dbw << 48 |
           (uint64_t)dpsm << 56;
}

// BITBLTBUF, TRXPOS, TRXREG and TRXDIR as one A+D packet on PATH3.
inline void gs_start_transfer(uint64_t blt, uint32_t sx, uint32_t sy, uint32_t dx, uint32_t dy, uint32_t w, uint32_t h,
                              uint32_t dir)
{
    Qw q[5] = {{gif_tag(1, true, 0, 4), 0xEEEE},
               {blt, GS_BITBLTBUF},
               {sx | (uint64_t)sy << 16 | (uint64_t)dx << 32 | (uint64_t)dy << 48, GS_TRXPOS},
               {w | (uint64_t)h << 32, GS_TRXREG},
               {dir, GS_TRXDIR}};
    gif_path3(reinterpret_cast<const uint8_t *>(q), 5);
}

// IMAGE packet(s) carrying bytes (padded to whole quadwords), as many as
// the tags' 15-bit loop count needs.
inline void gs_send_image(const std::vector<uint8_t> &bytes)
{
    size_t qw = (bytes.size() + 15) / 16;
    for (size_t at = 0; at < qw || (at == 0 && qw == 0);) {
        size_t n = qw - at < 32767 ? qw - at : 32767;
        std::vector<Qw> q(n + 1);
        q[0] = {gif_tag((uint32_t)n, at + n == qw, 2, 0), 0};
        size_t from = at * 16, len = bytes.size() - from < n * 16 ? bytes.size() - from : n * 16;
        if (len) memcpy(&q[1], bytes.data() + from, len);
        gif_path3(reinterpret_cast<const uint8_t *>(q.data()), (uint32_t)q.size());
        at += n;
        if (!n) break;
    }
}

// Empties the picture being built and the ready queue.
// A flat sprite over the whole of a frame buffer fbw x 64 wide and rows
// high, through an XYOFFSET of 1024; depth at page 0x180, written only with
// a TEST (ZTE set).
inline void gs_flat_sprite_into(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t rows, uint64_t test = 0)
{
    constexpr uint32_t ofs = 1024;
    gs_write_reg(GS_FRAME_1, fbp | (uint64_t)fbw << 16 | (uint64_t)psm << 24);
    gs_write_reg(GS_SCISSOR_1, (uint64_t)(fbw * 64 - 1) << 16 | (uint64_t)(rows - 1) << 48);
    gs_write_reg(GS_XYOFFSET_1, (uint64_t)ofs * 16 | (uint64_t)ofs * 16 << 32);
    gs_write_reg(GS_ZBUF_1, 0x180 | 1ull << 24 | (test ? 0 : 1ull << 32));
    gs_write_reg(GS_TEST_1, test);
    gs_write_reg(GS_PRIM, 6);
    gs_write_reg(GS_RGBAQ, 0x80FF00FF);
    gs_write_reg(GS_XYZ2, (uint64_t)(ofs * 16) | (uint64_t)(ofs * 16) << 16 | 0x1234ull << 32);
    gs_write_reg(GS_XYZ2, (uint64_t)((ofs + fbw * 64) * 16) | (uint64_t)((ofs + rows) * 16) << 16 | 0x1234ull << 32);
}

inline void gs_frames_reset()
{
    while (GsFrame *f = gs_frame_pop()) gs_frame_recycle(f);
    std::lock_guard<std::mutex> lock(gs_frame_lock);
    GsFrame *f = gs_frame_current;
    for (uint32_t i = 0; i < f->upload_count; i++) free(f->uploads[i].pixels);
    f->draw_count = f->vertex_count = f->upload_count = f->released_count = 0;
}
