// Debugging aids of the VU1 runner, switched by environment variables.
#pragma once

#include <cstdint>

void vu1_dump_hook(int start);  // TOVASK_VUDUMP: memories once, early in the run
void vu1_snap_hook();           // TOVASK_VUSNAP: each new code image
void vu1_rec_before();          // TOVASK_VUREC: state before a recorded program
void vu1_rec_after();           // and after it
void vu1_interp_report();       // TOVASK_VUJIT_MISS: entries interpreted most often
