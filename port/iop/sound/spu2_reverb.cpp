// SPU2 reverb: the input accumulates over two frames and one step of the
// reverb formula runs every second frame in the core's work area (ESA to EEA);
// a step frame gives the step's output, the frame before it the mean of the
// last two steps' outputs.
#include <cstring>

#include "spu2_internal.h"

namespace {

// Half of 32768, because two frames are summed before each step: two inputs of 1.0 add up to
// 32768.
constexpr float IN_SCALE = 16384.0f;
// Divides by 32768 twice, once for the 16-bit sample and once for the depth.
constexpr float EVOL_SCALE = 1.0f / (1u << 30);

// The places the formula names, resolved once per run to offsets below Q
// from the work position.
enum : int {
    AT_DLSAME,
    AT_DRSAME,
    AT_DLDIFF,
    AT_DRDIFF,
    AT_MLSAME,
    AT_MRSAME,
    AT_MLDIFF,
    AT_MRDIFF,
    // The _2 places lie one sample (2 bytes) below their namesakes. The position moves up 2 bytes
    // per step, so they hold what the step before wrote.
    AT_MLSAME_2,
    AT_MRSAME_2,
    AT_MLDIFF_2,
    AT_MRDIFF_2,
    AT_MLCOMB1,
    AT_MLCOMB2,
    AT_MLCOMB3,
    AT_MLCOMB4,
    AT_MRCOMB1,
    AT_MRCOMB2,
    AT_MRCOMB3,
    AT_MRCOMB4,
    AT_MLAPF1,
    AT_MLAPF2,
    AT_MRAPF1,
    AT_MRAPF2,
    // The _D places lie below the all-pass write places by the filter's delay.
    AT_MLAPF1_D,
    AT_MLAPF2_D,
    AT_MRAPF1_D,
    AT_MRAPF2_D,
    AT_COUNT,
};

// pos and all offsets stay below q, which lets addr wrap with a single subtraction.
struct Work {
    uint32_t esa, q, pos;
    uint32_t off[AT_COUNT];
    float v[SPU2_REVERB_REGS];  // coefficients over 32768
};

// Non-negative remainder of a signed 64-bit value.
inline uint32_t mod_q(int64_t x, uint32_t q)
{
    // The remainder takes the sign of x, so a negative one is moved up by q: -24 with q 9919 gives
    // 9895.
    const int64_t r = x % q;
    return (uint32_t)(r < 0 ? r + q : r);
}

inline uint32_t addr(const Work &w, int at)
{
    uint32_t o = w.pos + w.off[at];
    if (o >= w.q) o -= w.q;
    return w.esa + o;
}

inline float rd(const Work &w, int at)
{
    int16_t s;
    // ESA and the offsets can be odd, so the shift and multiply round down to a whole sample.
    memcpy(&s, spu2_ram + ((addr(w, at) >> 1) & 0xFFFFF) * 2, 2);
    return s;
}

inline float wr(const Work &w, int at, float x)
{
    // The negated test also sends NaN to -32768, as converting it to an integer would be
    // undefined.
    const int16_t s = !(x > -32768.0f) ? -32768 : x >= 32767.0f ? 32767 : (int16_t)x;
    memcpy(spu2_ram + (addr(w, at) & 0x1FFFFE), &s, 2);
    return s;
}

// Takes a copy of the registers for one run. The area must not be empty, since q is a divisor
// here; spu2_reverb_on gives that guarantee.
void resolve(const Spu2Core &c, Work &w)
{
    w.esa = c.esa;
    w.q = c.eea - c.esa + 1;
    // ESA or EEA may have changed since the last run, so the saved position is brought back into
    // the area.
    w.pos = c.rev_pos % w.q;
    for (int i = 0; i < SPU2_REVERB_REGS; i++) w.v[i] = (float)(int16_t)c.rev[i] * (1.0f / 32768);
    const auto r = [&](int reg) { return mod_q(8 * (int64_t)c.rev[reg], w.q); };
    // Adding q before taking off 2 keeps the value from going negative when the register is 0.
    const auto r2 = [&](int reg) { return mod_q((int64_t)w.q - 2 + 8 * (int64_t)c.rev[reg], w.q); };
    // With preset 1, MLAPF1 less DAPF1 is 8 x (436 - 125) = 2488, which is 1000 bytes or 500 steps
    // behind the write place.
    const auto ab = [&](int a, int b) { return mod_q(8 * ((int64_t)c.rev[a] - c.rev[b]), w.q); };
    static const struct {
        int at, reg;
    } plain[] = {
        {AT_DLSAME, REV_DLSAME},   {AT_DRSAME, REV_DRSAME},   {AT_DLDIFF, REV_DLDIFF},   {AT_DRDIFF, REV_DRDIFF},
        {AT_MLSAME, REV_MLSAME},   {AT_MRSAME, REV_MRSAME},   {AT_MLDIFF, REV_MLDIFF},   {AT_MRDIFF, REV_MRDIFF},
        {AT_MLCOMB1, REV_MLCOMB1}, {AT_MLCOMB2, REV_MLCOMB2}, {AT_MLCOMB3, REV_MLCOMB3}, {AT_MLCOMB4, REV_MLCOMB4},
        {AT_MRCOMB1, REV_MRCOMB1}, {AT_MRCOMB2, REV_MRCOMB2}, {AT_MRCOMB3, REV_MRCOMB3}, {AT_MRCOMB4, REV_MRCOMB4},
        {AT_MLAPF1, REV_MLAPF1},   {AT_MLAPF2, REV_MLAPF2},   {AT_MRAPF1, REV_MRAPF1},   {AT_MRAPF2, REV_MRAPF2},
    };
    for (const auto &p : plain) w.off[p.at] = r(p.reg);
    w.off[AT_MLSAME_2] = r2(REV_MLSAME);
    w.off[AT_MRSAME_2] = r2(REV_MRSAME);
    w.off[AT_MLDIFF_2] = r2(REV_MLDIFF);
    w.off[AT_MRDIFF_2] = r2(REV_MRDIFF);
    w.off[AT_MLAPF1_D] = ab(REV_MLAPF1, REV_DAPF1);
    w.off[AT_MLAPF2_D] = ab(REV_MLAPF2, REV_DAPF2);
    w.off[AT_MRAPF1_D] = ab(REV_MRAPF1, REV_DAPF1);
    w.off[AT_MRAPF2_D] = ab(REV_MRAPF2, REV_DAPF2);
}

// One side's comb and all-pass filters.
float side(const Work &w, const int comb[4], int apf1, int apf2, int apf1_d, int apf2_d)
{
    const float *v = w.v;
    float x = v[REV_VCOMB1] * rd(w, comb[0]) + v[REV_VCOMB2] * rd(w, comb[1]) + v[REV_VCOMB3] * rd(w, comb[2]) +
              v[REV_VCOMB4] * rd(w, comb[3]);
    // The first all-pass stores its input less the scaled delayed sample. The filters carry on
    // with the unrounded x; only the stored copy is clamped to 16 bits.
    x = x - v[REV_VAPF1] * rd(w, apf1_d);
    wr(w, apf1, x);
    // Joins two stages: the first filter's output, less the feedback of the second, is the
    // second's input.
    x = rd(w, apf1_d) + v[REV_VAPF1] * x - v[REV_VAPF2] * rd(w, apf2_d);
    wr(w, apf2, x);
    return rd(w, apf2_d) + v[REV_VAPF2] * x;
}

// The four reflection writes come before the combs, so a comb that addresses one of those places
// reads this step's value.
void step(const Work &w, const float acc[2], float out[2])
{
    const float *v = w.v;
    const float lin = v[REV_VLIN] * acc[0], rin = v[REV_VRIN] * acc[1];
    const float wall = v[REV_VWALL], iir = v[REV_VIIR];
    const auto same = [&](float in, int d, int m, int m2) {
        const float prev = rd(w, m2);
        // Moves from the previous value towards the new one by the factor iir: 0 would repeat the
        // old value and 1 would take the new one outright.
        wr(w, m, (in + rd(w, d) * wall - prev) * iir + prev);
    };
    same(lin, AT_DLSAME, AT_MLSAME, AT_MLSAME_2);
    same(rin, AT_DRSAME, AT_MRSAME, AT_MRSAME_2);
    // The sides cross here: left input is mixed with the right delay place, and right input with
    // the left.
    same(lin, AT_DRDIFF, AT_MLDIFF, AT_MLDIFF_2);
    same(rin, AT_DLDIFF, AT_MRDIFF, AT_MRDIFF_2);
    static const int comb_l[4] = {AT_MLCOMB1, AT_MLCOMB2, AT_MLCOMB3, AT_MLCOMB4};
    static const int comb_r[4] = {AT_MRCOMB1, AT_MRCOMB2, AT_MRCOMB3, AT_MRCOMB4};
    out[0] = side(w, comb_l, AT_MLAPF1, AT_MLAPF2, AT_MLAPF1_D, AT_MLAPF2_D);
    out[1] = side(w, comb_r, AT_MRAPF1, AT_MRAPF2, AT_MRAPF1_D, AT_MRAPF2_D);
}

}  // namespace

bool spu2_reverb_on(const Spu2Core *c)
{
    return (c->attr & SPU2_ATTR_EFFECT) && c->effect_mode && c->esa < c->eea;
}

// Call it only when spu2_reverb_on is true. The sums, outputs and half-rate toggle live in the
// core, so a run may have an odd number of frames and the next one continues correctly.
void spu2_reverb_run(Spu2Core *c, const float *in_l, const float *in_r, float *l, float *r, uint32_t n)
{
    Work w;
    resolve(*c, w);
    const float evl = (float)(int16_t)c->evoll * EVOL_SCALE, evr = (float)(int16_t)c->evolr * EVOL_SCALE;
    for (uint32_t i = 0; i < n; i++) {
        c->rev_acc[0] += in_l[i] * IN_SCALE;
        c->rev_acc[1] += in_r[i] * IN_SCALE;
        float out[2];
        if (!c->rev_half) {
            out[0] = 0.5f * (c->rev_prev[0] + c->rev_cur[0]);
            out[1] = 0.5f * (c->rev_prev[1] + c->rev_cur[1]);
        } else {
            // The last output must be saved before step overwrites rev_cur.
            c->rev_prev[0] = c->rev_cur[0];
            c->rev_prev[1] = c->rev_cur[1];
            step(w, c->rev_acc, c->rev_cur);
            out[0] = c->rev_cur[0];
            out[1] = c->rev_cur[1];
            w.pos += 2;
            if (w.pos >= w.q) w.pos -= w.q;
            c->rev_acc[0] = c->rev_acc[1] = 0.0f;
        }
        c->rev_half ^= 1;
        l[i] += out[0] * evl;
        r[i] += out[1] * evr;
    }
    // The position advanced only in the local copy, so without this the next run would start at
    // the old place.
    c->rev_pos = w.pos;
}
