// UNPACK: elements of the command's data widened into VU data memory, with the
// write cycle, MODE, the mask rows and the address wrap. The general path
// follows the rules lane by lane; the common forms have loops of their own
// that give the same memory bit for bit.
#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

#include <immintrin.h>
#include <smmintrin.h>

#include "vif.h"
#include "vu.h"
#include "runtime/platform.h"

namespace {

struct Target {
    u8 *mem;
    uint32_t qmask;
};

Target target(int unit)
{
    return unit & 1 ? Target{vu1_mem, 1023} : Target{vu0_mem, 255};
}

// What one UNPACK writes, with CL and WL of 0 taken as 1.
struct Shape {
    uint32_t vl, vn, usn, masked;
    uint32_t addr, n, cl, wl;
};

inline __attribute__((always_inline)) Shape shape(const VifUnpack *ctx)
{
    uint32_t code = (ctx->command >> 24) & 0x7F, imm = ctx->command & 0xFFFF, num = (ctx->command >> 16) & 0xFF;
    return {code & 3,        (code >> 2) & 3,       (imm >> 14) & 1,      (code >> 4) & 1, (imm & 0x3FF) + ctx->base,
            num ? num : 256, ctx->CL ? ctx->CL : 1, ctx->WL ? ctx->WL : 1};
}

constexpr uint32_t element_bytes(uint32_t vl, uint32_t vn)
{
    return vl == 3 ? 2 : (4 >> vl) * (vn + 1);
}

// Lanes of one element, x first; S forms fill all four. Returns the lanes
// that come from the data.
int decode_element(uint32_t vl, uint32_t vn, uint32_t usn, const u8 *p, uint32_t out[4])
{
    if (vl == 3) {
        uint16_t v;
        memcpy(&v, p, 2);
        out[0] = (v & 0x1Fu) << 3;
        out[1] = ((v >> 5) & 0x1Fu) << 3;
        out[2] = ((v >> 10) & 0x1Fu) << 3;
        out[3] = (uint32_t)(v >> 15) << 7;
        return 4;
    }
    for (uint32_t k = 0; k <= vn; k++) {
        if (vl == 0) {
            memcpy(&out[k], p + 4 * k, 4);
        } else if (vl == 1) {
            uint16_t h;
            memcpy(&h, p + 2 * k, 2);
            out[k] = usn ? h : (uint32_t)(int32_t)(int16_t)h;
        } else {
            uint8_t b = p[k];
            out[k] = usn ? b : (uint32_t)(int32_t)(int8_t)b;
        }
    }
    if (vn == 0) {
        out[1] = out[2] = out[3] = out[0];
        return 4;
    }
    return (int)vn + 1;
}

// The rules as they stand, for every MODE, mask and write cycle.
void unpack_general(Target t, const VifUnpack *ctx, const Shape &s, const u8 *src)
{
    uint32_t row[4];
    memcpy(row, ctx->row, 16);
    uint32_t bytes = element_bytes(s.vl, s.vn), addr = s.addr, c = 0;
    for (uint32_t q = 0; q < s.n; q++) {
        u8 *dst = t.mem + 16 * (addr & t.qmask);
        bool takes = c < s.cl || s.cl >= s.wl;
        uint32_t val[4] = {}, out[4];
        int lanes = 0;
        if (takes) {
            lanes = decode_element(s.vl, s.vn, s.usn, src, val);
            src += bytes;
        }
        memcpy(out, dst, 16);
        uint32_t r = std::min(c, 3u);
        for (int k = 0; k < 4; k++) {
            uint32_t sel = s.masked ? (ctx->MASK >> (r * 8 + k * 2)) & 3 : 0;
            if (sel == 0 && k < lanes) {
                uint32_t v = val[k];
                if (ctx->MODE == 1) {
                    v += row[k];
                } else if (ctx->MODE == 2) {
                    row[k] += v;
                    v = row[k];
                }
                out[k] = v;
            } else if (sel == 1) {
                out[k] = row[k];
            } else if (sel == 2) {
                out[k] = ctx->col[r];
            }
        }
        memcpy(dst, out, 16);
        addr++;
        if (++c == s.wl) {
            c = 0;
            if (s.cl >= s.wl) addr += s.cl - s.wl;
        }
    }
    if (ctx->MODE == 2) memcpy(ctx->row, row, 16);
}

// Fast forms: one element widened into four lanes with SSE2. Elements are
// read with loads of exactly their size, never past the data.
template <typename T> inline T load_le(const u8 *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

// The first N bytes at p (N <= 8) in the low bits, zero above.
template <int N> inline uint64_t load_bytes(const u8 *p)
{
    if constexpr (N == 1) return p[0];
    if constexpr (N == 2) return load_le<uint16_t>(p);
    if constexpr (N == 3) return load_le<uint16_t>(p) | (uint64_t)p[2] << 16;
    if constexpr (N == 4) return load_le<uint32_t>(p);
    if constexpr (N == 6) return load_le<uint32_t>(p) | (uint64_t)load_le<uint16_t>(p + 4) << 32;
    static_assert(N >= 1 && N <= 8 && N != 5 && N != 7);
    if constexpr (N == 8) return load_le<uint64_t>(p);
}

template <int VL, int VN, bool USN> inline __m128i element(const u8 *p)
{
    if constexpr (VL == 3) {
        uint32_t v = load_le<uint16_t>(p);
        return _mm_setr_epi32((int)((v & 0x1F) << 3), (int)(((v >> 5) & 0x1F) << 3), (int)(((v >> 10) & 0x1F) << 3),
                              (int)((v >> 15) << 7));
    } else if constexpr (VL == 0) {
        if constexpr (VN == 0) return _mm_set1_epi32((int)load_le<uint32_t>(p));
        if constexpr (VN == 1) return _mm_cvtsi64_si128((long long)load_le<uint64_t>(p));
        if constexpr (VN == 2)
            return _mm_unpacklo_epi64(_mm_cvtsi64_si128((long long)load_le<uint64_t>(p)),
                                      _mm_cvtsi32_si128((int)load_le<uint32_t>(p + 8)));
        if constexpr (VN == 3) return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    } else {
        __m128i x = _mm_cvtsi64_si128((long long)load_bytes<element_bytes(VL, VN)>(p));
        if constexpr (VL == 1) {
            x = USN ? _mm_unpacklo_epi16(x, _mm_setzero_si128()) : _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
        } else if constexpr (USN) {
            x = _mm_unpacklo_epi16(_mm_unpacklo_epi8(x, _mm_setzero_si128()), _mm_setzero_si128());
        } else {
            x = _mm_unpacklo_epi8(x, x);
            x = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 24);
        }
        if constexpr (VN == 0) x = _mm_shuffle_epi32(x, 0);
        return x;
    }
}

// Lanes that the element fills.
template <int VL, int VN> constexpr int data_lanes()
{
    return VL == 3 || VN == 0 ? 4 : VN + 1;
}

inline __m128i load_q(const u8 *p)
{
    return _mm_load_si128(reinterpret_cast<const __m128i *>(p));
}

inline void store_q(u8 *p, __m128i v)
{
    _mm_store_si128(reinterpret_cast<__m128i *>(p), v);
}

using FastFn = void (*)(Target t, const VifUnpack *ctx, const Shape &s, const u8 *src);

// Bytes past an element that Wide::load reads: 16 for V3-32, 8 for the
// 16-bit forms of three and four lanes, else 4, less the element's own.
constexpr uint32_t wide_over(uint32_t vl, uint32_t vn)
{
    if (vl == 3) return 0;
    if (vl == 0) return vn == 2 ? 4 : 0;
    return (vl == 1 && vn >= 2 ? 8 : 4) - element_bytes(vl, vn);
}

// One element widened by loads that may reach `over` bytes past it, which
// lets a single instruction load and extend it; the last elements of a
// command go through element() instead.
template <int VL, int VN, bool USN> struct Wide {
    static constexpr uint32_t bytes = element_bytes(VL, VN);
    static constexpr uint32_t over = wide_over(VL, VN);

    static inline __m128i extend(__m128i x)
    {
        if constexpr (VL == 1) return USN ? _mm_cvtepu16_epi32(x) : _mm_cvtepi16_epi32(x);
        else return USN ? _mm_cvtepu8_epi32(x) : _mm_cvtepi8_epi32(x);
    }

    static inline __m128i load(const u8 *p)
    {
        if constexpr (VL == 3) {
            return element<VL, VN, USN>(p);
        } else if constexpr (VL == 0) {
            if constexpr (VN == 2) return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            else return element<VL, VN, USN>(p);
        } else {
            __m128i x = VL == 1 && VN >= 2 ? _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p))
                                           : _mm_cvtsi32_si128((int)load_le<uint32_t>(p));
            x = extend(x);
            if constexpr (VN == 0) x = _mm_shuffle_epi32(x, 0);
            return x;
        }
    }

    // Eight V4-5 elements into eight quadwords. Each quadword takes its
    // element into the low halfword of every lane, the low byte moved up one
    // for x, so that one unsigned high multiply shifts every field into
    // place (x by 3 left, y, z, w by 2, 7, 8 right) before the mask.
    static inline void v45_block(u8 *dst, size_t stride, const u8 *p)
    {
        const __m128i scale = _mm_setr_epi16(1 << 11, 0, 1 << 14, 0, 1 << 9, 0, 1 << 8, 0);
        const __m128i fields = _mm_setr_epi32(0xF8, 0xF8, 0xF8, 0x80);
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        auto one = [&](int k, __m128i spread) {
            store_q(dst + k * stride, _mm_and_si128(_mm_mulhi_epu16(_mm_shuffle_epi8(v, spread), scale), fields));
        };
        // Byte 2k and 2k + 1 hold element k.
#define TOVASK_V45_SPREAD(k)                                                                                           \
    _mm_setr_epi8(-1, 2 * k, -1, -1, 2 * k, 2 * k + 1, -1, -1, 2 * k, 2 * k + 1, -1, -1, 2 * k, 2 * k + 1, -1, -1)
        one(0, TOVASK_V45_SPREAD(0));
        one(1, TOVASK_V45_SPREAD(1));
        one(2, TOVASK_V45_SPREAD(2));
        one(3, TOVASK_V45_SPREAD(3));
        one(4, TOVASK_V45_SPREAD(4));
        one(5, TOVASK_V45_SPREAD(5));
        one(6, TOVASK_V45_SPREAD(6));
        one(7, TOVASK_V45_SPREAD(7));
#undef TOVASK_V45_SPREAD
    }

    // Stores the element's lanes; the lanes past them keep memory.
    static inline void put(u8 *dst, __m128i v)
    {
        constexpr int lanes = data_lanes<VL, VN>();
        if constexpr (lanes == 4) store_q(dst, v);
        else if constexpr (lanes == 2) _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), v);
        else store_q(dst, _mm_blend_epi16(v, load_q(dst), 0xC0));
    }

    // n quadwords stride bytes apart, none past the end of memory; reads
    // stay below end, the end of the command's data. Returns the data
    // after them; src is a local so that the stores need not reload it.
    // Inlined, so that the 256-bit forms take it in their own encoding.
    __attribute__((always_inline)) static const u8 *run(u8 *dst, size_t stride, const u8 *src, uint32_t n,
                                                        const u8 *end)
    {
        if constexpr (VL == 0 && VN == 3) {
            // A copy, four loads ahead of their stores: memcpy can be many
            // times slower where the destination lies just past the data
            // modulo 4 KiB.
            for (; n >= 4; n -= 4, dst += 4 * stride, src += 64) {
                __m128i q[4];
#pragma GCC unroll 4
                for (int k = 0; k < 4; k++) q[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16 * k));
#pragma GCC unroll 4
                for (int k = 0; k < 4; k++) store_q(dst + k * stride, q[k]);
            }
        }
        if constexpr (VL == 3) {
            for (; n >= 8; n -= 8, dst += 8 * stride, src += 16) v45_block(dst, stride, src);
        }
        if constexpr (VL == 0 && VN == 2) {
            // Four elements from three loads, none reaching past them.
            for (; n >= 4; n -= 4, dst += 4 * stride, src += 48) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16));
                const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 32));
                put(dst, a);
                put(dst + stride, _mm_alignr_epi8(b, a, 12));
                put(dst + 2 * stride, _mm_alignr_epi8(c, b, 8));
                put(dst + 3 * stride, _mm_srli_si128(c, 4));
            }
        }
        size_t room = (size_t)(end - src);
        uint32_t wide = room >= bytes + over ? (uint32_t)std::min<size_t>(n, (room - over) / bytes) : 0, i = 0;
#pragma GCC unroll 4
        for (; i < wide; i++, dst += stride, src += bytes) put(dst, load(src));
        for (; i < n; i++, dst += stride, src += bytes) put(dst, element<VL, VN, USN>(src));
        return src;
    }
};

// The contiguous runs two quadwords to a 256-bit register, in blocks of
// elements that are read exactly, never past them; the quadword that aligns
// the stores, the tail and the strided runs go through Wide.
#define TOVASK_AVX2 __attribute__((target("avx2")))

template <int VL, int VN, bool USN> struct Wide2 {
    using W = Wide<VL, VN, USN>;
    static constexpr uint32_t bytes = element_bytes(VL, VN);
    // Elements a block, in four registers.
    static constexpr uint32_t block = 8;
    static constexpr int regs = 4;

    TOVASK_AVX2 static inline __m256i load32(const u8 *p)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }

    // Eight elements of 16 or 8 bits at p widened into eight lanes.
    TOVASK_AVX2 static inline __m256i extend8(const u8 *p)
    {
        if constexpr (VL == 0) return load32(p);
        if constexpr (VL == 1) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            return USN ? _mm256_cvtepu16_epi32(x) : _mm256_cvtepi16_epi32(x);
        } else {
            __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
            return USN ? _mm256_cvtepu8_epi32(x) : _mm256_cvtepi8_epi32(x);
        }
    }

    TOVASK_AVX2 static inline __m256i lanes(__m256i v, int a, int b, int c, int d, int e, int f, int g, int h)
    {
        return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(a, b, c, d, e, f, g, h));
    }

    // The block's quadwords, two a register, from the element data at p.
    TOVASK_AVX2 static inline void values(__m256i *v, const u8 *p)
    {
        if constexpr (VL == 3) {
            // As v45_block, element 2k in the low half and 2k + 1 in the high.
            const __m256i scale = _mm256_setr_epi16(1 << 11, 0, 1 << 14, 0, 1 << 9, 0, 1 << 8, 0, 1 << 11, 0, 1 << 14,
                                                    0, 1 << 9, 0, 1 << 8, 0);
            const __m256i fields = _mm256_setr_epi32(0xF8, 0xF8, 0xF8, 0x80, 0xF8, 0xF8, 0xF8, 0x80);
            const __m256i e = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
#pragma GCC unroll 4
            for (int k = 0; k < 4; k++) {
                const __m256i spread =
                    _mm256_setr_epi8(-1, 4 * k, -1, -1, 4 * k, 4 * k + 1, -1, -1, 4 * k, 4 * k + 1, -1, -1, 4 * k,
                                     4 * k + 1, -1, -1, -1, 4 * k + 2, -1, -1, 4 * k + 2, 4 * k + 3, -1, -1, 4 * k + 2,
                                     4 * k + 3, -1, -1, 4 * k + 2, 4 * k + 3, -1, -1);
                v[k] = _mm256_and_si256(_mm256_mulhi_epu16(_mm256_shuffle_epi8(e, spread), scale), fields);
            }
        } else if constexpr (VN == 0) {
            const __m256i e = extend8(p);
#pragma GCC unroll 4
            for (int k = 0; k < 4; k++)
                v[k] = lanes(e, 2 * k, 2 * k, 2 * k, 2 * k, 2 * k + 1, 2 * k + 1, 2 * k + 1, 2 * k + 1);
        } else if constexpr (VN == 1) {
            // x, y of four elements in the eight lanes.
#pragma GCC unroll 2
            for (int h = 0; h < 2; h++) {
                const __m256i e = extend8(p + 4 * bytes * h);
                v[2 * h] = _mm256_permute4x64_epi64(e, 0x50);
                v[2 * h + 1] = _mm256_permute4x64_epi64(e, 0xFA);
            }
        } else if constexpr (VL == 0 && VN == 2) {
            // Eight elements from three loads, not overlapping ones, so that
            // fewer loads split a line: element pairs 1 and 2 straddle two
            // loads and take their lanes from both first.
            const __m256i a = load32(p), b = load32(p + 32), c = load32(p + 64);
            v[0] = lanes(a, 0, 1, 2, 2, 3, 4, 5, 5);
            v[1] = lanes(_mm256_blend_epi32(b, a, 0xC0), 6, 7, 0, 0, 1, 2, 3, 3);
            v[2] = lanes(_mm256_blend_epi32(b, c, 0x03), 4, 5, 6, 6, 7, 0, 1, 1);
            v[3] = lanes(c, 2, 3, 4, 4, 5, 6, 7, 7);
        } else if constexpr (VN == 2) {
            // Elements 0, 1 from the first eight lanes, 2, 3 from the eight
            // that start two lanes before element 2: 12 lanes read.
#pragma GCC unroll 2
            for (int h = 0; h < 2; h++) {
                const u8 *q = p + 4 * bytes * h;
                v[2 * h] = lanes(extend8(q), 0, 1, 2, 2, 3, 4, 5, 5);
                v[2 * h + 1] = lanes(extend8(q + 4 * bytes / 3), 2, 3, 4, 4, 5, 6, 7, 7);
            }
        } else {
#pragma GCC unroll 4
            for (int k = 0; k < regs; k++) v[k] = extend8(p + 2 * bytes * k);
        }
    }

    // block elements at p into block quadwords at dst, 32-byte aligned. The
    // element data is loaded before the first store: a load behind stores
    // that it may alias can be held back, which made the speed depend on
    // where the data lay against the destination.
    TOVASK_AVX2 static inline void put_block(u8 *dst, const u8 *p)
    {
        if constexpr (VL == 0 && VN == 1) {
            // x, y copied in 8-byte stores: no load of the destination.
            const __m256i e[2] = {load32(p), load32(p + 32)};
#pragma GCC unroll 2
            for (int h = 0; h < 2; h++) {
                const __m128d lo = _mm_castsi128_pd(_mm256_castsi256_si128(e[h]));
                const __m128d hi = _mm_castsi128_pd(_mm256_extracti128_si256(e[h], 1));
                _mm_storel_pd(reinterpret_cast<double *>(dst + 64 * h), lo);
                _mm_storeh_pd(reinterpret_cast<double *>(dst + 64 * h + 16), lo);
                _mm_storel_pd(reinterpret_cast<double *>(dst + 64 * h + 32), hi);
                _mm_storeh_pd(reinterpret_cast<double *>(dst + 64 * h + 48), hi);
            }
            return;
        }
        __m256i v[regs];
        values(v, p);
        if constexpr (data_lanes<VL, VN>() < 4) {
            // The lanes past the element's keep memory.
            constexpr int keep = VN == 1 ? 0xCC : 0x88;
#pragma GCC unroll 4
            for (int k = 0; k < regs; k++) {
                __m256i m = _mm256_load_si256(reinterpret_cast<const __m256i *>(dst + 32 * k));
                _mm256_store_si256(reinterpret_cast<__m256i *>(dst + 32 * k), _mm256_blend_epi32(v[k], m, keep));
            }
            return;
        }
#pragma GCC unroll 4
        for (int k = 0; k < regs; k++) _mm256_store_si256(reinterpret_cast<__m256i *>(dst + 32 * k), v[k]);
    }

    TOVASK_AVX2 static const u8 *run(u8 *dst, size_t stride, const u8 *src, uint32_t n, const u8 *end)
    {
        if (stride != 16 || n < block + 1) return W::run(dst, stride, src, n, end);
        if (reinterpret_cast<uintptr_t>(dst) & 16) {
            src = W::run(dst, 16, src, 1, end);
            dst += 16;
            n--;
        }
        for (; n >= block; n -= block, dst += 16 * block, src += block * bytes) put_block(dst, src);
        _mm256_zeroupper();
        return W::run(dst, 16, src, n, end);
    }
};

const bool avx2_on = cpu_has_avx2();

// MODE 0, no mask, CL >= WL: every written quadword takes data. The write
// pattern is cut into runs that stay below the end of memory.
template <class W> __attribute__((always_inline)) inline void unpack_runs(Target t, const Shape &s, const u8 *src)
{
    const u8 *end = src + (size_t)s.n * W::bytes;
    uint32_t size = t.qmask + 1, n = s.n;
    if (s.cl == s.wl || s.wl == 1) {
        // Quadwords step apart: contiguous, or one a cycle.
        uint32_t step = s.cl == s.wl ? 1 : s.cl, addr = s.addr;
        while (n) {
            uint32_t a = addr & t.qmask, run = std::min(n, (size - a + step - 1) / step);
            src = W::run(t.mem + 16 * a, 16 * (size_t)step, src, run, end);
            addr = a + run * step;
            n -= run;
        }
        return;
    }
    // Groups of WL quadwords, CL apart.
    for (uint32_t group = s.addr; n; group += s.cl) {
        uint32_t left = std::min(n, s.wl), addr = group;
        n -= left;
        while (left) {
            uint32_t a = addr & t.qmask, run = std::min(left, size - a);
            src = W::run(t.mem + 16 * a, 16, src, run, end);
            addr = a + run;
            left -= run;
        }
    }
}

// The runs inlined into one function of each instruction set.
template <class W> void unpack_fast(Target t, const VifUnpack *, const Shape &s, const u8 *src)
{
    unpack_runs<W>(t, s, src);
}

template <class W>
TOVASK_AVX2 __attribute__((flatten)) void unpack_fast_avx2(Target t, const VifUnpack *, const Shape &s, const u8 *src)
{
    unpack_runs<W>(t, s, src);
}

// MODE 0, mask, CL >= WL, not V4-5: each mask row turned into lane selections
// once; a data lane past the element's last keeps memory.
template <int VL, int VN, bool USN> void unpack_masked(Target t, const VifUnpack *ctx, const Shape &s, const u8 *src)
{
    constexpr uint32_t bytes = element_bytes(VL, VN);
    constexpr int lanes = data_lanes<VL, VN>();
    __m128i data_sel[4], keep_sel[4], fixed[4];
    for (int r = 0; r < 4; r++) {
        alignas(16) uint32_t d[4], k[4], f[4];
        for (int lane = 0; lane < 4; lane++) {
            uint32_t sel = (ctx->MASK >> (r * 8 + lane * 2)) & 3;
            if (sel == 0 && lane >= lanes) sel = 3;
            d[lane] = sel == 0 ? 0xFFFFFFFFu : 0;
            k[lane] = sel == 3 ? 0xFFFFFFFFu : 0;
            f[lane] = sel == 1 ? ctx->row[lane] : sel == 2 ? ctx->col[r] : 0;
        }
        data_sel[r] = load_q(reinterpret_cast<const u8 *>(d));
        keep_sel[r] = load_q(reinterpret_cast<const u8 *>(k));
        fixed[r] = load_q(reinterpret_cast<const u8 *>(f));
    }
    bool keeps = false;
    for (const __m128i &k : keep_sel) keeps |= _mm_movemask_epi8(k) != 0;
    auto one = [&](u8 *dst, uint32_t r, auto with_keep) {
        __m128i v = _mm_or_si128(_mm_and_si128(element<VL, VN, USN>(src), data_sel[r]), fixed[r]);
        src += bytes;
        if constexpr (decltype(with_keep)::value) v = _mm_or_si128(v, _mm_and_si128(load_q(dst), keep_sel[r]));
        store_q(dst, v);
    };
    auto loop = [&](auto with_keep) {
        if (s.wl == 1) {
            // One write a cycle: always mask row 0.
            for (uint32_t q = 0; q < s.n; q++) one(t.mem + 16 * ((s.addr + q * s.cl) & t.qmask), 0, with_keep);
            return;
        }
        uint32_t addr = s.addr;
        for (uint32_t q = 0, c = 0; q < s.n; q++) {
            one(t.mem + 16 * (addr & t.qmask), std::min(c, 3u), with_keep);
            addr++;
            if (++c == s.wl) {
                c = 0;
                addr += s.cl - s.wl;
            }
        }
    };
    if (keeps) loop(std::true_type());
    else loop(std::false_type());
}

// Tables by USN << 4 | vn << 2 | vl, the low bits of the command code.
template <size_t I> constexpr FastFn fast_entry()
{
    return unpack_fast<Wide<I & 3, (I >> 2) & 3, (I >> 4) != 0>>;
}

template <size_t I> constexpr FastFn fast_avx2_entry()
{
    return unpack_fast_avx2<Wide2<I & 3, (I >> 2) & 3, (I >> 4) != 0>>;
}

template <size_t I> constexpr FastFn masked_entry()
{
    if constexpr ((I & 3) == 3) return nullptr;
    else return unpack_masked<I & 3, (I >> 2) & 3, (I >> 4) != 0>;
}

template <size_t... I> constexpr std::array<FastFn, 32> fast_table(std::index_sequence<I...>)
{
    return {fast_entry<I>()...};
}

template <size_t... I> constexpr std::array<FastFn, 32> fast_avx2_table(std::index_sequence<I...>)
{
    return {fast_avx2_entry<I>()...};
}

template <size_t... I> constexpr std::array<FastFn, 32> masked_table(std::index_sequence<I...>)
{
    return {masked_entry<I>()...};
}

constexpr auto fast_forms = fast_table(std::make_index_sequence<32>());
constexpr auto fast_avx2_forms = fast_avx2_table(std::make_index_sequence<32>());
constexpr auto masked_forms = masked_table(std::make_index_sequence<32>());

uint32_t form_index(const Shape &s)
{
    return s.usn << 4 | s.vn << 2 | s.vl;
}

inline __attribute__((always_inline)) void unpack(int unit, const VifUnpack *ctx, const void *data, bool avx2)
{
    Target t = target(unit);
    Shape s = shape(ctx);
    const u8 *src = static_cast<const u8 *>(data);
    if (ctx->MODE == 0 && s.cl >= s.wl) {
        if (!s.masked) return (avx2 ? fast_avx2_forms : fast_forms)[form_index(s)](t, ctx, s, src);
        if (s.vl != 3) return masked_forms[form_index(s)](t, ctx, s, src);
    }
    unpack_general(t, ctx, s, src);
}

}  // namespace

void vif_unpack(int unit, const VifUnpack *ctx, const void *data)
{
    unpack(unit, ctx, data, avx2_on);
}

void vif_unpack(int unit, const VifUnpack *ctx, const void *data, VifUnpackPath path)
{
    unpack(unit, ctx, data, path == VIF_UNPACK_FAST && avx2_on);
}

void vif_unpack_masked(int unit, const VifUnpack *ctx, const void *data)
{
    Shape s = shape(ctx);
    if (ctx->MODE != 0 || s.cl < s.wl || s.vl == 3)
        return unpack_general(target(unit), ctx, s, static_cast<const u8 *>(data));
    masked_forms[form_index(s)](target(unit), ctx, s, static_cast<const u8 *>(data));
}
