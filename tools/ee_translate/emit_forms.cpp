// The instruction forms: every instruction but a transfer as one C
// statement over the registers' short names (G, W, SET32, FR, FSET... from
// runtime.h). A form takes only its instruction and decides nothing about
// the function; the passes learn from its text what it reads, writes and
// calls (scan_regs), and rewrite the text for their findings (low_form,
// group_access, shareable). A new instruction's form goes here, the
// multimedia ones in mmi_forms.cpp.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "func_emitter.h"
#include "mmi_forms.h"

namespace emit {

// Formats like printf in one pass when the text fits the stack buffer, else in a second pass at
// the exact size. String arguments must be C strings, so callers pass .c_str().
std::string fmt(const char *f, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, f);
    // vsnprintf returns the length the whole text needs, even when it had to cut it. A result of
    // 511 characters still fits with its terminator; 512 does not and takes the second pass.
    int n = vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    if (n < (int)sizeof buf) return buf;
    // One character more than the text, for the terminator vsnprintf writes; pop_back drops it
    // again. The argument list was used up by the first pass, so it has to be started anew.
    std::string s((size_t)n + 1, '\0');
    va_start(ap, f);
    vsnprintf(s.data(), s.size(), f, ap);
    va_end(ap);
    s.pop_back();
    return s;
}

// Register reads for the forms: r0 becomes a literal zero, so a form needs no case of its own for
// it. The cast keeps the zero 64 bits wide, so that a shift such as (uint64_t)0 << 40 stays
// defined in C.
std::string g(int r)
{
    return r ? fmt("G(%d)", r) : "(uint64_t)0";
}
// The zero is unsigned, so 32-bit sums and differences built on it wrap instead of overflowing a
// signed int.
std::string w(int r)
{
    return r ? fmt("W(%d)", r) : "0u";
}
std::string s64(int r)
{
    return r ? fmt("S(%d)", r) : "(int64_t)0";
}
std::string sw(int r)
{
    return r ? fmt("SW(%d)", r) : "0";
}
// The u suffix lets negative immediates be added as they are: -4 prints as 0xFFFFFFFCu, and adding
// that modulo 2^32 subtracts 4.
std::string hex32(uint32_t v)
{
    return fmt("0x%08Xu", v);
}
std::string hex64(uint64_t v)
{
    return fmt("0x%016llXull", (unsigned long long)v);
}
// Widens while still signed, then drops the sign: -1 becomes 0xFFFFFFFFFFFFFFFF. Casting straight
// from uint32_t would leave the upper half zero and break 64-bit adds and compares with negative
// immediates.
uint64_t sext(int32_t v)
{
    return (uint64_t)(int64_t)v;
}

// Stores of a result that has no side effect vanish for r0.
static std::string set32(int r, const std::string &v)
{
    // Empty text is a valid form: the passes that scan it find no register read or written, so an
    // instruction aimed at r0 leaves no trace in their sets.
    return r ? fmt("SET32(%d, %s);", r, v.c_str()) : "";
}
static std::string set64(int r, const std::string &v)
{
    return r ? fmt("GSET(%d, %s);", r, v.c_str()) : "";
}
// Loads still access memory when the destination is r0. The value comes in
// v; conv is the result written with it.
static std::string load(const char *type, const char *helper, const std::string &a, const std::string &use)
{
    // The braces confine v to this statement, so forms placed one after another can all use the
    // same name. The type has to suit what the helper loads.
    return fmt("{ %s v; LOAD(v, %s, %s); %s }", type, helper, a.c_str(), use.c_str());
}
static std::string load32(int r, const char *type, const char *helper, const std::string &a,
                          const std::string &conv = "v")
{
    return load(type, helper, a, r ? set32(r, conv) : "(void)v;");
}
static std::string load64(int r, const char *type, const char *helper, const std::string &a)
{
    return load(type, helper, a, r ? set64(r, "v") : "(void)v;");
}
// An interface call that returns a register value.
static std::string ext32(int r, const std::string &call)
{
    // The CALLV( in the text is what plain_syncs, find_dirty and find_fclean look for. It stays
    // when r is 0, since the call still happens and still counts as one.
    return fmt("{ uint32_t v; CALLV(v, %s); %s }", call.c_str(), r ? set32(r, "v").c_str() : "(void)v;");
}
// The whole 128-bit register n into q (r0 reads zero), or q into n.
static std::string qread(const char *q, int n)
{
    if (!n) return fmt("memset(&%s, 0, 16);", q);
    return fmt("QR(%s, %d);", q, n);
}
static std::string qwrite(int n, const char *q)
{
    return n ? fmt("QW(%d, %s);", n, q) : "";
}

// The address is a 32-bit sum that wraps: an offset of -8 from register 4 gives W(4) +
// 0xFFFFFFF8u. With r0 as base the address is the offset itself as a constant; a zero offset is
// left out.
std::string FuncEmitter::ea(const Insn &in) const
{
    if (!in.rs) return hex32((uint32_t)in.simm);
    if (!in.simm) return fmt("W(%d)", in.rs);
    return fmt("W(%d) + %s", in.rs, hex32((uint32_t)in.simm).c_str());
}

// Counts each time the text is made, not once per instruction. Passes that call plain just to look
// at the text therefore save stats first and put it back afterwards.
std::string FuncEmitter::unimplemented(const Insn &in)
{
    stats.unimplemented++;
    return fmt("STOP(ee_unimplemented(ctx, %s, %s));", hex32(in.addr).c_str(), hex32(in.word).c_str());
}

// The STOP( in the text makes batch_kind end a float run here, so a trap is not reached while
// results of the run are still unchecked.
std::string FuncEmitter::trap(const Insn &in, const std::string &c)
{
    return fmt("if (%s) STOP(ee_break(ctx, %s));", c.c_str(), hex32(in.addr).c_str());
}

// pipe picks one of the two HI/LO pairs. The first factor is widened before multiplying, so the
// product has all 64 bits; accumulating adds the low words of HI and LO, joined as one 64-bit
// number, and wraps. For MULTU, 0xFFFFFFFF * 2 gives p = 0x1FFFFFFFE: LO is made from 0xFFFFFFFE
// and HI from 1.
std::string FuncEmitter::mult(const Insn &in, int pipe, bool is_signed, bool accumulate)
{
    std::string p = is_signed ? fmt("(uint64_t)((int64_t)%s * %s)", sw(in.rs).c_str(), sw(in.rt).c_str())
                              : fmt("(uint64_t)%s * %s", w(in.rs).c_str(), w(in.rt).c_str());
    std::string acc =
        accumulate ? fmt("(((uint64_t)(uint32_t)ctx->hi[%d] << 32) | (uint32_t)ctx->lo[%d]) + ", pipe, pipe) : "";
    // p is complete before either half is stored, because an accumulating form reads both the old
    // HI and the old LO.
    std::string s = fmt("{ const uint64_t p = %s%s; ctx->lo[%d] = ee_sext32((uint32_t)p); "
                        "ctx->hi[%d] = ee_sext32((uint32_t)(p >> 32));",
                        acc.c_str(), p.c_str(), pipe, pipe);
    // rd receives the new LO, so this has to follow the store to it.
    if (in.rd) s += fmt(" GSET(%d, ctx->lo[%d]);", in.rd, pipe);
    return s + " }";
}

// The arithmetic whose result is clamped: the unclamped value, and where
// it goes (a register, or -1 for the accumulator).
bool FuncEmitter::clamped(const Insn &in, std::string &value, int &dest)
{
    // Float instructions keep their operands in the integer fields: ft in rt, fs in rd and fd in
    // sa.
    int ft = in.rt, fs = in.rd;
    const char *op = nullptr;
    bool mac = false;
    // Set before the opcode is known, so dest means nothing when the function returns false;
    // callers must test the result first.
    dest = in.sa;
    switch (in.op) {
    // The accumulator forms change just the destination and fall through to share the operator of
    // the register form.
    case ADDA_S: dest = -1; [[fallthrough]];
    case ADD_S: op = "+"; break;
    case SUBA_S: dest = -1; [[fallthrough]];
    case SUB_S: op = "-"; break;
    case MULA_S: dest = -1; [[fallthrough]];
    case MUL_S: op = "*"; break;
    case MADDA_S: dest = -1; [[fallthrough]];
    case MADD_S: op = "+", mac = true; break;
    case MSUBA_S: dest = -1; [[fallthrough]];
    case MSUB_S: op = "-", mac = true; break;
    default: return false;
    }
    // batch and range_inputs search for the exact text ee_ffrom(ctx->fpu_acc) to learn that a step
    // reads the accumulator. Changing the spelling here means changing it there, or a redo would
    // start from an overwritten accumulator.
    value = mac ? fmt("ee_ffrom(ctx->fpu_acc) %s F(%d) * F(%d)", op, fs, ft) : fmt("F(%d) %s F(%d)", fs, op, ft);
    return true;
}

std::string FuncEmitter::fpu(const Insn &in)
{
    int ft = in.rt, fs = in.rd, fd = in.sa;
    std::string value;
    int dest;
    // Here the value is wrapped in ee_fresult at once. batch and range_run take the same value
    // from clamped and write it unwrapped, keeping this text for their result-by-result path.
    if (clamped(in, value, dest)) {
        // The text "ctx->fpu_acc =" is how batch and range_inputs notice that the accumulator is
        // written.
        if (dest < 0) return fmt("ctx->fpu_acc = ee_fresult(%s);", value.c_str());
        return fmt("FSET(%d, ee_fresult(%s));", dest, value.c_str());
    }
    switch (in.op) {
    case MFC1: return set32(in.rt, fmt("FR(%d)", fs));
    case MTC1: return fmt("FSET(%d, %s);", fs, w(in.rt).c_str());
    case CFC1:
        // The condition, bit 23, lives apart in fpu_cond so that compares need not touch fcr31. A
        // read masks out the stale bit and puts the current one in; CTC1 copies the bit back out
        // to fpu_cond.
        if (fs == 31) return set32(in.rt, "(ctx->fcr31 & ~0x00800000u) | (ctx->fpu_cond ? 0x00800000u : 0u)");
        return set32(in.rt, fs == 0 ? "0x00002E30u" : "0u");
    case CTC1:
        if (fs != 31) return "";
        return fmt("ctx->fcr31 = %s; ctx->fpu_cond = (ctx->fcr31 >> 23) & 1u;", w(in.rt).c_str());
    case DIV_S: return fmt("FSET(%d, ee_div_s(FR(%d), FR(%d)));", fd, fs, ft);
    // The sign bit is cleared first, so the root of -4 is 2 and not a NaN. The operand comes from
    // ft, not fs.
    case SQRT_S: return fmt("FSET(%d, ee_fbits(__builtin_sqrtf(ee_ffrom(FR(%d) & 0x7FFFFFFFu))));", fd, ft);
    case RSQRT_S:
        // Divides fs by the root of ft without its sign. The zero test comes after the mask, so -0
        // counts as zero too; the result is then the largest finite value with the sign of fs. For
        // s = 0xBF800000 (-1) and t = 0 that is 0xFF7FFFFF.
        return fmt("{ const uint32_t s = FR(%d), t = FR(%d) & 0x7FFFFFFFu; FSET(%d, t ? "
                   "ee_fresult(ee_ffrom(s) / __builtin_sqrtf(ee_ffrom(t))) : (s & 0x80000000u) | 0x7F7FFFFFu); }",
                   fs, ft, fd);
    // Absolute value, move and negation work on the bits, so a word that the host would treat as a
    // NaN or denormal passes through with nothing but its sign changed.
    case ABS_S: return fmt("FSET(%d, FR(%d) & 0x7FFFFFFFu);", fd, fs);
    case MOV_S: return fmt("FSET(%d, FR(%d));", fd, fs);
    case NEG_S: return fmt("FSET(%d, FR(%d) ^ 0x80000000u);", fd, fs);
    case CVT_W_S: return fmt("FSET(%d, ee_cvt_w_s(FR(%d)));", fd, fs);
    case CVT_S_W: return fmt("FSET(%d, ee_fbits((float)(int32_t)FR(%d)));", fd, fs);
    case MAX_S:
    case MIN_S:
        // The keys merely decide; what is stored is one of the two original words. The comparison
        // is strict, so t is taken when the keys are equal.
        return fmt("{ const uint32_t s = FR(%d), t = FR(%d); FSET(%d, FKEY(s) %s FKEY(t) ? s : t); }", fs, ft, fd,
                   in.op == MAX_S ? ">" : "<");
    case C_F_S: return "ctx->fpu_cond = 0;";
    // By the integer key: the host compare would call some words NaN.
    case C_EQ_S: return fmt("ctx->fpu_cond = FCMP(FR(%d)) == FCMP(FR(%d));", fs, ft);
    case C_LT_S: return fmt("ctx->fpu_cond = FCMP(FR(%d)) < FCMP(FR(%d));", fs, ft);
    case C_LE_S: return fmt("ctx->fpu_cond = FCMP(FR(%d)) <= FCMP(FR(%d));", fs, ft);
    default: return unimplemented(in);
    }
}

// VF0 always reads (0, 0, 0, 1).
std::string FuncEmitter::vf_to(const char *dst, int vf)
{
    if (vf) return fmt("memcpy(%s, ctx->vf[%d], 16);", dst, vf);
    // 0x3F800000 is 1.0f in the last element. The braces keep v0 local to the form.
    return fmt("{ const uint32_t v0[4] = {0, 0, 0, 0x3F800000u}; memcpy(%s, v0, 16); }", dst);
}

// The register goes to the context for the helper (and comes back for a
// load); r0 stays zero there.
std::string FuncEmitter::unaligned(const char *helper, int r, const std::string &a, bool loads)
{
    // For LWL into register 5 from W(4) + 3 the text is MEM(W(4) + 0x00000003u, GOUT(5);
    // ee_lwl(ctx, 5, a_); GIN(5));. The register goes out even for a load, since an unaligned load
    // replaces part of it and keeps the rest.
    std::string out = r ? fmt("GOUT(%d); ", r) : "";
    std::string in = r && loads ? fmt("; GIN(%d)", r) : "";
    return fmt("MEM(%s, %s%s(ctx, %d, a_)%s);", a.c_str(), out.c_str(), helper, r, in.c_str());
}

// Other passes read this text as data: they search it for register names and for markers such as
// CALL(, STORE( and STOP(. A form that changes state without a marker they know would be moved or
// batched wrongly. Transfers have no case here, so callers check r5900_flow first.
std::string FuncEmitter::plain(const Insn &in)
{
    int rs = in.rs, rt = in.rt, rd = in.rd, sa = in.sa;
    std::string a = ea(in);
    switch (in.op) {
    // Shifts.
    case SLL: return set32(rd, fmt("%s << %d", w(rt).c_str(), sa));
    case SRL: return set32(rd, fmt("%s >> %d", w(rt).c_str(), sa));
    case SRA: return set32(rd, fmt("%s >> %d", sw(rt).c_str(), sa));
    // The mask keeps the low five bits, as the instruction does: a count of 33 shifts by 1.
    // Without it a count of 32 or more would be undefined in C. The 64-bit forms mask with 63 for
    // the same reason.
    case SLLV: return set32(rd, fmt("%s << (%s & 31)", w(rt).c_str(), w(rs).c_str()));
    case SRLV: return set32(rd, fmt("%s >> (%s & 31)", w(rt).c_str(), w(rs).c_str()));
    case SRAV: return set32(rd, fmt("%s >> (%s & 31)", sw(rt).c_str(), w(rs).c_str()));
    case DSLL: return set64(rd, fmt("%s << %d", g(rt).c_str(), sa));
    case DSRL: return set64(rd, fmt("%s >> %d", g(rt).c_str(), sa));
    case DSRA: return set64(rd, fmt("(uint64_t)(%s >> %d)", s64(rt).c_str(), sa));
    // The field holds 0 to 31, and these forms stand for shifts of 32 to 63: sa = 4 shifts by 36.
    case DSLL32: return set64(rd, fmt("%s << %d", g(rt).c_str(), sa + 32));
    case DSRL32: return set64(rd, fmt("%s >> %d", g(rt).c_str(), sa + 32));
    case DSRA32: return set64(rd, fmt("(uint64_t)(%s >> %d)", s64(rt).c_str(), sa + 32));
    case DSLLV: return set64(rd, fmt("%s << (%s & 63)", g(rt).c_str(), w(rs).c_str()));
    case DSRLV: return set64(rd, fmt("%s >> (%s & 63)", g(rt).c_str(), w(rs).c_str()));
    case DSRAV: return set64(rd, fmt("(uint64_t)(%s >> (%s & 63))", s64(rt).c_str(), w(rs).c_str()));
    // Moves and HI/LO.
    case MOVZ: return rd ? fmt("if (%s == 0) GSET(%d, %s);", g(rt).c_str(), rd, g(rs).c_str()) : "";
    // As with MOVZ, the test is on all 64 bits, and rd keeps its old value when it fails.
    case MOVN: return rd ? fmt("if (%s != 0) GSET(%d, %s);", g(rt).c_str(), rd, g(rs).c_str()) : "";
    case MFHI: return set64(rd, "ctx->hi[0]");
    case MFLO: return set64(rd, "ctx->lo[0]");
    case MFHI1: return set64(rd, "ctx->hi[1]");
    case MFLO1: return set64(rd, "ctx->lo[1]");
    case MTHI: return "ctx->hi[0] = " + g(rs) + ";";
    case MTLO: return "ctx->lo[0] = " + g(rs) + ";";
    case MTHI1: return "ctx->hi[1] = " + g(rs) + ";";
    case MTLO1: return "ctx->lo[1] = " + g(rs) + ";";
    case MFSA: return set64(rd, "ctx->sa");
    case MTSA: return "ctx->sa = " + g(rs) + ";";
    // The shift amount is kept in bits, so a byte count is multiplied by 8 and a halfword count,
    // below, by 16. A register of 5 and an immediate of 3 give 5 ^ 3 = 6 bytes, so 48.
    case MTSAB: return fmt("ctx->sa = ((%s ^ 0x%Xu) & 15u) * 8u;", w(rs).c_str(), in.uimm);
    case MTSAH: return fmt("ctx->sa = ((%s ^ 0x%Xu) & 7u) * 16u;", w(rs).c_str(), in.uimm);
    // Multiply and divide.
    case MULT: return mult(in, 0, true, false);
    case MULTU: return mult(in, 0, false, false);
    case MULT1: return mult(in, 1, true, false);
    case MULTU1: return mult(in, 1, false, false);
    case MADD: return mult(in, 0, true, true);
    case MADDU: return mult(in, 0, false, true);
    case MADD1: return mult(in, 1, true, true);
    case MADDU1: return mult(in, 1, false, true);
    // A plain helper call without the CALL( marker: the passes do not take it for a call that
    // syncs registers, and it may stand inside a float run.
    case DIV: return fmt("ee_div(ctx, 0, %s, %s);", sw(rs).c_str(), sw(rt).c_str());
    case DIV1: return fmt("ee_div(ctx, 1, %s, %s);", sw(rs).c_str(), sw(rt).c_str());
    case DIVU: return fmt("ee_divu(ctx, 0, %s, %s);", w(rs).c_str(), w(rt).c_str());
    case DIVU1: return fmt("ee_divu(ctx, 1, %s, %s);", w(rs).c_str(), w(rt).c_str());
    // Arithmetic and logic. Overflow traps of ADD, SUB and their
    // relatives are not taken.
    case ADD:
    case ADDU: return set32(rd, w(rs) + " + " + w(rt));
    case SUB:
    case SUBU: return set32(rd, w(rs) + " - " + w(rt));
    case DADD:
    case DADDU: return set64(rd, g(rs) + " + " + g(rt));
    case DSUB:
    case DSUBU: return set64(rd, g(rs) + " - " + g(rt));
    case AND: return set64(rd, g(rs) + " & " + g(rt));
    case OR: return set64(rd, g(rs) + " | " + g(rt));
    case XOR: return set64(rd, g(rs) + " ^ " + g(rt));
    case NOR: return set64(rd, "~(" + g(rs) + " | " + g(rt) + ")");
    case SLT: return set64(rd, fmt("(uint64_t)(%s < %s)", s64(rs).c_str(), s64(rt).c_str()));
    case SLTU: return set64(rd, fmt("(uint64_t)(%s < %s)", g(rs).c_str(), g(rt).c_str()));
    case ADDI:
    case ADDIU: return set32(rt, w(rs) + " + " + hex32((uint32_t)in.simm));
    case DADDI:
    case DADDIU: return set64(rt, g(rs) + " + " + hex64(sext(in.simm)));
    case SLTI: return set64(rt, fmt("(uint64_t)(%s < %d)", s64(rs).c_str(), in.simm));
    // The immediate is sign-extended and then compared unsigned: -1 becomes 0xFFFFFFFFFFFFFFFF, so
    // every other value is below it.
    case SLTIU: return set64(rt, fmt("(uint64_t)(%s < %s)", g(rs).c_str(), hex64(sext(in.simm)).c_str()));
    // The logical immediates use uimm, which is not sign-extended: ANDI clears everything above
    // bit 15, while ORI and XORI leave those bits as they were.
    case ANDI: return set64(rt, fmt("%s & 0x%Xu", g(rs).c_str(), in.uimm));
    case ORI: return set64(rt, fmt("%s | 0x%Xu", g(rs).c_str(), in.uimm));
    case XORI: return set64(rt, fmt("%s ^ 0x%Xu", g(rs).c_str(), in.uimm));
    // The 32-bit result is sign-extended: an immediate of 0x8000 loads 0xFFFFFFFF80000000.
    case LUI: return set64(rt, hex64(sext((int32_t)(in.uimm << 16))));
    // Traps.
    case TGE: return trap(in, s64(rs) + " >= " + s64(rt));
    case TGEU: return trap(in, g(rs) + " >= " + g(rt));
    case TLT: return trap(in, s64(rs) + " < " + s64(rt));
    case TLTU: return trap(in, g(rs) + " < " + g(rt));
    case TEQ: return trap(in, g(rs) + " == " + g(rt));
    case TNE: return trap(in, g(rs) + " != " + g(rt));
    case TGEI: return trap(in, fmt("%s >= %d", s64(rs).c_str(), in.simm));
    case TLTI: return trap(in, fmt("%s < %d", s64(rs).c_str(), in.simm));
    case TEQI: return trap(in, fmt("%s == %s", g(rs).c_str(), hex64(sext(in.simm)).c_str()));
    case TNEI: return trap(in, fmt("%s != %s", g(rs).c_str(), hex64(sext(in.simm)).c_str()));
    case TGEIU: return trap(in, fmt("%s >= %s", g(rs).c_str(), hex64(sext(in.simm)).c_str()));
    case TLTIU: return trap(in, fmt("%s < %s", g(rs).c_str(), hex64(sext(in.simm)).c_str()));
    case SYSCALL: return fmt("CALL(ee_syscall(ctx, %s));", hex32(in.addr).c_str());
    case BREAK: return fmt("STOP(ee_break(ctx, %s));", hex32(in.addr).c_str());
    // Nothing to translate for these. The empty text has no float state or call in it, so
    // batch_kind lets them stand inside a run.
    case SYNC:
    case CACHE:
    case PREF: return "";
    // Loads and stores.
    case LB: return load32(rt, "uint32_t", "ee_load8", a, "(uint32_t)(int32_t)(int8_t)v");
    // The narrow cast extends the sign: a loaded 0x8000 becomes 0xFFFF8000. The unsigned loads
    // below go through load64 without a cast and keep the upper bits zero.
    case LH: return load32(rt, "uint32_t", "ee_load16", a, "(uint32_t)(int32_t)(int16_t)v");
    case LW: return load32(rt, "uint32_t", "ee_load32", a);
    case LBU: return load64(rt, "uint32_t", "ee_load8", a);
    case LHU: return load64(rt, "uint32_t", "ee_load16", a);
    case LWU: return load64(rt, "uint32_t", "ee_load32", a);
    case LD: return load64(rt, "uint64_t", "ee_load64", a);
    // Quadword accesses drop the low four address bits instead of faulting: 0x1007 reads from
    // 0x1000. The load is made even when rt is r0.
    case LQ: return fmt("{ ee_u128 q; QLOAD(ee_load128, (%s) & ~15u, &q); %s }", a.c_str(), qwrite(rt, "q").c_str());
    case SB: return fmt("STORE(ee_store8, %s, %s);", a.c_str(), w(rt).c_str());
    case SH: return fmt("STORE(ee_store16, %s, %s);", a.c_str(), w(rt).c_str());
    case SW: return fmt("STORE(ee_store32, %s, %s);", a.c_str(), w(rt).c_str());
    case SD: return fmt("STORE(ee_store64, %s, %s);", a.c_str(), g(rt).c_str());
    case SQ: return fmt("{ ee_u128 q; %s STORE(ee_store128, (%s) & ~15u, &q); }", qread("q", rt).c_str(), a.c_str());
    // These take the register's number and work on it in the context.
    case LWL: return unaligned("ee_lwl", rt, a, true);
    case LWR: return unaligned("ee_lwr", rt, a, true);
    case LDL: return unaligned("ee_ldl", rt, a, true);
    case LDR: return unaligned("ee_ldr", rt, a, true);
    case SWL: return unaligned("ee_swl", rt, a, false);
    case SWR: return unaligned("ee_swr", rt, a, false);
    case SDL: return unaligned("ee_sdl", rt, a, false);
    case SDR: return unaligned("ee_sdr", rt, a, false);
    // Float register 0 is an ordinary register, so unlike the integer loads this has no case for
    // it.
    case LWC1: return fmt("{ float v; LOAD(v, ee_load32f, %s); FSETF(%d, v); }", a.c_str(), rt);
    case SWC1: return fmt("STORE(ee_store32f, %s, F(%d));", a.c_str(), rt);
    case LQC2:
        // A load to VF0 still reads memory but stores nothing, in keeping with the constant that
        // vf_to gives for it.
        return fmt("{ ee_u128 q; QLOAD(ee_load128, (%s) & ~15u, &q);%s }", a.c_str(),
                   rt ? fmt(" memcpy(ctx->vf[%d], &q, 16);", rt).c_str() : "");
    case SQC2: return fmt("{ ee_u128 q; %s STORE(ee_store128, (%s) & ~15u, &q); }", vf_to("&q", rt).c_str(), a.c_str());
    // COP0.
    case MFC0: return ext32(rt, fmt("ee_mfc0(ctx, %d)", rd));
    case MTC0: return fmt("CALL(ee_mtc0(ctx, %d, %s));", rd, w(rt).c_str());
    case EI: return "CALL(ee_ei(ctx));";
    case DI: return "CALL(ee_di(ctx));";
    // COP2.
    case QMFC2: return rt ? fmt("{ ee_u128 q; %s %s }", vf_to("&q", rd).c_str(), qwrite(rt, "q").c_str()) : "";
    case QMTC2: return rd ? fmt("{ ee_u128 q; %s memcpy(ctx->vf[%d], &q, 16); }", qread("q", rt).c_str(), rd) : "";
    case CFC2: return ext32(rt, fmt("ee_cfc2(ctx, %d)", rd));
    case CTC2: return fmt("CALL(ee_ctc2(ctx, %d, %s));", rd, w(rt).c_str());
    // The whole instruction word is passed on, so the operation is picked apart when the
    // translated code runs, not here.
    case VU0_MACRO: return fmt("CALL(vu0_macro_exec(ctx, %s));", hex32(in.word).c_str());
    default: break;
    }
    // The multimedia forms are asked for first, then the float range. That range relies on the
    // order of the opcode enum: a float opcode placed outside MFC1 to CVT_S_W would end up as
    // unimplemented.
    if (const MmiForm *m = mmi_form(in.op)) return mmi_emit(*m, in);
    if (in.op >= MFC1 && in.op <= CVT_S_W) return fpu(in);
    return unimplemented(in);  // BC0x, TLB operations, ERET
}

// Tells whether the form calls into the runtime whenever it runs; solve then drops the registers
// that were dirty before it. Both spellings are searched because "CALL(" does not occur within
// "CALLV(".
bool FuncEmitter::plain_syncs(const Insn &in)
{
    // plain may count an unimplemented instruction, and solve asks about the same one on each of
    // its rounds, so the count is put back.
    EmitStats saved = stats;
    std::string t = plain(in);
    stats = saved;
    return t.find("CALL(") != std::string::npos || t.find("CALLV(") != std::string::npos;
}

}  // namespace emit
