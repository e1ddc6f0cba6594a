/* The EE processor context and the arithmetic helpers shared by translated
 * code and the runtime. Compiles as C11 and as C++20: generated code and the
 * run-time compiled VU1 programs include it. */
#ifndef TOVASK_R5900_H
#define TOVASK_R5900_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#ifdef __cplusplus
#define EE_EXTERN_C extern "C"
#define EE_EXTERN_C_BEGIN extern "C" {
#define EE_EXTERN_C_END }
#else
#define EE_EXTERN_C
#define EE_EXTERN_C_BEGIN
#define EE_EXTERN_C_END
#endif

/* 128-bit register; scalar instructions use d[0]. */
typedef union ee_u128 {
    uint64_t d[2];
    uint32_t w[4];
    uint16_t h[8];
    uint8_t b[16];
    int64_t sd[2];
    int32_t sw[4];
    int16_t sh[8];
    int8_t sb[16];
} __attribute__((aligned(16))) ee_u128;

typedef struct EeCpu {
    ee_u128 gpr[32];
    uint64_t hi[2]; /* HI, HI1 */
    uint64_t lo[2]; /* LO, LO1 */
    uint64_t sa;
    uint32_t fpr[32]; /* single-precision bit patterns */
    uint32_t fpu_acc;
    uint32_t fcr31;
    uint32_t fpu_cond;
    float vf[32][4] __attribute__((aligned(16))); /* VU0 macro mode; VF0 = (0,0,0,1) */
    uint16_t vi[16];
    float vu_acc[4];
    uint32_t vu_q;
    uint32_t vu_status;
    uint32_t vu_mac;
    uint32_t vu_clip;
    int32_t thread_index;
} EeCpu;

#ifdef __cplusplus
#define EE_STATIC_ASSERT static_assert
#else
#define EE_STATIC_ASSERT _Static_assert
#endif
EE_STATIC_ASSERT(offsetof(EeCpu, gpr) == 0, "gpr");
EE_STATIC_ASSERT(offsetof(EeCpu, hi) == 512, "hi");
EE_STATIC_ASSERT(offsetof(EeCpu, lo) == 528, "lo");
EE_STATIC_ASSERT(offsetof(EeCpu, sa) == 544, "sa");
EE_STATIC_ASSERT(offsetof(EeCpu, fpr) == 552, "fpr");
EE_STATIC_ASSERT(offsetof(EeCpu, fpu_acc) == 680, "fpu_acc");
EE_STATIC_ASSERT(offsetof(EeCpu, fcr31) == 684, "fcr31");
EE_STATIC_ASSERT(offsetof(EeCpu, fpu_cond) == 688, "fpu_cond");
EE_STATIC_ASSERT(offsetof(EeCpu, vf) == 704, "vf");
EE_STATIC_ASSERT(offsetof(EeCpu, vi) == 1216, "vi");
EE_STATIC_ASSERT(offsetof(EeCpu, vu_acc) == 1248, "vu_acc");
EE_STATIC_ASSERT(offsetof(EeCpu, vu_q) == 1264, "vu_q");
EE_STATIC_ASSERT(offsetof(EeCpu, vu_status) == 1268, "vu_status");
EE_STATIC_ASSERT(offsetof(EeCpu, vu_mac) == 1272, "vu_mac");
EE_STATIC_ASSERT(offsetof(EeCpu, vu_clip) == 1276, "vu_clip");
EE_STATIC_ASSERT(offsetof(EeCpu, thread_index) == 1280, "thread_index");
EE_STATIC_ASSERT(sizeof(EeCpu) == 1296, "EeCpu size");

typedef void (*EeFunc)(EeCpu *ctx);

/* One row of a release's function table, sorted by ee_addr. */
typedef struct EeFuncEntry {
    uint32_t ee_addr;
    uint32_t size; /* 0 for a secondary entry point */
    EeFunc fn;
    const char *name;
} EeFuncEntry;

/* Register value rules: 32-bit results are sign-extended into the low 64 bits,
 * the upper 64 bits keep their value. */
static inline void ee_set32(EeCpu *c, int r, uint32_t v)
{
    if (r) c->gpr[r].d[0] = (uint64_t)(int64_t)(int32_t)v;
}
static inline void ee_set64(EeCpu *c, int r, uint64_t v)
{
    if (r) c->gpr[r].d[0] = v;
}
static inline uint64_t ee_sext32(uint32_t v)
{
    return (uint64_t)(int64_t)(int32_t)v;
}

/* DIV and DIV1. */
static inline void ee_div(EeCpu *c, int pipe, int32_t rs, int32_t rt)
{
    int32_t lo, hi;
    if (rt == 0) {
        lo = rs < 0 ? 1 : -1;
        hi = rs;
    } else if (rs == INT32_MIN && rt == -1) {
        lo = INT32_MIN;
        hi = 0;
    } else {
        lo = rs / rt;
        hi = rs % rt;
    }
    c->lo[pipe] = (uint64_t)(int64_t)lo;
    c->hi[pipe] = (uint64_t)(int64_t)hi;
}

/* DIVU and DIVU1. */
static inline void ee_divu(EeCpu *c, int pipe, uint32_t rs, uint32_t rt)
{
    uint32_t lo, hi;
    if (rt == 0) {
        lo = 0xFFFFFFFFu;
        hi = rs;
    } else {
        lo = rs / rt;
        hi = rs % rt;
    }
    c->lo[pipe] = ee_sext32(lo);
    c->hi[pipe] = ee_sext32(hi);
}

static inline uint32_t ee_fbits(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}
static inline float ee_ffrom(uint32_t u)
{
    float f;
    memcpy(&f, &u, 4);
    return f;
}

/* The EE FPU has no infinities, NaNs or denormals: results with exponent 0
 * become a signed zero, exponent 255 the largest finite value of that sign. */
__attribute__((cold, noinline)) static uint32_t ee_fclamp_rare(uint32_t u)
{
    if ((u & 0x7F800000u) == 0) return u & 0x80000000u;
    return (u & 0x80000000u) | 0x7F7FFFFFu;
}
static inline uint32_t ee_fclamp(uint32_t u)
{
    /* One test for the usual case (exponent 1-254), a branch rather than a
     * select, so that a chain of results does not wait on the test. Zero
     * takes the second test, written on other bits so that the first stays
     * a single address computation and compare; the rest is out of line. */
    if (__builtin_expect((u << 1) - 0x01000000u < 0xFE000000u, 1)) return u;
    if ((u & 0x7FFFFFFFu) == 0) return u;
    return ee_fclamp_rare(u);
}
static inline uint32_t ee_fresult(float f)
{
    return ee_fclamp(ee_fbits(f));
}

/* A straight run of float results is computed unclamped and tested once:
 * the lanes of ee_fbad4 are all ones where ee_fclamp would change the word
 * (exponent 255, or exponent 0 with a nonzero mantissa), and a run with any
 * such lane is redone result by result. */
#if defined(__SSE2__)
typedef __m128i ee_fbad_t;
static inline ee_fbad_t ee_fbad_none(void)
{
    return _mm_setzero_si128();
}
static inline ee_fbad_t ee_fbad4(ee_fbad_t acc, float a, float b, float c, float d)
{
    __m128i t = _mm_castps_si128(_mm_set_ps(d, c, b, a));
    t = _mm_add_epi32(t, t); /* the sign out, the exponent on top */
    /* (t - 0x01000000) >= 0xFE000000 unsigned, as a signed compare */
    __m128i odd = _mm_cmpgt_epi32(_mm_add_epi32(t, _mm_set1_epi32(0x7F000000)), _mm_set1_epi32(0x7DFFFFFF));
    __m128i zero = _mm_cmpeq_epi32(t, _mm_setzero_si128());
    return _mm_or_si128(acc, _mm_andnot_si128(zero, odd));
}
static inline int ee_fbad_any(ee_fbad_t acc)
{
    return _mm_movemask_epi8(acc) != 0;
}
/* For a run tested before it starts: ee_fin4 keeps the lanes all ones while
 * every word is zero or of a biased exponent from lo to lo + n - 1
 * (1 <= lo, lo + n <= 255). */
static inline ee_fbad_t ee_fin_all(void)
{
    return _mm_set1_epi32(-1);
}
static inline ee_fbad_t ee_fin4(ee_fbad_t acc, uint32_t lo, uint32_t n, float a, float b, float c, float d)
{
    __m128i t = _mm_castps_si128(_mm_set_ps(d, c, b, a));
    t = _mm_add_epi32(t, t); /* the sign out, the exponent on top */
    /* t - (lo << 24) < n << 24 unsigned: the range moved to the top of the
     * signed order */
    __m128i x = _mm_add_epi32(t, _mm_set1_epi32((int32_t)(0x80000000u - ((lo + n) << 24))));
    __m128i in = _mm_cmpgt_epi32(x, _mm_set1_epi32((int32_t)(0x7FFFFFFFu - (n << 24))));
    __m128i zero = _mm_cmpeq_epi32(t, _mm_setzero_si128());
    return _mm_and_si128(acc, _mm_or_si128(in, zero));
}
static inline int ee_fin_failed(ee_fbad_t acc)
{
    return _mm_movemask_epi8(acc) != 0xFFFF;
}
#else
typedef uint32_t ee_fbad_t;
static inline ee_fbad_t ee_fbad_none(void)
{
    return 0;
}
static inline uint32_t ee_fbad1(float f)
{
    return ee_fclamp(ee_fbits(f)) != ee_fbits(f);
}
static inline ee_fbad_t ee_fbad4(ee_fbad_t acc, float a, float b, float c, float d)
{
    return acc | ee_fbad1(a) | ee_fbad1(b) | ee_fbad1(c) | ee_fbad1(d);
}
static inline int ee_fbad_any(ee_fbad_t acc)
{
    return acc != 0;
}
static inline ee_fbad_t ee_fin_all(void)
{
    return 1;
}
static inline ee_fbad_t ee_fin4(ee_fbad_t acc, uint32_t lo, uint32_t n, float a, float b, float c, float d)
{
    uint32_t w[4] = {ee_fbits(a) << 1, ee_fbits(b) << 1, ee_fbits(c) << 1, ee_fbits(d) << 1};
    for (int i = 0; i < 4; i++)
        if (w[i] && w[i] - (lo << 24) >= n << 24) acc = 0;
    return acc;
}
static inline int ee_fin_failed(ee_fbad_t acc)
{
    return acc == 0;
}
#endif

/* Order key of a float word for C.EQ.S, C.LT.S and C.LE.S: the EE has no
 * NaN or infinity, so every word is an ordinary number, and +0 equals -0. */
static inline int32_t ee_fcmp_key(uint32_t u)
{
    return (u & 0x80000000u) ? -(int32_t)(u & 0x7FFFFFFFu) : (int32_t)u;
}

/* DIV.S */
static inline uint32_t ee_div_s(uint32_t fs, uint32_t ft)
{
    if ((ft & 0x7FFFFFFFu) == 0) return ((fs ^ ft) & 0x80000000u) | 0x7F7FFFFFu;
    return ee_fresult(ee_ffrom(fs) / ee_ffrom(ft));
}

/* CVT.W.S: saturating truncation; NaN counts by its sign like the hardware's
 * out-of-range operands. The host's truncation gives 0x80000000 for all of
 * those, and for -2^31 itself: only then does the sign decide. */
static inline uint32_t ee_cvt_w_s(uint32_t fs)
{
#if defined(__SSE2__)
    uint32_t r = (uint32_t)_mm_cvttss_si32(_mm_castsi128_ps(_mm_cvtsi32_si128((int32_t)fs)));
    if (__builtin_expect(r == 0x80000000u, 0)) return 0x7FFFFFFFu + (fs >> 31);
    return r;
#else
    float f = ee_ffrom(fs);
    if ((fs & 0x7F800000u) == 0x7F800000u) return (fs & 0x80000000u) ? 0x80000000u : 0x7FFFFFFFu;
    if (f >= 2147483648.0f) return 0x7FFFFFFFu;
    if (f <= -2147483648.0f) return 0x80000000u;
    return (uint32_t)(int32_t)f;
#endif
}

/* PADDUW */
static inline void ee_paddu_w(ee_u128 *d, const ee_u128 *s, const ee_u128 *t)
{
    ee_u128 r;
    for (int i = 0; i < 4; i++) {
        uint64_t v = (uint64_t)s->w[i] + t->w[i];
        r.w[i] = v > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)v;
    }
    *d = r;
}

#endif
