// The two supported releases: their translated function tables (generated at
// build time with the digests of the executables they were made from) and the
// per-release game addresses that hooks and the VU1 scan read.
#pragma once

#include <cstdint>

#include "runtime/r5900.h"

struct ReleaseAddrs {
    // Game functions.
    uint32_t game_alloc, game_sema_signal, game_pad_manager, game_task_end, game_pad_pressed, game_in_draw_list,
        game_resource_setup, game_random, game_piece_update, game_piece_setup, game_strip_index, game_strip_next,
        game_ai_think;
    // Compared with return addresses.
    uint32_t zenthra_code_begin, zenthra_code_end, ra_zenthra_counter, ra_mode_menu_build, ra_mode_menu_count,
        ra_mode_menu_choice, ra_csel_alloc, ra_csel_array, ra_csel_hide;
    // Game data and values.
    uint32_t data_scene_flags, data_scene, data_video_mode, data_movie_names, data_glyph_codes, data_glyph_codes2,
        data_unlock_flags, data_mc_request, data_mc_sema, data_vu1_code, data_spare, ai_object_type;
    // Offsets within a game object.
    uint32_t ai_block_offset, ai_clear_offset;
};
static_assert(sizeof(ReleaseAddrs) == 36 * 4);
static_assert(offsetof(ReleaseAddrs, zenthra_code_begin) == 13 * 4);
static_assert(offsetof(ReleaseAddrs, data_scene_flags) == 22 * 4);
static_assert(offsetof(ReleaseAddrs, ai_block_offset) == 34 * 4);

extern const ReleaseAddrs release_addrs_table[2];
extern ReleaseAddrs release_addrs;
extern int release_index;  // 0 European, 1 Japanese, -1 before identification

// Written by the translator into the generated sources.
extern "C" {
extern const EeFuncEntry ee_funcs_europe[];
extern const uint32_t ee_funcs_europe_count;
extern const uint64_t ee_funcs_europe_fnv1a;  // FNV-1a 64 of the executable translated
extern const char ee_funcs_europe_sha1[41];
extern const EeFuncEntry ee_funcs_japan[];
extern const uint32_t ee_funcs_japan_count;
extern const uint64_t ee_funcs_japan_fnv1a;
extern const char ee_funcs_japan_sha1[41];
}
