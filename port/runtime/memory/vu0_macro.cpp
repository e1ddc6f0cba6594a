// VU0 macro mode: the COP2 operations and control registers that the game's
// maths code uses inline. Flags are never computed: the game does not read them.
#include "vu0_macro.h"

#include <cmath>
#include <cstring>

#include "gs/dmac.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace {

struct Fields {
    uint32_t word;
    int dest;  // lane mask, x in bit 3
    int ft, fs, fd, bc;
};

using Vu0Op = void (*)(EeCpu *, const Fields &);

enum Fmac { ADD, SUB, MADD, MSUB, MAX, MINI, MUL };
enum Source { SRC_FT, SRC_BC, SRC_Q };
enum IntOp { IADD, ISUB, IAND, IOR };

const float vf0[4] = {0.0f, 0.0f, 0.0f, 1.0f};

// Lanes of r under mask into dst, as bit patterns.
void put(float *dst, const uint32_t r[4], int mask)
{
    for (int i = 0; i < 4; i++)
        if (mask & (8 >> i)) memcpy(&dst[i], &r[i], 4);
}

// Results for ft; VF0 is never written.
void put_ft(EeCpu *c, const Fields &f, const uint32_t r[4])
{
    if (f.ft) put(c->vf[f.ft], r, f.dest);
}

uint32_t lane_bits(const float *v, int i)
{
    uint32_t u;
    memcpy(&u, &v[i], 4);
    return u;
}

float fmac(int op, float acc, float a, float b)
{
    switch (op) {
    case ADD: return a + b;
    case SUB: return a - b;
    case MADD: return acc + a * b;
    case MSUB: return acc - a * b;
    case MAX: return a > b ? a : b;
    case MINI: return a < b ? a : b;
    default: return a * b;
    }
}

template <int Op, int Src, bool ToAcc> void op_fmac(EeCpu *c, const Fields &f)
{
    float q = ee_ffrom(c->vu_q);
    uint32_t r[4];
    for (int i = 0; i < 4; i++) {
        float b = Src == SRC_FT ? c->vf[f.ft][i] : Src == SRC_BC ? c->vf[f.ft][f.bc] : q;
        r[i] = ee_fresult(fmac(Op, c->vu_acc[i], c->vf[f.fs][i], b));
    }
    if (ToAcc) put(c->vu_acc, r, f.dest);
    else if (f.fd) put(c->vf[f.fd], r, f.dest);
}

// OPMULA and OPMSUB: the outer product's lanes x, y, z, whatever dest says.
template <bool ToAcc> void op_outer(EeCpu *c, const Fields &f)
{
    const float *s = c->vf[f.fs], *t = c->vf[f.ft];
    float p[3] = {s[1] * t[2], s[2] * t[0], s[0] * t[1]};
    uint32_t r[4] = {};
    for (int i = 0; i < 3; i++) r[i] = ee_fresult(ToAcc ? p[i] : c->vu_acc[i] - p[i]);
    if (ToAcc) put(c->vu_acc, r, 0xE);
    else if (f.fd) put(c->vf[f.fd], r, 0xE);
}

void op_itof(EeCpu *c, const Fields &f)
{
    static const float scale[4] = {1.0f, 1.0f / 16, 1.0f / 4096, 1.0f / 32768};
    uint32_t r[4];
    for (int i = 0; i < 4; i++) r[i] = ee_fresult((float)(int32_t)lane_bits(c->vf[f.fs], i) * scale[f.bc]);
    put_ft(c, f, r);
}

// Integer bit patterns go out unclamped; NaN and out-of-range lanes saturate.
void op_ftoi(EeCpu *c, const Fields &f)
{
    static const float scale[4] = {1.0f, 16.0f, 4096.0f, 32768.0f};
    uint32_t r[4];
    for (int i = 0; i < 4; i++) r[i] = ee_cvt_w_s(ee_fbits(c->vf[f.fs][i] * scale[f.bc]));
    put_ft(c, f, r);
}

void op_abs(EeCpu *c, const Fields &f)
{
    uint32_t r[4];
    for (int i = 0; i < 4; i++) r[i] = ee_fclamp(lane_bits(c->vf[f.fs], i) & 0x7FFFFFFFu);
    put_ft(c, f, r);
}

// Moves copy bits unchanged: integer patterns must survive them.
void op_move(EeCpu *c, const Fields &f)
{
    uint32_t r[4];
    for (int i = 0; i < 4; i++) r[i] = lane_bits(c->vf[f.fs], i);
    put_ft(c, f, r);
}

void op_mr32(EeCpu *c, const Fields &f)
{
    uint32_t r[4];
    for (int i = 0; i < 4; i++) r[i] = lane_bits(c->vf[f.fs], (i + 1) & 3);
    put_ft(c, f, r);
}

void op_mfir(EeCpu *c, const Fields &f)
{
    uint32_t v = (uint32_t)(int32_t)(int16_t)c->vi[f.fs & 15];
    uint32_t r[4] = {v, v, v, v};
    put_ft(c, f, r);
}

void op_mtir(EeCpu *c, const Fields &f)
{
    int it = f.ft & 15;
    if (it) c->vi[it] = (uint16_t)lane_bits(c->vf[f.fs], (f.word >> 21) & 3);
}

// VI0 stays 0.
template <int Op> void op_int(EeCpu *c, const Fields &f)
{
    int id = f.fd & 15;
    uint16_t a = c->vi[f.fs & 15], b = c->vi[f.ft & 15];
    if (!id) return;
    c->vi[id] = (uint16_t)(Op == IADD ? a + b : Op == ISUB ? a - b : Op == IAND ? (a & b) : (a | b));
}

void op_iaddi(EeCpu *c, const Fields &f)
{
    int it = f.ft & 15;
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

void op_div(EeCpu *c, const Fields &f)
{
    c->vu_q = ee_div_s(ee_fbits(fsf_lane(c, f)), ee_fbits(ftf_lane(c, f)));
}

void op_sqrt(EeCpu *c, const Fields &f)
{
    c->vu_q = ee_fbits(std::sqrt(std::fabs(ftf_lane(c, f))));
}

void op_rsqrt(EeCpu *c, const Fields &f)
{
    c->vu_q = ee_div_s(ee_fbits(fsf_lane(c, f)), ee_fbits(std::sqrt(std::fabs(ftf_lane(c, f)))));
}

void op_nop(EeCpu *, const Fields &) {}

// First level by bits 0-5; second level (codes 60-63) by fd x 4 + bc. An empty
// slot is an operation macro mode does not serve.
struct Vu0Tables {
    Vu0Op first[64];
    Vu0Op second[128];
};

constexpr Vu0Tables make_tables()
{
    Vu0Tables t{};
    constexpr Vu0Op bc[7] = {op_fmac<ADD, SRC_BC, false>,  op_fmac<SUB, SRC_BC, false>, op_fmac<MADD, SRC_BC, false>,
                             op_fmac<MSUB, SRC_BC, false>, op_fmac<MAX, SRC_BC, false>, op_fmac<MINI, SRC_BC, false>,
                             op_fmac<MUL, SRC_BC, false>};
    constexpr Vu0Op bc_acc[4] = {op_fmac<ADD, SRC_BC, true>, op_fmac<SUB, SRC_BC, true>, op_fmac<MADD, SRC_BC, true>,
                                 op_fmac<MSUB, SRC_BC, true>};
    for (int i = 0; i < 28; i++) t.first[i] = bc[i / 4];
    t.first[28] = op_fmac<MUL, SRC_Q, false>;
    t.first[32] = op_fmac<ADD, SRC_Q, false>;
    t.first[33] = op_fmac<MADD, SRC_Q, false>;
    t.first[36] = op_fmac<SUB, SRC_Q, false>;
    t.first[37] = op_fmac<MSUB, SRC_Q, false>;
    t.first[40] = op_fmac<ADD, SRC_FT, false>;
    t.first[41] = op_fmac<MADD, SRC_FT, false>;
    t.first[42] = op_fmac<MUL, SRC_FT, false>;
    t.first[43] = op_fmac<MAX, SRC_FT, false>;
    t.first[44] = op_fmac<SUB, SRC_FT, false>;
    t.first[45] = op_fmac<MSUB, SRC_FT, false>;
    t.first[46] = op_outer<false>;
    t.first[47] = op_fmac<MINI, SRC_FT, false>;
    t.first[48] = op_int<IADD>;
    t.first[49] = op_int<ISUB>;
    t.first[50] = op_iaddi;
    t.first[52] = op_int<IAND>;
    t.first[53] = op_int<IOR>;

    for (int i = 0; i < 16; i++) t.second[i] = bc_acc[i / 4];
    for (int i = 16; i < 20; i++) t.second[i] = op_itof;
    for (int i = 20; i < 24; i++) t.second[i] = op_ftoi;
    for (int i = 24; i < 28; i++) t.second[i] = op_fmac<MUL, SRC_BC, true>;
    t.second[28] = op_fmac<MUL, SRC_Q, true>;
    t.second[29] = op_abs;
    t.second[32] = op_fmac<ADD, SRC_Q, true>;
    t.second[33] = op_fmac<MADD, SRC_Q, true>;
    t.second[40] = op_fmac<ADD, SRC_FT, true>;
    t.second[41] = op_fmac<MADD, SRC_FT, true>;
    t.second[42] = op_fmac<MUL, SRC_FT, true>;
    t.second[44] = op_fmac<SUB, SRC_FT, true>;
    t.second[45] = op_fmac<MSUB, SRC_FT, true>;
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
    memcpy(ctx->vf[0], vf0, sizeof vf0);
}

extern "C" void vu0_macro_exec(EeCpu *ctx, uint32_t word)
{
    if (!(word & (1u << 25))) ee_fatal(ctx, "COP2 instruction %08X is not a VU0 macro operation", word);
    memcpy(ctx->vf[0], vf0, sizeof vf0);
    Fields f;
    f.word = word;
    f.dest = (word >> 21) & 0xF;
    f.ft = (word >> 16) & 0x1F;
    f.fs = (word >> 11) & 0x1F;
    f.fd = (word >> 6) & 0x1F;
    f.bc = word & 3;
    uint32_t code = word & 0x3F;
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
    case CTC_VPU_STAT: return gs_thread_busy() ? 0x100u : 0;
    default: return 0;
    }
}

extern "C" void ee_ctc2(EeCpu *ctx, int reg, uint32_t value)
{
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
