// Float registers known to hold an ordinary number: no NaN pattern
// (exponent 255 with a mantissa) and no denormal. The host's compare
// orders such words as the integer key does (-0 equal to +0, infinity
// above the largest value), whatever the host's denormal modes, and
// raises no flag. Clamped results, conversions from integers, quotients,
// +0 from r0, and moves, sign changes, square roots and MAX/MIN of such
// values are ordinary; loads, moves from integer registers, the values a
// function comes in with and anything after a call are not.
//
// Takes the forms only. Leaves fclean and fslot for line (emit.cpp), which
// writes a compare by host_compare where an operand is ordinary.

#include "func_emitter.h"

namespace emit {

void FuncEmitter::find_fclean()
{
    // Per instruction: the float registers it writes, where it writes
    // an ordinary number (-1: none), and what must be ordinary for that.
    struct Effect {
        FprSet writes, needs;
        int fd = -1;
        bool call = false;
    };
    std::vector<Effect> eff(ins.size());
    EmitStats saved = stats;
    for (size_t i = 0; i < ins.size(); i++) {
        const Insn &in = ins[i];
        Effect &e = eff[i];
        std::string t = r5900_flow(in.op) == Flow::None ? plain(in) : "", value;
        e.call = t.find("CALL(") != std::string::npos || t.find("CALLV(") != std::string::npos;
        RegSet used, written;
        scan_regs(t, 0, used, written);
        for (int r = 0; r < 32; r++) e.writes[r] = written[32 + r];
        int dest;
        if (clamped(in, value, dest)) {
            e.fd = dest;
            continue;
        }
        switch (in.op) {
        case DIV_S:
        case RSQRT_S:
        case CVT_S_W: e.fd = in.sa; break;
        case MOV_S:
        case NEG_S:
        case ABS_S: e.fd = in.sa, e.needs.set(in.rd); break;
        case SQRT_S: e.fd = in.sa, e.needs.set(in.rt); break;
        case MAX_S:
        case MIN_S: e.fd = in.sa, e.needs.set(in.rd).set(in.rt); break;
        case MTC1:
            if (!in.rt) e.fd = in.rd;
            break;
        default: break;
        }
    }
    stats = saved;
    auto step = [&](size_t i, const FprSet &k) {
        const Effect &e = eff[i];
        if (e.call) return FprSet();
        FprSet out = k & ~e.writes;
        if (e.fd >= 0 && (k & e.needs) == e.needs) out.set((size_t)e.fd);
        return out;
    };
    fslot.assign(fn.size / 4 + 1, FprSet());
    // Transfers write no float register; what a call returns to may
    // hold anything.
    solve_forward<FprSet>(fclean, step, [&](size_t i, const FprSet &k) {
        fslot[i] = k;
        return Carried<FprSet>{step(i + 1, k), k, FprSet()};
    });
}

// C.EQ.S, C.LT.S and C.LE.S where an operand is an ordinary number, as
// the host compares. The other operand may be any word: a NaN pattern
// compares false on the host, and by the key it lies beyond every
// ordinary number on the side of its sign, which the integer test adds
// back. Denormals there order on the host as by the key: the translated
// code runs with the host's denormals on, as its arithmetic needs.
std::string FuncEmitter::host_compare(const Insn &in, const FprSet &k) const
{
    const char *rel = in.op == C_EQ_S ? "==" : in.op == C_LT_S ? "<" : in.op == C_LE_S ? "<=" : nullptr;
    int fs = in.rd, ft = in.rt;
    if (!rel || (!k[fs] && !k[ft])) return "";
    std::string c = fmt("F(%d) %s F(%d)", fs, rel, ft);
    if (in.op == C_EQ_S || (k[fs] && k[ft])) return fmt("ctx->fpu_cond = %s;", c.c_str());
    // Above every ordinary number when ft is a positive NaN pattern,
    // below them when fs is a negative one.
    if (k[fs]) return fmt("ctx->fpu_cond = (%s) | ((int32_t)FR(%d) > 0x7F800000);", c.c_str(), ft);
    return fmt("ctx->fpu_cond = (%s) | (FR(%d) > 0xFF800000u);", c.c_str(), fs);
}

}  // namespace emit
