// Debugging aids of the VU1 runner, switched by environment variables.
#pragma once

#include <cstdint>

void vu1_dump_hook(int start);  // TOVASK_VUDUMP: memories once, early in the run
void vu1_snap_hook();           // TOVASK_VUSNAP: each new code image
void vu1_rec_before();          // TOVASK_VUREC: state before a recorded program
void vu1_rec_after();           // and after it
void vu1_interp_report();       // TOVASK_VUJIT_MISS: entries interpreted most often

// Timing statistics for the performance counters.
bool vu_perf_timing_on();
void vu_perf_add_vu_ns(uint64_t ns);
void vu_perf_add_interp_ns(uint64_t ns);
