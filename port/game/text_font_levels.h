// The low nibble of a redrawn pixel's palette index from its fill and
// outline levels, sixteen pixels at a time. For the files built with SSE4.1.
#pragma once

#include <smmintrin.h>

#include <cstdint>

// (m v + 127) / 255 + add for levels v, looked up by their high nibble:
// steps of it lie more than 16 apart, so each run of sixteen levels holds
// at most one, where the low nibble reaches step[high].
struct LevelSteps {
    uint8_t base[16], step[16];
};
constexpr uint32_t scaled(uint32_t v, uint32_t m, uint32_t add)
{
    return (m * v + 127) / 255 + add;
}
constexpr LevelSteps level_steps(uint32_t m, uint32_t add)
{
    LevelSteps t{};
    for (uint32_t hi = 0; hi < 16; hi++) {
        t.base[hi] = (uint8_t)scaled(16 * hi, m, add);
        t.step[hi] = 16;
        for (uint32_t lo = 15; lo >= 1; lo--)
            if (scaled(16 * hi + lo, m, add) > t.base[hi]) t.step[hi] = (uint8_t)lo;
    }
    return t;
}
constexpr bool steps_exact(const LevelSteps &t, uint32_t m, uint32_t add)
{
    for (uint32_t v = 0; v < 256; v++)
        if (scaled(v, m, add) != t.base[v >> 4] + (uint32_t)((v & 15) >= t.step[v >> 4])) return false;
    return true;
}
constexpr LevelSteps FILL_STEPS = level_steps(12, 3), OUTLINE_STEPS = level_steps(3, 0);
static_assert(steps_exact(FILL_STEPS, 12, 3) && steps_exact(OUTLINE_STEPS, 3, 0));

inline __m128i scaled_level(__m128i v, const LevelSteps &t)
{
    const __m128i nibble = _mm_set1_epi8(15);
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), nibble), lo = _mm_and_si128(v, nibble);
    const __m128i base = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t.base)), hi);
    const __m128i step = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t.step)), hi);
    return _mm_sub_epi8(base, _mm_cmpgt_epi8(_mm_add_epi8(lo, _mm_set1_epi8(1)), step));  // lo >= step: one more
}

// The fill (3-15) where there is any, else the outline (0-3). Both only
// grow with their levels and the fill's lowest is the outline's highest, so
// the maximum of this over several renders is this of their maxima.
inline __m128i fill_over_outline(__m128i fill, __m128i outline)
{
    return _mm_blendv_epi8(scaled_level(fill, FILL_STEPS), scaled_level(outline, OUTLINE_STEPS),
                           _mm_cmpeq_epi8(fill, _mm_setzero_si128()));
}
