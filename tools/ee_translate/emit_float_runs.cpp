// Straight runs of float arithmetic, with integer work between that touches
// no float state and calls nothing. At each step while the code is written,
// run asks first for a run checked before it starts (range_len), then for a
// batched one (batch_len); either is written here whole.
//
// Takes the forms, the groups (emit_groups.cpp: loads that go straight to
// RAM), the write-backs (dirty) and the split registers' forms. Leaves
// nothing for the later steps but the code.

#include <algorithm>

#include "func_emitter.h"

namespace emit {

// Batched clamps. A straight run of float arithmetic (with integer work
// between that touches no float state and calls nothing, and loads that
// go straight to RAM) computes its
// results unclamped and tests them four at a time; only when some result
// would clamp does the run go again from its inputs, result by result.
// Without a clamp the two agree, so what is stored is the same either way.
enum { BATCH_MIN = 4 };  // clamped results a run needs to be batched
// Inputs that the run overwrites are kept for the redo, in registers
// across the whole run; more than a few crowd out the run's own values.
enum { BATCH_KEEP_MAX = 4 };
static int fpr_count(const RegSet &r)
{
    int c = 0;
    for (int n = 0; n < 32; n++) c += r[32 + n];
    return c;
}

// 1: clamped arithmetic, 2: other float work that the redo repeats (it
// reads only float registers), 3: no float state, no interface call,
// 0: anything else, which ends a run.
// 4: a float load that the run may hold (see batch_load); the redo sets
// the register to the word it read.
int FuncEmitter::batch_kind(size_t j, const std::string &t) const
{
    const Insn &in = ins[j];
    std::string value;
    int dest;
    if (clamped(in, value, dest)) return 1;
    if (batch_load(j)) return in.op == LWC1 ? 4 : 3;
    switch (in.op) {
    case MOV_S:
    case NEG_S:
    case ABS_S:
    case CVT_S_W:
    case CVT_W_S:
    case MAX_S:
    case MIN_S:
    case SQRT_S:
    case DIV_S:
    case RSQRT_S: return 2;
    default: break;
    }
    RegSet used, written;
    scan_regs(t, 0, used, written);
    for (int n = 0; n < 32; n++)
        if (used[32 + n]) return 0;
    for (const char *x :
         {"ctx->f", "MEM(", "LOAD(", "STORE(", "CALL", "STOP(", "TAIL(", "RET(", "GOUT(", "GIN(", "POLL_"})
        if (t.find(x) != std::string::npos) return 0;
    return 3;
}

// A load of a group between the first and the last access of its run
// reads RAM straight, with no slow path that would see the registers
// while the run's results are unchecked.
bool FuncEmitter::batch_load(size_t j) const
{
    if (j >= group_at.size() || group_at[j] < 0 || run_at[j] >= 0 || run_end[j] >= 0) return false;
    switch (ins[j].op) {
    case LB:
    case LBU:
    case LH:
    case LHU:
    case LW:
    case LWU:
    case LD:
    case LWC1: return true;
    default: return false;
    }
}

// How many instructions from i form a run worth batching (0 for none).
size_t FuncEmitter::batch_len(size_t i, size_t n)
{
    if (i < no_batch_before) return 0;
    EmitStats saved = stats;
    size_t last = i, clamps = 0, j = i;
    RegSet seen_written, keep;
    for (; j < n && r5900_flow(ins[j].op) == Flow::None && (j == i || !labels.count(ins[j].addr)); j++) {
        std::string t = plain(ins[j]);
        int k = batch_kind(j, t);
        if (!k || (j == i && k != 1)) break;
        RegSet used, written, reads;
        scan_regs(t, 0, used, written, nullptr, &reads);
        RegSet would_keep = keep | (reads & ~seen_written), would_write = seen_written | written;
        if (fpr_count(would_keep & would_write) > BATCH_KEEP_MAX) break;
        keep = would_keep;
        seen_written = would_write;
        if (k != 3) last = j + 1;
        clamps += k == 1;
    }
    stats = saved;
    if (clamps >= BATCH_MIN) return last - i;
    no_batch_before = std::max(j, i + 1);
    return 0;
}

void FuncEmitter::batch(size_t i, size_t len)
{
    // What the redo reads of the registers the run overwrites.
    EmitStats saved = stats;
    RegSet seen_written, keep;
    bool acc_written = false, acc_keep = false;
    std::vector<std::string> texts;
    for (size_t j = i; j < i + len; j++) {
        texts.push_back(plain(ins[j]));
        const std::string &t = texts.back();
        RegSet used, written, reads;
        scan_regs(t, 0, used, written, nullptr, &reads);
        keep |= reads & ~seen_written;
        seen_written |= written;
        acc_keep |= !acc_written && t.find("ee_ffrom(ctx->fpu_acc)") != std::string::npos;
        acc_written |= t.find("ctx->fpu_acc =") != std::string::npos;
    }
    stats = saved;
    keep &= seen_written;
    std::string saves, restores, redo;
    for (int n = 0; n < 32; n++)
        if (keep[32 + n]) {
            saves += fmt(" const float ee_s%d = F(%d);", n, n);
            restores += fmt(" FSETF(%d, ee_s%d);", n, n);
        }
    if (acc_keep && acc_written) {
        saves += " const uint32_t ee_sacc = ctx->fpu_acc;";
        restores += " ctx->fpu_acc = ee_sacc;";
    }
    o += "    {" + saves + " ee_fbad_t ee_bad = ee_fbad_none();\n";
    std::vector<std::string> pending;
    auto flush = [&] {
        if (pending.empty()) return;
        while (pending.size() < 4) pending.push_back(pending.back());
        o += fmt("    ee_bad = ee_fbad4(ee_bad, %s, %s, %s, %s);\n", pending[0].c_str(), pending[1].c_str(),
                 pending[2].c_str(), pending[3].c_str());
        pending.clear();
    };
    int temps = 0, loads = 0;
    for (size_t j = i; j < i + len; j++) {
        const Insn &in = ins[j];
        sync_set(dirty[j], known[j]);
        stats.instructions++;
        const std::string &t = texts[j - i];
        std::string code = low_form(t, known[j] & split, low_writes[j]), value;
        int dest, kind = batch_kind(j, t);
        if (kind == 3 && batch_load(j)) code = group_access(in, code);
        if (kind == 4) {
            // The word read stays for the redo, which must not read again.
            int g = group_at[j];
            std::string v = fmt("ee_l%d", loads++);
            code = fmt("float %s; RAM_LOAD(%s, ee_load32f, ee_ga%d, %s); FSETF(%d, %s);", v.c_str(), v.c_str(), g,
                       hex32((uint32_t)in.simm - group_lo[g]).c_str(), in.rt, v.c_str());
            redo += fmt("        FSETF(%d, %s);\n", in.rt, v.c_str());
        } else if (clamped(in, value, dest)) {
            std::string v = fmt("ee_t%d", temps++);
            code = fmt("const float %s = %s; ", v.c_str(), value.c_str()) +
                   (dest < 0 ? fmt("ctx->fpu_acc = ee_fbits(%s);", v.c_str()) : fmt("FSETF(%d, %s);", dest, v.c_str()));
            pending.push_back(v);
        }
        if (kind == 1 || kind == 2) redo += "        " + t + "\n";
        o += fmt("    /* %08X %08X %s */", in.addr, in.word, r5900_name(in.op));
        if (!code.empty()) o += " " + code;
        o += "\n";
        if (pending.size() == 4) flush();
    }
    flush();
    o += "    if (__builtin_expect(ee_fbad_any(ee_bad), 0)) {\n       " + restores + "\n" + redo + "    }\n    }\n";
}

// Runs checked before they start. Where every float value a run reads
// from before it (its registers, the accumulator) is zero or of an
// exponent within 2^-w to 2^w, bounds on each later value follow from
// the arithmetic alone: a sum or product of multiples of 2^g is one, so
// nonzero, at least 2^g; a sum at most doubles the larger bound, a
// product multiplies them. A run whose every result then lies between
// 2^-126 and 2^127 needs no clamp, and goes unclamped when its inputs
// pass the test, else result by result; nothing is kept or redone.
struct Bound {
    int g, m;  // nonzero values are multiples of 2^g and at most 2^m
};
static bool bound_fits(const Bound &b)
{
    return b.g >= -126 && b.m <= 127;
}

// Whether the instruction may be in such a run: clamped arithmetic, float
// moves and sign changes, and work with no float state (no float loads).
int FuncEmitter::range_kind(size_t j, const std::string &t) const
{
    int k = batch_kind(j, t);
    if (k == 4) return 0;
    if (k == 2) return ins[j].op == MOV_S || ins[j].op == NEG_S || ins[j].op == ABS_S ? 2 : 0;
    return k;
}

// The float values a run of len steps from i reads before it writes them
// (32 for the accumulator).
std::vector<int> FuncEmitter::range_inputs(size_t i, size_t len, const std::vector<std::string> &texts) const
{
    std::vector<int> in;
    RegSet seen;
    bool acc_seen = false, acc_in = false;
    for (size_t j = i; j < i + len; j++) {
        const std::string &t = texts[j - i];
        RegSet used, written, reads;
        scan_regs(t, 0, used, written, nullptr, &reads);
        for (int n = 0; n < 32; n++)
            if (reads[32 + n] && !seen[32 + n] && std::find(in.begin(), in.end(), n) == in.end()) in.push_back(n);
        seen |= written;
        acc_in |= !acc_seen && t.find("ee_ffrom(ctx->fpu_acc)") != std::string::npos;
        acc_seen |= t.find("ctx->fpu_acc =") != std::string::npos;
    }
    if (acc_in) in.push_back(32);
    return in;
}

// How many of the len steps from i hold within the bounds for inputs
// within 2^-w to 2^w.
size_t FuncEmitter::range_fits(size_t i, size_t len, int w) const
{
    Bound f[33];
    for (Bound &b : f) b = {-w - 23, w};
    size_t ok = 0;
    for (size_t j = i; j < i + len; j++) {
        const Insn &in = ins[j];
        std::string value;
        int dest;
        if (clamped(in, value, dest)) {
            Bound s = f[in.rd], t = f[in.rt], r;
            bool mac = in.op == MADD_S || in.op == MSUB_S || in.op == MADDA_S || in.op == MSUBA_S;
            bool mul = in.op == MUL_S || in.op == MULA_S;
            if (mul || mac) r = {s.g + t.g, s.m + t.m};
            else r = {std::min(s.g, t.g), std::max(s.m, t.m) + 1};
            if (mac) {
                if (!bound_fits(r)) break;
                r = {std::min(r.g, f[32].g), std::max(r.m, f[32].m) + 1};
            }
            if (!bound_fits(r)) break;
            f[dest < 0 ? 32 : dest] = r;
            ok = j + 1 - i;
        } else if (in.op == MOV_S || in.op == NEG_S || in.op == ABS_S) {
            f[in.sa] = f[in.rd];
        }
    }
    return ok;
}

// A run from i to check first (0 for none), and the exponent range w.
size_t FuncEmitter::range_len(size_t i, size_t n, int &w)
{
    if (i < no_range_before) return 0;
    EmitStats saved = stats;
    size_t j = i, last = i;
    std::vector<std::string> texts;
    for (; j < n && r5900_flow(ins[j].op) == Flow::None && (j == i || !labels.count(ins[j].addr)); j++) {
        std::string t = plain(ins[j]);
        int k = range_kind(j, t);
        if (!k || (j == i && k != 1)) break;
        texts.push_back(t);
        if (k != 3) last = j + 1;
    }
    size_t best = 0;
    for (int x = 40; x >= 16; x--)
        if (size_t fit = range_fits(i, last - i, x); fit > best) best = fit, w = x;
    size_t clamps = 0;
    for (size_t k = i; k < i + best; k++) {
        std::string value;
        int dest;
        clamps += clamped(ins[k], value, dest);
    }
    size_t inputs = best ? range_inputs(i, best, texts).size() : 0;
    stats = saved;
    // Worth it where it tests fewer words than the results.
    if (clamps >= BATCH_MIN && inputs <= clamps) return best;
    no_range_before = std::max(j, i + 1);
    return 0;
}

void FuncEmitter::range_run(size_t i, size_t len, int w)
{
    EmitStats saved = stats;
    std::vector<std::string> texts;
    for (size_t j = i; j < i + len; j++) texts.push_back(plain(ins[j]));
    stats = saved;
    std::string fast, each;
    // The work with no float state first: the two forms share it.
    for (size_t j = i; j < i + len; j++) {
        const Insn &in = ins[j];
        const std::string &t = texts[j - i];
        sync_set(dirty[j], known[j]);
        stats.instructions++;
        std::string value, head = fmt("    /* %08X %08X %s */", in.addr, in.word, r5900_name(in.op));
        int dest, kind = range_kind(j, t);
        if (kind == 3) {
            std::string code = low_form(t, known[j] & split, low_writes[j]);
            if (batch_load(j)) code = group_access(in, code);
            o += head + (code.empty() ? "" : " " + code) + "\n";
            continue;
        }
        each += "        " + t + "\n";
        if (clamped(in, value, dest))
            fast += head + " " +
                    (dest < 0 ? fmt("ctx->fpu_acc = ee_fbits(%s);", value.c_str())
                              : fmt("FSETF(%d, %s);", dest, value.c_str())) +
                    "\n";
        else fast += head + " " + t + "\n";
    }
    std::vector<std::string> words;
    for (int r : range_inputs(i, len, texts)) words.push_back(r == 32 ? "ee_ffrom(ctx->fpu_acc)" : fmt("F(%d)", r));
    o += "    { ee_fbad_t ee_in = ee_fin_all();\n";
    for (size_t k = 0; k < words.size(); k += 4) {
        std::string four;
        for (size_t q = k; q < k + 4; q++) four += ", " + words[std::min(q, words.size() - 1)];
        o += fmt("    ee_in = ee_fin4(ee_in, %uu, %uu%s);\n", 127 - w, 2 * w, four.c_str());
    }
    o += "    if (__builtin_expect(ee_fin_failed(ee_in), 0)) {\n" + each + "    } else {\n" + fast + "    }\n    }\n";
}

}  // namespace emit
