// SPU2 voices: ADPCM blocks from sound RAM, the pitch counter with four-point
// interpolation, the ADSR envelope, and the loop, end and IRQ flags.
#include "spu2_internal.h"

namespace {

constexpr uint32_t BLOCK_ADDR_MASK = SPU2_ADDR_MASK & ~0xFu;
constexpr uint32_t PITCH_ONE = 4096;
constexpr uint16_t PITCH_MAX = 0x3FFF;
constexpr int32_t ENV_MAX = 0x7FFF;
constexpr float OUT_SCALE = 1.0f / (1u << 30);    // sample x level, both over 32768

// Filter coefficients over 64, by filter 0-4.
constexpr int32_t K0[5] = {0, 60, 115, 98, 122};
constexpr int32_t K1[5] = {0, 0, -52, -55, -60};

inline int16_t clamp16(int32_t v)
{
    return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// The next source sample: from the decoded block, or a new block at NAX.
inline int16_t fetch(Spu2Core &c, int core, int vi, Spu2Voice &v)
{
    if (v.block_pos >= SPU2_BLOCK_SAMPLES) {
        const uint8_t *b = spu2_ram + (v.nax & BLOCK_ADDR_MASK);
        v.flags = b[1];
        if (v.flags & SPU2_BLOCK_LOOP_START) v.lsax = v.nax & ~0xFu;
        if ((c.attr & SPU2_ATTR_IRQ) && (v.nax ^ c.irqa) < 16)
            spu2_irq_bits.fetch_or(1u << core, std::memory_order_acq_rel);
        spu2_adpcm_decode(b, v.block, &v.last, &v.second);
        v.block_pos = 1;
        return v.block[0];
    }
    const int16_t s = v.block[v.block_pos++];
    if (v.block_pos == SPU2_BLOCK_SAMPLES) {
        if (v.flags & SPU2_BLOCK_END) {
            c.endx |= 1u << vi;
            v.nax = v.lsax & SPU2_ADDR_MASK;
            if (!(v.flags & SPU2_BLOCK_REPEAT)) {
                v.envx = 0;
                v.phase = SPU2_OFF;
            }
        } else {
            v.nax = (v.nax + 16) & SPU2_ADDR_MASK;
        }
    }
    return s;
}

inline void envelope_step(Spu2Voice &v)
{
    const uint32_t a1 = v.adsr1, a2 = v.adsr2;
    int32_t shift, step;
    bool exponential, rising;
    switch (v.phase) {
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
    default:
        return;
    }
    int32_t level = v.envx, inc, period;
    if (shift <= 10) {
        inc = step * (1 << (11 - shift));
        period = 1;
    } else {
        inc = step;
        period = 1 << (shift - 11);
    }
    if (exponential && rising && level > 0x6000) period *= 4;
    if (exponential && !rising) inc = (inc * level) >> 15;

    if (v.env_counter + 1 < period) {
        v.env_counter++;
    } else {
        v.env_counter = 0;
        level += inc;
        if (level > ENV_MAX) {
            level = ENV_MAX;
        } else if (level < 0) {
            v.envx = 0;
            if (v.phase == SPU2_DECAY) v.phase = SPU2_SUSTAIN;
            else if (v.phase == SPU2_RELEASE) v.phase = SPU2_OFF;
            return;
        }
    }
    v.envx = level;
    if (v.phase == SPU2_DECAY && level <= (int32_t)(((a1 & 0xF) + 1) << 11)) {
        v.phase = SPU2_SUSTAIN;
        v.env_counter = 0;
    } else if (v.phase == SPU2_RELEASE && level == 0) {
        v.phase = SPU2_OFF;
    } else if (v.phase == SPU2_ATTACK && level > ENV_MAX - 1) {
        v.phase = SPU2_DECAY;
        v.env_counter = 0;
    }
}

} // namespace

void spu2_adpcm_decode(const uint8_t *b, int16_t *out, int16_t *last, int16_t *second)
{
    uint32_t shift = b[0] & 0xF, filter = (b[0] >> 4) & 7;
    if (shift > 12) shift = 9;
    if (filter > 4) filter = 4;
    const int32_t k0 = K0[filter], k1 = K1[filter];
    int32_t s1 = *last, s2 = *second;
    for (int i = 0; i < SPU2_BLOCK_SAMPLES; i++) {
        const uint32_t nibble = (b[2 + i / 2] >> (i & 1) * 4) & 0xF;
        const int32_t base = (int16_t)(uint16_t)(nibble << 12) >> shift;
        const int16_t s = clamp16(base + ((k0 * s1 + k1 * s2 + 32) >> 6));
        s2 = s1;
        s1 = s;
        out[i] = s;
    }
    *last = (int16_t)s1;
    *second = (int16_t)s2;
}

void spu2_envelope_step(Spu2Voice *v)
{
    envelope_step(*v);
}

void spu2_voice_render(int core, int vi, float *dry_l, float *dry_r, float *wet_l, float *wet_r, uint32_t n, bool wet)
{
    Spu2Core &c = spu2_core[core];
    Spu2Voice &v = c.voice[vi];
    const uint32_t bit = 1u << vi;
    const float vol_l = spu2_volume(v.voll), vol_r = spu2_volume(v.volr);
    const float fl = c.vmixl & bit ? vol_l : 0.0f, fr = c.vmixr & bit ? vol_r : 0.0f;
    const float el = wet && (c.vmixel & bit) ? vol_l : 0.0f, er = wet && (c.vmixer & bit) ? vol_r : 0.0f;
    const bool to_reverb = el != 0.0f || er != 0.0f;
    const uint32_t step = v.pitch < PITCH_MAX ? v.pitch : PITCH_MAX;
    float p0 = v.interp[0], p1 = v.interp[1], p2 = v.interp[2], p3 = v.interp[3];
    for (uint32_t i = 0; i < n; i++) {
        v.pitch_counter += step;
        while (v.pitch_counter >= PITCH_ONE) {
            v.pitch_counter -= PITCH_ONE;
            p0 = p1;
            p1 = p2;
            p2 = p3;
            p3 = fetch(c, core, vi, v);
            if (v.phase == SPU2_OFF) break;
        }
        if (v.phase == SPU2_OFF) break;    // ended at a non-repeating block: level 0
        const float t = (float)v.pitch_counter * (1.0f / PITCH_ONE);
        const float s = p1 + 0.5f * t * ((p2 - p0) + t * ((2 * p0 - 5 * p1 + 4 * p2 - p3) + t * (3 * (p1 - p2) + p3 - p0)));
        const float out = s * (float)v.envx * OUT_SCALE;
        dry_l[i] += out * fl;
        dry_r[i] += out * fr;
        if (to_reverb) {
            wet_l[i] += out * el;
            wet_r[i] += out * er;
        }
        envelope_step(v);
        if (v.phase == SPU2_OFF) break;
    }
    v.interp[0] = (int16_t)p0;
    v.interp[1] = (int16_t)p1;
    v.interp[2] = (int16_t)p2;
    v.interp[3] = (int16_t)p3;
}
