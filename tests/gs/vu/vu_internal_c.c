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

/* Lane blends need SSE4.1, which the header asks for in C. */
u64 vu_c_blend_and_q(float x)
{
    __m128 b = _mm_blendv_ps(_mm_setzero_ps(), _mm_set1_ps(q_rule(x)), _mm_castsi128_ps(_mm_set1_epi32(-1)));
    return (u64)_mm_extract_epi32(_mm_castps_si128(b), 0);
}
