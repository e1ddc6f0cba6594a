// Four neighbouring pixels of a row at a time, for the flat triangle of a 3D
// object (Stq32Pipe and PlainPipe). sw_raster.cpp includes this twice, in a
// namespace of its own each time: with QUADS_AVX2 0 for SSE4.1, and with
// QUADS_AVX2 1 for AVX2, where the doubles take one 256-bit register and the
// texels one gather. A group starts on a column that is a multiple of 4, and
// each lane takes the operations of the pixel loop in its order, so that
// every lane rounds as that loop does.
#if QUADS_AVX2
#define QUADS_FN __attribute__((target("avx2"))) inline
#else
#define QUADS_FN inline
#endif

#if QUADS_AVX2
using Quad = __m256d;

QUADS_FN Quad quad(double v)
{
    return _mm256_set1_pd(v);
}
QUADS_FN Quad quad(double l0, double l1, double l2, double l3)
{
    return _mm256_setr_pd(l0, l1, l2, l3);
}
QUADS_FN Quad add(Quad a, Quad b)
{
    return _mm256_add_pd(a, b);
}
QUADS_FN Quad sub(Quad a, Quad b)
{
    return _mm256_sub_pd(a, b);
}
QUADS_FN Quad mul(Quad a, Quad b)
{
    return _mm256_mul_pd(a, b);
}
// Bit k set where lane k of a is >= that of b.
QUADS_FN int ge_bits(Quad a, Quad b)
{
    return _mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_GE_OQ));
}
QUADS_FN __m128 to_float(Quad a)
{
    return _mm256_cvtpd_ps(a);
}
// Lanes at least 0 and at most 0xFFFFFFFF truncated to whole numbers, less 2^31.
QUADS_FN __m128i truncated_less_2_31(Quad a)
{
    return _mm256_cvttpd_epi32(
        _mm256_sub_pd(_mm256_round_pd(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), _mm256_set1_pd(2147483648.0)));
}
QUADS_FN Quad min(Quad a, Quad b)
{
    return _mm256_min_pd(a, b);
}
QUADS_FN __m128i texels(__m128i addr)
{
    return _mm_i32gather_epi32(reinterpret_cast<const int *>(gs_vram), addr, 4);
}
#else
struct Quad {
    __m128d lo, hi;  // lanes 0, 1 and 2, 3
};

QUADS_FN Quad quad(double v)
{
    __m128d d = _mm_set1_pd(v);
    return {d, d};
}
QUADS_FN Quad quad(double l0, double l1, double l2, double l3)
{
    return {_mm_setr_pd(l0, l1), _mm_setr_pd(l2, l3)};
}
QUADS_FN Quad add(Quad a, Quad b)
{
    return {_mm_add_pd(a.lo, b.lo), _mm_add_pd(a.hi, b.hi)};
}
QUADS_FN Quad sub(Quad a, Quad b)
{
    return {_mm_sub_pd(a.lo, b.lo), _mm_sub_pd(a.hi, b.hi)};
}
QUADS_FN Quad mul(Quad a, Quad b)
{
    return {_mm_mul_pd(a.lo, b.lo), _mm_mul_pd(a.hi, b.hi)};
}
QUADS_FN int ge_bits(Quad a, Quad b)
{
    return _mm_movemask_pd(_mm_cmpge_pd(a.lo, b.lo)) | _mm_movemask_pd(_mm_cmpge_pd(a.hi, b.hi)) << 2;
}
QUADS_FN __m128 to_float(Quad a)
{
    return _mm_movelh_ps(_mm_cvtpd_ps(a.lo), _mm_cvtpd_ps(a.hi));
}
QUADS_FN __m128i truncated_less_2_31(Quad a)
{
    const __m128d mid = _mm_set1_pd(2147483648.0);
    __m128i lo = _mm_cvttpd_epi32(_mm_sub_pd(_mm_round_pd(a.lo, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), mid));
    __m128i hi = _mm_cvttpd_epi32(_mm_sub_pd(_mm_round_pd(a.hi, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), mid));
    return _mm_unpacklo_epi64(lo, hi);
}
QUADS_FN Quad min(Quad a, Quad b)
{
    return {_mm_min_pd(a.lo, b.lo), _mm_min_pd(a.hi, b.hi)};
}
QUADS_FN __m128i texels(__m128i addr)
{
    __m128i t = _mm_cvtsi32_si128((int)gs_vram[(uint32_t)_mm_cvtsi128_si32(addr)]);
    t = _mm_insert_epi32(t, (int)gs_vram[(uint32_t)_mm_extract_epi32(addr, 1)], 1);
    t = _mm_insert_epi32(t, (int)gs_vram[(uint32_t)_mm_extract_epi32(addr, 2)], 2);
    return _mm_insert_epi32(t, (int)gs_vram[(uint32_t)_mm_extract_epi32(addr, 3)], 3);
}
#endif

QUADS_FN Quad weigh(Quad wa, Quad wb, Quad wc, const double *corner)
{
    return add(add(mul(wa, quad(corner[0])), mul(wb, quad(corner[1]))), mul(wc, quad(corner[2])));
}

// A depth of at least 0 rounded and held at 0xFFFFFFFF, as the pixel loop
// converts it: whole numbers below 2^32 convert exactly once moved by 2^31.
QUADS_FN __m128i depth(Quad z)
{
    return _mm_xor_si128(truncated_less_2_31(min(z, quad(4294967295.0))), _mm_set1_epi32(INT32_MIN));
}

// sat_i32 of each lane as far as a REPEAT wrap can tell: out of range and
// NaN convert to 0x80000000, so only 2^31 and above need INT32_MAX.
QUADS_FN __m128i wrapped(__m128 f, __m128i size_mask)
{
    __m128i i = _mm_cvttps_epi32(f);
    i = _mm_xor_si128(i, _mm_castps_si128(_mm_cmpge_ps(f, _mm_set1_ps(2147483648.0f))));
    return _mm_and_si128(i, size_mask);
}

// Entry c & 7 of the bytes of table in each lane.
QUADS_FN __m128i byte_table(__m128i table, __m128i c)
{
    // Index bytes with the top bit read as 0.
    return _mm_shuffle_epi8(table, _mm_or_si128(_mm_and_si128(c, _mm_set1_epi32(7)), _mm_set1_epi32(0x80808000)));
}

// The texel words of REPEAT coordinates u and v: the page, then the 32-bit
// layout's offset within it, block * 64 + word, where the bits of u and v
// interleave so that each part of it is one table on u or v.
QUADS_FN __m128i texel_words(const QuadTri &q, __m128i u, __m128i v)
{
    const __m128i word_u = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i word_v = _mm_setr_epi8(0, 2, 16, 18, 32, 34, 48, 50, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i block_u = _mm_setr_epi8(0, 1, 4, 5, 16, 17, 20, 21, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i block_v = _mm_setr_epi8(0, 2, 8, 10, 0, 2, 8, 10, 0, 0, 0, 0, 0, 0, 0, 0);
    __m128i page = _mm_add_epi32(_mm_mullo_epi32(_mm_srli_epi32(v, 5), _mm_set1_epi32((int)q.tbw)),
                                 _mm_srli_epi32(u, 6));
    __m128i word = _mm_or_si128(byte_table(word_u, u), byte_table(word_v, v));
    __m128i block = _mm_or_si128(byte_table(block_u, _mm_srli_epi32(u, 3)), byte_table(block_v, _mm_srli_epi32(v, 3)));
    __m128i offset = _mm_or_si128(_mm_slli_epi32(block, 6), word);
    __m128i w = _mm_add_epi32(_mm_add_epi32(_mm_set1_epi32((int)q.tbase), _mm_slli_epi32(page, 11)), offset);
    return _mm_and_si128(w, _mm_set1_epi32(0xFFFFF));
}

// The pixels x .. x + 3 of a group lie at words w, w + 1, w + 4 and w + 5.
QUADS_FN __m128i load_quad(const uint32_t *w)
{
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(w)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i *>(w + 4)));
}
QUADS_FN void store_quad(uint32_t *w, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i *>(w), v);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(w + 4), _mm_unpackhi_epi64(v, v));
}

// The triangle's rows, a group of four pixels at a time.
#if QUADS_AVX2
__attribute__((target("avx2")))
#endif
void quad_rows(const TriSetup &s, const QuadTri &q)
{
    const Quad lanes_a = quad(0, q.step_a, 2 * q.step_a, 3 * q.step_a);
    const Quad lanes_b = quad(0, q.step_b, 2 * q.step_b, 3 * q.step_b);
    const Quad step4_a = quad(4 * q.step_a), step4_b = quad(4 * q.step_b);
    const Quad fs = quad(q.fs), ta = quad(q.ta), tb = quad(q.tb), tc = quad(q.tc), inv = quad(q.inv);
    const __m128i umask = _mm_set1_epi32(q.umask), vmask = _mm_set1_epi32(q.vmask);
    const __m128 ftw = _mm_set1_ps(q.ftw), fth = _mm_set1_ps(q.fth);
    const __m128i colour16 = _mm_unpacklo_epi8(_mm_set1_epi32((int)q.colour), _mm_setzero_si128());
    const __m128i keep = _mm_set1_epi32((int)q.keep), put = _mm_set1_epi32((int)q.put);
    const int32_t x0 = s.x0;
    for (int32_t y = s.y0; y <= s.y1; y++) {
        double na0, nb0;
        int32_t lo, hi;
        if (!row_span(s, y, na0, nb0, lo, hi)) continue;
        const Row32 fr = row32(q.fbp, q.fbw, y, 0), zr = row32(q.zbp, q.fbw, y, 1);
        prefetch_row(fr, zr, lo, hi);
        int32_t gx = lo & ~3;
        // Columns from lo to hi only: the lanes of the first and last groups.
        const int32_t first = gx, last = hi & ~3;
        const int first_lanes = 0xF << (lo - gx), last_lanes = 0xF >> (3 - (hi & 3));
        // The numerators are whole 256ths far below 2^53, so these are exact
        // and equal to the pixel loop's sums.
        Quad na = add(quad(na0 + q.step_a * (gx - x0)), lanes_a), nb = add(quad(nb0 + q.step_b * (gx - x0)), lanes_b);
        uint32_t *fpage = fr.page(gx), *zpage = zr.page(gx);
        for (; gx <= hi; gx += 4, na = add(na, step4_a), nb = add(nb, step4_b)) {
            if (!(gx & 63)) fpage = fr.page(gx), zpage = zr.page(gx);
            Quad nc = sub(sub(fs, na), nb);
            int in = ge_bits(na, ta) & ge_bits(nb, tb) & ge_bits(nc, tc);
            in &= (gx == first ? first_lanes : 0xF) & (gx == last ? last_lanes : 0xF);
            if (!in) continue;
            Quad wa = mul(na, inv), wb = mul(nb, inv), wc = mul(nc, inv);
            __m128i z = depth(add(weigh(wa, wb, wc, q.z), quad(0.5)));
            // Frame and depth pages are whole pages apart and their blocks differ
            // in a group, so no word of a group is both.
            uint32_t *zw = zpage + zr.offs[gx & 63], *fw = fpage + fr.offs[gx & 63];
            __m128i stored = load_quad(zw);
            if (q.ztest) {
                __m128i ge = _mm_cmpeq_epi32(_mm_max_epu32(z, stored), z);
                __m128i pass = q.ztest == 1 ? ge : q.ztest == 2 ? _mm_andnot_si128(_mm_cmpeq_epi32(z, stored), ge)
                                                                 : _mm_setzero_si128();
                in &= _mm_movemask_ps(_mm_castsi128_ps(pass));
                if (!in) continue;
            }
            __m128 qf = to_float(weigh(wa, wb, wc, q.q));
            __m128 sf = to_float(weigh(wa, wb, wc, q.s)), tf = to_float(weigh(wa, wb, wc, q.t));
            const __m128 one = _mm_set1_ps(1.0f), bias = _mm_set1_ps(0.03125f);
            __m128 iq = _mm_blendv_ps(one, _mm_div_ps(one, qf), _mm_cmpneq_ps(qf, _mm_setzero_ps()));
            __m128 uf = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(sf, iq), ftw), bias);
            __m128 vf = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(tf, iq), fth), bias);
            __m128i tex = texels(texel_words(q, wrapped(uf, umask), wrapped(vf, vmask)));
            // Modulate as texture_function does, two pixels to a register.
            const __m128i zero = _mm_setzero_si128();
            __m128i mlo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(tex, zero), colour16), 7);
            __m128i mhi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(tex, zero), colour16), 7);
            __m128i out = _mm_or_si128(_mm_and_si128(_mm_packus_epi16(mlo, mhi), keep), put);
            const __m128i lanes = _mm_load_si128(reinterpret_cast<const __m128i *>(lane_masks.m[in]));
            store_quad(fw, _mm_blendv_epi8(load_quad(fw), out, lanes));
            store_quad(zw, _mm_blendv_epi8(stored, z, lanes));
        }
    }
}

#undef QUADS_FN
