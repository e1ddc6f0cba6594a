// Shared set-up of the texture cache tests: a clean GS and cache, TEX0 words,
// uploads through the GIF, and pictures closed to move the cache's clock.
#pragma once

#include <mutex>
#include <vector>

#include "gs/gs_frame.h"
#include "gs/texcache/texcache.h"
#include "gs/texcache/texpack.h"
#include "gs/gif.h"
#include "gs/gs_test_util.h"
#include "runtime/program.h"

inline uint64_t tex0_word(uint32_t tbp0, uint32_t tbw, uint32_t psm, uint32_t tw, uint32_t th, uint32_t cbp = 0,
                          uint32_t cpsm = 0, uint32_t csa = 0)
{
    return tbp0 | (uint64_t)tbw << 14 | (uint64_t)psm << 20 | (uint64_t)tw << 26 | (uint64_t)th << 30 |
           (uint64_t)cbp << 37 | (uint64_t)cpsm << 51 | (uint64_t)csa << 56;
}

inline int32_t tex_look(uint64_t tex0)
{
    return texcache_lookup_tex(tex0, gs_regs.texa);
}

// Host-to-local upload of a rectangle through the GIF.
inline void tex_upload(uint32_t dbp, uint32_t dbw, uint32_t psm, uint32_t dx, uint32_t dy, uint32_t w, uint32_t h,
                       const std::vector<uint8_t> &bytes)
{
    gs_start_transfer(bitbltbuf(0, 0, 0, dbp, dbw, psm), 0, 0, dx, dy, w, h, 0);
    gs_send_image(bytes);
}

inline std::vector<uint8_t> pattern_bytes(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &b : v) {
        x = x * 1103515245u + 12345u;
        b = (uint8_t)(x >> 16);
    }
    return v;
}

// Closes n pictures (each with one draw) and recycles them.
inline void advance_pictures(uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) {
        {
            std::lock_guard<std::mutex> lock(gs_frame_lock);
            gs_frame_add_draw(gs_frame_current);
            gs_frame_current->draw_count++;
            gs_end_frame_locked(GsDisplayRegs{});
        }
        gs_frame_recycle(gs_frame_pop());
    }
}

inline const TexUpload &last_upload()
{
    return gs_frame_current->uploads[gs_frame_current->upload_count - 1];
}

inline void texcache_fresh()
{
    advance_pictures(1);
    gs_reset();
    texcache_reset();
    texpack_reset();
}

// A GS with the GPU renderer on and no frame, upload or cached texture left
// from an earlier test: what the target tests start from.
inline void gpu_targets_fresh()
{
    gpu_renderer_on = 1;
    gs_frames_reset();
    gs_reset();
    texcache_reset();
    gif_current_path = 3;
}
