// Statistics that the GS, GPU, VIF and VU1 code add to and the performance
// overlay and the frame log read. Statistics only: updates may be lost, so
// they are relaxed loads and stores, never locked.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/program.h"

struct PerfCounters {
    std::atomic<uint64_t> uploads;          // host-to-local flushes that wrote or dropped data
    std::atomic<uint64_t> uploads_skipped;  // uploads skipped as duplicates
    std::atomic<uint64_t> prims;
    std::atomic<uint64_t> gs_ns;  // time in the three GIF paths
    std::atomic<uint64_t> vu_ns;
    std::atomic<uint64_t> prims_overlay;
    std::atomic<uint64_t> vu_interp_ns;
    std::atomic<uint64_t> jit_queued;
    std::atomic<uint64_t> jit_cached;
    std::atomic<uint64_t> pipes;
    std::atomic<uint64_t> pipe_ns;
    std::atomic<uint64_t> lookups;
    std::atomic<uint64_t> lookup_ns;
    std::atomic<uint64_t> hops;
};
static_assert(sizeof(PerfCounters) == 14 * 8, "PerfCounters is 14 u64 in a fixed order");
static_assert(std::atomic<uint64_t>::is_always_lock_free);

extern PerfCounters perf_counters;
// Set while the overlay is shown or TOVASK_PERF_LOG is on; hot paths read
// the time-stamp counter only then.
extern std::atomic<int> perf_timing_on;

static inline void perf_add(std::atomic<uint64_t> &counter, uint64_t n)
{
    counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

// Adds the time-stamp-counter time of its scope to a nanosecond counter
// while timing is on.
struct PerfTscTimer {
    std::atomic<uint64_t> &counter;
    uint64_t start;
    explicit PerfTscTimer(std::atomic<uint64_t> &c)
        : counter(c), start(perf_timing_on.load(std::memory_order_relaxed) ? tsc_now() : 0)
    {
    }
    ~PerfTscTimer()
    {
        if (start) perf_add(counter, (uint64_t)((double)(tsc_now() - start) * tsc_ns_per_tick));
    }
};
