// The two supported releases: the per-release game addresses that hooks and
// the VU1 scan read, and the translated function tables the program registers
// with the digests of the executables they were made from.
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

// A translation of one release's boot executable, as the program carries it.
// The machine knows the releases only through these: the program registers
// them before the executable is identified (releases_register), and a test
// may register tables of its own.
struct ReleaseCode {
    int release;               // 0 European, 1 Japanese: its row of release_addrs_table and its description
    const EeFuncEntry *table;  // rows sorted by ee_addr, as the translator writes them
    uint32_t count;
    uint64_t fnv1a;  // FNV-1a 64 of the whole executable translated
};
constexpr uint32_t RELEASES_MAX = 8;
// Replaces the registered releases with count rows (copied; the tables they
// point to must stay). A row with a release other than 0 or 1, no table or no
// rows, or past RELEASES_MAX, is left out with a log line. Returns the number
// taken; 0 leaves nothing to identify against.
uint32_t releases_register(const ReleaseCode *codes, uint32_t count);
uint32_t releases_registered();
