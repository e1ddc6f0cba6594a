// The lower half of a VU instruction pair: integer unit, loads and stores,
// flag tests, branches, the divide unit (Q), the elementary-function unit (P),
// the random register and XGKICK. Compiled VU1 programs call lower() for what
// they do not translate themselves, so both share these semantics.
#include <cmath>
#include <cstring>

#include "runtime/log.h"
#include "vu.h"
#include "vu_fields.h"

namespace {

// Executes one lower instruction. lower() picks a handler by the top seven bits; major 0x40 leads
// to a second table by the low six bits, and four of its entries lead on to a third. Handlers
// decode their fields from w and change v directly. They return 1 with *target set when a branch
// is taken, and otherwise return 0 and leave *target alone. Q and P results are handed over with a
// wait in pairs, and flag tests read a delayed pipeline slot rather than the current flags.
typedef int (*LowerFn)(Vu *v, u32 w, u32 pc, u32 *target);

// Latencies in pairs: a result set in pair n is seen by pair n + latency.
enum {
    // Some entries serve several instructions, so changing one moves them all: LAT_DIV also times
    // SQRT, LAT_ESUM also ESQRT and ERCPR, LAT_ERSADD also ELENG and ERSQRT, and LAT_EATAN all
    // three arctangents.
    LAT_DIV = 7,
    LAT_RSQRT = 13,
    LAT_ESADD = 11,
    LAT_ESUM = 12,
    LAT_ERSADD = 18,
    LAT_ERLENG = 24,
    LAT_ESIN = 29,
    LAT_EEXP = 44,
    LAT_EATAN = 54,
};

// The float's bit pattern, not its value: 1.0f gives 0x3F800000. memcpy avoids the aliasing
// trouble of a pointer cast.
u32 bits(float f)
{
    u32 b;
    memcpy(&b, &f, 4);
    return b;
}

// Writes to vi0 are dropped; arithmetic wraps at 16 bits.
void set_vi(Vu *v, u32 reg, u32 value)
{
    // The cast does the wrapping: 0xFFFF + 1 is stored as 0, and 0 - 1 as 0xFFFF.
    if (reg) v->vi[reg] = (u16)value;
}

// Quadword index to host address: wraps inside the unit's data memory.
float *qw(Vu *v, u32 index)
{
    // The index may be out of range or negative after an offset: with a mask of 0x3FFF, index -1
    // becomes byte 0x3FF0, the last quadword.
    return reinterpret_cast<float *>(v->mem + ((index << 4) & v->mem_mask));
}

__m128 vf(const Vu *v, u32 reg)
{
    return _mm_load_ps(v->vf[reg].f);
}

float lane(const Vu *v, u32 reg, u32 k)
{
    return v->vf[reg].f[k];
}

__m128 splat_bits(u32 b)
{
    return _mm_castsi128_ps(_mm_set1_epi32((int)b));
}

// Leaves v->q as it is and parks the new value in q_next for the given number of pairs. A second
// result started before the first has arrived replaces it.
void q_result(Vu *v, float x, int latency)
{
    v->q_next = q_rule(x);
    v->q_wait = latency;
}

int taken(u32 *target, u32 t)
{
    *target = t;
    return 1;
}

// Offsets count pairs from the delay slot: pc 0x50 with offset 2 gives 0x68. The result is not
// wrapped here.
u32 branch_target(u32 w, u32 pc)
{
    return pc + 8 + (u32)imm11(w) * 8;
}

// Loads, stores and integer immediates.
int op_lq(Vu *v, u32 w, u32, u32 *)
{
    vu_write_vf_masked(v, f_ft(w), f_dest(w), _mm_load_ps(qw(v, v->vi[f_is(w)] + imm11(w))));
    return 0;
}

int op_sq(Vu *v, u32 w, u32, u32 *)
{
    // A store takes its address register from the it field and its data from fs, while LQ takes
    // its address from is.
    vu_store_masked(qw(v, v->vi[f_it(w)] + imm11(w)), f_dest(w), vf(v, f_fs(w)));
    return 0;
}

// Word of the first lane in dest, x first.
int load_first_lane(Vu *v, u32 w, u32 index)
{
    int dest = f_dest(w);
    // Must come before the clz below, which is undefined for 0. The register then keeps its value.
    if (!dest) return 0;
    u32 word;
    // Dest holds x in bit 3 and w in bit 0, so the leading zeros give the lane: 8 has 28, lane 0;
    // 6 (y and z) has 29, lane 1; 1 has 31, lane 3. set_vi then keeps the low 16 bits of the word.
    memcpy(&word, qw(v, index) + (__builtin_clz((unsigned)dest) - 28), 4);
    set_vi(v, f_it(w), word);
    return 0;
}

int store_lanes(Vu *v, u32 w, u32 index)
{
    // The register is zero-extended into each selected lane: 0x8000 is stored as 0x00008000. MFIR,
    // in contrast, extends the sign.
    vu_store_masked(qw(v, index), f_dest(w), splat_bits(v->vi[f_it(w)]));
    return 0;
}

int op_ilw(Vu *v, u32 w, u32, u32 *)
{
    return load_first_lane(v, w, v->vi[f_is(w)] + imm11(w));
}
int op_isw(Vu *v, u32 w, u32, u32 *)
{
    return store_lanes(v, w, v->vi[f_is(w)] + imm11(w));
}
int op_ilwr(Vu *v, u32 w, u32, u32 *)
{
    return load_first_lane(v, w, v->vi[f_is(w)]);
}
int op_iswr(Vu *v, u32 w, u32, u32 *)
{
    return store_lanes(v, w, v->vi[f_is(w)]);
}

int op_iaddiu(Vu *v, u32 w, u32, u32 *)
{
    set_vi(v, f_it(w), v->vi[f_is(w)] + imm15(w));
    return 0;
}

int op_isubiu(Vu *v, u32 w, u32, u32 *)
{
    set_vi(v, f_it(w), v->vi[f_is(w)] - imm15(w));
    return 0;
}

// Pipeline slot that flag reads see; a record loaded from a recording may
// hold any fl_pos.
u32 seen(const Vu *v)
{
    return v->fl_pos & 3;
}

// Flag tests see the pipeline slot at fl_pos; the sets change the current
// flags and fill every slot with them.
int op_fceq(Vu *v, u32 w, u32, u32 *)
{
    // The result goes to vi1 whatever the instruction's fields say, because all 24 low bits are
    // taken by the immediate.
    v->vi[1] = (v->fl_clip[seen(v)] & 0xFFFFFF) == imm24(w);
    return 0;
}

int op_fcset(Vu *v, u32 w, u32, u32 *)
{
    v->clip = imm24(w);
    flags_set_all(v);
    return 0;
}

int op_fcand(Vu *v, u32 w, u32, u32 *)
{
    v->vi[1] = (v->fl_clip[seen(v)] & imm24(w)) != 0;
    return 0;
}

int op_fcor(Vu *v, u32 w, u32, u32 *)
{
    // True when every clip bit that the immediate leaves at 0 is set: with 0xFFFFFE only bit 0 is
    // tested.
    v->vi[1] = ((v->fl_clip[seen(v)] | imm24(w)) & 0xFFFFFF) == 0xFFFFFF;
    return 0;
}

int op_fseq(Vu *v, u32 w, u32, u32 *)
{
    set_vi(v, f_it(w), (v->fl_status[seen(v)] & 0xFFF) == imm12(w));
    return 0;
}

int op_fsset(Vu *v, u32 w, u32, u32 *)
{
    // Only bits 6 to 11 can be set this way; the low six survive. Status 0x041 with immediate
    // 0xFFF becomes 0xFC1.
    v->status = (v->status & 0x3F) | (imm12(w) & 0xFC0);
    flags_set_all(v);
    return 0;
}

int op_fsand(Vu *v, u32 w, u32, u32 *)
{
    set_vi(v, f_it(w), v->fl_status[seen(v)] & imm12(w));
    return 0;
}

int op_fsor(Vu *v, u32 w, u32, u32 *)
{
    set_vi(v, f_it(w), v->fl_status[seen(v)] | imm12(w));
    return 0;
}

int op_fmeq(Vu *v, u32 w, u32, u32 *)
{
    // Compares all 16 MAC bits with a register, so the result is 1 only on an exact match.
    set_vi(v, f_it(w), (v->fl_mac[seen(v)] & 0xFFFF) == v->vi[f_is(w)]);
    return 0;
}

int op_fmand(Vu *v, u32 w, u32, u32 *)
{
    set_vi(v, f_it(w), v->fl_mac[seen(v)] & v->vi[f_is(w)]);
    return 0;
}

int op_fmor(Vu *v, u32 w, u32, u32 *)
{
    set_vi(v, f_it(w), v->fl_mac[seen(v)] | v->vi[f_is(w)]);
    return 0;
}

int op_fcget(Vu *v, u32 w, u32, u32 *)
{
    // Half of the 24 clip bits, the low 12, are returned.
    set_vi(v, f_it(w), v->fl_clip[seen(v)] & 0xFFF);
    return 0;
}

// Branches and jumps report the target; the caller applies it after the
// delay slot.
int op_b(Vu *, u32 w, u32 pc, u32 *target)
{
    return taken(target, branch_target(w, pc));
}

int op_bal(Vu *v, u32 w, u32 pc, u32 *target)
{
    // The link is a pair index, not a byte address, and skips the delay slot: a call at byte 80
    // (pair 10) stores 12. JR multiplies it by 8 again.
    set_vi(v, f_it(w), (pc + 16) >> 3);
    return taken(target, branch_target(w, pc));
}

int op_jr(Vu *v, u32 w, u32, u32 *target)
{
    return taken(target, (u32)v->vi[f_is(w)] * 8);
}

int op_jalr(Vu *v, u32 w, u32 pc, u32 *target)
{
    // Read before the link is written: when both fields name the same register, the jump must use
    // the old value.
    u32 t = (u32)v->vi[f_is(w)] * 8;
    set_vi(v, f_it(w), (pc + 16) >> 3);
    return taken(target, t);
}

int cond_branch(bool cond, u32 w, u32 pc, u32 *target)
{
    // The offset is turned into a target only if the condition holds; otherwise execution just
    // continues after the delay slot.
    return cond ? taken(target, branch_target(w, pc)) : 0;
}

int op_ibeq(Vu *v, u32 w, u32 pc, u32 *t)
{
    return cond_branch(v->vi[f_it(w)] == v->vi[f_is(w)], w, pc, t);
}
int op_ibne(Vu *v, u32 w, u32 pc, u32 *t)
{
    return cond_branch(v->vi[f_it(w)] != v->vi[f_is(w)], w, pc, t);
}
int op_ibltz(Vu *v, u32 w, u32 pc, u32 *t)
{
    // Registers are stored unsigned, so the sign tests need the cast: 0xFFFF counts as -1 and is
    // less than zero.
    return cond_branch((s16)v->vi[f_is(w)] < 0, w, pc, t);
}
int op_ibgtz(Vu *v, u32 w, u32 pc, u32 *t)
{
    return cond_branch((s16)v->vi[f_is(w)] > 0, w, pc, t);
}
int op_iblez(Vu *v, u32 w, u32 pc, u32 *t)
{
    return cond_branch((s16)v->vi[f_is(w)] <= 0, w, pc, t);
}
int op_ibgez(Vu *v, u32 w, u32 pc, u32 *t)
{
    return cond_branch((s16)v->vi[f_is(w)] >= 0, w, pc, t);
}

// Fills the unassigned major and extended entries: such an instruction has no effect and, unlike
// an unknown special one, is not logged.
int op_none(Vu *, u32, u32, u32 *)
{
    return 0;
}

// Extended integer forms.
int op_iadd(Vu *v, u32 w, u32, u32 *)
{
    set_vi(v, f_id(w), v->vi[f_is(w)] + v->vi[f_it(w)]);
    return 0;
}

int op_isub(Vu *v, u32 w, u32, u32 *)
{
    set_vi(v, f_id(w), v->vi[f_is(w)] - v->vi[f_it(w)]);
    return 0;
}

int op_iaddi(Vu *v, u32 w, u32, u32 *)
{
    set_vi(v, f_it(w), v->vi[f_is(w)] + imm5(w));
    return 0;
}

int op_iand(Vu *v, u32 w, u32, u32 *)
{
    set_vi(v, f_id(w), v->vi[f_is(w)] & v->vi[f_it(w)]);
    return 0;
}

int op_ior(Vu *v, u32 w, u32, u32 *)
{
    set_vi(v, f_id(w), v->vi[f_is(w)] | v->vi[f_it(w)]);
    return 0;
}

// Special forms (funct 0x3C-0x3F), by code.
int op_move(Vu *v, u32 w, u32, u32 *)
{
    vu_write_vf_masked(v, f_ft(w), f_dest(w), vf(v, f_fs(w)));
    return 0;
}

int op_mr32(Vu *v, u32 w, u32, u32 *)
{
    __m128 a = vf(v, f_fs(w));
    // Rotates the lanes down by one: (1, 2, 3, 4) becomes (2, 3, 4, 1). The dest mask applies to
    // the rotated lanes.
    vu_write_vf_masked(v, f_ft(w), f_dest(w), _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 3, 2, 1)));
    return 0;
}

// Register 0 neither moves nor is moved: its address stays quadword 0.
void step_vi(Vu *v, u32 reg, int by)
{
    if (reg) v->vi[reg] = (u16)(v->vi[reg] + by);
}

int op_lqi(Vu *v, u32 w, u32, u32 *)
{
    u32 r = f_is(w);
    // Uses the address first and steps it afterwards: with vi = 5, quadword 5 is read and the
    // register becomes 6.
    vu_write_vf_masked(v, f_ft(w), f_dest(w), _mm_load_ps(qw(v, v->vi[r])));
    step_vi(v, r, 1);
    return 0;
}

int op_sqi(Vu *v, u32 w, u32, u32 *)
{
    u32 r = f_it(w);
    vu_store_masked(qw(v, v->vi[r]), f_dest(w), vf(v, f_fs(w)));
    step_vi(v, r, 1);
    return 0;
}

int op_lqd(Vu *v, u32 w, u32, u32 *)
{
    u32 r = f_is(w);
    // Steps before the access: with vi = 5, quadword 4 is read. From 0 the register goes to 0xFFFF
    // and qw wraps the address.
    step_vi(v, r, -1);
    vu_write_vf_masked(v, f_ft(w), f_dest(w), _mm_load_ps(qw(v, v->vi[r])));
    return 0;
}

int op_sqd(Vu *v, u32 w, u32, u32 *)
{
    u32 r = f_it(w);
    step_vi(v, r, -1);
    vu_store_masked(qw(v, v->vi[r]), f_dest(w), vf(v, f_fs(w)));
    return 0;
}

int op_div(Vu *v, u32 w, u32, u32 *)
{
    // fs is the dividend and ft the divisor, each with its own lane field.
    q_result(v, fpu_div(lane(v, f_fs(w), f_fsf(w)), lane(v, f_ft(w), f_ftf(w))), LAT_DIV);
    return 0;
}

int op_sqrt(Vu *v, u32 w, u32, u32 *)
{
    q_result(v, vu_sqrt(lane(v, f_ft(w), f_ftf(w))), LAT_DIV);
    return 0;
}

int op_rsqrt(Vu *v, u32 w, u32, u32 *)
{
    q_result(v, vu_rsqrt(lane(v, f_fs(w), f_fsf(w)), lane(v, f_ft(w), f_ftf(w))), LAT_RSQRT);
    return 0;
}

int op_waitq(Vu *v, u32, u32, u32 *)
{
    vu_wait_q(v);
    return 0;
}

int op_mtir(Vu *v, u32 w, u32, u32 *)
{
    // No conversion to integer: the low 16 bits of the float's pattern are stored, so 1.0f gives
    // 0.
    set_vi(v, f_it(w), bits(lane(v, f_fs(w), f_fsf(w))));
    return 0;
}

int op_mfir(Vu *v, u32 w, u32, u32 *)
{
    // Extends the sign to 32 bits before filling the lanes: 0x8000 becomes 0xFFFF8000 in each
    // selected lane.
    vu_write_vf_masked(v, f_ft(w), f_dest(w), splat_bits((u32)(s32)(s16)v->vi[f_is(w)]));
    return 0;
}

// The 23-bit fraction of R is a shift register fed by bits 4 and 22.
int op_rnext(Vu *v, u32 w, u32, u32 *)
{
    u32 r = v->r;
    // The two bits are xored into bit 0 as the rest moves up: fraction 0x10 has bit 4 set and bit
    // 22 clear, so the next is 0x21.
    u32 next = ((r << 1) | (((r >> 4) ^ (r >> 22)) & 1)) & 0x7FFFFF;
    // The fixed upper bits keep R, read as a float, at 1.0 or more and below 2.0. RINIT and RXOR
    // restore them as well, so the rule holds after each change to R.
    v->r = next | 0x3F800000;
    vu_write_vf_masked(v, f_ft(w), f_dest(w), splat_bits(v->r));
    return 0;
}

int op_rget(Vu *v, u32 w, u32, u32 *)
{
    // Reads R without advancing it; RNEXT is the one that steps.
    vu_write_vf_masked(v, f_ft(w), f_dest(w), splat_bits(v->r));
    return 0;
}

int op_rinit(Vu *v, u32 w, u32, u32 *)
{
    v->r = (bits(lane(v, f_fs(w), f_fsf(w))) & 0x7FFFFF) | 0x3F800000;
    return 0;
}

int op_rxor(Vu *v, u32 w, u32, u32 *)
{
    v->r = ((v->r ^ bits(lane(v, f_fs(w), f_fsf(w)))) & 0x7FFFFF) | 0x3F800000;
    return 0;
}

int op_mfp(Vu *v, u32 w, u32, u32 *)
{
    vu_write_vf_masked(v, f_ft(w), f_dest(w), _mm_set1_ps(v->p));
    return 0;
}

int op_xtop(Vu *v, u32 w, u32, u32 *)
{
    set_vi(v, f_it(w), vu1_top);
    return 0;
}

int op_xitop(Vu *v, u32 w, u32, u32 *)
{
    set_vi(v, f_it(w), vu1_itop);
    return 0;
}

int op_xgkick(Vu *v, u32 w, u32, u32 *)
{
    // Does nothing on any unit but VU1. The register is handed over as a quadword index, without
    // wrapping it here.
    if (v->id == 1) gif_path1(vu1_mem, v->vi[f_is(w)]);
    return 0;
}

// Elementary-function unit: results are stored as computed.
int op_esadd(Vu *v, u32 w, u32, u32 *)
{
    set_p(v, vu_sum_squares(v->vf[f_fs(w)].f), LAT_ESADD);
    return 0;
}

int op_ersadd(Vu *v, u32 w, u32, u32 *)
{
    set_p(v, vu_ersadd(v->vf[f_fs(w)].f), LAT_ERSADD);
    return 0;
}

int op_eleng(Vu *v, u32 w, u32, u32 *)
{
    set_p(v, vu_eleng(v->vf[f_fs(w)].f), LAT_ERSADD);
    return 0;
}

int op_erleng(Vu *v, u32 w, u32, u32 *)
{
    set_p(v, vu_erleng(v->vf[f_fs(w)].f), LAT_ERLENG);
    return 0;
}

int op_eatanxy(Vu *v, u32 w, u32, u32 *)
{
    // The arctangent of y / x. atan2f takes both lanes separately, so x = 0 needs no division and
    // the quadrant is kept.
    set_p(v, atan2f(lane(v, f_fs(w), 1), lane(v, f_fs(w), 0)), LAT_EATAN);
    return 0;
}

int op_eatanxz(Vu *v, u32 w, u32, u32 *)
{
    // The same with z in place of y.
    set_p(v, atan2f(lane(v, f_fs(w), 2), lane(v, f_fs(w), 0)), LAT_EATAN);
    return 0;
}

int op_esum(Vu *v, u32 w, u32, u32 *)
{
    set_p(v, vu_sum4(v->vf[f_fs(w)].f), LAT_ESUM);
    return 0;
}

float fsf_lane(const Vu *v, u32 w)
{
    return lane(v, f_fs(w), f_fsf(w));
}

int op_esqrt(Vu *v, u32 w, u32, u32 *)
{
    set_p(v, vu_sqrt(fsf_lane(v, w)), LAT_ESUM);
    return 0;
}

int op_ersqrt(Vu *v, u32 w, u32, u32 *)
{
    set_p(v, vu_ersqrt(fsf_lane(v, w)), LAT_ERSADD);
    return 0;
}

int op_ercpr(Vu *v, u32 w, u32, u32 *)
{
    set_p(v, vu_ercpr(fsf_lane(v, w)), LAT_ESUM);
    return 0;
}

int op_waitp(Vu *v, u32, u32, u32 *)
{
    vu_wait_p(v);
    return 0;
}

int op_esin(Vu *v, u32 w, u32, u32 *)
{
    set_p(v, sinf(fsf_lane(v, w)), LAT_ESIN);
    return 0;
}

int op_eatan(Vu *v, u32 w, u32, u32 *)
{
    set_p(v, atanf(fsf_lane(v, w)), LAT_EATAN);
    return 0;
}

int op_eexp(Vu *v, u32 w, u32, u32 *)
{
    // The operand is negated: 0 gives 1, and larger inputs fall towards 0.
    set_p(v, expf(-fsf_lane(v, w)), LAT_EEXP);
    return 0;
}

// One count per code, printed at the first occurrence and every 256th after.
uint8_t unknown_counts[128];

// Joins bits 6-10 and bits 0-1 into a code from 0 to 127: 0x0C above and 0 below gives 0x30, which
// is MOVE. The range matches the special table and the counters, so neither needs a bounds check.
int special_code(u32 w)
{
    return (int)(((w >> 6) & 0x1F) << 2 | (w & 3));
}

int op_unknown(Vu *v, u32 w, u32, u32 *)
{
    // Relies on the counter being 8 bits wide: after 256 occurrences it is back at 0 and the
    // message appears again. Execution goes on with v's registers unchanged.
    if (unknown_counts[special_code(w)]++ == 0) log_printf("vu", "VU%d: unknown lower instruction %08X", v->id, w);
    return 0;
}

struct LowerTable {
    LowerFn major[128];
    LowerFn ext[64];       // major 0x40 by funct
    LowerFn special[128];  // funct 0x3C-0x3F by code
};

// Declared ahead because the table needs their addresses, while their bodies read the finished
// table.
int op_ext(Vu *v, u32 w, u32 pc, u32 *target);
int op_special(Vu *v, u32 w, u32 pc, u32 *target);

// Evaluated at compile time. Each slot first gets a default handler, so no entry is null and the
// dispatchers call without checking.
constexpr LowerTable make_lower_table()
{
    LowerTable t{};
    for (LowerFn &f : t.major) f = op_none;
    for (LowerFn &f : t.ext) f = op_none;
    for (LowerFn &f : t.special) f = op_unknown;
    t.major[0x00] = op_lq;
    t.major[0x01] = op_sq;
    t.major[0x04] = op_ilw;
    t.major[0x05] = op_isw;
    t.major[0x08] = op_iaddiu;
    t.major[0x09] = op_isubiu;
    t.major[0x10] = op_fceq;
    t.major[0x11] = op_fcset;
    t.major[0x12] = op_fcand;
    t.major[0x13] = op_fcor;
    t.major[0x14] = op_fseq;
    t.major[0x15] = op_fsset;
    t.major[0x16] = op_fsand;
    t.major[0x17] = op_fsor;
    t.major[0x18] = op_fmeq;
    t.major[0x1A] = op_fmand;
    t.major[0x1B] = op_fmor;
    t.major[0x1C] = op_fcget;
    t.major[0x20] = op_b;
    t.major[0x21] = op_bal;
    t.major[0x24] = op_jr;
    t.major[0x25] = op_jalr;
    t.major[0x28] = op_ibeq;
    t.major[0x29] = op_ibne;
    t.major[0x2C] = op_ibltz;
    t.major[0x2D] = op_ibgtz;
    t.major[0x2E] = op_iblez;
    t.major[0x2F] = op_ibgez;
    t.major[0x40] = op_ext;
    t.ext[0x30] = op_iadd;
    t.ext[0x31] = op_isub;
    t.ext[0x32] = op_iaddi;
    t.ext[0x34] = op_iand;
    t.ext[0x35] = op_ior;
    // All four functs share one handler because their low two bits are part of the special code.
    for (int f = 0x3C; f <= 0x3F; f++) t.ext[f] = op_special;
    // These indexes are special codes, not functs: 0x30 is MOVE here but IADD in the extended
    // table.
    t.special[0x30] = op_move;
    t.special[0x31] = op_mr32;
    t.special[0x34] = op_lqi;
    t.special[0x35] = op_sqi;
    t.special[0x36] = op_lqd;
    t.special[0x37] = op_sqd;
    t.special[0x38] = op_div;
    t.special[0x39] = op_sqrt;
    t.special[0x3A] = op_rsqrt;
    t.special[0x3B] = op_waitq;
    t.special[0x3C] = op_mtir;
    t.special[0x3D] = op_mfir;
    t.special[0x3E] = op_ilwr;
    t.special[0x3F] = op_iswr;
    t.special[0x40] = op_rnext;
    t.special[0x41] = op_rget;
    t.special[0x42] = op_rinit;
    t.special[0x43] = op_rxor;
    t.special[0x64] = op_mfp;
    t.special[0x68] = op_xtop;
    t.special[0x69] = op_xitop;
    t.special[0x6C] = op_xgkick;
    t.special[0x70] = op_esadd;
    t.special[0x71] = op_ersadd;
    t.special[0x72] = op_eleng;
    t.special[0x73] = op_erleng;
    t.special[0x74] = op_eatanxy;
    t.special[0x75] = op_eatanxz;
    t.special[0x76] = op_esum;
    t.special[0x78] = op_esqrt;
    t.special[0x79] = op_ersqrt;
    t.special[0x7A] = op_ercpr;
    t.special[0x7B] = op_waitp;
    t.special[0x7C] = op_esin;
    t.special[0x7D] = op_eatan;
    t.special[0x7E] = op_eexp;
    return t;
}

constexpr LowerTable lower_table = make_lower_table();

int op_ext(Vu *v, u32 w, u32 pc, u32 *target)
{
    return lower_table.ext[w & 0x3F](v, w, pc, target);
}

int op_special(Vu *v, u32 w, u32 pc, u32 *target)
{
    return lower_table.special[special_code(w)](v, w, pc, target);
}

}  // namespace

extern "C" int lower(Vu *v, u32 instruction, u32 pc, u32 *target)
{
    return lower_table.major[instruction >> 25](v, instruction, pc, target);
}
