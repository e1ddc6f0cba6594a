// The VU interpreter: decoding of instruction pairs, the upper instructions and
// the pair loop whose timing (write-back order, flag pipelines, Q and P
// latencies, delay slots, the end after the E bit) compiled VU1 programs copy.
#include <cstring>

#include "gs/perf.h"
#include "runtime/log.h"
#include "runtime/program.h"
#include "vu.h"
#include "vu_debug.h"
#include "vu_jit.h"

// vu_run offers each program to vujit_run first and gives whatever that leaves, from v->pc on, to
// run_pairs. That loop decodes a pair the first time it meets it, keeps the result in vu_decoded
// and executes from there afterwards. The upper half computes first but its register store waits
// until the lower half has run, while flags and the clip register change at once. Both ways share
// the state in vu_units, run with the same MXCSR bits set, and finish by settling Q and P.
extern "C" const u8 vu_rev4[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

static constexpr VuLaneMasks make_lane_masks()
{
    VuLaneMasks t{};
    // Lane k takes bit 3 - k of d, so d = 0xA (binary 1010) fills lanes 0 and 2.
    for (int d = 0; d < 16; d++)
        for (int k = 0; k < 4; k++) t.m[d][k] = (d >> (3 - k)) & 1 ? 0xFFFFFFFFu : 0;
    return t;
}
extern constexpr VuLaneMasks vu_lane_masks = make_lane_masks();

static constexpr Vu make_unit(u8 *mem, u8 *code, u32 mask, int id)
{
    Vu v{};
    v.mem = mem;
    v.code = code;
    v.mem_mask = mask;
    v.code_mask = mask;
    v.id = id;
    return v;
}

// The masks are size minus one, so addresses wrap by a plain AND: 0x4000 on VU1 becomes 0. With
// constinit both units are ready before any startup code runs.
constinit Vu vu_units[2] = {make_unit(vu0_mem, vu0_code, 0xFFF, 0), make_unit(vu1_mem, vu1_code, 0x3FFF, 1)};

// Zeroed entries count as not decoded. Once decoded is set, an entry is not compared with micro
// memory again, so a change of the code must clear it.
VuDecoded vu_decoded[2][2048];
VuStats vu_stats;

namespace {

struct UpperForm {
    uint8_t kind, op, source;
};

constexpr UpperForm fmac(uint8_t op, uint8_t source)
{
    return {VU_KIND_FMAC, op, source};
}

// The I and Q forms shared by funct 0x1C-0x27 and code 0x1C-0x27.
constexpr UpperForm iq_forms[12] = {
    fmac(VU_MUL, VU_SRC_Q), fmac(VU_MAX, VU_SRC_I),  fmac(VU_MUL, VU_SRC_I), fmac(VU_MINI, VU_SRC_I),
    fmac(VU_ADD, VU_SRC_Q), fmac(VU_MADD, VU_SRC_Q), fmac(VU_ADD, VU_SRC_I), fmac(VU_MADD, VU_SRC_I),
    fmac(VU_SUB, VU_SRC_Q), fmac(VU_MSUB, VU_SRC_Q), fmac(VU_SUB, VU_SRC_I), fmac(VU_MSUB, VU_SRC_I),
};

// Slots the builder leaves unset are VU_KIND_NONE, which run_upper treats as no operation. The
// 0x80 codes are five bits from the fd field above the two bc bits.
struct UpperTables {
    UpperForm funct[0x3C];
    UpperForm code[0x80];
};

constexpr UpperTables make_upper_tables()
{
    UpperTables t{};
    constexpr uint8_t bc_ops[7] = {VU_ADD, VU_SUB, VU_MADD, VU_MSUB, VU_MAX, VU_MINI, VU_MUL};
    // Four neighbouring values share an operation and differ in the lane: 0x0D >> 2 = 3 picks
    // VU_MSUB, and its low bits pick lane 1.
    for (int f = 0; f < 0x1C; f++) t.funct[f] = fmac(bc_ops[f >> 2], VU_SRC_BC);
    for (int f = 0x1C; f < 0x28; f++) t.funct[f] = iq_forms[f - 0x1C];
    constexpr uint8_t vec_ops[8] = {VU_ADD, VU_MADD, VU_MUL, VU_MAX, VU_SUB, VU_MSUB, 0, VU_MINI};
    for (int f = 0x28; f < 0x30; f++) t.funct[f] = fmac(vec_ops[f - 0x28], VU_SRC_FT);
    // Replaces the placeholder 0 that vec_ops left at this slot, so it must follow the loop.
    t.funct[0x2E] = {VU_KIND_OPMSUB, 0, 0};

    for (int c = 0; c < 0x10; c++) t.code[c] = fmac(bc_ops[c >> 2], VU_SRC_BC);
    for (int c = 0x10; c < 0x14; c++) t.code[c] = {VU_KIND_ITOF, 0, 0};
    for (int c = 0x14; c < 0x18; c++) t.code[c] = {VU_KIND_FTOI, 0, 0};
    for (int c = 0x18; c < 0x1C; c++) t.code[c] = fmac(VU_MUL, VU_SRC_BC);
    for (int c = 0x1C; c < 0x28; c++) t.code[c] = iq_forms[c - 0x1C];
    t.code[0x1D] = {VU_KIND_ABS, 0, 0};
    t.code[0x1F] = {VU_KIND_CLIP, 0, 0};
    t.code[0x28] = fmac(VU_ADD, VU_SRC_FT);
    t.code[0x29] = fmac(VU_MADD, VU_SRC_FT);
    t.code[0x2A] = fmac(VU_MUL, VU_SRC_FT);
    t.code[0x2C] = fmac(VU_SUB, VU_SRC_FT);
    t.code[0x2D] = fmac(VU_MSUB, VU_SRC_FT);
    t.code[0x2E] = {VU_KIND_OPMULA, 0, 0};
    return t;
}

constexpr UpperTables upper_tables = make_upper_tables();

}  // namespace

void vu_decode_pair(VuDecoded *out, uint32_t lower, uint32_t upper)
{
    VuDecoded d{};
    d.lower = lower;
    d.upper = upper;
    d.i_bit = upper >> 31;
    d.e_bit = (upper >> 30) & 1;
    d.decoded = 1;
    d.lower_nop = !d.i_bit && lower == VU_LOWER_NOP;
    d.bc = upper & 3;
    d.dest = (upper >> 21) & 0xF;
    d.fs = (upper >> 11) & 0x1F;
    d.ft = (upper >> 16) & 0x1F;
    d.fd = (upper >> 6) & 0x1F;
    uint32_t funct = upper & 0x3F;
    UpperForm form;
    if (funct < 0x3C) {
        form = upper_tables.funct[funct];
    } else {
        // For example, an fd field of 7 with low bits 1 gives 7 << 2 | 1 = 0x1D, the ABS entry.
        uint32_t code = ((upper >> 6) & 0x1F) << 2 | (upper & 3);
        d.acc = 1;
        d.scale = code & 3;
        form = upper_tables.code[code];
    }
    d.kind = form.kind;
    d.op = form.op;
    d.source = form.source;
    if (d.kind != VU_KIND_ITOF && d.kind != VU_KIND_FTOI) d.scale = 0;
    *out = d;
}

namespace {

__m128 load(const VuVec &x)
{
    return _mm_load_ps(x.f);
}

// The upper half of one pair. The result goes to *dst under mask after the
// lower half has run; dst stays null when nothing is written.
struct UpperResult {
    // May be left unset, like mask, when dst is null, so dst has to be tested first.
    __m128 value;
    float *dst;
    int mask;
};

inline void run_upper(Vu *v, const VuDecoded *d, UpperResult *res)
{
    __m128 a = load(v->vf[d->fs]);
    __m128 u;
    switch (d->kind) {
    case VU_KIND_FMAC: {
        __m128 b;
        switch (d->source) {
        case VU_SRC_FT: b = load(v->vf[d->ft]); break;
        case VU_SRC_BC: b = _mm_set1_ps(v->vf[d->ft].f[d->bc]); break;
        case VU_SRC_I: b = _mm_set1_ps(v->i); break;
        default: b = _mm_set1_ps(v->q); break;
        }
        u = vu_fmac(d->op, load(v->acc), a, b);
        if (vu_fmac_clamps(d->op)) {
            u = vclamp(u);
            set_flags(v, d->dest, u);
        }
        res->value = u;
        // A result for vf0 is dropped here, though its flags have already been set.
        res->dst = d->acc ? v->acc.f : d->fd ? v->vf[d->fd].f : nullptr;
        res->mask = d->dest;
        return;
    }
    case VU_KIND_OPMULA:
    case VU_KIND_OPMSUB: {
        u = vu_opmul(a, load(v->vf[d->ft]));
        if (d->kind == VU_KIND_OPMSUB) u = vu_sub(load(v->acc), u);
        u = vclamp(u);
        // The mask 0xE covers lanes 0 to 2 whatever the dest field says.
        set_flags(v, 0xE, u);
        res->value = u;
        res->dst = d->kind == VU_KIND_OPMULA ? v->acc.f : d->fd ? v->vf[d->fd].f : nullptr;
        res->mask = 0xE;
        return;
    }
    case VU_KIND_ITOF: u = vu_itof(a, d->scale); break;
    case VU_KIND_FTOI: u = vu_ftoi(a, d->scale); break;
    case VU_KIND_ABS: u = vu_abs(a); break;
    case VU_KIND_CLIP:
        // Older judgements move up six bits and 24 bits hold four of them: a clip of 1 followed by
        // a judgement of 2 gives 0x42.
        v->clip = ((v->clip << 6) | vu_clip_judgement(a, load(v->vf[d->ft]))) & 0xFFFFFF;
        res->dst = nullptr;
        return;
    default: res->dst = nullptr; return;
    }
    // ITOF, FTOI and ABS write vf[ft] and leave the flags alone.
    res->value = u;
    res->dst = d->ft ? v->vf[d->ft].f : nullptr;
    res->mask = d->dest;
}

// Runs pairs from v->pc until the pair after an E-bit pair, or the budget.
// Returns the number of pairs run.
uint64_t run_pairs(Vu *v, int budget)
{
    VuDecoded *table = vu_decoded[v->id & 1];
    bool pending = false, ending = false;
    u32 pending_target = 0;
    int n = 0;
    while (n < budget) {
        // A pc restored from a recording need not be pair aligned.
        u32 p = v->pc & v->code_mask & ~7u;
        VuDecoded *d = &table[p >> 3];
        if (!d->decoded) {
            u32 words[2];
            memcpy(words, v->code + p, 8);
            vu_decode_pair(d, words[0], words[1]);
        }
        n++;
        v->pc = (p + 8) & v->code_mask;

        // Counting down before the pair executes lets it read the new Q already: a wait of 7 left
        // by one pair ends in the seventh pair after it.
        if (v->q_wait && --v->q_wait == 0) v->q = v->q_next;
        if (v->p_wait && --v->p_wait == 0) v->p = v->p_next;

        UpperResult res;
        run_upper(v, d, &res);

        // The lower half sees the registers before the upper result lands.
        bool taken = false;
        u32 target = 0;
        if (d->i_bit) memcpy(&v->i, &d->lower, 4);
        else if (!d->lower_nop) taken = lower(v, d->lower, p, &target) != 0;

        // Coming last, the upper result wins the lanes that both halves write.
        if (res.dst) vu_store_masked(res.dst, res.mask, res.value);
        flags_advance(v);

        // Tested before pending is renewed, which gives the delay slot: a branch taken in pair 10
        // to pair 20 still runs pair 11, and only then moves pc.
        if (pending) v->pc = pending_target & v->code_mask;
        pending = taken;
        pending_target = target;

        // Tested before ending is renewed, so an E bit in pair 5 lets pair 6 run and stops there.
        if (ending) break;
        ending = d->e_bit;
    }
    return (uint64_t)n;
}

// Results in flight never outlive a program.
void settle_q_p(Vu *v)
{
    vu_wait_q(v);
    vu_wait_p(v);
}

// Flush-to-zero (bit 15) and denormals-are-zero (bit 6).
constexpr unsigned MXCSR_FTZ_DAZ = 0x8040;

// The lowest bit is forced on so that a stamp is never 0, the value vu_run uses for timing
// switched off.
uint64_t stamp()
{
    return tsc_now() | 1;
}

uint64_t ns_since(uint64_t start)
{
    return (uint64_t)((double)(tsc_now() - start) * tsc_ns_per_tick);
}

}  // namespace

void vu_run(int unit, int start, uint32_t itop)
{
    unit &= 1;
    Vu *v = &vu_units[unit];
    if (unit == 1) {
        vu1_dump_hook(start);
        vu1_itop = itop;
        vu1_snap_hook();
    }
    if (start >= 0) v->pc = (u32)start * 8;
    uint64_t t_start = perf_timing_on.load(std::memory_order_relaxed) ? stamp() : 0;
    // Operands are read from vf0 like from any other register, so its constant must really be in
    // memory.
    _mm_store_ps(v->vf[0].f, _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f));
    if (unit == 1) vu1_rec_before();

    unsigned csr = _mm_getcsr();
    _mm_setcsr(csr | MXCSR_FTZ_DAZ);
    // A zero return can follow a partly run program; v->pc and the unit's state then carry over to
    // the interpreter.
    int native = vujit_run(v);
    _mm_setcsr(csr);

    if (native) {
        settle_q_p(v);
        vu_stats.programs++;
        vu_stats.vu1_native++;
    } else {
        if (unit == 1) {
            vu_stats.vu1_interp++;
            // The entry can lie past the code memory; the table covers one image.
            vu_stats.vu1_starts[(v->pc >> 3) & 2047]++;
            vu1_interp_report();
        }
        // This span also lies inside the one added to vu_ns, so the two counters overlap.
        uint64_t t_interp = t_start && perf_timing_on.load(std::memory_order_relaxed) ? stamp() : 0;
        vu_stats.programs++;
        _mm_store_ps(v->vf[0].f, _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f));
        _mm_setcsr(csr | MXCSR_FTZ_DAZ);
        vu_stats.pairs += run_pairs(v, VU_PAIR_BUDGET);
        settle_q_p(v);
        _mm_setcsr(csr);
        if (t_interp) perf_add(perf_counters.vu_interp_ns, ns_since(t_interp));
    }

    if (unit == 1) {
        vu1_rec_after();
        // The count includes VU0 programs; the line appears when a VU1 program brings it to a
        // multiple of 1048576.
        if ((vu_stats.programs & ((1u << 20) - 1)) == 0)
            log_printf("vu", "VU1: %llu programs fully native, %llu (partly) interpreted, %llu pairs interpreted",
                       (unsigned long long)vu_stats.vu1_native, (unsigned long long)vu_stats.vu1_interp,
                       (unsigned long long)vu_stats.pairs);
    }
    if (t_start) perf_add(perf_counters.vu_ns, ns_since(t_start));
}
