// Minimal definitions of what the VU units use from issues that have not
// landed yet: the compile service. Each goes when its owner lands; all
// are weak.
#include "vu.h"
#include "vu_jit.h"

// Compile service: nothing is compiled yet.
__attribute__((weak)) int vujit_run(Vu *)
{
    return 0;
}

// No code epoch to advance while nothing is compiled.
__attribute__((weak)) void vujit_code_changed() {}
