// Host-to-local and local-to-local transfers.
#include "gs_transfer.h"

#include <tmmintrin.h>

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "gif.h"
#include "gs_local_memory.h"
#include "gs_regs.h"
#include "gs_targets.h"
#include "perf.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/settings.h"

namespace {

struct Dest {
    uint32_t bp, bw, w;  // w: bw with 0 counting as 1
    const PsmInfo *info;
};

Dest transfer_dest()
{
    uint64_t b = gs_regs.bitbltbuf;
    Dest d;
    d.bp = (b >> 32) & 0x3FFF;
    d.bw = (b >> 48) & 0x3F;
    d.w = d.bw ? d.bw : 1;
    d.info = &gs_psm_info((b >> 56) & 0x3F);
    return d;
}

// Bits per pixel of the memory a format occupies: the formats kept in the
// 32-bit layout take whole words whatever their transfer size.
uint32_t footprint_bits(const PsmInfo &info)
{
    return info.layout == GS_LAYOUT_32 ? 32 : info.bits;
}

// Source pixel j of a piece of image data.
template <int bits> inline uint32_t fetch(const uint8_t *src, uint32_t j)
{
    if constexpr (bits == 32) {
        uint32_t v;
        memcpy(&v, src + 4 * (size_t)j, 4);
        return v;
    } else if constexpr (bits == 24) {
        const uint8_t *p = src + 3 * (size_t)j;
        return p[0] | (p[1] << 8) | (p[2] << 16);
    } else if constexpr (bits == 16) {
        uint16_t v;
        memcpy(&v, src + 2 * (size_t)j, 2);
        return v;
    } else if constexpr (bits == 8) {
        return src[j];
    } else {
        return (src[j >> 1] >> ((j & 1) * 4)) & 0xF;
    }
}

uint32_t fetch_any(uint32_t bits, const uint8_t *src, uint32_t j)
{
    switch (bits) {
    case 32: return fetch<32>(src, j);
    case 24: return fetch<24>(src, j);
    case 16: return fetch<16>(src, j);
    case 8: return fetch<8>(src, j);
    default: return fetch<4>(src, j);
    }
}

typedef uint16_t __attribute__((may_alias)) u16_alias;
typedef uint64_t __attribute__((may_alias, aligned(4))) u64_alias;

inline uint8_t *vram_bytes()
{
    return reinterpret_cast<uint8_t *>(gs_vram);
}

// Row spans: pixels j .. j + len - 1 of the piece land at (x .. x + len - 1, y).
// The page base is computed once per page the row crosses: f (x, i, chunk)
// gets the pieces that stay within one page, i counted from the span start.
template <uint32_t page_w, class F> inline void by_page(uint32_t x, uint32_t len, F f)
{
    for (uint32_t i = 0; i < len;) {
        uint32_t px = x + i;
        uint32_t chunk = page_w - (px & (page_w - 1));
        if (chunk > len - i) chunk = len - i;
        f(px, i, chunk);
        i += chunk;
    }
}

template <int bits> void span32(const Dest &d, const uint8_t *src, uint32_t j, uint32_t x, uint32_t y, uint32_t len)
{
    const PsmInfo &info = *d.info;
    const uint16_t *row = gs_tables.page32[info.z][y & 31];
    const bool full = bits == 32 && info.mask == 0xFFFFFFFFu;
    uint32_t keep = ~(info.mask << info.shift);
    by_page<64>(x, len, [&](uint32_t px, uint32_t at, uint32_t chunk) {
        uint32_t base = (d.bp + 32 * ((y >> 5) * d.w + (px >> 6))) * 64;
        uint32_t s = j + at, i = 0;
        if (full) {
            // Even/odd pixel pairs are neighbouring words.
            if (px & 1) {
                gs_vram[(base + row[px & 63]) & 0xFFFFF] = fetch<32>(src, s);
                i = 1;
            }
            for (; i + 2 <= chunk; i += 2) {
                const uint8_t *p = src + 4 * (size_t)(s + i);
                uint32_t *w = &gs_vram[(base + row[(px + i) & 63]) & 0xFFFFF];
                if (((px + i) & 7) == 0 && chunk - i >= 8) {
                    // A whole block row: pairs at word offsets 0, 4, 8, 12.
                    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
                    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
                    _mm_storel_epi64(reinterpret_cast<__m128i *>(w), a);
                    _mm_storel_epi64(reinterpret_cast<__m128i *>(w + 4), _mm_srli_si128(a, 8));
                    _mm_storel_epi64(reinterpret_cast<__m128i *>(w + 8), b);
                    _mm_storel_epi64(reinterpret_cast<__m128i *>(w + 12), _mm_srli_si128(b, 8));
                    i += 6;
                    continue;
                }
                u64_alias v;
                memcpy(&v, p, 8);
                *reinterpret_cast<u64_alias *>(w) = v;
            }
        }
        for (; i < chunk; i++) {
            uint32_t &word = gs_vram[(base + row[(px + i) & 63]) & 0xFFFFF];
            word = (word & keep) | ((fetch<bits>(src, s + i) & info.mask) << info.shift);
        }
    });
}

void span16(const Dest &d, const uint8_t *src, uint32_t j, uint32_t x, uint32_t y, uint32_t len)
{
    const uint16_t *row = gs_tables.page16[gs_page16_index(*d.info)][y & 63];
    u16_alias *half = reinterpret_cast<u16_alias *>(gs_vram);
    by_page<64>(x, len, [&](uint32_t px, uint32_t at, uint32_t chunk) {
        uint32_t base = (d.bp + 32 * ((y >> 6) * d.w + (px >> 6))) * 128;
        for (uint32_t i = 0; i < chunk;) {
            uint32_t cx = px + i;
            const uint8_t *s = src + 2 * (size_t)(j + at + i);
            if ((cx & 15) == 0 && chunk - i >= 16) {
                // One block row: pixels p and p + 8 share a word, at word
                // offsets 0 1 4 5 8 9 12 13 from the row start.
                __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
                __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 16));
                __m128i lo = _mm_unpacklo_epi16(a, b);
                __m128i hi = _mm_unpackhi_epi16(a, b);
                uint32_t *w = &gs_vram[((base + row[cx & 63]) & 0x1FFFFF) >> 1];
                _mm_storel_epi64(reinterpret_cast<__m128i *>(w), lo);
                _mm_storel_epi64(reinterpret_cast<__m128i *>(w + 4), _mm_srli_si128(lo, 8));
                _mm_storel_epi64(reinterpret_cast<__m128i *>(w + 8), hi);
                _mm_storel_epi64(reinterpret_cast<__m128i *>(w + 12), _mm_srli_si128(hi, 8));
                i += 16;
            } else {
                half[(base + row[cx & 63]) & 0x1FFFFF] = (uint16_t)fetch<16>(s, 0);
                i++;
            }
        }
    });
}

void span8(const Dest &d, const uint8_t *src, uint32_t j, uint32_t x, uint32_t y, uint32_t len)
{
    const uint16_t *row = gs_tables.page8[y & 63];
    uint8_t *bytes = vram_bytes();
    by_page<128>(x, len, [&](uint32_t px, uint32_t at, uint32_t chunk) {
        uint32_t base = (d.bp + 32 * ((y >> 6) * (d.w >> 1) + (px >> 7))) * 256;
        for (uint32_t i = 0; i < chunk; i++) bytes[(base + row[(px + i) & 127]) & 0x3FFFFF] = src[j + at + i];
    });
}

void span4(const Dest &d, const uint8_t *src, uint32_t j, uint32_t x, uint32_t y, uint32_t len)
{
    const uint16_t *row = gs_tables.page4[y & 127];
    uint8_t *bytes = vram_bytes();
    by_page<128>(x, len, [&](uint32_t px, uint32_t at, uint32_t chunk) {
        uint32_t base = (d.bp + 32 * ((y >> 7) * (d.w >> 1) + (px >> 7))) * 512;
        for (uint32_t i = 0; i < chunk; i++) {
            uint32_t n = (base + row[(px + i) & 127]) & 0x7FFFFF;
            uint8_t &b = bytes[n >> 1];
            uint32_t v = fetch<4>(src, j + at + i);
            b = (n & 1) ? (uint8_t)((b & 0x0F) | (v << 4)) : (uint8_t)((b & 0xF0) | v);
        }
    });
}

typedef void (*SpanFn)(const Dest &, const uint8_t *, uint32_t, uint32_t, uint32_t, uint32_t);

SpanFn span_for(const PsmInfo &info)
{
    switch (info.layout) {
    case GS_LAYOUT_16:
    case GS_LAYOUT_16S: return span16;
    case GS_LAYOUT_8: return span8;
    case GS_LAYOUT_4: return span4;
    default:
        switch (info.bits) {
        case 32: return span32<32>;
        case 24: return span32<24>;
        case 8: return span32<8>;
        default: return span32<4>;
        }
    }
}

// Complete uploads in units of 64 bytes of local memory: columns (16 x 4
// pixels of PSMT8, 32 x 4 of PSMT4) through byte shuffles, and groups of
// two rows of 32- and 16-bit pixels. In a PSMT8 column, output byte 4i + k
// takes pixel i (k = 0), i + 8 (k = 2) of rows 0 and 1, and the same pixels
// XOR 4 of rows 2 and 3 (k = 1, 3); odd columns swap which rows take the XOR.
//
// The transfer's geometry is kept in locals: the stores into local memory
// may alias anything, and rereading the registers after each one cost more
// than the shuffles on small uploads.

// Pixel i beside pixel i + 8, with or without pixel x XOR 4 first.
inline __m128i halves_mask(bool xor4)
{
    const __m128i plain = _mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    return xor4 ? _mm_xor_si128(plain, _mm_set1_epi8(4)) : plain;
}

// A column from its halves: rows 0 and 2 (ac) and rows 1 and 3 (bd), each
// of 32 bytes, meet by quadwords.
inline void store_column(uint8_t *dst, __m128i ac_lo, __m128i ac_hi, __m128i bd_lo, __m128i bd_hi)
{
    __m128i *out = reinterpret_cast<__m128i *>(dst);
    _mm_store_si128(out + 0, _mm_unpacklo_epi64(ac_lo, bd_lo));
    _mm_store_si128(out + 1, _mm_unpackhi_epi64(ac_lo, bd_lo));
    _mm_store_si128(out + 2, _mm_unpacklo_epi64(ac_hi, bd_hi));
    _mm_store_si128(out + 3, _mm_unpackhi_epi64(ac_hi, bd_hi));
}

inline __m128i load16(const uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// Where the units of each layout go: unit_w x unit_h pixels, whose source
// rows are row_bytes long, in pages of page_w x page_h pixels.
struct T8Layout {
    static constexpr uint32_t unit_w = 16, unit_h = 4, row_bytes = 16, page_w = 128, page_h = 64;
};
struct T4Layout {
    static constexpr uint32_t unit_w = 32, unit_h = 4, row_bytes = 16, page_w = 128, page_h = 128;
};
struct Ct32Layout {
    static constexpr uint32_t unit_w = 8, unit_h = 2, row_bytes = 32, page_w = 64, page_h = 32;
};
struct Ct16Layout {
    static constexpr uint32_t unit_w = 16, unit_h = 2, row_bytes = 32, page_w = 64, page_h = 64;
};

// Byte offset of each unit within its page, band by band: every page holds
// 128 units of 64 bytes.
struct UnitTables {
    uint16_t ct32[2][128], ct16[4][128], t8[128], t4[128];
};

UnitTables build_unit_tables()
{
    UnitTables t;
    for (uint32_t i = 0; i < 128; i++) {
        uint32_t band = i / 8, col = i % 8;
        for (int z = 0; z < 2; z++) t.ct32[z][i] = (uint16_t)(gs_tables.page32[z][band * 2][col * 8] * 4);
        t.t8[i] = (uint16_t)(gs_tables.page8[band * 4][col * 16] & ~63u);
        band = i / 4, col = i % 4;
        for (int k = 0; k < 4; k++) t.ct16[k][i] = (uint16_t)(gs_tables.page16[k][band * 2][col * 16] * 2);
        t.t4[i] = (uint16_t)((gs_tables.page4[band * 4][col * 32] & ~127u) >> 1);
    }
    return t;
}

// The 32- and 16-bit units need no masks.
struct NoMasks {
    static NoMasks masks(bool)
    {
        return {};
    }
};

// One band of n units from the unit at o, whose source starts at s.
template <class K> __attribute__((always_inline)) inline void units_band(uint8_t *vram, uint32_t page,
                                                                       const uint16_t *o, const uint8_t *s,
                                                                       size_t pitch, uint32_t n,
                                                                       const typename K::Masks m)
{
    for (uint32_t i = 0; i < n; i++) K::unit(vram + ((page + o[i]) & 0x3FFFFF), s + i * K::row_bytes, pitch, m);
}

// The units of one page, n across and `bands` down from the unit at o:
// two bands at a step, one mask each. Within a page no two units share
// memory, so the order is free.
template <class K> __attribute__((always_inline)) inline void units_page(uint8_t *vram, uint32_t page,
                                                                       const uint16_t *o, const uint8_t *s,
                                                                       size_t pitch, uint32_t n, uint32_t bands,
                                                                       const typename K::Masks m0,
                                                                       const typename K::Masks m1)
{
    constexpr uint32_t cols = K::page_w / K::unit_w;
    const size_t band_bytes = K::unit_h * pitch;
    for (uint32_t b = 1; b < bands; b += 2, o += 2 * cols, s += 2 * band_bytes) {
        units_band<K>(vram, page, o, s, pitch, n, m0);
        units_band<K>(vram, page, o + cols, s + band_bytes, pitch, n, m1);
    }
    if (bands & 1) units_band<K>(vram, page, o, s, pitch, n, m0);
}

// A complete upload (whole units from pixel 0) whose rectangle crosses pages: page row
// by page row, and within one page row page by page, so that a page's base
// and the bands' masks are worked out once rather than for every unit. The
// pages of a page row are distinct, even where they run past the buffer's
// width into the next row's, so the order there is free; page rows go top
// to bottom, as odd widths, whose page rows overlap, need. K gives the
// layout, the masks of even and odd bands and one unit's stores; table is
// the layout's unit offsets. Inlined into each caller so that an AVX2
// caller inlines its AVX2 units too.
// Whole blocks: a block holds four units, one above the other, in 256
// neighbouring bytes, the first on an even band. One offset and one wrap
// serve the block, as blocks never straddle the end of local memory. n
// blocks across (N of them where N is not 0), `rows` block rows down.
template <class K, uint32_t N = 0>
__attribute__((always_inline)) inline void block_rows(uint8_t *vram, uint32_t page, const uint16_t *o,
                                                      const uint8_t *s, size_t pitch, uint32_t n, uint32_t rows,
                                                      const typename K::Masks even, const typename K::Masks odd)
{
    constexpr uint32_t cols = K::page_w / K::unit_w;
    const size_t band = K::unit_h * pitch;
    if (N) n = N;
    auto block = [&](uint8_t *d, const uint8_t *c) __attribute__((always_inline)) {
        K::unit(d, c, pitch, even);
        K::unit(d + 64, c + band, pitch, odd);
        K::unit(d + 128, c + 2 * band, pitch, even);
        K::unit(d + 192, c + 3 * band, pitch, odd);
    };
    for (uint32_t r = 0; r < rows; r++, o += 4 * cols, s += 4 * band) {
        if constexpr (N != 0) {
            // The blocks of the row unrolled: common texture widths.
            [&]<size_t... i>(std::index_sequence<i...>) __attribute__((always_inline)) {
                uint8_t *const d[] = {(vram + ((page + o[i]) & 0x3FFFFF))...};
                (block(d[i], s + i * K::row_bytes), ...);
            }(std::make_index_sequence<N>{});
            continue;
        }
        for (uint32_t i = 0; i < n; i++) block(vram + ((page + o[i]) & 0x3FFFFF), s + i * K::row_bytes);
    }
}

template <class K, bool blocks>
__attribute__((always_inline)) inline void units_rows(const uint16_t *table, const uint8_t *src, uint32_t bp,
                                                      uint32_t pages_per_row)
{
    constexpr uint32_t cols = K::page_w / K::unit_w;
    const uint32_t dsax = gs_regs.dsax, dsay = gs_regs.dsay, rrw = gs_regs.rrw, rrh = gs_regs.rrh;
    uint8_t *const vram = vram_bytes();
    const size_t pitch = (size_t)rrw * K::row_bytes / K::unit_w;
    const typename K::Masks even = K::masks(false), odd = K::masks(true);
    for (uint32_t cy = 0; cy < rrh;) {
        uint32_t y = dsay + cy, ty = y % K::page_h, rows = std::min(rrh - cy, K::page_h - ty);
        uint32_t page_row = bp + 32 * ((y / K::page_h) * pages_per_row);
        const bool odd_first = (y >> 2) & 1;
        const typename K::Masks m0 = odd_first ? odd : even, m1 = odd_first ? even : odd;
        for (uint32_t cx = 0; cx < rrw;) {
            uint32_t x = dsax + cx, tx = x % K::page_w, n = std::min(rrw - cx, K::page_w - tx) / K::unit_w;
            const uint32_t page = (page_row + 32 * (x / K::page_w)) * 256;
            const uint16_t *o = table + ty / K::unit_h * cols + tx / K::unit_w;
            const uint8_t *s = src + (size_t)cy * pitch + (size_t)cx * K::row_bytes / K::unit_w;
            if (blocks)
                block_rows<K>(vram, page, o, s, pitch, n, rows / (4 * K::unit_h), even, odd);
            else
                units_page<K>(vram, page, o, s, pitch, n, rows / K::unit_h, m0, m1);
            cx += n * K::unit_w;
        }
        cy += rows;
    }
}

// A complete upload within one page, as most textures are: no walk. The
// first unit at o in the page at byte address page, n units across (the
// source rows n units long), bands down, the first band taking the odd
// masks when odd_first is set. All in registers, so that the callers pass
// them on with a jump.
#define TOVASK_ONE_PAGE_ARGS                                                                                     \
    const uint16_t *o, const uint8_t *s, uint32_t page, uint32_t n, uint32_t bands, bool odd_first

template <class K> __attribute__((always_inline)) inline void one_page_units(TOVASK_ONE_PAGE_ARGS)
{
    units_page<K>(vram_bytes(), page, o, s, (size_t)n * K::row_bytes, n, bands, K::masks(odd_first),
                  K::masks(!odd_first));
}

// Two units across (64 pixels of PSMT4, 32 of PSMT8), common texture
// widths: no loop across the band.
template <class K> __attribute__((always_inline)) inline void one_page_two_across(TOVASK_ONE_PAGE_ARGS)
{
    constexpr uint32_t cols = K::page_w / K::unit_w;
    (void)n;
    uint8_t *const vram = vram_bytes();
    const size_t pitch = 2 * K::row_bytes, band_bytes = K::unit_h * pitch;
    const typename K::Masks m0 = K::masks(odd_first), m1 = K::masks(!odd_first);
    uint32_t b = 0;
    for (; b + 2 <= bands; b += 2, o += 2 * cols, s += 2 * band_bytes) {
        K::unit(vram + ((page + o[0]) & 0x3FFFFF), s, pitch, m0);
        K::unit(vram + ((page + o[1]) & 0x3FFFFF), s + K::row_bytes, pitch, m0);
        K::unit(vram + ((page + o[cols]) & 0x3FFFFF), s + band_bytes, pitch, m1);
        K::unit(vram + ((page + o[cols + 1]) & 0x3FFFFF), s + band_bytes + K::row_bytes, pitch, m1);
    }
    if (b < bands) {
        K::unit(vram + ((page + o[0]) & 0x3FFFFF), s, pitch, m0);
        K::unit(vram + ((page + o[1]) & 0x3FFFFF), s + K::row_bytes, pitch, m0);
    }
}

// Whole blocks within one page (bands a multiple of four, odd_first clear).
template <class K, uint32_t N> __attribute__((always_inline)) inline void one_page_blocks(TOVASK_ONE_PAGE_ARGS)
{
    (void)odd_first;
    block_rows<K, N>(vram_bytes(), page, o, s, (size_t)n * K::row_bytes, n, bands / 4, K::masks(false),
                     K::masks(true));
}

// Whether the upload lies within one page, and if so, fn's arguments.
template <class K> __attribute__((always_inline)) inline bool one_page(const uint16_t *table, uint32_t bp,
                                                                     uint32_t pages_per_row, const uint16_t **o,
                                                                     uint32_t *page, uint32_t *n,
                                                                     uint32_t *bands, bool *odd_first)
{
    constexpr uint32_t cols = K::page_w / K::unit_w;
    const uint32_t dsax = gs_regs.dsax, dsay = gs_regs.dsay, rrw = gs_regs.rrw, rrh = gs_regs.rrh;
    const uint32_t tx0 = dsax % K::page_w, ty0 = dsay % K::page_h;
    if (tx0 + rrw > K::page_w || ty0 + rrh > K::page_h) return false;
    *o = table + ty0 / K::unit_h * cols + tx0 / K::unit_w;
    *page = (bp + 32 * ((dsay / K::page_h) * pages_per_row + dsax / K::page_w)) * 256;
    *n = rrw / K::unit_w;
    *bands = rrh / K::unit_h;
    *odd_first = (dsay >> 2) & 1;
    return true;
}

struct T8Sse : T8Layout {
    struct Masks {
        __m128i m01, m23;
    };
    static Masks masks(bool odd)
    {
        return {halves_mask(odd), halves_mask(!odd)};
    }
    static void unit(uint8_t *dst, const uint8_t *s, size_t pitch, const Masks &m)
    {
        __m128i a = _mm_shuffle_epi8(load16(s), m.m01), c = _mm_shuffle_epi8(load16(s + 2 * pitch), m.m23);
        __m128i b = _mm_shuffle_epi8(load16(s + pitch), m.m01), e = _mm_shuffle_epi8(load16(s + 3 * pitch), m.m23);
        store_column(dst, _mm_unpacklo_epi8(a, c), _mm_unpackhi_epi8(a, c), _mm_unpacklo_epi8(b, e),
                     _mm_unpackhi_epi8(b, e));
    }
};

// Rows a and a + 2 of a PSMT4 column share bytes: row a in the low nibbles,
// row a + 2 at pixel x XOR 4 in the high ones; odd columns take pixel x XOR 4
// of both. Byte i of a row holds pixels 2i and 2i + 1; the rows are first
// shuffled by mask (transposed in fours, byte i XOR 2 being pixel x XOR 4),
// then the nibbles exchanged: the bytes of the even pixels, and of the odd
// ones, interleaved in fours make the column's halves.
inline void pair_rows_t4(const uint8_t *ra, const uint8_t *rc, __m128i ma, __m128i mc, __m128i *lo, __m128i *hi)
{
    const __m128i low = _mm_set1_epi8(0x0F);
    __m128i a = _mm_shuffle_epi8(load16(ra), ma), c = _mm_shuffle_epi8(load16(rc), mc);
    __m128i t = _mm_and_si128(_mm_xor_si128(_mm_srli_epi16(a, 4), c), low);
    __m128i even = _mm_xor_si128(a, _mm_slli_epi16(t, 4)), odd = _mm_xor_si128(c, t);
    *lo = _mm_unpacklo_epi32(even, odd);
    *hi = _mm_unpackhi_epi32(even, odd);
}

// The PSMT4 row shuffle, and the same with byte i XOR 2 (pixel x XOR 4).
inline __m128i t4_plain_mask()
{
    return _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
}
inline __m128i t4_xor4_mask()
{
    return _mm_xor_si128(t4_plain_mask(), _mm_set1_epi8(2));
}

struct T4Sse : T4Layout {
    struct Masks {
        __m128i ma, mc;
    };
    static Masks masks(bool odd)
    {
        return odd ? Masks{t4_xor4_mask(), t4_plain_mask()} : Masks{t4_plain_mask(), t4_xor4_mask()};
    }
    static void unit(uint8_t *dst, const uint8_t *s, size_t pitch, const Masks &m)
    {
        __m128i lo02, hi02, lo13, hi13;
        pair_rows_t4(s, s + 2 * pitch, m.ma, m.mc, &lo02, &hi02);
        pair_rows_t4(s + pitch, s + 3 * pitch, m.ma, m.mc, &lo13, &hi13);
        store_column(dst, lo02, hi02, lo13, hi13);
    }
};

// The column paths two rows to a 256-bit register: rows 0 and 1 (and 2
// and 3) take the same shuffles as above in each half, and a quadword
// permutation puts the results in the order of store_column.
#define TOVASK_AVX2 __attribute__((target("avx2")))

TOVASK_AVX2 inline __m256i load_rows(const uint8_t *a, const uint8_t *b)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(a)), load16(b), 1);
}

TOVASK_AVX2 inline void store_column_avx2(uint8_t *dst, __m256i lo, __m256i hi)
{
    __m256i *out = reinterpret_cast<__m256i *>(dst);
    _mm256_storeu_si256(out, _mm256_permute4x64_epi64(lo, 0xD8));
    _mm256_storeu_si256(out + 1, _mm256_permute4x64_epi64(hi, 0xD8));
}

struct T8Avx2 : T8Layout {
    struct Masks {
        __m256i m01, m23;
    };
    TOVASK_AVX2 static Masks masks(bool odd)
    {
        return {_mm256_broadcastsi128_si256(halves_mask(odd)), _mm256_broadcastsi128_si256(halves_mask(!odd))};
    }
    TOVASK_AVX2 static void unit(uint8_t *dst, const uint8_t *s, size_t pitch, const Masks &m)
    {
        __m256i ab = _mm256_shuffle_epi8(load_rows(s, s + pitch), m.m01);
        __m256i ce = _mm256_shuffle_epi8(load_rows(s + 2 * pitch, s + 3 * pitch), m.m23);
        store_column_avx2(dst, _mm256_unpacklo_epi8(ab, ce), _mm256_unpackhi_epi8(ab, ce));
    }
};

// A PSMT4 column's byte 16t + 8r + 4s + q holds nibble s of row r's byte
// 4q + t in its low half and nibble s of row r + 2's byte 4q + (t XOR 2)
// in its high half (odd columns: the XOR on the other side). Each lane of
// a 256-bit half of the column takes its own t, so every source row is
// broadcast to both lanes and shuffled once: rows 0 and 1 (and 2 and 3)
// fill alternate doublewords of one register, which a blend joins with no
// further shuffle. After the nibble exchange the doublewords of the even
// and odd nibbles interleave straight into store order.
struct T4Avx2 : T4Layout {
    struct Masks {
        __m256i mx, my;  // rows 0 and 1, rows 2 and 3
    };
    TOVASK_AVX2 static Masks masks(bool odd)
    {
        // Lane L, doubleword d: bytes 4q + t with t = L + 2 * (d >> 1).
        const __m256i plain = _mm256_setr_epi8(0, 4, 8, 12, 0, 4, 8, 12, 2, 6, 10, 14, 2, 6, 10, 14, 1, 5, 9, 13, 1,
                                               5, 9, 13, 3, 7, 11, 15, 3, 7, 11, 15);
        const __m256i xor2 = _mm256_xor_si256(plain, _mm256_set1_epi8(2));
        return odd ? Masks{xor2, plain} : Masks{plain, xor2};
    }
    TOVASK_AVX2 static __m256i broadcast_row(const uint8_t *p, __m256i mask)
    {
        return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(load16(p)), mask);
    }
    TOVASK_AVX2 static void unit(uint8_t *dst, const uint8_t *s, size_t pitch, const Masks &m)
    {
        const __m256i low = _mm256_set1_epi8(0x0F);
        __m256i x = _mm256_blend_epi32(broadcast_row(s, m.mx), broadcast_row(s + pitch, m.mx), 0xAA);
        __m256i y = _mm256_blend_epi32(broadcast_row(s + 2 * pitch, m.my), broadcast_row(s + 3 * pitch, m.my), 0xAA);
        __m256i t = _mm256_and_si256(_mm256_xor_si256(_mm256_srli_epi16(x, 4), y), low);
        __m256i even = _mm256_xor_si256(x, _mm256_slli_epi16(t, 4)), odd = _mm256_xor_si256(y, t);
        __m256i *out = reinterpret_cast<__m256i *>(dst);
        _mm256_storeu_si256(out, _mm256_unpacklo_epi32(even, odd));
        _mm256_storeu_si256(out + 1, _mm256_unpackhi_epi32(even, odd));
    }
};

// Two rows of 32- or 16-bit pixels filling 64 neighbouring bytes of a
// block: 8 pixels a row, taken as pixel pairs from each row in turn; or 16
// pixels a row, where pixels p and p + 8 share a word and the rows take
// word pairs in turn.
template <int bits> using PairLayout = std::conditional_t<bits == 32, Ct32Layout, Ct16Layout>;

template <int bits> struct PairsSse : PairLayout<bits>, NoMasks {
    using Masks = NoMasks;
    static void unit(uint8_t *dst, const uint8_t *s, size_t pitch, const Masks &)
    {
        __m128i a0 = load16(s), a1 = load16(s + 16);
        __m128i b0 = load16(s + pitch), b1 = load16(s + pitch + 16);
        if constexpr (bits == 16) {
            __m128i t = a0;
            a0 = _mm_unpacklo_epi16(t, a1);
            a1 = _mm_unpackhi_epi16(t, a1);
            t = b0;
            b0 = _mm_unpacklo_epi16(t, b1);
            b1 = _mm_unpackhi_epi16(t, b1);
        }
        __m128i *o = reinterpret_cast<__m128i *>(dst);
        _mm_storeu_si128(o, _mm_unpacklo_epi64(a0, b0));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi64(a0, b0));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi64(a1, b1));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi64(a1, b1));
    }
};

// The same two 128-bit halves at a time: a row's 32 bytes in one register,
// the halves of the two rows exchanged, and for 16 bits the pixel pairs
// interleaved, then each register's quadwords put in store order.
template <int bits> struct PairsAvx2 : PairLayout<bits>, NoMasks {
    using Masks = NoMasks;
    TOVASK_AVX2 static void unit(uint8_t *dst, const uint8_t *s, size_t pitch, const Masks &)
    {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + pitch));
        __m256i *o = reinterpret_cast<__m256i *>(dst);
        if constexpr (bits == 32) {
            __m256i lo = _mm256_unpacklo_epi64(a, b), hi = _mm256_unpackhi_epi64(a, b);
            _mm256_storeu_si256(o, _mm256_permute2x128_si256(lo, hi, 0x20));
            _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(lo, hi, 0x31));
        } else {
            __m256i first = _mm256_permute2x128_si256(a, b, 0x20), second = _mm256_permute2x128_si256(a, b, 0x31);
            _mm256_storeu_si256(o, _mm256_permute4x64_epi64(_mm256_unpacklo_epi16(first, second), 0xD8));
            _mm256_storeu_si256(o + 1, _mm256_permute4x64_epi64(_mm256_unpackhi_epi16(first, second), 0xD8));
        }
    }
};

// One function per layout and instruction set, so that each walk keeps its
// masks and pointers in registers; the single-page forms apart, so that
// small uploads pay for none of the walk's registers.
#define TOVASK_UNITS_FORMS(suffix, attr)                                                                          \
    template <class K, bool blocks> __attribute__((noinline)) attr void units_rows_##suffix(                      \
        const uint16_t *table, const uint8_t *src, uint32_t bp, uint32_t pages_per_row)                         \
    {                                                                                                             \
        units_rows<K, blocks>(table, src, bp, pages_per_row);                                                     \
    }                                                                                                             \
    template <class K> __attribute__((noinline)) attr void one_page_##suffix(TOVASK_ONE_PAGE_ARGS)                \
    {                                                                                                             \
        one_page_units<K>(o, s, page, n, bands, odd_first);                                                       \
    }                                                                                                             \
    template <class K> __attribute__((noinline)) attr void two_across_##suffix(TOVASK_ONE_PAGE_ARGS)              \
    {                                                                                                             \
        one_page_two_across<K>(o, s, page, n, bands, odd_first);                                                  \
    }                                                                                                             \
    template <class K, uint32_t N> __attribute__((noinline)) attr void blocks_##suffix(TOVASK_ONE_PAGE_ARGS)      \
    {                                                                                                             \
        one_page_blocks<K, N>(o, s, page, n, bands, odd_first);                                                   \
    }                                                                                                             \
    template <class K> attr void units_##suffix(const uint16_t *table, const uint8_t *src, uint32_t bp,           \
                                                uint32_t pages_per_row)                                          \
    {                                                                                                             \
        const uint16_t *o;                                                                                        \
        uint32_t page, n, bands;                                                                                  \
        bool odd_first;                                                                                           \
        const bool blocks = ((gs_regs.dsay | gs_regs.rrh) & (4 * K::unit_h - 1)) == 0;                            \
        if (!one_page<K>(table, bp, pages_per_row, &o, &page, &n, &bands, &odd_first)) {                          \
            if (blocks)                                                                                           \
                units_rows_##suffix<K, true>(table, src, bp, pages_per_row);                                      \
            else                                                                                                  \
                units_rows_##suffix<K, false>(table, src, bp, pages_per_row);                                     \
        } else if (blocks) {                                                                                      \
            if (n == 2)                                                                                           \
                blocks_##suffix<K, 2>(o, src, page, n, bands, odd_first);                                         \
            else if (n == 4)                                                                                      \
                blocks_##suffix<K, 4>(o, src, page, n, bands, odd_first);                                         \
            else                                                                                                  \
                blocks_##suffix<K, 0>(o, src, page, n, bands, odd_first);                                         \
        } else if (n == 2) {                                                                                      \
            two_across_##suffix<K>(o, src, page, n, bands, odd_first);                                            \
        } else {                                                                                                  \
            one_page_##suffix<K>(o, src, page, n, bands, odd_first);                                              \
        }                                                                                                         \
    }

TOVASK_UNITS_FORMS(sse, )
TOVASK_UNITS_FORMS(avx2, TOVASK_AVX2)

typedef void (*UnitsFn)(const uint16_t *, const uint8_t *, uint32_t, uint32_t);

// What an upload of each format needs, found with one look-up: the pixel
// size and, where a complete upload has a fast path, the unit size, the
// unit offsets and the walks. Any buffer width: with an odd one the 8- and
// 4-bit pages of a row overlap those of the next, but pixels that share a
// byte lie a multiple of 64 rows apart, in different page rows, which
// units_rows keeps in order.
struct UploadForm {
    UnitsFn fast, sse;  // fast: the widest the processor has; both null without a fast path
    const uint16_t *table;
    uint8_t bits;
    uint8_t w_mask, h_mask;  // unit width and height less one
    uint8_t row_shift;       // pages a buffer row takes: its width shifted right by this
};

struct UploadForms {
    UnitTables units;
    UploadForm psm[64];
};

UploadForms forms;
std::atomic<bool> forms_ready;

template <class Sse, class Avx2> void set_form(UploadForm &f, bool avx2, const uint16_t *table, uint32_t row_shift)
{
    f.fast = avx2 ? units_avx2<Avx2> : units_sse<Sse>;
    f.sse = units_sse<Sse>;
    f.table = table;
    f.w_mask = (uint8_t)(Sse::unit_w - 1);
    f.h_mask = (uint8_t)(Sse::unit_h - 1);
    f.row_shift = (uint8_t)row_shift;
}

void build_forms()
{
    forms.units = build_unit_tables();
    const bool avx2 = cpu_has_avx2();
    for (uint32_t psm = 0; psm < 64; psm++) {
        const PsmInfo &info = gs_psm_info(psm);
        UploadForm &f = forms.psm[psm];
        f = UploadForm{};
        f.bits = info.bits;
        switch (info.layout) {
        case GS_LAYOUT_32:
            // Only whole words: the formats that keep some bits take the spans.
            if (info.bits == 32 && info.mask == 0xFFFFFFFFu)
                set_form<PairsSse<32>, PairsAvx2<32>>(f, avx2, forms.units.ct32[info.z], 0);
            break;
        case GS_LAYOUT_16:
        case GS_LAYOUT_16S:
            set_form<PairsSse<16>, PairsAvx2<16>>(f, avx2, forms.units.ct16[gs_page16_index(info)], 0);
            break;
        case GS_LAYOUT_8: set_form<T8Sse, T8Avx2>(f, avx2, forms.units.t8, 1); break;
        case GS_LAYOUT_4: set_form<T4Sse, T4Avx2>(f, avx2, forms.units.t4, 1); break;
        default: break;
        }
    }
}

// Pieces, and uploads no fast path fits: pixel by pixel, or row spans.
__attribute__((noinline)) void upload_pieces(const uint8_t *src, uint64_t k, uint64_t count, GsUploadPath path)
{
    const Dest d = transfer_dest();
    uint32_t rrw = gs_regs.rrw, bits = d.info->bits;
    if (path == GS_UPLOAD_PER_PIXEL) {
        for (uint64_t j = 0; j < count; j++) {
            uint64_t p = k + j;
            uint32_t x = gs_regs.dsax + (uint32_t)(p % rrw);
            uint32_t y = gs_regs.dsay + (uint32_t)(p / rrw);
            gs_write_pixel(d.bp, d.bw, (gs_regs.bitbltbuf >> 56) & 0x3F, x, y, fetch_any(bits, src, (uint32_t)j));
        }
        return;
    }
    SpanFn span = span_for(*d.info);
    for (uint64_t j = 0; j < count;) {
        uint64_t p = k + j;
        uint32_t xo = (uint32_t)(p % rrw);
        uint32_t len = rrw - xo;
        if (len > count - j) len = (uint32_t)(count - j);
        span(d, src, (uint32_t)j, gs_regs.dsax + xo, gs_regs.dsay + (uint32_t)(p / rrw), len);
        j += len;
    }
}

// Built on first use, so that no upload from another file's start-up code
// finds the tables empty; apart, so that the entry saves no registers.
__attribute__((noinline, cold)) void upload_first(const uint8_t *src, uint32_t n, GsUploadPath path)
{
    static const bool built = (build_forms(), forms_ready.store(true, std::memory_order_release), true);
    (void)built;
    gs_upload_pixels(src, n, path);
}

}  // namespace

void gs_upload_pixels(const uint8_t *src, uint32_t n, GsUploadPath path)
{
    if (!forms_ready.load(std::memory_order_acquire)) return upload_first(src, n, path);
    if (!gs_regs.hostlocal_active || !gs_regs.rrw) return;
    const uint64_t b = gs_regs.bitbltbuf;
    const UploadForm &f = forms.psm[(b >> 56) & 0x3F];
    const uint32_t rrw = gs_regs.rrw, rrh = gs_regs.rrh;
    uint64_t total = (uint64_t)rrw * rrh;
    uint64_t k = gs_regs.pixels_written;
    if (k >= total) return;
    // A division by a variable costs more than a small upload's columns.
    uint64_t count = f.bits == 24 ? n / 3 : ((uint64_t)n * 8) >> __builtin_ctz(f.bits);
    if (count > total - k) count = total - k;
    // Counted first, so that the writes below end the call: none of them
    // reads the count.
    gs_regs.pixels_written = (uint32_t)(k + count);
    UnitsFn fn = path == GS_UPLOAD_FAST ? f.fast : path == GS_UPLOAD_FAST_SSE ? f.sse : nullptr;
    // A complete upload from pixel 0 in whole units.
    if (k != 0 || count != total || !fn || ((gs_regs.dsax | rrw) & f.w_mask) || ((gs_regs.dsay | rrh) & f.h_mask))
        return upload_pieces(src, k, count, path);
    // The destination's fields as transfer_dest reads them, in registers:
    // the pieces, which need all of it, are rare.
    const uint32_t bw = (b >> 48) & 0x3F;
    fn(f.table, src, (b >> 32) & 0x3FFF, (bw ? bw : 1) >> f.row_shift);
}

void transfer_block_range(uint32_t *first_block, uint32_t *block_count)
{
    Dest d = transfer_dest();
    uint32_t bits = footprint_bits(*d.info);
    uint32_t page_h = bits >= 24 ? 32 : bits >= 8 ? 64 : 128;
    uint32_t page_w = bits >= 16 ? 64 : 128;
    // As the layout counts them: the 8- and 4-bit pages of an odd width
    // spill into the next page row.
    uint32_t pages_per_row = bits >= 16 ? d.w : d.w >> 1;
    uint32_t total = (d.w * (gs_regs.dsay + gs_regs.rrh + 64) * bits * 64 / 8 + 255) / 256;
    uint32_t skip = pages_per_row * (gs_regs.dsay / page_h) * 32;
    if (gs_regs.rrw && gs_regs.rrh) {
        // Up to the end of the page holding the last pixel, which lies
        // further on when the rectangle reaches past the buffer's width.
        uint32_t x = gs_regs.dsax + gs_regs.rrw - 1, y = gs_regs.dsay + gs_regs.rrh - 1;
        uint32_t end = 32 * ((y / page_h) * pages_per_row + x / page_w + 1);
        if (end > total) total = end;
    }
    if (skip > total) skip = total;
    *first_block = d.bp + skip;
    *block_count = total - skip;
}

namespace {

struct DedupSlot {
    uint64_t key, data_hash, gen_hash;
    uint32_t used;
};
DedupSlot dedup_table[1024];

bool dedup_enabled()
{
    static const bool on = setting_on(SETTING_UPLOAD_DEDUP);
    return on;
}

void upload_range_pages(uint32_t *first_page, uint32_t *pages)
{
    uint32_t first, count;
    transfer_block_range(&first, &count);
    *first_page = first >> 5;
    uint32_t n = ((first + count) >> 5) - *first_page + 1;
    *pages = n < GS_PAGES ? n : GS_PAGES;
}

// The write itself: page marking, the pixels, the count.
void hostlocal_write(const uint8_t *src, uint32_t n)
{
    if (gs_regs.hostlocal_active && gs_regs.rrw) {
        uint32_t first, count;
        transfer_block_range(&first, &count);
        vram_mark_written(first, count);
        uint32_t before = gs_regs.pixels_written, rrw = gs_regs.rrw;
        gs_upload_pixels(src, n, GS_UPLOAD_FAST);
        gs_targets_transfer_written(before / rrw, (gs_regs.pixels_written + rrw - 1) / rrw);
    }
    perf_add(perf_counters.uploads, 1);
}

}  // namespace

void gs_hostlocal_flush()
{
    GifImageBuf &buf = gif_image_buf;
    if (!buf.len) return;
    uint32_t n = buf.len, e = buf.expected;
    buf.len = 0;
    bool writable = gs_regs.hostlocal_active && gs_regs.rrw;
    if (!dedup_enabled() || n < e || !writable) {
        hostlocal_write(buf.data, n);
        return;
    }

    uint64_t key = (((gs_regs.bitbltbuf >> 32) * 0x9E3779B97F4A7C15ull) ^ ((uint64_t)gs_regs.dsax << 48) ^
                    ((uint64_t)gs_regs.dsay << 32) ^ ((uint64_t)gs_regs.rrw << 16) ^ gs_regs.rrh);
    DedupSlot &slot = dedup_table[(key ^ (key >> 29)) & 1023];
    uint32_t whole = n & ~31u;
    uint64_t data_hash = hash64_block(buf.data, whole, n ^ 0xCBF29CE484222325ull);
    for (uint32_t i = whole; i < n; i++) data_hash = (data_hash ^ buf.data[i]) * 0x100000001B3ull;

    uint32_t first_page, pages;
    upload_range_pages(&first_page, &pages);
    // Pages drawn into since hold a different picture on the GPU than in
    // local memory: the data goes again.
    if (slot.used && slot.key == key && slot.data_hash == data_hash &&
        slot.gen_hash == gs_page_gen_hash(first_page, pages) && !gs_transfer_over_drawn_page()) {
        perf_add(perf_counters.uploads_skipped, 1);
        gs_regs.pixels_written = gs_regs.rrw * gs_regs.rrh;
        return;
    }
    hostlocal_write(buf.data, n);
    slot = DedupSlot{key, data_hash, gs_page_gen_hash(first_page, pages), 1};
}

namespace {

uint32_t *copy_buf;
size_t copy_cap;

// Out of line: gs_transfer_start runs once per upload and should not pay
// for this copy's registers.
__attribute__((noinline)) void local_to_local()
{
    uint64_t b = gs_regs.bitbltbuf, pos = gs_regs.trxpos;
    uint32_t rrw = gs_regs.rrw, rrh = gs_regs.rrh;
    size_t total = (size_t)rrw * rrh;
    if (!total) return;
    if (copy_cap < total) {
        uint32_t *grown = static_cast<uint32_t *>(realloc(copy_buf, total * sizeof(uint32_t)));
        if (!grown) {
            log_printf("gs", "local-to-local copy of %ux%u: out of memory", rrw, rrh);
            return;
        }
        copy_buf = grown;
        copy_cap = total;
    }
    uint32_t sbp = b & 0x3FFF, sbw = (b >> 16) & 0x3F, spsm = (b >> 24) & 0x3F;
    uint32_t ssax = pos & 0x7FF, ssay = (pos >> 16) & 0x7FF;
    Dest d = transfer_dest();
    uint32_t dpsm = (b >> 56) & 0x3F;
    // What the GPU drew over either rectangle is in local memory first.
    gs_targets_read(sbp, sbw, spsm, ssax, ssay, rrw, rrh);
    gs_targets_read(d.bp, d.bw, dpsm, gs_regs.dsax, gs_regs.dsay, rrw, rrh);
    size_t i = 0;
    for (uint32_t y = 0; y < rrh; y++)
        for (uint32_t x = 0; x < rrw; x++) copy_buf[i++] = gs_read_pixel(sbp, sbw, spsm, ssax + x, ssay + y);

    i = 0;
    for (uint32_t y = 0; y < rrh; y++)
        for (uint32_t x = 0; x < rrw; x++)
            gs_write_pixel(d.bp, d.bw, dpsm, gs_regs.dsax + x, gs_regs.dsay + y, copy_buf[i++]);
    vram_mark_written(d.bp, ((gs_regs.dsay + rrh) * d.w * 64 * footprint_bits(*d.info) / 8 + 255) / 256);
    gs_targets_local_written(d.bp, d.bw, dpsm, gs_regs.dsax, gs_regs.dsay, rrw, rrh);
}

}  // namespace

void gs_transfer_start()
{
    if (gif_image_buf.len) gs_hostlocal_flush();
    gs_regs.pixels_written = 0;
    gs_regs.hostlocal_active = (gs_regs.trxdir & 3) == 0;
    gs_regs.dsax = (gs_regs.trxpos >> 32) & 0x7FF;
    gs_regs.dsay = (gs_regs.trxpos >> 48) & 0x7FF;
    gs_regs.rrw = gs_regs.trxreg & 0xFFF;
    gs_regs.rrh = (gs_regs.trxreg >> 32) & 0xFFF;
    if ((gs_regs.trxdir & 3) == 2 && (uint64_t)gs_regs.rrw * gs_regs.rrh <= 0x100000) local_to_local();
    if (gs_regs.hostlocal_active) gs_targets_transfer_begin();
}
