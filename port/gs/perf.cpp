// The one set of performance counters.
#include "perf.h"

PerfCounters perf_counters;
std::atomic<int> perf_timing_on;
