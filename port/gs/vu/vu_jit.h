// The VU1 compile service as the interpreter sees it.
#pragma once

#include "gs/vu_internal.h"

// Runs compiled code for v from v->pc: nonzero when it ran the program to its
// end, 0 when interpretation must go on from v->pc (VU0, nothing compiled).
// Called with flush-to-zero and denormals-are-zero set.
int vujit_run(Vu *v);
// Advances the code epoch: VU1 micro memory changed.
void vujit_code_changed();
