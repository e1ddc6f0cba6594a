// Minimal definitions of what the VU units use from issues that have not
// landed yet: the VIF's VU memories, the compile service, and the debugging aids. Each goes when its owner lands.
#include "vu.h"
#include "vu_debug.h"
#include "vu_jit.h"

// VU memories and VU1's TOP and ITOP (VIF).
alignas(16) u8 vu0_code[4096];
alignas(16) u8 vu0_mem[4096];
alignas(16) u8 vu1_code[16384];
alignas(16) u8 vu1_mem[16384];
u32 vu1_top;
u32 vu1_itop;

// Compile service: nothing is compiled yet.
int vujit_run(Vu *)
{
    return 0;
}

// Debugging aids: all off.
void vu1_dump_hook(int) {}
void vu1_snap_hook() {}
void vu1_rec_before() {}
void vu1_rec_after() {}
void vu1_interp_report() {}


// The ahead-of-time VU1 scan and --gen-vu: owned by the VU1 compile service.
#include "gs/vu_scan.h"
#include "log.h"

int vujit_scan(int, int *to_compile)
{
    *to_compile = 0;
    return 0;
}

int vujit_gen_builtin(const char *folder)
{
    log_printf("vu", "%s: no VU1 programs generated in this build", folder);
    return 1;
}
