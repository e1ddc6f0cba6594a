// The game program's command line.
#pragma once

#include <cstdint>

struct StartOptions {
    const char *image_path;  // default: the disc search for "game.iso"
    const char *exe_path;    // none unless a word names one
    int32_t shots[64];
    int shot_count;
    int compile_vu;
    const char *gen_vu_dir;
    const char *sources_dir;  // the source tree, for the VU1 compile service
    const char *replay_file;
    int replay_warmup;
};

// Reads the words from argv[1] on; sets log_level and trace_on, hands --press
// lists on. image_default is the image path before any --iso.
void options_parse(int argc, char **argv, const char *image_default, StartOptions *o);
// Appends the numbers of a --shot list; returns the new count (at most 64).
int shot_list_parse(const char *list, int32_t *shots, int count);
