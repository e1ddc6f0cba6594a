// Minimal definitions of what the VU units use from issues that have not
// landed yet: the compile service and the ahead-of-time scan. Each goes when
// its owner lands; all are weak.
#include "runtime/log.h"
#include "vu.h"
#include "vu_jit.h"
#include "vu_scan.h"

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
