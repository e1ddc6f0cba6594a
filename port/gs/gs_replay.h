// Replay of a GS recording (--gs-replay).
#pragma once

// Replays the whole recording; the first warmup pictures stay out of the timing and hash.
int gs_replay(const char *file, int warmup);
