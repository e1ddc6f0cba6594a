/* What translated code calls: the runtime's globals, the interface calls and
 * the inline memory helpers. Compiles as C11 and as C++20. */
#ifndef TOVASK_RUNTIME_H
#define TOVASK_RUNTIME_H

#include "r5900.h"

EE_EXTERN_C_BEGIN

/* 32 MiB EE main memory and 16 KiB scratchpad, each with slack past its end
 * so an unaligned 8- or 16-byte fast-path access at the very end stays inside. */
#define EE_RAM_SIZE 0x2000000u
#define EE_SPR_SIZE 0x4000u
#define EE_MEM_SLACK 64u
extern uint8_t *ee_ram;
/* What ee_ram points at once allocated. The helpers name the block itself:
 * a constant address, so gcc need not reload a pointer after every store or
 * slow-path call. */
extern uint8_t ee_ram_block[EE_RAM_SIZE + EE_MEM_SLACK];
extern uint8_t ee_spr[EE_SPR_SIZE + EE_MEM_SLACK];

extern int trace_on;
/* Set by other threads; always read through ee_irq_poll_pending(). */
extern uint32_t ee_irq_pending;
extern const EeFuncEntry *ee_func_table;
extern uint32_t ee_func_count;

static inline uint32_t ee_irq_poll_pending(void)
{
    return __atomic_load_n(&ee_irq_pending, __ATOMIC_RELAXED);
}

/* Interface calls; the context is always the caller's. */
void ee_trace(EeCpu *ctx, uint32_t addr);
void ee_call(EeCpu *ctx, uint32_t addr);
void ee_jump(EeCpu *ctx, uint32_t addr);
/* The function of an entry point, for the caller to call; the same stop as
 * ee_call for an address that is none. */
EeFunc ee_func_at(EeCpu *ctx, uint32_t addr);
void ee_kernel_poll(EeCpu *ctx);
void ee_syscall(EeCpu *ctx, uint32_t pc);
__attribute__((noreturn)) void ee_break(EeCpu *ctx, uint32_t pc);
__attribute__((noreturn)) void ee_unimplemented(EeCpu *ctx, uint32_t pc, uint32_t word);
__attribute__((noreturn)) void ee_fell_off(EeCpu *ctx, uint32_t pc);
uint32_t ee_mfc0(EeCpu *ctx, int reg);
void ee_mtc0(EeCpu *ctx, int reg, uint32_t value);
void ee_ei(EeCpu *ctx);
void ee_di(EeCpu *ctx);
void vu0_macro_exec(EeCpu *ctx, uint32_t word);
uint32_t ee_cfc2(EeCpu *ctx, int reg);
void ee_ctc2(EeCpu *ctx, int reg, uint32_t value);
uint32_t mmio_read(EeCpu *ctx, uint32_t addr, int size);
void mmio_write(EeCpu *ctx, uint32_t addr, int size, uint64_t value);
void mmio_read128(EeCpu *ctx, uint32_t addr, ee_u128 *out);
void mmio_write128(EeCpu *ctx, uint32_t addr, const ee_u128 *value);

/* Look-ups over the selected table. */
const EeFuncEntry *ee_func_find(uint32_t addr);
const char *ee_func_name(uint32_t addr);

/* The memory helpers always inline: in the long functions of translated
 * code gcc would otherwise call some of them out of line, fast path and all. */
#define EE_INLINE static inline __attribute__((always_inline))

/* EE address to host pointer: RAM through segments 0x0, 0x2, 0x3, 0x8, 0x9,
 * 0xA with bits 25-27 clear, the scratchpad at 0x70000000; else none. */
EE_INLINE int ee_in_ram(uint32_t a)
{
    return __builtin_expect((0x70Du >> (a >> 28)) & 1u, 1) && __builtin_expect(!(a & 0x0E000000u), 1);
}
/* Segment 0 with bits 25-27 clear, where nearly every access goes: one
 * compare before the full test. */
EE_INLINE int ee_in_ram0(uint32_t a)
{
    return __builtin_expect(a < EE_RAM_SIZE, 1);
}
EE_INLINE int ee_in_spr(uint32_t a)
{
    return (a & 0xFFFFC000u) == 0x70000000u;
}
/* Every address outside segment 0's RAM in one test: by its top four bits,
 * the address bits that must be clear, the block and the offset bits.
 * Segments 2, 3, 8, 9 and A mirror RAM, 7 holds the scratchpad; the other
 * segments' own top bits fail the test, as does segment 0 past 32 MiB. One
 * path instead of one per kind keeps the code of every access small. */
typedef struct EeSegment {
    uint8_t *base;
    uint32_t clear, offset;
} EeSegment;
static const EeSegment ee_segments[16] = {
    {ee_ram_block, 0x0E000000u, 0x01FFFFFFu}, /* 0 */
    {(uint8_t *)0, 0xF0000000u, 0u},          /* 1 */
    {ee_ram_block, 0x0E000000u, 0x01FFFFFFu}, /* 2 */
    {ee_ram_block, 0x0E000000u, 0x01FFFFFFu}, /* 3 */
    {(uint8_t *)0, 0xF0000000u, 0u},          /* 4 */
    {(uint8_t *)0, 0xF0000000u, 0u},          /* 5 */
    {(uint8_t *)0, 0xF0000000u, 0u},          /* 6 */
    {ee_spr, 0x0FFFC000u, 0x3FFFu},           /* 7 */
    {ee_ram_block, 0x0E000000u, 0x01FFFFFFu}, /* 8 */
    {ee_ram_block, 0x0E000000u, 0x01FFFFFFu}, /* 9 */
    {ee_ram_block, 0x0E000000u, 0x01FFFFFFu}, /* A */
    {(uint8_t *)0, 0xF0000000u, 0u},          /* B */
    {(uint8_t *)0, 0xF0000000u, 0u},          /* C */
    {(uint8_t *)0, 0xF0000000u, 0u},          /* D */
    {(uint8_t *)0, 0xF0000000u, 0u},          /* E */
    {(uint8_t *)0, 0xF0000000u, 0u},          /* F */
};
EE_INLINE int ee_in_far(uint32_t a)
{
    return __builtin_expect((a & ee_segments[a >> 28].clear) == 0, 1);
}
EE_INLINE uint8_t *ee_far_ptr(uint32_t a)
{
    return ee_segments[a >> 28].base + (a & ee_segments[a >> 28].offset);
}
static inline uint8_t *ee_host_ptr(uint32_t a)
{
    if (ee_in_ram(a)) return ee_ram_block + (a & 0x0FFFFFFFu);
    if (ee_in_spr(a)) return ee_spr + (a & 0x3FFFu);
    return (uint8_t *)0;
}

/* RAM is tested first and expected, so the other paths go out of the way;
 * the tests go on the address, not on a pointer that gcc cannot prove
 * non-null, which would cost one more test per access. */
#define EE_LOAD(a, T, n, slow)                                                                                         \
    do {                                                                                                               \
        T v_;                                                                                                          \
        if (ee_in_ram0(a)) {                                                                                           \
            memcpy(&v_, ee_ram_block + (a), n);                                                                        \
            return v_;                                                                                                 \
        }                                                                                                              \
        if (ee_in_far(a)) {                                                                                            \
            memcpy(&v_, ee_far_ptr(a), n);                                                                             \
            return v_;                                                                                                 \
        }                                                                                                              \
        return slow;                                                                                                   \
    } while (0)
#define EE_STORE(a, p, n, slow)                                                                                        \
    do {                                                                                                               \
        if (ee_in_ram0(a)) memcpy(ee_ram_block + (a), p, n);                                                           \
        else if (ee_in_far(a)) memcpy(ee_far_ptr(a), p, n);                                                            \
        else slow;                                                                                                     \
    } while (0)

/* What each helper does with an address that is neither RAM nor scratchpad;
 * translated code calls these in its slow paths directly, so that a slow
 * path holds no second copy of the RAM tests. */
#if defined(EE_TRANSLATED_CODE) && defined(__x86_64__) && !defined(__AVX__) && defined(__OPTIMIZE__)
/* In translated code each slow form is one small function per source that
 * calls a runtime entry keeping every register but its result (the entry
 * saves them around the interface call). gcc sees what the function's
 * body changes, so a slow path saves and restores nothing around its call:
 * it holds just the write-back of the registers and the call. The function
 * has no locals, so nothing lives below the stack pointer across the call
 * (unoptimised code might spill its arguments there: it keeps the plain
 * calls). (With AVX the entries' 16-byte saves would not keep whole registers.) */
#define EE_KEPT __attribute__((cold, noinline, unused)) static
#define EE_KEPT_LOAD(T, entry)                                                                                         \
    do {                                                                                                               \
        T r_;                                                                                                          \
        __asm__ volatile("call " entry "@PLT" : "=a"(r_) : "D"(c), "S"(a) : "memory", "cc");                           \
        return r_;                                                                                                     \
    } while (0)
#define EE_KEPT_STORE(entry, v) __asm__ volatile("call " entry "@PLT" : : "D"(c), "S"(a), "d"(v) : "memory", "cc")
EE_KEPT uint32_t ee_load8_slow(EeCpu *c, uint32_t a)
{
    EE_KEPT_LOAD(uint32_t, "ee_kept_read8");
}
EE_KEPT uint32_t ee_load16_slow(EeCpu *c, uint32_t a)
{
    EE_KEPT_LOAD(uint32_t, "ee_kept_read16");
}
EE_KEPT uint32_t ee_load32_slow(EeCpu *c, uint32_t a)
{
    EE_KEPT_LOAD(uint32_t, "ee_kept_read32");
}
EE_KEPT uint64_t ee_load64_slow(EeCpu *c, uint32_t a)
{
    EE_KEPT_LOAD(uint64_t, "ee_kept_read64");
}
EE_KEPT void ee_load128_slow(EeCpu *c, uint32_t a, ee_u128 *out)
{
    EE_KEPT_STORE("ee_kept_read128", out);
}
EE_KEPT void ee_store8_slow(EeCpu *c, uint32_t a, uint32_t v)
{
    EE_KEPT_STORE("ee_kept_write8", v);
}
EE_KEPT void ee_store16_slow(EeCpu *c, uint32_t a, uint32_t v)
{
    EE_KEPT_STORE("ee_kept_write16", v);
}
EE_KEPT void ee_store32_slow(EeCpu *c, uint32_t a, uint32_t v)
{
    EE_KEPT_STORE("ee_kept_write32", v);
}
EE_KEPT void ee_store64_slow(EeCpu *c, uint32_t a, uint64_t v)
{
    EE_KEPT_STORE("ee_kept_write64", v);
}
EE_KEPT void ee_store128_slow(EeCpu *c, uint32_t a, const ee_u128 *v)
{
    EE_KEPT_STORE("ee_kept_write128", v);
}
/* The interrupt poll at loop back edges, through an entry of the same kind. */
EE_KEPT void ee_kernel_poll_kept(EeCpu *c)
{
    __asm__ volatile("call ee_kept_poll@PLT" : : "D"(c) : "memory", "cc");
}
#undef EE_KEPT
#undef EE_KEPT_LOAD
#undef EE_KEPT_STORE
#define EE_KERNEL_POLL ee_kernel_poll_kept
#else
static inline uint32_t ee_load8_slow(EeCpu *c, uint32_t a)
{
    return mmio_read(c, a, 1);
}
static inline uint32_t ee_load16_slow(EeCpu *c, uint32_t a)
{
    return mmio_read(c, a, 2);
}
static inline uint32_t ee_load32_slow(EeCpu *c, uint32_t a)
{
    return mmio_read(c, a, 4);
}
/* Low word first. */
static inline uint64_t ee_load64_slow(EeCpu *c, uint32_t a)
{
    uint64_t lo = mmio_read(c, a, 4);
    return lo | ((uint64_t)mmio_read(c, a + 4, 4) << 32);
}
static inline void ee_load128_slow(EeCpu *c, uint32_t a, ee_u128 *out)
{
    mmio_read128(c, a, out);
}
static inline void ee_store8_slow(EeCpu *c, uint32_t a, uint32_t v)
{
    mmio_write(c, a, 1, (uint8_t)v);
}
static inline void ee_store16_slow(EeCpu *c, uint32_t a, uint32_t v)
{
    mmio_write(c, a, 2, (uint16_t)v);
}
static inline void ee_store32_slow(EeCpu *c, uint32_t a, uint32_t v)
{
    mmio_write(c, a, 4, v);
}
static inline void ee_store64_slow(EeCpu *c, uint32_t a, uint64_t v)
{
    mmio_write(c, a, 8, v);
}
static inline void ee_store128_slow(EeCpu *c, uint32_t a, const ee_u128 *v)
{
    mmio_write128(c, a, v);
}
#define EE_KERNEL_POLL ee_kernel_poll
#endif
static inline float ee_load32f_slow(EeCpu *c, uint32_t a)
{
    return ee_ffrom(ee_load32_slow(c, a));
}
static inline void ee_store32f_slow(EeCpu *c, uint32_t a, float f)
{
    ee_store32_slow(c, a, ee_fbits(f));
}

EE_INLINE uint32_t ee_load8(EeCpu *c, uint32_t a)
{
    EE_LOAD(a, uint8_t, 1, ee_load8_slow(c, a));
}
EE_INLINE uint32_t ee_load16(EeCpu *c, uint32_t a)
{
    EE_LOAD(a, uint16_t, 2, ee_load16_slow(c, a));
}
EE_INLINE uint32_t ee_load32(EeCpu *c, uint32_t a)
{
    EE_LOAD(a, uint32_t, 4, ee_load32_slow(c, a));
}
/* LWC1 and SWC1: the word moves straight between memory and a float
 * register, without a trip through an integer register. */
EE_INLINE float ee_load32f(EeCpu *c, uint32_t a)
{
    EE_LOAD(a, float, 4, ee_load32f_slow(c, a));
}
EE_INLINE uint64_t ee_load64(EeCpu *c, uint32_t a)
{
    EE_LOAD(a, uint64_t, 8, ee_load64_slow(c, a));
}
EE_INLINE void ee_load128(EeCpu *c, uint32_t a, ee_u128 *out)
{
    if (ee_in_ram0(a)) memcpy(out, ee_ram_block + a, 16);
    else if (ee_in_far(a)) memcpy(out, ee_far_ptr(a), 16);
    else ee_load128_slow(c, a, out);
}
EE_INLINE void ee_store8(EeCpu *c, uint32_t a, uint32_t v)
{
    uint8_t b = (uint8_t)v;
    EE_STORE(a, &b, 1, ee_store8_slow(c, a, b));
}
EE_INLINE void ee_store16(EeCpu *c, uint32_t a, uint32_t v)
{
    uint16_t h = (uint16_t)v;
    EE_STORE(a, &h, 2, ee_store16_slow(c, a, h));
}
EE_INLINE void ee_store32(EeCpu *c, uint32_t a, uint32_t v)
{
    EE_STORE(a, &v, 4, ee_store32_slow(c, a, v));
}
EE_INLINE void ee_store32f(EeCpu *c, uint32_t a, float f)
{
    EE_STORE(a, &f, 4, ee_store32f_slow(c, a, f));
}
EE_INLINE void ee_store64(EeCpu *c, uint32_t a, uint64_t v)
{
    EE_STORE(a, &v, 8, ee_store64_slow(c, a, v));
}
EE_INLINE void ee_store128(EeCpu *c, uint32_t a, const ee_u128 *v)
{
    EE_STORE(a, v, 16, ee_store128_slow(c, a, v));
}

/* The same accesses at a host address already known to lie in RAM. */
#define EE_RAM_LOAD(T, p)                                                                                              \
    T v_;                                                                                                              \
    memcpy(&v_, p, sizeof v_);                                                                                         \
    return v_
EE_INLINE uint32_t ee_load8_ram(const uint8_t *p)
{
    EE_RAM_LOAD(uint8_t, p);
}
EE_INLINE uint32_t ee_load16_ram(const uint8_t *p)
{
    EE_RAM_LOAD(uint16_t, p);
}
EE_INLINE uint32_t ee_load32_ram(const uint8_t *p)
{
    EE_RAM_LOAD(uint32_t, p);
}
EE_INLINE float ee_load32f_ram(const uint8_t *p)
{
    EE_RAM_LOAD(float, p);
}
EE_INLINE uint64_t ee_load64_ram(const uint8_t *p)
{
    EE_RAM_LOAD(uint64_t, p);
}
#undef EE_RAM_LOAD
EE_INLINE void ee_store8_ram(uint8_t *p, uint32_t v)
{
    *p = (uint8_t)v;
}
EE_INLINE void ee_store16_ram(uint8_t *p, uint32_t v)
{
    uint16_t h = (uint16_t)v;
    memcpy(p, &h, 2);
}
EE_INLINE void ee_store32_ram(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, 4);
}
EE_INLINE void ee_store32f_ram(uint8_t *p, float f)
{
    memcpy(p, &f, 4);
}
EE_INLINE void ee_store64_ram(uint8_t *p, uint64_t v)
{
    memcpy(p, &v, 8);
}

/* Unaligned forms: the aligned word or doubleword is read through the fast
 * path or with 4-byte mmio reads (low word first), merged, and stored back
 * with one access. They work on the low 64 bits of register r. */
static inline uint32_t ee_word_at(EeCpu *c, uint32_t a)
{
    return ee_load32(c, a);
}
static inline uint64_t ee_dword_at(EeCpu *c, uint32_t a)
{
    return ee_load64(c, a);
}

static inline void ee_lwl(EeCpu *c, int r, uint32_t a)
{
    uint32_t s = (a & 3u) * 8u;
    uint32_t w = ee_word_at(c, a & ~3u);
    uint32_t v = ((uint32_t)c->gpr[r].d[0] & (0x00FFFFFFu >> s)) | (w << (24u - s));
    ee_set32(c, r, v);
}
static inline void ee_lwr(EeCpu *c, int r, uint32_t a)
{
    uint32_t k = a & 3u, s = k * 8u;
    uint32_t w = ee_word_at(c, a & ~3u);
    if (!r) return;
    if (k == 0) {
        c->gpr[r].d[0] = ee_sext32(w);
    } else {
        uint32_t low = ((uint32_t)c->gpr[r].d[0] & (0xFFFFFF00u << (24u - s))) | (w >> s);
        c->gpr[r].d[0] = (c->gpr[r].d[0] & 0xFFFFFFFF00000000ull) | low;
    }
}
static inline void ee_swl(EeCpu *c, int r, uint32_t a)
{
    uint32_t s = (a & 3u) * 8u, al = a & ~3u;
    uint32_t w = ee_word_at(c, al);
    uint32_t v = ((uint32_t)c->gpr[r].d[0] >> (24u - s)) | (w & (0xFFFFFF00u << s));
    ee_store32(c, al, v);
}
static inline void ee_swr(EeCpu *c, int r, uint32_t a)
{
    uint32_t s = (a & 3u) * 8u, al = a & ~3u;
    uint32_t w = ee_word_at(c, al);
    uint32_t v = ((uint32_t)c->gpr[r].d[0] << s) | (w & ((1u << s) - 1u));
    ee_store32(c, al, v);
}
static inline void ee_ldl(EeCpu *c, int r, uint32_t a)
{
    uint32_t s = (a & 7u) * 8u;
    uint64_t d = ee_dword_at(c, a & ~7u);
    uint64_t v = (c->gpr[r].d[0] & (0x00FFFFFFFFFFFFFFull >> s)) | (d << (56u - s));
    ee_set64(c, r, v);
}
static inline void ee_ldr(EeCpu *c, int r, uint32_t a)
{
    uint32_t s = (a & 7u) * 8u;
    uint64_t d = ee_dword_at(c, a & ~7u);
    uint64_t v = (c->gpr[r].d[0] & ~(~0ull >> s)) | (d >> s);
    ee_set64(c, r, v);
}
static inline void ee_sdl(EeCpu *c, int r, uint32_t a)
{
    uint32_t s = (a & 7u) * 8u, al = a & ~7u;
    uint64_t d = ee_dword_at(c, al);
    uint64_t v = (c->gpr[r].d[0] >> (56u - s)) | (d & (0xFFFFFFFFFFFFFF00ull << s));
    ee_store64(c, al, v);
}
static inline void ee_sdr(EeCpu *c, int r, uint32_t a)
{
    uint32_t s = (a & 7u) * 8u, al = a & ~7u;
    uint64_t d = ee_dword_at(c, al);
    uint64_t v = (c->gpr[r].d[0] << s) | (d & ((1ull << s) - 1u));
    ee_store64(c, al, v);
}

EE_EXTERN_C_END

/* Short names the translator's output is written with. Only a file that
 * defines EE_TRANSLATED_CODE before including this header gets them, so the
 * runtime's own sources keep these names free. They expect the context in a
 * variable named ctx.
 *
 * Inside a function the low 64 bits of each general register n live in a
 * local rn and floating-point register n in the float fn, so that stores to EE memory
 * (which may alias anything) do not force reloads. Each function defines
 * EE_SYNC_OUT() (the changed locals into the context) and EE_SYNC_IN() (all
 * back from it). Every call that leaves the function or reaches the runtime
 * has EE_SYNC_OUT() before it, so at every interface call the registers live
 * in the context; after it come back what it may have changed: everything
 * after a call into the runtime (none after a poll or a slow memory path,
 * which change no register), after a call of translated code only what
 * that code may write. */
#ifdef EE_TRANSLATED_CODE
/* The rare interface calls are cold here, so that translated code keeps the
 * paths to them (and the register write-backs before them) out of its hot
 * code; the runtime's own sources see them as they are. */
__attribute__((cold)) void ee_trace(EeCpu *ctx, uint32_t addr);
__attribute__((cold)) void ee_kernel_poll(EeCpu *ctx);
__attribute__((cold)) uint32_t mmio_read(EeCpu *ctx, uint32_t addr, int size);
__attribute__((cold)) void mmio_write(EeCpu *ctx, uint32_t addr, int size, uint64_t value);
__attribute__((cold)) void mmio_read128(EeCpu *ctx, uint32_t addr, ee_u128 *out);
__attribute__((cold)) void mmio_write128(EeCpu *ctx, uint32_t addr, const ee_u128 *value);
#define EE_SCALAR __attribute__((optimize("no-tree-slp-vectorize")))
/* A register that the translator knows holds a sign-extended word wherever
 * all 64 bits matter keeps only that word, in a uint32_t local (so that
 * 32-bit arithmetic needs no sign extensions); G and S widen it again. */
#define EE_WIDE(x) _Generic((x), uint32_t : (uint64_t)(int64_t)(int32_t)(x), default : (uint64_t)(x))
#define G(n) EE_WIDE(r##n)
#define GSET(n, v) (r##n = (v))
#define W(n) ((uint32_t)r##n)
#define S(n) ((int64_t)EE_WIDE(r##n))
#define SW(n) ((int32_t)r##n)
/* A narrow local takes the word as it is: the sign extension would be
 * computed with it and kept for the write-backs on cold paths. */
#define SET32(n, v) (r##n = _Generic((r##n), uint32_t : (uint32_t)(v), default : ee_sext32((uint32_t)(v))))
/* A 64-bit local may hold only the low word where nothing reads all of it
 * before the next write: SETW writes so, and GN and SN read the register
 * where it is known to hold a sign-extended word, from its low word. */
#define SETW(n, v) (r##n = (uint32_t)(v))
#define GN(n) ((uint64_t)(int64_t)(int32_t)r##n)
#define SN(n) ((int64_t)(int32_t)r##n)
/* Floating-point registers live as floats, so that a chain of arithmetic
 * stays in float registers; FR reads the word, FSET writes one. */
#define FR(n) ee_fbits(f##n)
#define F(n) (f##n)
#define FSET(n, v) (f##n = ee_ffrom(v))
#define FSETF(n, x) (f##n = (x))
/* A whole 128-bit register: the upper half of a register that 128-bit
 * instructions reach lives in a local hn too. QR joins the halves in a vector
 * register and stores the register as one 16-byte piece: from two 8-byte
 * stores, a 16-byte read would wait for both instead of taking their data.
 * QW reads the halves, which any store of the value passes on. */
#if defined(__SSE2__)
#define QR(q, n)                                                                                                       \
    do {                                                                                                               \
        const __m128i ee_qv_ =                                                                                         \
            _mm_unpacklo_epi64(_mm_cvtsi64_si128((long long)r##n), _mm_cvtsi64_si128((long long)h##n));                \
        memcpy(&(q), &ee_qv_, 16);                                                                                     \
    } while (0)
#else
#define QR(q, n)                                                                                                       \
    do {                                                                                                               \
        (q).d[0] = r##n;                                                                                               \
        (q).d[1] = h##n;                                                                                               \
    } while (0)
#endif
#define QW(n, q)                                                                                                       \
    do {                                                                                                               \
        r##n = (q).d[0];                                                                                               \
        h##n = (q).d[1];                                                                                               \
    } while (0)
/* One register through the context, for helpers that take its number. */
#define GOUT(n) (ctx->gpr[n].d[0] = G(n))
#define GIN(n) (r##n = ctx->gpr[n].d[0])
/* MAX.S and MIN.S order by the word: -0 below +0. */
#define FKEY(u) ((int32_t)((u) ^ ((uint32_t)((int32_t)(u) >> 31) >> 1)))
#define FCMP(u) ee_fcmp_key(u)
/* Interface calls: the call x with the registers in the context. */
#define CALL(x)                                                                                                        \
    do {                                                                                                               \
        EE_SYNC_OUT();                                                                                                 \
        x;                                                                                                             \
        EE_SYNC_IN();                                                                                                  \
    } while (0)
#define CALLV(v, x)                                                                                                    \
    do {                                                                                                               \
        EE_SYNC_OUT();                                                                                                 \
        v = (x);                                                                                                       \
        EE_SYNC_IN();                                                                                                  \
    } while (0)
/* Leaving the function: a tail call, a return, a stop. */
#define TAIL(x)                                                                                                        \
    do {                                                                                                               \
        EE_SYNC_OUT();                                                                                                 \
        x;                                                                                                             \
        return;                                                                                                        \
    } while (0)
#define RET()                                                                                                          \
    do {                                                                                                               \
        EE_SYNC_OUT();                                                                                                 \
        return;                                                                                                        \
    } while (0)
#define STOP(x)                                                                                                        \
    do {                                                                                                               \
        EE_SYNC_OUT();                                                                                                 \
        x;                                                                                                             \
    } while (0)
/* A memory access x through the helpers at address a_ = a: the RAM and
 * scratchpad path as it is, else the slow path (an interface call). That
 * path neither reads nor changes the EE's registers (its interrupts wait
 * for the next poll), so the locals stay where they are: no write-back,
 * which would be most of a game's cold code. Only its fatal report for an
 * unmapped address shows the context's registers, as the function last
 * wrote them back (at its start or its last call). */
#define EE_FAST(a) (ee_in_ram0(a) || ee_in_far(a))
/* The slow path is marked cold, so that gcc puts it out of the hot code.
 * MEM_OR runs slow there instead of x: the helper's own slow form, with no
 * second copy of the RAM tests for gcc to fold. */
#define MEM_COLD(a, x, slow)                                                                                           \
    do {                                                                                                               \
        __label__ ee_slow_;                                                                                            \
        const uint32_t a_ = (a);                                                                                       \
        if (__builtin_expect(EE_FAST(a_), 1)) {                                                                        \
            x;                                                                                                         \
        } else {                                                                                                       \
        ee_slow_:                                                                                                      \
            __attribute__((cold));                                                                                     \
            slow;                                                                                                      \
        }                                                                                                              \
    } while (0)
#define MEM_OR(a, x, slow) MEM_COLD(a, x, slow)
#define MEM(a, x) MEM_OR(a, x, x)
#define LOAD(v, fn, a) MEM_OR(a, v = fn(ctx, a_), v = fn##_slow(ctx, a_))
#define STORE(fn, a, v) MEM_OR(a, fn(ctx, a_, v), fn##_slow(ctx, a_, v))
/* Accesses off one base register that does not change between them share
 * one test: when the lowest address v = a and v + span (the highest one)
 * both lie in segment 0's RAM, every access of the group would take the RAM
 * path; RAM_LOAD and RAM_STORE then take it at ee_ram_block + v + their
 * distance d from v. */
#define GROUP(k, v, a, span) (v = (a), k = __builtin_expect(v < EE_RAM_SIZE - (span), 1))
/* In a loop run without the per-result clamps, a load takes the RAM path
 * or leaves the copy for the tested loop. */
#define LOAD_OR(v, fn, a, bail)                                                                                        \
    do {                                                                                                               \
        const uint32_t a_ = (a);                                                                                       \
        if (__builtin_expect(!ee_in_ram0(a_), 0)) goto bail;                                                           \
        v = fn##_ram(ee_ram_block + a_);                                                                               \
    } while (0)
/* Whether the clamp would change the result f. */
#define EE_FBAD(f) (ee_fclamp(ee_fbits(f)) != ee_fbits(f))
/* The host's sticky flags for an invalid operation, a denormal operand and
 * an overflow: where none is raised, no result of such a loop that anything
 * else depends on had exponent 255 or was denormal before the loop's end.
 * EE_FKEEP has the value x computed before the flags are read. Elsewhere
 * than on x86 the flags always read raised, and the tested loop runs. */
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define EE_FKEEP(x) __asm__ volatile("" : : "x"(x))
/* EE_FHIDE hides what the compiler knows of x, EE_MEMHIDE what it knows of
 * memory. Arithmetic it works out at build time (on constants, say) raises
 * no flag: such a loop's copy hides every float value that comes into it
 * (it stores nothing, so its loads then read what the compiler cannot
 * know), and all its arithmetic runs. */
#define EE_FHIDE(x) __asm__("" : "+x"(x))
#define EE_MEMHIDE() __asm__ volatile("" : : : "memory")
static inline unsigned ee_fflags_any(void)
{
    unsigned c;
    __asm__ volatile("stmxcsr %0" : "=m"(c));
    return c & 0x0Bu;
}
__attribute__((cold, noinline, unused)) static void ee_fflags_clear(void)
{
    unsigned c;
    __asm__ volatile("stmxcsr %0" : "=m"(c));
    c &= ~0x0Bu;
    __asm__ volatile("ldmxcsr %0" : : "m"(c));
}
#else
#define EE_FKEEP(x) ((void)(x))
#define EE_FHIDE(x) ((void)(x))
#define EE_MEMHIDE() ((void)0)
static inline unsigned ee_fflags_any(void)
{
    return 1u;
}
static inline void ee_fflags_clear(void) {}
#endif
/* The copy that tests each access starts with a call of a cold function, so
 * that gcc puts it with the other cold paths. */
__attribute__((cold, noinline, unused)) static void ee_group_missed(void)
{
    __asm__ volatile("");
}
#define RAM_LOAD(v, fn, v0, d) (v = fn##_ram(ee_ram_block + (v0) + (d)))
#define RAM_STORE(fn, v0, d, v) fn##_ram(ee_ram_block + (v0) + (d), v)
/* In that copy an access finds its host pointer out of line: the copy runs
 * only when a group misses, and one call there in place of the inline RAM
 * and far paths keeps it small. gcc sees what the function changes, so the
 * call costs the caller no saves. The pointer is the one the helpers use:
 * segment 0's RAM is its own far path. */
__attribute__((cold, noinline, unused)) static uint8_t *ee_copy_ptr(uint32_t a)
{
    return EE_FAST(a) ? ee_far_ptr(a) : (uint8_t *)0;
}
#define MEM_PTR(a, x, slow)                                                                                            \
    do {                                                                                                               \
        const uint32_t a_ = (a);                                                                                       \
        uint8_t *const p_ = ee_copy_ptr(a_);                                                                           \
        if (p_) {                                                                                                      \
            x;                                                                                                         \
        } else {                                                                                                       \
            slow;                                                                                                      \
        }                                                                                                              \
    } while (0)
#define LOAD_PTR(v, fn, a) MEM_PTR(a, v = fn##_ram(p_), v = fn##_slow(ctx, a_))
#define STORE_PTR(fn, a, v) MEM_PTR(a, fn##_ram(p_, v), fn##_slow(ctx, a_, v))
/* A 128-bit load into the buffer at p. */
#define QLOAD(fn, a, p) MEM_OR(a, fn(ctx, a_, p), fn##_slow(ctx, a_, p))
/* The poll at a back edge. The kernel's events run on contexts of their own
 * and a thread switch leaves this context as it was: nothing reads or
 * changes the polling thread's registers, so the poll writes none back and
 * none come back after it (which keeps loop counters plain induction
 * variables for gcc, and the cold side one call). The one exception is gp,
 * which an interrupt handler takes from the running thread's context: where
 * the function has changed it, POLL_OUT_AT writes it back first (out).
 * Back edges to one place with the same write-back share the cold side: the
 * first holds it at label p, the others go there. */
#define POLL_OUT_AT(p, out)                                                                                            \
    do {                                                                                                               \
        if (__builtin_expect(ee_irq_poll_pending(), 0)) {                                                              \
        p:                                                                                                             \
            __attribute__((cold));                                                                                     \
            out;                                                                                                       \
            EE_KERNEL_POLL(ctx);                                                                                       \
        }                                                                                                              \
    } while (0)
#define POLL_AT(p) POLL_OUT_AT(p, (void)0)
#define POLL_TO(p)                                                                                                     \
    do {                                                                                                               \
        if (__builtin_expect(ee_irq_poll_pending(), 0)) goto p;                                                        \
    } while (0)
#define TRACE(a)                                                                                                       \
    do {                                                                                                               \
        if (__builtin_expect(trace_on, 0)) ee_trace(ctx, a);                                                           \
    } while (0)
#endif

#endif
