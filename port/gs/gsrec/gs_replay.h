// Replay of a GS recording (--gs-replay).
#pragma once

#include <cstddef>
#include <cstdint>

struct GsFrame;

// Replays the whole recording; the first warmup pictures stay out of the
// timing and hash. 0, or 1 for a file that is not a whole, sound recording.
int gs_replay(const char *file, int warmup);

// One walk over the records that follow the state blocks.
struct ReplayWalk {
    // In: pictures left out of the timing and hash; whether pictures are
    // drawn on the GPU; screenshot folder (null for none) and interval.
    uint32_t warmup;
    int draw;
    const char *shots;
    uint32_t every;
    // Out: end-of-picture records seen, those past the warm-up, pictures
    // hashed and their draws, the hash, and the timed milliseconds less the
    // time spent taking pictures.
    uint32_t pictures, timed, frames;
    uint64_t draws, hash;
    double timed_ms;
    // The first record the walk refused, and why; null when none was.
    const char *bad;
    size_t bad_at;
};

// Opens a recording, loads its state blocks into the GS, VIF1 and VU1 and
// reads the records after them into *records (64-byte aligned, freed by the
// caller). 0, or 1 after printing why the file cannot be replayed.
int replay_open(const char *file, uint8_t **records, size_t *size);
// Feeds the records in data (size bytes, 16-byte aligned) to VIF1, the GIF
// and the picture close. 0, or -1 at a record that does not fit the data
// (nothing after it is fed).
int replay_records(const uint8_t *data, size_t size, ReplayWalk *walk);
// FNV-1a 64 of a picture's draws, vertices, uploads and released ids,
// continued from hash.
uint64_t frame_hash(uint64_t hash, const GsFrame *frame);
