/* Compiled as C11, as the VU1 programs compiled at run time are. */
#include "gs/vu_internal.h"

size_t vu_c_sizeof_vu(void)
{
    return sizeof(Vu);
}

size_t vu_c_offsetof_id(void)
{
    return offsetof(Vu, id);
}

/* The helpers as a compiled program uses them. */
float vu_c_flags_and_clamp(Vu *v, float x)
{
    __m128 u = vclamp(_mm_set1_ps(x));
    set_flags(v, 0xF, u);
    flags_advance(v);
    set_q(v, x, 7);
    return clampf(x);
}
