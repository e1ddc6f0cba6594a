// Loops run without the per-result clamps. A straight loop (one back edge
// at its end, no other way in but its head) that stores nothing, calls
// nothing and moves no float value to an integer register or a compare
// runs first as a copy whose float results are left unclamped, and whose
// loads take the RAM path or leave. A result that the clamp would change
// either reaches the loop's end through every later result that depends
// on it (exponent 255 stays 255 through additions, products and sign
// changes; with an operand 0 a product of it is invalid), or makes a
// later operation see a denormal operand, or the host's overflow: the
// copy's end tests the float registers it wrote and those host flags,
// which see all its arithmetic: gcc is shown neither its float inputs
// nor the memory it loads from.
// When anything is amiss, and at any load off RAM or any pending poll,
// the locals go back to what they held at the head and the tested loop
// runs from there: the copy had no effect that anything could see.
//
// Takes the labels, hoist (emit_dirty.cpp) and the split registers'
// forms (emit_narrow.cpp). Leaves free_loops: run adds each loop's exit as
// a label, and writes each copy before its loop's head.

#include "func_emitter.h"

namespace emit {

// What an instruction of such a loop becomes in its copy: "" when it may not be there.
std::string FuncEmitter::free_form(const Insn &in, size_t at, bool slot, const std::string &bail, bool &clamp)
{
    std::string t = plain(in), value;
    int dest;
    clamp = false;
    if (clamped(in, value, dest)) {
        if (dest < 0 || in.op == MADD_S || in.op == MSUB_S) return "";
        clamp = true;
        return fmt("FSETF(%d, %s);", dest, value.c_str());
    }
    t = slot ? low_form(t, known_pre[at - 1] & split, RegSet()) : low_form(t, known[at] & split, low_writes[at]);
    if (in.op == MOV_S || in.op == NEG_S || in.op == ABS_S || in.op == MTC1) return t;
    if (access_size(in)) {
        size_t from = t.find("LOAD(v, ");
        if (from == std::string::npos) return "";
        size_t close = t.find(");", from);
        return t.substr(0, from) + "LOAD_OR(" + t.substr(from + 5, close - from - 5) + ", " + bail + ")" +
               t.substr(close + 1);
    }
    RegSet used, written;
    scan_regs(t, 0, used, written);
    for (int n = 0; n < 32; n++)
        if (used[32 + n] || used[64 + n]) return "";
    for (const char *x :
         {"ctx->", "MEM(", "LOAD(", "STORE(", "CALL", "STOP(", "TAIL(", "RET(", "GOUT(", "GIN(", "POLL_", "QR(", "QW("})
        if (t.find(x) != std::string::npos) return "";
    return t.empty() ? " " : t;
}

void FuncEmitter::find_free_loops()
{
    size_t n = fn.size / 4;
    EmitStats saved = stats;
    for (size_t e = 0; e + 2 < n; e++) {
        const Insn &in = ins[e];
        Flow f = r5900_flow(in.op);
        if ((f != Flow::Branch && f != Flow::BranchLikely) || r5900_always_taken(in)) continue;
        uint32_t t = r5900_target(in);
        if (!inside(t) || t > in.addr) continue;
        size_t h = (t - start) / 4;
        bool ok = h < e && !free_loops.count(h) && hoist[h].none() && hoist[e + 2].none() &&
                  cond(in).find("ctx->") == std::string::npos;
        int clamps = 0;
        for (size_t k = h; ok && k <= e + 1; k++) {
            if (k > h && labels.count(ins[k].addr)) ok = false;
            if (k == e) continue;
            bool c;
            ok = ok && r5900_flow(ins[k].op) == Flow::None && !free_form(ins[k], k, k == e + 1, "B", c).empty();
            clamps += ok && c;
        }
        if (ok && clamps) free_loops[h] = FreeLoop{h, e};
    }
    stats = saved;
}

// Before the tested loop's head, reached from the step before it: the copy.
void FuncEmitter::free_loop(const FreeLoop &l)
{
    const Insn &in = ins[l.branch];
    uint32_t h = ins[l.head].addr, after = ins[l.branch + 2].addr;
    std::string bail = fmt("B_%08X", h), body, saves, restores, tests;
    EmitStats saved = stats;
    RegSet written, results, read;
    // The flags say nothing of arithmetic that gcc does at build time: every
    // float value that comes into the copy (at its head or by a move from an
    // integer register) is hidden from it, and so is memory for its loads;
    // all the rest is done at run time.
    auto step = [&](size_t k, bool slot) {
        bool c;
        std::string t = free_form(ins[k], k, slot, bail, c);
        RegSet used, w;
        scan_regs(t, 0, used, w, nullptr, &read);
        written |= w;
        bool derived = c || ins[k].op == MOV_S || ins[k].op == NEG_S || ins[k].op == ABS_S;
        if (derived) results |= w;
        else if (!access_size(ins[k]))
            for (int n = 0; n < 32; n++)
                if (w[32 + n]) t += fmt(" EE_FHIDE(F(%d));", n);
        return fmt("    /* %08X %08X %s */ %s\n", ins[k].addr, ins[k].word, r5900_name(ins[k].op), t.c_str());
    };
    for (size_t k = l.head; k < l.branch; k++) body += step(k, false);
    std::string slot = "    " + step(l.branch + 1, true);
    std::string c_text = low_form(cond(in), known[l.branch] & split, RegSet());
    stats = saved;
    for (int n = 1; n < 64; n++)
        if (written[n]) {
            std::string r = n < 32 ? fmt("r%d", n) : fmt("f%d", n - 32);
            saves += fmt(" const __typeof__(%s) ee_l%s = %s;", r.c_str(), r.c_str(), r.c_str());
            restores += fmt(" %s = ee_l%s;", r.c_str(), r.c_str());
        }
    std::string keep, hide = " EE_MEMHIDE();";
    for (int n = 0; n < 32; n++)
        if (written[32 + n]) keep += fmt(" EE_FKEEP(F(%d));", n);
    for (int n = 0; n < 32; n++)
        if (read[32 + n]) hide += fmt(" EE_FHIDE(F(%d));", n);
    for (int n = 0; n < 32; n++)
        if (results[32 + n]) tests += fmt(" | EE_FBAD(F(%d))", n);
    std::string back = fmt("if (__builtin_expect(ee_irq_poll_pending(), 0)) goto %s; goto V_%08X;", bail.c_str(), h);
    o += "    {" + saves + hide + "\n" + fmt("V_%08X:;\n", h) + body;
    o += fmt("    /* %08X %08X %s */ {\n", in.addr, in.word, r5900_name(in.op));
    if (r5900_flow(in.op) == Flow::Branch)
        o += "        const int c = " + c_text + ";\n" + slot + "        if (c) { " + back + " }\n    }\n";
    else o += "        if (" + c_text + ") {\n" + slot + "        " + back + "\n        }\n    }\n";
    o += "   " + keep + "\n";
    o += fmt("    if (__builtin_expect(ee_fflags_any()%s, 0)) {\n    %s:\n        __attribute__((cold));\n"
             "        ee_fflags_clear();%s\n        goto L_%08X;\n    }\n    %sgoto L_%08X;\n    }\n",
             tests.c_str(), bail.c_str(), restores.c_str(), h, enter(after).c_str(), after);
}

}  // namespace emit
