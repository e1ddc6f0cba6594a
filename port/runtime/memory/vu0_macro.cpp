// VU0 macro mode: the COP2 operations and control registers that the game's
// maths code uses inline. The float operations are the vector units' own
// (gs/vu_internal.h); every float result passes the exponent rule. Flags are
// never computed: the game does not read them.
#include "vu0_macro.h"

#include <cstring>

#include "gs/dmac.h"
#include "gs/vu_internal.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace {

// Runs one COP2 macro instruction at a time against the registers in the EE context.
// vu0_macro_exec splits the word into these fields, finds a handler in a table built at compile
// time and calls it. Handlers write vector results through put, which honours a lane mask, while
// ACC and Q stay in the context for later instructions to use. ee_cfc2 and ee_ctc2 move integer
// and control registers, and ee_cpu_clear prepares a context before its first use.
struct Fields {
    uint32_t word;
    int dest;  // lane mask, x in bit 3
    int ft, fs, fd, bc;
};

using Vu0Op = void (*)(EeCpu *, const Fields &);

enum Source { SRC_FT, SRC_BC, SRC_Q };
enum IntOp { IADD, ISUB, IAND, IOR };

const float vf0[4] = {0.0f, 0.0f, 0.0f, 1.0f};

__m128 load(const float *v)
{
    return _mm_loadu_ps(v);
}

// Lanes of r under mask into dst, as bit patterns.
void put(float *dst, __m128 r, int mask)
{
    float lanes[4];
    _mm_storeu_ps(lanes, r);
    // Lane 0 is bit 3 of the mask, so mask 0xA writes x and z and leaves y and w as they were.
    for (int i = 0; i < 4; i++)
        if (mask & (8 >> i)) memcpy(&dst[i], &lanes[i], 4);
}

// Results for ft; VF0 is never written.
void put_ft(EeCpu *c, const Fields &f, __m128 r)
{
    if (f.ft) put(c->vf[f.ft], r, f.dest);
}

uint32_t lane_bits(const float *v, int i)
{
    uint32_t u;
    memcpy(&u, &v[i], 4);
    return u;
}

// Src picks the second operand: all of ft, one lane of ft spread over four, or Q spread over four.
// ToAcc sends the result to ACC instead of fd. The operands are loaded before anything is stored,
// so fd may be the same register as fs or ft.
template <int Op, int Src, bool ToAcc> void op_fmac(EeCpu *c, const Fields &f)
{
    __m128 b = Src == SRC_FT   ? load(c->vf[f.ft])
               : Src == SRC_BC ? _mm_set1_ps(c->vf[f.ft][f.bc])
                               : _mm_set1_ps(ee_ffrom(c->vu_q));
    __m128 r = vu_exponent_rule(vu_fmac(Op, load(c->vu_acc), load(c->vf[f.fs]), b));
    // ACC can always be written, but a result aimed at register 0 is dropped to keep VF0 constant.
    if (ToAcc) put(c->vu_acc, r, f.dest);
    else if (f.fd) put(c->vf[f.fd], r, f.dest);
}

// OPMULA and OPMSUB: the outer product's lanes x, y, z, whatever dest says.
template <bool ToAcc> void op_outer(EeCpu *c, const Fields &f)
{
    __m128 r = vu_opmul(load(c->vf[f.fs]), load(c->vf[f.ft]));
    // The subtracting form takes the product away from ACC, and the exponent rule is applied once,
    // to the final value.
    if (!ToAcc) r = vu_sub(load(c->vu_acc), r);
    r = vu_exponent_rule(r);
    if (ToAcc) put(c->vu_acc, r, 0xE);
    else if (f.fd) put(c->vf[f.fd], r, 0xE);
}

void op_itof(EeCpu *c, const Fields &f)
{
    // bc is the conversion variant here, not a lane: four neighbouring table slots share this
    // handler and differ only in it.
    put_ft(c, f, vu_exponent_rule(vu_itof(load(c->vf[f.fs]), f.bc)));
}

// Integer bit patterns go out unclamped.
void op_ftoi(EeCpu *c, const Fields &f)
{
    put_ft(c, f, vu_ftoi(load(c->vf[f.fs]), f.bc));
}

void op_abs(EeCpu *c, const Fields &f)
{
    put_ft(c, f, vu_exponent_rule(vu_abs(load(c->vf[f.fs]))));
}

// Moves copy bits unchanged: integer patterns must survive them.
void op_move(EeCpu *c, const Fields &f)
{
    put_ft(c, f, load(c->vf[f.fs]));
}

void op_mr32(EeCpu *c, const Fields &f)
{
    __m128 a = load(c->vf[f.fs]);
    // Rotates the lanes down by one: (1, 2, 3, 4) becomes (2, 3, 4, 1).
    put_ft(c, f, _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 3, 2, 1)));
}

void op_mfir(EeCpu *c, const Fields &f)
{
    // Sign-extends the 16-bit register into each lane, so 0xFFFF becomes 0xFFFFFFFF; it is an
    // integer pattern, so the exponent rule is left out.
    put_ft(c, f, _mm_castsi128_ps(_mm_set1_epi32((int32_t)(int16_t)c->vi[f.fs & 15])));
}

void op_mtir(EeCpu *c, const Fields &f)
{
    int it = f.ft & 15;
    // Takes the low 16 bits of the lane's pattern without converting the float. The lane number
    // sits in bits 21-22, inside what other operations use as dest.
    if (it) c->vi[it] = (uint16_t)lane_bits(c->vf[f.fs], (f.word >> 21) & 3);
}

// VI0 stays 0.
template <int Op> void op_int(EeCpu *c, const Fields &f)
{
    int id = f.fd & 15;
    uint16_t a = c->vi[f.fs & 15], b = c->vi[f.ft & 15];
    if (!id) return;
    // The cast wraps results to 16 bits: 0xFFFF + 1 gives 0, and 0 - 1 gives 0xFFFF.
    c->vi[id] = (uint16_t)(Op == IADD ? a + b : Op == ISUB ? a - b : Op == IAND ? (a & b) : (a | b));
}

void op_iaddi(EeCpu *c, const Fields &f)
{
    int it = f.ft & 15;
    // Sign-extends the 5-bit field: 31 becomes 15 - 16 = -1, while 5 becomes 21 - 16 = 5.
    int imm = (f.fd ^ 16) - 16;
    if (it) c->vi[it] = (uint16_t)(c->vi[f.fs & 15] + imm);
}

float fsf_lane(EeCpu *c, const Fields &f)
{
    return c->vf[f.fs][(f.word >> 21) & 3];
}
float ftf_lane(EeCpu *c, const Fields &f)
{
    return c->vf[f.ft][(f.word >> 23) & 3];
}

// Q: division never traps; the root is not clamped.
void op_div(EeCpu *c, const Fields &f)
{
    // Q is held as a bit pattern, which op_fmac turns back into a float. It is complete when the
    // handler returns, so later instructions need no wait.
    c->vu_q = ee_fbits(fpu_div(fsf_lane(c, f), ftf_lane(c, f)));
}

void op_sqrt(EeCpu *c, const Fields &f)
{
    c->vu_q = ee_fbits(vu_sqrt(ftf_lane(c, f)));
}

void op_rsqrt(EeCpu *c, const Fields &f)
{
    c->vu_q = ee_fbits(vu_rsqrt(fsf_lane(c, f), ftf_lane(c, f)));
}

// Fills slots that have no effect here; an empty slot would stop the program as unimplemented.
void op_nop(EeCpu *, const Fields &) {}

// First level by bits 0-5; second level (codes 60-63) by fd x 4 + bc. An empty
// slot is an operation macro mode does not serve.
struct Vu0Tables {
    Vu0Op first[64];
    // fd reaches 31 and bc 3, so the highest index is 31 x 4 + 3 = 127.
    Vu0Op second[128];
};

constexpr Vu0Tables make_tables()
{
    // Value-initialised, so slots not assigned below stay null and vu0_macro_exec can detect them.
    Vu0Tables t{};
    constexpr Vu0Op bc[7] = {op_fmac<VU_ADD, SRC_BC, false>,  op_fmac<VU_SUB, SRC_BC, false>,
                             op_fmac<VU_MADD, SRC_BC, false>, op_fmac<VU_MSUB, SRC_BC, false>,
                             op_fmac<VU_MAX, SRC_BC, false>,  op_fmac<VU_MINI, SRC_BC, false>,
                             op_fmac<VU_MUL, SRC_BC, false>};
    constexpr Vu0Op bc_acc[4] = {op_fmac<VU_ADD, SRC_BC, true>, op_fmac<VU_SUB, SRC_BC, true>,
                                 op_fmac<VU_MADD, SRC_BC, true>, op_fmac<VU_MSUB, SRC_BC, true>};
    // Four codes in a row share an operation and differ in the broadcast lane: code 5 is bc[1], a
    // subtraction, with bc = 1 choosing y.
    for (int i = 0; i < 28; i++) t.first[i] = bc[i / 4];
    t.first[28] = op_fmac<VU_MUL, SRC_Q, false>;
    t.first[32] = op_fmac<VU_ADD, SRC_Q, false>;
    t.first[33] = op_fmac<VU_MADD, SRC_Q, false>;
    t.first[36] = op_fmac<VU_SUB, SRC_Q, false>;
    t.first[37] = op_fmac<VU_MSUB, SRC_Q, false>;
    t.first[40] = op_fmac<VU_ADD, SRC_FT, false>;
    t.first[41] = op_fmac<VU_MADD, SRC_FT, false>;
    t.first[42] = op_fmac<VU_MUL, SRC_FT, false>;
    t.first[43] = op_fmac<VU_MAX, SRC_FT, false>;
    t.first[44] = op_fmac<VU_SUB, SRC_FT, false>;
    t.first[45] = op_fmac<VU_MSUB, SRC_FT, false>;
    t.first[46] = op_outer<false>;
    t.first[47] = op_fmac<VU_MINI, SRC_FT, false>;
    t.first[48] = op_int<IADD>;
    t.first[49] = op_int<ISUB>;
    t.first[50] = op_iaddi;
    t.first[52] = op_int<IAND>;
    t.first[53] = op_int<IOR>;

    for (int i = 0; i < 16; i++) t.second[i] = bc_acc[i / 4];
    for (int i = 16; i < 20; i++) t.second[i] = op_itof;
    for (int i = 20; i < 24; i++) t.second[i] = op_ftoi;
    for (int i = 24; i < 28; i++) t.second[i] = op_fmac<VU_MUL, SRC_BC, true>;
    t.second[28] = op_fmac<VU_MUL, SRC_Q, true>;
    t.second[29] = op_abs;
    t.second[32] = op_fmac<VU_ADD, SRC_Q, true>;
    t.second[33] = op_fmac<VU_MADD, SRC_Q, true>;
    t.second[40] = op_fmac<VU_ADD, SRC_FT, true>;
    t.second[41] = op_fmac<VU_MADD, SRC_FT, true>;
    t.second[42] = op_fmac<VU_MUL, SRC_FT, true>;
    t.second[44] = op_fmac<VU_SUB, SRC_FT, true>;
    t.second[45] = op_fmac<VU_MSUB, SRC_FT, true>;
    t.second[46] = op_outer<true>;
    t.second[47] = op_nop;
    t.second[48] = op_move;
    t.second[49] = op_mr32;
    t.second[56] = op_div;
    t.second[57] = op_sqrt;
    t.second[58] = op_rsqrt;
    t.second[59] = op_nop;
    t.second[60] = op_mtir;
    t.second[61] = op_mfir;
    return t;
}

constexpr Vu0Tables vu0_ops = make_tables();

enum { CTC_STATUS = 16, CTC_MAC = 17, CTC_CLIP = 18, CTC_Q = 22, CTC_VPU_STAT = 29, CTC_CMSAR1 = 31 };

}  // namespace

void ee_cpu_clear(EeCpu *ctx)
{
    memset(ctx, 0, sizeof *ctx);
    // Must follow the memset, which would leave w at 0.
    memcpy(ctx->vf[0], vf0, sizeof vf0);
}

extern "C" void vu0_macro_exec(EeCpu *ctx, uint32_t word)
{
    if (!(word & (1u << 25))) ee_fatal(ctx, "COP2 instruction %08X is not a VU0 macro operation", word);
    // Restored before each operation, so handlers can read VF0 like any other source even if its
    // slot was overwritten in between.
    memcpy(ctx->vf[0], vf0, sizeof vf0);
    Fields f;
    f.word = word;
    f.dest = (word >> 21) & 0xF;
    f.ft = (word >> 16) & 0x1F;
    f.fs = (word >> 11) & 0x1F;
    f.fd = (word >> 6) & 0x1F;
    f.bc = word & 3;
    uint32_t code = word & 0x3F;
    // Codes 60-63 overlap bc in their low two bits. Low bits 0x2FF, for example, give code 63, fd
    // 11 and bc 3, hence second-level slot 47.
    Vu0Op op = code >= 60 ? vu0_ops.second[(f.fd << 2) | f.bc] : vu0_ops.first[code];
    if (!op) ee_fatal(ctx, "unimplemented VU0 macro instruction %08X", word);
    op(ctx, f);
}

extern "C" uint32_t ee_cfc2(EeCpu *ctx, int reg)
{
    if (reg >= 0 && reg < 16) return ctx->vi[reg];
    switch (reg) {
    case CTC_STATUS: return ctx->vu_status;
    case CTC_MAC: return ctx->vu_mac;
    case CTC_CLIP: return ctx->vu_clip;
    case CTC_Q: return ctx->vu_q;
    // Reflects the GS thread rather than a stored value, so a program polling this register sees
    // it clear once that thread is idle.
    case CTC_VPU_STAT: return gs_thread_busy() ? 0x100u : 0;
    default: return 0;
    }
}

extern "C" void ee_ctc2(EeCpu *ctx, int reg, uint32_t value)
{
    // Starts at 1 so a write to VI0 falls through to the default case and is dropped; the others
    // keep their low 16 bits.
    if (reg >= 1 && reg < 16) {
        ctx->vi[reg] = (uint16_t)value;
        return;
    }
    switch (reg) {
    case CTC_STATUS: ctx->vu_status = value; break;
    case CTC_CLIP: ctx->vu_clip = value; break;
    case CTC_Q: ctx->vu_q = value; break;
    case CTC_CMSAR1: log_printf("vu0", "CMSAR1 = %X (start VU1 microprogram): not emulated yet", value); break;
    default: break;  // VI0, MAC, FBRST and the rest are read-only or unused here
    }
}
