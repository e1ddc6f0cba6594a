// SPU2 voices: ADPCM blocks from sound RAM, the pitch counter with four-point
// interpolation, the ADSR envelope, and the loop, end and IRQ flags.
#include <cstring>

#include "spu2_internal.h"

namespace {

constexpr uint32_t BLOCK_ADDR_MASK = SPU2_ADDR_MASK & ~0xFu;
constexpr uint32_t PITCH_ONE = 4096;
constexpr uint16_t PITCH_MAX = 0x3FFF;
constexpr int32_t ENV_MAX = 0x7FFF;
constexpr float OUT_SCALE = 1.0f / (1u << 30);  // sample x level, both over 32768

// Filter coefficients over 64, by filter 0-4.
constexpr int32_t K0[5] = {0, 60, 115, 98, 122};
constexpr int32_t K1[5] = {0, 0, -52, -55, -60};

inline int32_t clamp16(int32_t v)
{
    return v < -32768 ? -32768 : v > 32767 ? 32767 : v;
}

// Decodes a block into 28 samples (and, for the mixer, the same as floats).
template <bool FLOATS> inline void decode(const uint8_t *b, int16_t *out, float *fout, int16_t *last, int16_t *second)
{
    uint32_t shift = b[0] & 0xF, filter = (b[0] >> 4) & 7;
    if (shift > 12) shift = 9;
    if (filter > 4) filter = 4;
    const int32_t k0 = K0[filter], k1 = K1[filter];
    int32_t s1 = *last, s2 = *second;
    const auto sample = [&](int i, uint32_t top_nibble) {
        // (x >> 6) + base is (x + 64 base) >> 6: only k0 x s1 waits for the
        // sample before.
        const int32_t base = (int16_t)(uint16_t)top_nibble >> shift;
        int32_t s = (k0 * s1 + (k1 * s2 + 32 + base * 64)) >> 6;
        if (__builtin_expect((uint32_t)(s + 32768) > 0xFFFF, 0)) s = clamp16(s);
        s2 = s1;
        s1 = s;
        out[i] = (int16_t)s;
        if (FLOATS) fout[i] = (float)s;
    };
    for (int i = 0; i < SPU2_BLOCK_SAMPLES / 2; i++) {
        const uint32_t byte = b[2 + i];
        sample(2 * i, byte << 12);
        sample(2 * i + 1, (byte & 0xF0) << 8);
    }
    *last = (int16_t)s1;
    *second = (int16_t)s2;
}

// Decodes the block at NAX: its flags, the loop start, the IRQ address.
// The block position becomes 0 (the caller takes sample 0); fout gets the
// samples as floats.
void block_start(Spu2Core &c, int core, Spu2Voice &v, float *fout)
{
    const uint8_t *b = spu2_ram + (v.nax & BLOCK_ADDR_MASK);
    v.flags = b[1];
    if (v.flags & SPU2_BLOCK_LOOP_START) v.lsax = v.nax & ~0xFu;
    if ((c.attr & SPU2_ATTR_IRQ) && (v.nax ^ c.irqa) < 16)
        spu2_irq_bits.fetch_or(1u << core, std::memory_order_acq_rel);
    decode<true>(b, v.block, fout, &v.last, &v.second);
    v.block_pos = 0;
}

// After the block's last sample: on to the next block, or to the loop at an
// end block; false when a non-repeating end stops the voice.
bool block_end(Spu2Core &c, int vi, Spu2Voice &v)
{
    if (!(v.flags & SPU2_BLOCK_END)) {
        v.nax = (v.nax + 16) & SPU2_ADDR_MASK;
        return true;
    }
    c.endx |= 1u << vi;
    v.nax = v.lsax & SPU2_ADDR_MASK;
    return v.flags & SPU2_BLOCK_REPEAT;
}

// The rate of a phase: the increment and period before the level adjusts them.
struct EnvRate {
    int32_t inc, period;  // period 0: off
    bool exp_rise, exp_fall;
};

EnvRate envelope_rate(int32_t phase, uint32_t a1, uint32_t a2)
{
    int32_t shift, step;
    bool exponential, rising;
    switch (phase) {
    case SPU2_ATTACK:
        shift = (a1 >> 10) & 0x1F;
        step = 7 - (int32_t)((a1 >> 8) & 3);
        exponential = a1 & 0x8000;
        rising = true;
        break;
    case SPU2_DECAY:
        shift = (a1 >> 4) & 0xF;
        step = -8;
        exponential = true;
        rising = false;
        break;
    case SPU2_SUSTAIN:
        shift = (a2 >> 8) & 0x1F;
        rising = !(a2 & 0x4000);
        step = rising ? 7 - (int32_t)((a2 >> 6) & 3) : -8 + (int32_t)((a2 >> 6) & 3);
        exponential = a2 & 0x8000;
        break;
    case SPU2_RELEASE:
        shift = a2 & 0x1F;
        step = -8;
        exponential = a2 & 0x20;
        rising = false;
        break;
    default: return {0, 0, false, false};
    }
    if (shift <= 10) return {step * (1 << (11 - shift)), 1, exponential && rising, exponential && !rising};
    return {step, 1 << (shift - 11), exponential && rising, exponential && !rising};
}

struct Env {
    int32_t level, counter, phase;
};

// One frame of the envelope at the phase's rate; the caller takes a new rate
// when the phase changes.
inline void envelope_apply(Env &e, const EnvRate &r, uint32_t a1)
{
    if (!r.period) return;
    int32_t period = r.period;
    if (r.exp_rise && e.level > 0x6000) period *= 4;
    if (e.counter + 1 < period) {
        e.counter++;
    } else {
        e.counter = 0;
        e.level += r.exp_fall ? (r.inc * e.level) >> 15 : r.inc;
        if (e.level > ENV_MAX) {
            e.level = ENV_MAX;
        } else if (e.level < 0) {
            e.level = 0;
            if (e.phase == SPU2_DECAY) e.phase = SPU2_SUSTAIN;
            else if (e.phase == SPU2_RELEASE) e.phase = SPU2_OFF;
            return;
        }
    }
    if (e.phase == SPU2_DECAY && e.level <= (int32_t)(((a1 & 0xF) + 1) << 11)) {
        e.phase = SPU2_SUSTAIN;
        e.counter = 0;
    } else if (e.phase == SPU2_RELEASE && e.level == 0) {
        e.phase = SPU2_OFF;
    } else if (e.phase == SPU2_ATTACK && e.level > 32766) {
        e.phase = SPU2_DECAY;
        e.counter = 0;
    }
}

typedef float Float4 __attribute__((vector_size(16)));

// dst[i] += src[i] x f over n frames, four at a time.
inline void add_scaled(float *__restrict dst, const float *__restrict src, float f, uint32_t n)
{
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Float4 d, s;
        memcpy(&d, dst + i, sizeof d);
        memcpy(&s, src + i, sizeof s);
        d += s * f;
        memcpy(dst + i, &d, sizeof d);
    }
    for (; i < n; i++) dst[i] += src[i] * f;
}

// The Catmull-Rom sample of each frame times its level, four frames at a
// time (n a multiple of 4).
inline void interpolate(float *__restrict out, const float (*__restrict hist)[SPU2_MIX_MAX],
                        const float *__restrict frac, const float *__restrict level, uint32_t n)
{
    for (uint32_t i = 0; i < n; i += 4) {
        Float4 p0, p1, p2, p3, t, l;
        memcpy(&p0, hist[0] + i, sizeof p0);
        memcpy(&p1, hist[1] + i, sizeof p1);
        memcpy(&p2, hist[2] + i, sizeof p2);
        memcpy(&p3, hist[3] + i, sizeof p3);
        memcpy(&t, frac + i, sizeof t);
        memcpy(&l, level + i, sizeof l);
        t *= 1.0f / PITCH_ONE;
        const Float4 s =
            p1 + 0.5f * t * ((p2 - p0) + t * ((2 * p0 - 5 * p1 + 4 * p2 - p3) + t * (3 * (p1 - p2) + p3 - p0)));
        const Float4 o = s * l * OUT_SCALE;
        memcpy(out + i, &o, sizeof o);
    }
}

}  // namespace

void spu2_adpcm_decode(const uint8_t *b, int16_t *out, int16_t *last, int16_t *second)
{
    decode<false>(b, out, nullptr, last, second);
}

void spu2_envelope_step(Spu2Voice *v)
{
    Env e{v->envx, v->env_counter, v->phase};
    envelope_apply(e, envelope_rate(v->phase, v->adsr1, v->adsr2), v->adsr1);
    v->envx = e.level;
    v->env_counter = e.counter;
    v->phase = e.phase;
}

void spu2_voice_render(int core, int vi, float *dry_l, float *dry_r, float *wet_l, float *wet_r, uint32_t n, bool wet)
{
    Spu2Core &c = spu2_core[core];
    Spu2Voice &v = c.voice[vi];
    const uint32_t step = v.pitch < PITCH_MAX ? v.pitch : PITCH_MAX;
    const uint32_t a1 = v.adsr1, a2 = v.adsr2;
    // The samples as one window: win[pos .. pos + 3] is the interpolation
    // history (p0 to p3) and win[4 + k] block sample k, so taking a sample is
    // pos + 1. The running state stays in locals; only a new block or a block
    // end goes back to the voice.
    float win[4 + SPU2_BLOCK_SAMPLES];
    uint32_t counter = v.pitch_counter, pos = v.block_pos < SPU2_BLOCK_SAMPLES ? v.block_pos : SPU2_BLOCK_SAMPLES;
    for (int k = 0; k < 4; k++) win[pos + k] = v.interp[k];
    for (uint32_t k = pos; k < SPU2_BLOCK_SAMPLES; k++) win[4 + k] = v.block[k];
    Env e{v.envx, v.env_counter, v.phase};
    EnvRate rate = envelope_rate(e.phase, a1, a2);
    // Per frame the history, the fraction and the level; the interpolation
    // then runs over all frames at once, and the output goes to the mixes.
    float hist[4][SPU2_MIX_MAX], frac[SPU2_MIX_MAX], level[SPU2_MIX_MAX], out[SPU2_MIX_MAX];
    uint32_t frames = 0;
    for (; frames < n; frames++) {
        counter += step;
        if (pos + (counter >> 12) < SPU2_BLOCK_SAMPLES) {
            // Not up to the block's last sample: nothing happens but moving on.
            pos += counter >> 12;
            counter &= PITCH_ONE - 1;
        } else {
            bool ended = false;
            while (counter >= PITCH_ONE) {
                counter -= PITCH_ONE;
                if (pos >= SPU2_BLOCK_SAMPLES) {
                    for (int k = 0; k < 4; k++) win[k] = win[SPU2_BLOCK_SAMPLES + k];
                    block_start(c, core, v, win + 4);
                    pos = 0;
                }
                if (++pos == SPU2_BLOCK_SAMPLES && !block_end(c, vi, v)) {
                    ended = true;
                    break;
                }
            }
            if (ended) {  // a non-repeating end: level 0, nothing more this frame
                e = {0, e.counter, SPU2_OFF};
                break;
            }
        }
        hist[0][frames] = win[pos];
        hist[1][frames] = win[pos + 1];
        hist[2][frames] = win[pos + 2];
        hist[3][frames] = win[pos + 3];
        frac[frames] = (float)counter;
        level[frames] = (float)e.level;
        const int32_t phase = e.phase;
        envelope_apply(e, rate, a1);
        if (e.phase != phase) {
            if (e.phase == SPU2_OFF) {
                frames++;
                break;
            }
            rate = envelope_rate(e.phase, a1, a2);
        }
    }
    v.pitch_counter = counter;
    v.block_pos = pos;
    v.envx = e.level;
    v.env_counter = e.counter;
    v.phase = e.phase;
    for (int k = 0; k < 4; k++) v.interp[k] = (int16_t)win[pos + k];

    const uint32_t rounded = (frames + 3) & ~3u;
    for (uint32_t i = frames; i < rounded; i++)
        hist[0][i] = hist[1][i] = hist[2][i] = hist[3][i] = frac[i] = level[i] = 0;
    interpolate(out, hist, frac, level, rounded);

    const uint32_t bit = 1u << vi;
    const float vol_l = spu2_volume(v.voll), vol_r = spu2_volume(v.volr);
    if (c.vmixl & bit) add_scaled(dry_l, out, vol_l, frames);
    if (c.vmixr & bit) add_scaled(dry_r, out, vol_r, frames);
    if (wet && (c.vmixel & bit)) add_scaled(wet_l, out, vol_l, frames);
    if (wet && (c.vmixer & bit)) add_scaled(wet_r, out, vol_r, frames);
}
