// The EE kernel's words that the rest of the runtime reads.
#pragma once

#include <atomic>
#include <cstdint>

// Vertical blanks so far; written by the kernel, read by logging and timing anywhere.
extern std::atomic<uint32_t> vblank_count;
extern std::atomic<int> vblank_is_60hz;
// EE thread number holding the baton, -1 when none.
extern std::atomic<int> ee_cur_thread;
