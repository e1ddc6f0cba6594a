// The game program's settings: every TOVASK_* environment variable, one row
// each in settings.cpp (name, how its text reads, the text an unset variable
// reads as, when it is read, its line in README's Settings list). Nothing
// else reads these variables from the environment.
//
// The readers look at the environment at every call; a caller that keeps a
// value (a static, or a -1 "not read yet" flag) does so itself, at the time
// its row names. The program never changes its environment, so a kept value
// and a fresh read agree; tests that setenv between reads reset the caller.
#pragma once

#include <cstdint>

enum Setting : int {
    // Player settings
    SETTING_WIDESCREEN,
    SETTING_WIDE_2D,
    SETTING_WIDE_HUD,
    SETTING_TEXTURES,
    SETTING_FONT,
    SETTING_MEMCARD,
    SETTING_50HZ,
    SETTING_30FPS_SCENES,
    SETTING_UNLOCK_ALL,
    SETTING_TRAINING,
    SETTING_AUTOMASH,
    SETTING_REVIVAL,
    SETTING_ZENTHRACOUNTER,
    SETTING_WIDE_SELECT,
    SETTING_GS,
    SETTING_SCALE,
    SETTING_WINDOW,
    SETTING_VSYNC,
    SETTING_INTERP,
    SETTING_AUDIO,
    SETTING_PAD2,
    // Development aids
    SETTING_GSTHREAD,
    SETTING_UPLOAD_DEDUP,
    SETTING_VUJIT,
    SETTING_VUJIT_MISS,
    SETTING_VUDUMP,
    SETTING_VUSNAP,
    SETTING_VUREC,
    SETTING_VUREC_FROM,
    SETTING_GSREC,
    SETTING_GSREC_FROM,
    SETTING_GSREC_FRAMES,
    SETTING_REPLAY_SHOTS,
    SETTING_REPLAY_EVERY,
    SETTING_SHOT_PRESENT,
    SETTING_SHOT_FULL,
    SETTING_SHOT_LOCKSTEP,
    SETTING_VRAM,
    SETTING_RAM_DUMP,
    SETTING_TEX_DUMP,
    SETTING_TEX_LOG,
    SETTING_FRAME_LOG,
    SETTING_PERF_LOG,
    SETTING_PRIMS,
    SETTING_GPU_DEBUG,
    SETTING_GPU_STATS,
    SETTING_GPU_RED,
    SETTING_TRACE_COUNT,
    SETTING_WATCH,
    SETTING_PROF,
    SETTING_PROF_IN,
    SETTING_POISON_FREE,
    SETTING_FONT_DEBUG,
    SETTING_AUDIO_DUMP,
    SETTING_SPU_DUMP,
    SETTING_RVXT_HLE,
    SETTING_RVXT_DUMP,
    SETTING_COUNT
};

// How a variable's text reads.
enum SettingKind : int {
    SETTING_KIND_TEXT,      // as it stands: a path, a name, or a form its reader parses
    SETTING_KIND_PRESENT,   // on when set, whatever the text (empty too)
    SETTING_KIND_NUMBER,    // its leading decimal number, as far as one reads ("2x" is 2, "no" 0)
    SETTING_KIND_WHOLE,     // a whole decimal number; anything else reads as the default
    SETTING_KIND_UNSIGNED,  // an unsigned decimal number, as far as one reads ("-1" wraps)
};

enum SettingWhen : int {
    SETTING_AT_START,   // during start-up
    SETTING_FIRST_USE,  // when first needed, then kept
    SETTING_EACH_USE,   // at every use
};

struct SettingRow {
    Setting id;  // the row's own index
    const char *name;
    SettingKind kind;
    const char *fallback;  // the text an unset variable reads as; nullptr: unset stays unset
    bool empty_is_unset;   // an empty text counts as unset
    SettingWhen when;
    const char *readme;  // its line in README's Settings list, after the name and default
};
extern const SettingRow setting_rows[SETTING_COUNT];

// The text the setting reads: the environment's, else the fallback (nullptr
// when that is none).
const char *setting_text(Setting s);
// Whether the variable itself is set (the fallback does not count).
bool setting_set(Setting s);
// The setting read as its kind says: present kinds 1 or 0, text kinds 1 when
// there is a text, number kinds their value (0 when there is no text).
long setting_number(Setting s);
uint64_t setting_unsigned(Setting s);
bool setting_on(Setting s);
