/* The vector-unit record and what VU1 programs compiled at run time need from
 * the runtime. Compiles as C11 and as C++20: every generated VU1 program
 * includes it, so it stays small and depends on no other header of ours. */
#ifndef TOVASK_VU_INTERNAL_H
#define TOVASK_VU_INTERNAL_H

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
/* Compiled programs blend lanes and extract words with SSE4.1; their own
 * build asks for no instruction set beyond the host's. */
#if !defined(__cplusplus) && !defined(__SSE4_1__)
#pragma GCC target("sse4.1")
#endif
#include <smmintrin.h>

#ifdef __cplusplus
#define VU_EXTERN_C_BEGIN extern "C" {
#define VU_EXTERN_C_END }
#define VU_STATIC_ASSERT static_assert
#else
#define VU_EXTERN_C_BEGIN
#define VU_EXTERN_C_END
#define VU_STATIC_ASSERT _Static_assert
#endif

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef int16_t s16;
typedef int32_t s32;
typedef uint64_t u64;

/* One 128-bit VU register: four floats, or their bit patterns. */
typedef union VuVec {
    float f[4];
    u32 u[4];
    s32 s[4];
} __attribute__((aligned(16))) VuVec;

/* Register file and pipeline state of one vector unit. GS recordings hold
 * VU1's record byte for byte, so the layout is fixed. */
typedef struct Vu {
    VuVec vf[32]; /* vf0 = (0, 0, 0, 1) at every program start */
    u16 vi[16];   /* vi0 reads as 0 */
    VuVec acc;
    float q, p, i;
    u32 r; /* a float in [1, 2) */
    float q_next;
    s32 q_wait; /* pairs until q_next becomes q; 0 = none in flight */
    float p_next;
    s32 p_wait;
    u32 mac;    /* bits 0-3 zero (x = bit 3), bits 4-7 sign */
    u32 status; /* bit 0 Z, 1 S, 6-11 sticky */
    u32 clip;   /* four judgements of 6 bits, newest in bits 0-5 */
    u32 fl_mac[4];
    u32 fl_status[4];
    u32 fl_clip[4];
    u32 fl_pos; /* slot the next pair pushes into and flag reads see */
    u32 pc;     /* bytes; a pair is 8 */
    u32 reserved0;
    u8 *mem;
    u8 *code;
    u32 mem_mask;
    u32 code_mask;
    s32 id;
    u32 reserved1[3];
} Vu;

VU_STATIC_ASSERT(offsetof(Vu, vf) == 0, "vf");
VU_STATIC_ASSERT(offsetof(Vu, vi) == 512, "vi");
VU_STATIC_ASSERT(offsetof(Vu, acc) == 544, "acc");
VU_STATIC_ASSERT(offsetof(Vu, q) == 560, "q");
VU_STATIC_ASSERT(offsetof(Vu, p) == 564, "p");
VU_STATIC_ASSERT(offsetof(Vu, i) == 568, "i");
VU_STATIC_ASSERT(offsetof(Vu, r) == 572, "r");
VU_STATIC_ASSERT(offsetof(Vu, q_next) == 576, "q_next");
VU_STATIC_ASSERT(offsetof(Vu, q_wait) == 580, "q_wait");
VU_STATIC_ASSERT(offsetof(Vu, p_next) == 584, "p_next");
VU_STATIC_ASSERT(offsetof(Vu, p_wait) == 588, "p_wait");
VU_STATIC_ASSERT(offsetof(Vu, mac) == 592, "mac");
VU_STATIC_ASSERT(offsetof(Vu, status) == 596, "status");
VU_STATIC_ASSERT(offsetof(Vu, clip) == 600, "clip");
VU_STATIC_ASSERT(offsetof(Vu, fl_mac) == 604, "fl_mac");
VU_STATIC_ASSERT(offsetof(Vu, fl_status) == 620, "fl_status");
VU_STATIC_ASSERT(offsetof(Vu, fl_clip) == 636, "fl_clip");
VU_STATIC_ASSERT(offsetof(Vu, fl_pos) == 652, "fl_pos");
VU_STATIC_ASSERT(offsetof(Vu, pc) == 656, "pc");
VU_STATIC_ASSERT(offsetof(Vu, mem) == 664, "mem");
VU_STATIC_ASSERT(offsetof(Vu, code) == 672, "code");
VU_STATIC_ASSERT(offsetof(Vu, mem_mask) == 680, "mem_mask");
VU_STATIC_ASSERT(offsetof(Vu, code_mask) == 684, "code_mask");
VU_STATIC_ASSERT(offsetof(Vu, id) == 688, "id");
VU_STATIC_ASSERT(sizeof(Vu) == 704, "Vu size");

VU_EXTERN_C_BEGIN

/* 4-bit lane mask with x in bit 0 (as movemask gives it) to VU order (x in bit 3). */
extern const u8 vu_rev4[16];

/* VU1 data memory (1024 quadwords) and its TOP and ITOP registers. */
extern u8 vu1_mem[16384];
extern u32 vu1_top;
extern u32 vu1_itop;

/* XGKICK's GIF entry; the same declaration as the GIF's own header, repeated
 * so that compiled programs depend on this header alone. */
void gif_path1(const uint8_t *vu1_data, uint32_t qw_addr);

/* One lower instruction on v; pc is the pair's byte address. Returns 1 when a
 * branch or jump is taken, with the unmasked target in *target. */
__attribute__((visibility("default"))) int lower(Vu *v, u32 instruction, u32 pc, u32 *target);
/* Division that never traps: x/0 is the signed largest finite float. */
__attribute__((visibility("default"))) float fpu_div(float a, float b);
/* The elementary unit's sums, left to right: of two NaNs the left one wins. */
__attribute__((visibility("default"))) float vu_sum_squares(const float *a);
__attribute__((visibility("default"))) float vu_sum4(const float *a);

VU_EXTERN_C_END

/* ---- The float rules of the vector units ----
 * VU0 in macro mode (runtime/memory/vu0_macro.cpp), the VU1 interpreter
 * (vu/vu1_interp.cpp, vu/vu_lower.cpp) and compiled VU1 programs compute
 * through these and nothing else, so a rule is mended in one place. Only SSE2
 * here: the C++ files that include the header are built without SSE4.1. */

/* The upper unit's operations, lane by lane in single precision. */
enum VuOp { VU_ADD, VU_SUB, VU_MADD, VU_MSUB, VU_MUL, VU_MAX, VU_MINI };

static inline __m128 vu_add(__m128 a, __m128 b)
{
    return _mm_add_ps(a, b);
}
static inline __m128 vu_sub(__m128 a, __m128 b)
{
    return _mm_sub_ps(a, b);
}
static inline __m128 vu_mul(__m128 a, __m128 b)
{
    return _mm_mul_ps(a, b);
}
/* MADD and MSUB round the product before the sum: no fused multiply-add. */
static inline __m128 vu_madd(__m128 acc, __m128 a, __m128 b)
{
    return _mm_add_ps(acc, _mm_mul_ps(a, b));
}
static inline __m128 vu_msub(__m128 acc, __m128 a, __m128 b)
{
    return _mm_sub_ps(acc, _mm_mul_ps(a, b));
}
/* a where it is strictly greater (less), else b: also when either is NaN. */
static inline __m128 vu_max(__m128 a, __m128 b)
{
    return _mm_max_ps(a, b);
}
static inline __m128 vu_mini(__m128 a, __m128 b)
{
    return _mm_min_ps(a, b);
}

static inline __m128 vu_fmac(int op, __m128 acc, __m128 a, __m128 b)
{
    switch (op) {
    case VU_ADD: return vu_add(a, b);
    case VU_SUB: return vu_sub(a, b);
    case VU_MADD: return vu_madd(acc, a, b);
    case VU_MSUB: return vu_msub(acc, a, b);
    case VU_MUL: return vu_mul(a, b);
    case VU_MAX: return vu_max(a, b);
    default: return vu_mini(a, b);
    }
}

/* VU1 clamps and flags every FMAC result but those of MAX and MINI. */
static inline int vu_fmac_clamps(int op)
{
    return op != VU_MAX && op != VU_MINI;
}

/* The outer product's terms (a.y b.z, a.z b.x, a.x b.y, a.w b.w); OPMULA and
 * OPMSUB keep lanes x, y and z. */
static inline __m128 vu_opmul(__m128 a, __m128 b)
{
    return _mm_mul_ps(_mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1)), _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 1, 0, 2)));
}

/* ITOF0/4/12/15 and FTOI0/4/12/15 by scale 0-3: 0, 4, 12 or 15 fraction
 * bits. The lanes as signed integers, to floats: */
static inline __m128 vu_itof(__m128 a, int scale)
{
    float f = scale == 0 ? 1.0f : scale == 1 ? 1.0f / 16 : scale == 2 ? 1.0f / 4096 : 1.0f / 32768;
    return _mm_mul_ps(_mm_cvtepi32_ps(_mm_castps_si128(a)), _mm_set1_ps(f));
}

/* Truncation toward zero to integer bits: lanes at or above 2^31 give
 * 0x7FFFFFFF; lanes at or below -2^31 and NaN give 0x80000000, which is
 * also what the host's truncation gives for them. */
static inline __m128 vu_ftoi(__m128 a, int scale)
{
    float f = scale == 0 ? 1.0f : scale == 1 ? 16.0f : scale == 2 ? 4096.0f : 32768.0f;
    __m128 x = _mm_mul_ps(a, _mm_set1_ps(f));
    __m128i r = _mm_cvttps_epi32(x);
    __m128i high = _mm_castps_si128(_mm_cmpge_ps(x, _mm_set1_ps(2147483648.0f)));
    return _mm_castsi128_ps(_mm_xor_si128(r, high));
}

static inline __m128 vu_abs(__m128 a)
{
    return _mm_andnot_ps(_mm_set1_ps(-0.0f), a);
}

/* SQRT, RSQRT and ESQRT take the root of the absolute value. */
static inline float vu_sqrt(float x)
{
    return sqrtf(fabsf(x));
}

/* RSQRT: a over the root of |b|, never trapping. */
static inline float vu_rsqrt(float a, float b)
{
    return fpu_div(a, vu_sqrt(b));
}

/* The elementary unit's reciprocals and lengths; a holds x, y, z (and w). */
static inline float vu_ersadd(const float *a)
{
    return fpu_div(1.0f, vu_sum_squares(a));
}
static inline float vu_eleng(const float *a)
{
    return sqrtf(vu_sum_squares(a));
}
static inline float vu_erleng(const float *a)
{
    return fpu_div(1.0f, sqrtf(vu_sum_squares(a)));
}
static inline float vu_ersqrt(float x)
{
    return fpu_div(1.0f, vu_sqrt(x));
}
static inline float vu_ercpr(float x)
{
    return fpu_div(1.0f, x);
}

/* CLIP's judgement of a's x, y and z against |w|, w being t's lane w: bit 0
 * x > w, 1 x < -w, 2 y > w, 3 y < -w, 4 z > w, 5 z < -w (NaN compares false). */
static inline u32 vu_clip_judgement(__m128 a, __m128 t)
{
    static const u8 spread[8] = {0, 1, 4, 5, 16, 17, 20, 21};
    __m128 w = vu_abs(_mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 3, 3, 3)));
    u32 above = (u32)_mm_movemask_ps(_mm_cmpgt_ps(a, w)) & 7;
    u32 below = (u32)_mm_movemask_ps(_mm_cmplt_ps(a, _mm_xor_ps(w, _mm_set1_ps(-0.0f)))) & 7;
    return spread[above] | (u32)spread[below] << 1;
}

/* The FMAC clamp of VU programs: each lane to plus or minus the largest
 * finite float; +inf to the largest, -inf and NaN to the most negative.
 * Denormals never reach it: programs run with flush-to-zero and
 * denormals-are-zero set. */
static inline __m128 vclamp(__m128 x)
{
    const __m128 big = _mm_castsi128_ps(_mm_set1_epi32(0x7F7FFFFF));
    const __m128 nbig = _mm_castsi128_ps(_mm_set1_epi32((int)0xFF7FFFFF));
    return _mm_min_ps(_mm_max_ps(x, nbig), big);
}

static inline float clampf(float x)
{
    return _mm_cvtss_f32(vclamp(_mm_set_ss(x)));
}

/* The exponent rule: exponent field 0 becomes a zero of its sign, 255
 * (infinity, NaN) the largest finite float of its sign. VU1's Q results pass
 * it; so does every float result of VU0 macro mode, which runs under the
 * host's default modes. Scalar, as Q needs it: compiled programs set Q often. */
static inline float q_rule(float x)
{
    u32 b, e;
    memcpy(&b, &x, 4);
    e = (b >> 23) & 0xFF;
    if (e == 0) b &= 0x80000000u;
    else if (e == 255) b = (b & 0x80000000u) | 0x7F7FFFFFu;
    memcpy(&x, &b, 4);
    return x;
}

/* The same lane by lane. */
static inline __m128 vu_exponent_rule(__m128 x)
{
    float f[4];
    _mm_storeu_ps(f, x);
    for (int k = 0; k < 4; k++) f[k] = q_rule(f[k]);
    return _mm_loadu_ps(f);
}

/* MAC and status flags of a clamped result over the lanes in dest: zero
 * lanes (either sign) and sign lanes, the sticky status bits kept. */
static inline void vu_flags(u32 dest, __m128 u, u32 *mac, u32 *status)
{
    u32 z = vu_rev4[_mm_movemask_ps(_mm_cmpeq_ps(u, _mm_setzero_ps()))] & dest;
    u32 s = vu_rev4[_mm_movemask_ps(u)] & dest;
    *mac = s << 4 | z;
    *status = (*status & 0xFC0) | (z ? 0x41 : 0) | (s ? 0x82 : 0);
}

/* ---- End of the float rules ---- */

static inline void set_flags(Vu *v, u32 dest, __m128 u)
{
    vu_flags(dest, u, &v->mac, &v->status);
}

/* FSSET and FCSET: the following pairs' flag reads see the current flags at once. */
static inline void flags_set_all(Vu *v)
{
    for (int k = 0; k < 4; k++) {
        v->fl_mac[k] = v->mac;
        v->fl_status[k] = v->status;
        v->fl_clip[k] = v->clip;
    }
}

static inline void set_q(Vu *v, float x, int latency)
{
    v->q_next = q_rule(x);
    v->q_wait = latency;
}

static inline void set_p(Vu *v, float x, int latency)
{
    v->p_next = x;
    v->p_wait = latency;
}

/* End of a pair: its flags enter the pipeline; the slot now at fl_pos holds
 * the flags of four pairs ago. */
static inline void flags_advance(Vu *v)
{
    u32 k = v->fl_pos & 3; /* the record may come from a recording file */
    v->fl_mac[k] = v->mac;
    v->fl_status[k] = v->status;
    v->fl_clip[k] = v->clip;
    v->fl_pos = (k + 1) & 3;
}

#endif
