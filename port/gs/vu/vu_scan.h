// The ahead-of-time scan of the game's VU1 code and the --gen-vu mode.
#pragma once

// Number of distinct programs found; *to_compile gets the compilations queued.
int vujit_scan(int wait, int *to_compile);
// Writes the built-in VU1 program sources into folder; exit status.
int vujit_gen_builtin(const char *folder);
