// The movie player's reader and decode loop, for its tests and fuzz target.
// Not for other units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVFrame;
struct SwsContext;

enum : uint32_t { MOVIE_CACHE_BYTES = 65536, MOVIE_CACHE_SECTORS = MOVIE_CACHE_BYTES / 2048 };

// What FFmpeg's custom I/O reads through: one file of the disc image, its
// extent fixed when the reader is made, cached in aligned 64 KiB blocks.
struct MovieReader {
    uint32_t first_sector, size;  // the file's extent in the image
    uint64_t pos;
    uint32_t block;        // first sector of the cached block, relative to the file
    uint32_t cache_valid;  // the cache holds that block
    uint8_t cache[MOVIE_CACHE_BYTES];
};

// FFmpeg's read and seek callbacks over a MovieReader.
int movie_io_read(void *reader, uint8_t *buf, int size);
int64_t movie_io_seek(void *reader, int64_t offset, int whence);

// How the decode loop runs: the player paces pictures to the clock and
// decodes to the end; the fuzz target runs unpaced with a budget of frames.
struct MovieDecodeLimits {
    bool paced = true;
    uint32_t max_frames = 0;  // frames received from both decoders; 0 no limit
};
// Decodes the reader's file into the published frame and the sound ring
// until it ends or a stop is asked. Frees all it made.
void movie_decode(MovieReader *reader, const MovieDecodeLimits &limits);
// Bytes the published frame holds (none once the movie has stopped).
size_t movie_published_bytes();

// The clock the player paces pictures and waits by, in nanoseconds: null
// for the monotonic clock. Set while no movie plays.
typedef uint64_t (*MovieClockFn)();
void movie_clock_set(MovieClockFn now_ns);
// The time on that clock the movie thread waits for, with every picture due
// before it shown and its sound handed on; -1 while it works, or when no
// movie thread runs.
int64_t movie_clock_waits_for();
// A decoded picture as RGBA in rgba (grown as needed), rows *stride bytes
// apart, through the cached converter *scaler; false when it cannot be.
bool movie_to_rgba(const AVFrame *f, SwsContext **scaler, std::vector<uint8_t> &rgba, size_t *stride);
