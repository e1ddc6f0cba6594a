// Minimal definitions of what the VU units use from issues that have not
// landed yet: VIF0 and VIF1 with the VU memories, the compile service, and the
// debugging aids. Each goes when its owner lands; all are weak.
#include "vu.h"
#include "vu_debug.h"
#include "vu_jit.h"
#include "vif.h"
#include "vu_scan.h"
#include "runtime/log.h"

// VIF0 and VIF1: the data of the VIF channels is consumed and dropped.
__attribute__((weak)) void vif0_write_qwords(const void *, int) {}
__attribute__((weak)) void vif1_write_qwords(const void *, int) {}
__attribute__((weak)) void vif_write_tag_words(int, const uint32_t *) {}

// VU memories and VU1's TOP and ITOP (VIF).
alignas(16) __attribute__((weak)) u8 vu0_code[4096];
alignas(16) __attribute__((weak)) u8 vu0_mem[4096];
alignas(16) __attribute__((weak)) u8 vu1_code[16384];
alignas(16) __attribute__((weak)) u8 vu1_mem[16384];
__attribute__((weak)) u32 vu1_top;
__attribute__((weak)) u32 vu1_itop;

// Compile service: nothing is compiled yet.
__attribute__((weak)) int vujit_run(Vu *)
{
    return 0;
}

// Debugging aids: all off.
__attribute__((weak)) void vu1_dump_hook(int) {}
__attribute__((weak)) void vu1_snap_hook() {}
__attribute__((weak)) void vu1_rec_before() {}
__attribute__((weak)) void vu1_rec_after() {}
__attribute__((weak)) void vu1_interp_report() {}

// The ahead-of-time VU1 scan and --gen-vu: owned by the VU1 compile service.
__attribute__((weak)) int vujit_scan(int, int *to_compile)
{
    *to_compile = 0;
    return 0;
}

__attribute__((weak)) int vujit_gen_builtin(const char *folder)
{
    log_printf("vu", "%s: no VU1 programs generated in this build", folder);
    return 1;
}
