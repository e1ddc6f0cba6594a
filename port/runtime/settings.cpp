// The settings table. Each reader keeps the parse its variable had before the
// table, odd values included, so a row's kind is exactly how its text reads.
#include "runtime/settings.h"

#include <cstdlib>

namespace {

// Short names for the kinds, so that a row of the table fits on a line or two. `setting_number`
// also uses them as case labels, so they must stay compile-time constants.
constexpr SettingKind TEXT = SETTING_KIND_TEXT, PRESENT = SETTING_KIND_PRESENT, NUMBER = SETTING_KIND_NUMBER,
                      WHOLE = SETTING_KIND_WHOLE, UNSIGNED = SETTING_KIND_UNSIGNED;
// No reader in this file looks at a row's `when`; the column records what the calling code does.
// Changing it here alters no behaviour unless the caller's own caching changes with it.
constexpr SettingWhen START = SETTING_AT_START, FIRST = SETTING_FIRST_USE, EACH = SETTING_EACH_USE;

}  // namespace

// The rows follow the order of the `Setting` enum, because the readers index the table directly
// with the enum value. A new setting needs its enumerator and its row at the same position. The
// header's `extern` declaration gives this constant external linkage, and `constexpr` lets the
// check below read it while compiling. A number row with a null fallback reads 0 when unset, so a
// caller that must tell "unset" from "0", as with `TOVASK_TRAINING`, has to ask `setting_set` too.
constexpr SettingRow setting_rows[SETTING_COUNT] = {
    {SETTING_WIDESCREEN, "TOVASK_WIDESCREEN", NUMBER, nullptr, false, FIRST,
     "16:9 picture (GPU renderer only); unset, the `widescreen` file of the data folder decides (on when absent); "
     "F2 flips it and writes the file."},
    {SETTING_WIDE_2D, "TOVASK_WIDE_2D", NUMBER, "1", false, FIRST,
     "with widescreen on, 0 keeps full-screen 2D pictures or the fight's gauges at 4:3."},
    {SETTING_WIDE_HUD, "TOVASK_WIDE_HUD", NUMBER, "1", false, FIRST,
     "with widescreen on, 0 keeps full-screen 2D pictures or the fight's gauges at 4:3."},
    {SETTING_TEXTURES, "TOVASK_TEXTURES", TEXT, nullptr, true, FIRST,
     "a folder of replacement textures (else `textures` in the data folder); \"0\" turns them off."},
    {SETTING_FONT, "TOVASK_FONT", TEXT, nullptr, true, FIRST,
     "a font file for the game's text (else one is searched for); \"0\" keeps the disc's font."},
    {SETTING_MEMCARD, "TOVASK_MEMCARD", TEXT, nullptr, true, FIRST,
     "the folder that stands for memory card 1 (else `memcard1` in the data folder)."},
    {SETTING_50HZ, "TOVASK_50HZ", NUMBER, "0", false, FIRST, "the game runs its 50 Hz video mode."},
    {SETTING_30FPS_SCENES, "TOVASK_30FPS_SCENES", NUMBER, "0", false, FIRST, "scenes that ask for 30 fps keep it."},
    {SETTING_UNLOCK_ALL, "TOVASK_UNLOCK_ALL", NUMBER, "0", false, FIRST,
     "unlocks all content; the game saves the unlocked flags, so saves made while it is on stay unlocked after it "
     "is turned off."},
    {SETTING_TRAINING, "TOVASK_TRAINING", NUMBER, nullptr, false, EACH,
     "training mode and its fight options on (1) or off (0), in place of the `training` file; menu changes are then "
     "not saved (F5 or SELECT+START opens the menu)."},
    {SETTING_AUTOMASH, "TOVASK_AUTOMASH", NUMBER, nullptr, false, FIRST,
     "the Zenthra auto-mash, revival and Zenthra counter options."},
    {SETTING_REVIVAL, "TOVASK_REVIVAL", NUMBER, nullptr, false, FIRST,
     "the Zenthra auto-mash, revival and Zenthra counter options."},
    {SETTING_ZENTHRACOUNTER, "TOVASK_ZENTHRACOUNTER", NUMBER, nullptr, false, FIRST,
     "the Zenthra auto-mash, revival and Zenthra counter options."},
    {SETTING_WIDE_SELECT, "TOVASK_WIDE_SELECT", NUMBER, "1", false, FIRST,
     "the character select shows 22 entries per side instead of 12 (0 keeps 12)."},
    {SETTING_GS, "TOVASK_GS", TEXT, nullptr, false, START,
     "\"sw\" draws with the software renderer instead of the GPU (also in `--gs-replay`)."},
    {SETTING_SCALE, "TOVASK_SCALE", WHOLE, "0", false, FIRST,
     "GPU render scale 1-8; any other value chooses it from the window height."},
    {SETTING_WINDOW, "TOVASK_WINDOW", TEXT, nullptr, false, FIRST,
     "window size \"WxH\" (320x240 to 16384x16384) or \"full\" (else the `window` file; F1 cycles sizes)."},
    {SETTING_VSYNC, "TOVASK_VSYNC", WHOLE, "0", false, FIRST,
     "waits for the display's vertical sync (F4 flips it)."},
    {SETTING_INTERP, "TOVASK_INTERP", NUMBER, "1", false, FIRST,
     "pictures shown between two game pictures are interpolated; 0 shows each game picture as it comes."},
    {SETTING_AUDIO, "TOVASK_AUDIO", WHOLE, "1", false, FIRST, "0 turns sound off."},
    {SETTING_PAD2, "TOVASK_PAD2", NUMBER, "0", false, FIRST, "a second pad is always connected."},

    {SETTING_GSTHREAD, "TOVASK_GSTHREAD", NUMBER, "1", false, FIRST,
     "0 runs GS transfers on the thread that starts them instead of the \"gs\" worker."},
    {SETTING_UPLOAD_DEDUP, "TOVASK_UPLOAD_DEDUP", NUMBER, "1", false, FIRST,
     "0 writes every image upload into GS memory, even one that repeats the last upload to the same place."},
    {SETTING_VUJIT, "TOVASK_VUJIT", NUMBER, "1", false, FIRST,
     "0 interprets every VU1 program (no native code, built-in programs included)."},
    {SETTING_VUJIT_MISS, "TOVASK_VUJIT_MISS", PRESENT, nullptr, false, FIRST,
     "set, logs the VU1 programs that run without native code."},
    {SETTING_VUDUMP, "TOVASK_VUDUMP", PRESENT, nullptr, false, FIRST,
     "set, writes VU1 code and data to `build/vu1_code.bin` and `build/vu1_mem.bin` once more than 200 VU1 "
     "programs have started."},
    {SETTING_VUSNAP, "TOVASK_VUSNAP", PRESENT, nullptr, false, FIRST,
     "set, logs the hash of every new VU1 code image."},
    {SETTING_VUREC, "TOVASK_VUREC", TEXT, nullptr, false, FIRST,
     "a file that receives the VU1 state before and after every VU1 program for 20 vertical blanks."},
    {SETTING_VUREC_FROM, "TOVASK_VUREC_FROM", UNSIGNED, "8000", false, FIRST,
     "the first vertical blank of `TOVASK_VUREC`."},
    {SETTING_GSREC, "TOVASK_GSREC", TEXT, nullptr, true, FIRST,
     "a file that receives a GS recording for `--gs-replay`."},
    {SETTING_GSREC_FROM, "TOVASK_GSREC_FROM", UNSIGNED, "9000", true, FIRST,
     "the vertical blank at which `TOVASK_GSREC` starts."},
    {SETTING_GSREC_FRAMES, "TOVASK_GSREC_FRAMES", UNSIGNED, "150", true, FIRST,
     "the number of pictures `TOVASK_GSREC` records."},
    {SETTING_REPLAY_SHOTS, "TOVASK_REPLAY_SHOTS", TEXT, nullptr, true, FIRST,
     "a folder into which `--gs-replay` writes `frame_NNNN.ppm` pictures (GPU renderer)."},
    {SETTING_REPLAY_EVERY, "TOVASK_REPLAY_EVERY", UNSIGNED, "10", false, FIRST,
     "`TOVASK_REPLAY_SHOTS` takes every Nth picture (0 counts as 1)."},
    {SETTING_SHOT_PRESENT, "TOVASK_SHOT_PRESENT", TEXT, nullptr, false, EACH,
     "\"WxH\" (1-4096 each): shots show what the window would show, at that size (GPU renderer)."},
    {SETTING_SHOT_FULL, "TOVASK_SHOT_FULL", PRESENT, nullptr, false, EACH,
     "set, shots keep the full render resolution (GPU renderer)."},
    {SETTING_SHOT_LOCKSTEP, "TOVASK_SHOT_LOCKSTEP", NUMBER, "0", false, START,
     "in a `--shot` run each vertical blank waits until the game is done with the one before (and the movie player "
     "with its pictures due), so a shot shows the same picture however busy the machine is; the tests use it."},
    {SETTING_VRAM, "TOVASK_VRAM", PRESENT, nullptr, false, EACH,
     "set, each shot also writes GS memory as a picture, `build/vram_NNNN.ppm`."},
    {SETTING_RAM_DUMP, "TOVASK_RAM_DUMP", NUMBER, "0", false, FIRST,
     "each shot also writes EE memory to `build/ram_NNNN.bin`."},
    {SETTING_TEX_DUMP, "TOVASK_TEX_DUMP", NUMBER, "0", false, FIRST,
     "decoded textures are written under their names into the `dump` folder of the texture folder."},
    {SETTING_TEX_LOG, "TOVASK_TEX_LOG", TEXT, nullptr, true, FIRST,
     "a CSV file with a line for every texture the cache decodes."},
    {SETTING_FRAME_LOG, "TOVASK_FRAME_LOG", TEXT, nullptr, true, FIRST,
     "a CSV file with the timings of every picture."},
    {SETTING_PERF_LOG, "TOVASK_PERF_LOG", PRESENT, nullptr, false, FIRST,
     "set, prints the performance overlay's figures every second, shown or hidden."},
    {SETTING_PRIMS, "TOVASK_PRIMS", NUMBER, "-1", false, FIRST,
     "from this vertical blank on, prints the first 40 drawing kicks (negative: none)."},
    {SETTING_GPU_DEBUG, "TOVASK_GPU_DEBUG", WHOLE, "0", false, FIRST,
     "bit 0 turns the depth test off, bit 1 blending; bit 2 reads the destination from copies where the target "
     "could be read in place."},
    {SETTING_GPU_STATS, "TOVASK_GPU_STATS", PRESENT, nullptr, false, EACH,
     "set, prints GPU draw statistics every 50 pictures."},
    {SETTING_GPU_RED, "TOVASK_GPU_RED", PRESENT, nullptr, false, EACH,
     "set, new GPU colour targets start red instead of transparent black."},
    {SETTING_TRACE_COUNT, "TOVASK_TRACE_COUNT", TEXT, nullptr, false, FIRST,
     "\"from,to\" (vertical blanks): with `--trace`, counts calls per function between them and prints the "
     "counts."},
    {SETTING_WATCH, "TOVASK_WATCH", TEXT, nullptr, false, FIRST,
     "\"address,first[,offset]\" (hexadecimal, decimal, hexadecimal): prints the word at the EE address (or at the "
     "word there plus the offset) for 40 vertical blanks from the first."},
    {SETTING_PROF, "TOVASK_PROF", NUMBER, nullptr, false, START,
     "set, samples where the time goes from this vertical blank on (1 means from the start) and prints the "
     "result at the end of a `--shot` run."},
    {SETTING_PROF_IN, "TOVASK_PROF_IN", TEXT, nullptr, false, FIRST,
     "a function whose samples `TOVASK_PROF` also counts by offset."},
    {SETTING_POISON_FREE, "TOVASK_POISON_FREE", NUMBER, "0", false, FIRST,
     "freed game memory is filled and recorded, and a fatal stop names the block a register points into."},
    {SETTING_FONT_DEBUG, "TOVASK_FONT_DEBUG", PRESENT, nullptr, false, FIRST,
     "set, logs every glyph blit and texture match of the text redraw."},
    {SETTING_AUDIO_DUMP, "TOVASK_AUDIO_DUMP", TEXT, nullptr, true, FIRST,
     "a WAV file that receives the sound output."},
    {SETTING_SPU_DUMP, "TOVASK_SPU_DUMP", TEXT, nullptr, true, FIRST,
     "a file that receives the SPU2's output as raw 16-bit stereo."},
    {SETTING_RVXT_HLE, "TOVASK_RVXT_HLE", NUMBER, "0", false, FIRST,
     "the sound driver modules are never loaded."},
    {SETTING_RVXT_DUMP, "TOVASK_RVXT_DUMP", TEXT, nullptr, true, FIRST,
     "a folder that receives the input of every call to the sound driver's server."},
};

namespace {

// A missing row would be zeros; a row out of place would be read for another.
constexpr bool rows_in_order()
{
    // A row left out in the middle moves the later ones up, so the first moved row has an id one
    // above its index. One left out at the end leaves a zeroed row, whose id 0 differs from its
    // index. The pointer tests also catch a row whose id fits but whose name or README line is
    // null.
    for (int i = 0; i < SETTING_COUNT; i++)
        if (setting_rows[i].id != i || !setting_rows[i].name || !setting_rows[i].readme) return false;
    return true;
}
// The check runs while compiling, so the readers can index without a test at run time. They do no
// range check either: `SETTING_COUNT` itself is not a valid argument.
static_assert(rows_in_order(), "every setting has its row, at its id");

// Every reader reaches the environment through this function, so the rule for empty text is
// applied in one place. The result points into the environment's own storage: callers must not
// free it, and a later change of the variable may invalidate it.
const char *env_text(const SettingRow &r)
{
    const char *s = getenv(r.name);
    // An empty `TOVASK_GSREC_FROM` becomes null here, so `setting_text` goes on to its fallback
    // "9000". An empty `TOVASK_VUREC_FROM` stays an empty string, which hides the fallback "8000"
    // and parses as 0.
    return s && !*s && r.empty_is_unset ? nullptr : s;
}

// All or nothing, unlike the plain number kind: "2x" gives `def`, not 2. Leading blanks and a sign
// are accepted, as `strtol` skips them, but a trailing blank makes the text invalid.
long whole_number(const char *s, long def)
{
    // Without this test an empty text would read as 0, since `strtol` would stop at once on the
    // terminator and look like a complete parse. With it, an empty `TOVASK_AUDIO` gives the
    // default 1.
    if (!*s) return def;
    char *end;
    // Base 10 is fixed, so "010" is 10 and "0x10" stops at the x and is rejected. A value out of
    // range comes back as the nearest limit of `long`.
    long v = strtol(s, &end, 10);
    return *end ? def : v;
}

}  // namespace

// Works for every kind, as the kind is not consulted. The text belongs to the environment or to
// the table, so the caller must not free it.
const char *setting_text(Setting s)
{
    const SettingRow &r = setting_rows[s];
    const char *t = env_text(r);
    return t ? t : r.fallback;
}

// Applies the row's empty-text rule, so an empty `TOVASK_TEXTURES` is not set while an empty
// `TOVASK_VRAM` is.
bool setting_set(Setting s)
{
    return env_text(setting_rows[s]) != nullptr;
}

uint64_t setting_unsigned(Setting s)
{
    // This function and `setting_number` call each other, but for opposite kinds, so the calls end
    // after one hop; this test is what stops the recursion. A negative number wraps in the cast:
    // the fallback "-1" of `TOVASK_PRIMS` becomes the largest 64-bit value.
    if (setting_rows[s].kind != UNSIGNED) return (uint64_t)setting_number(s);
    const char *t = setting_text(s);
    // Text without a leading number gives 0, not the row's fallback.
    return t ? strtoull(t, nullptr, 10) : 0;
}

long setting_number(Setting s)
{
    const SettingRow &r = setting_rows[s];
    const char *t = setting_text(s);
    switch (r.kind) {
    // Any text counts, "0" included: `TOVASK_TEXTURES=0` reads as 1 here, so the caller has to
    // compare the text itself to see that it means off.
    case TEXT: return t != nullptr;
    // Asks for the variable and not its text, so "0" also reads as 1.
    case PRESENT: return setting_set(s);
    // The fallback stands in only for an unset variable, not for a bad one: `TOVASK_WIDE_2D=no`
    // gives 0 although its fallback is "1".
    case NUMBER: return t ? strtol(t, nullptr, 10) : 0;
    // The fallback serves twice: as the text when the variable is unset, and as the value when the
    // text is not a whole number. So `TOVASK_AUDIO=off` gives 1 and leaves sound on.
    case WHOLE: return t ? whole_number(t, r.fallback ? whole_number(r.fallback, 0) : 0) : 0;
    // Where `long` has 32 bits the cast loses the upper half, so callers that need the full range
    // use `setting_unsigned`.
    case UNSIGNED: return (long)setting_unsigned(s);
    }
    // Reached only by a kind outside the five above, each of which returns.
    return 0;
}

// Negative values count as on too, so `TOVASK_PRIMS` at its fallback "-1" is on here although
// negative means none; such a setting has to be tested by its value.
bool setting_on(Setting s)
{
    return setting_number(s) != 0;
}
