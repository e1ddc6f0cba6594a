// The registers as C locals. scan_regs finds a text's register operands by
// their short names (how every pass learns what a form reads and writes),
// and low_form rewrites them for split registers; fill, spill and sync_set
// are the loads from the context and the write-backs. localize is the
// function's last step: from the whole text, live (emit_live.cpp), narrow
// (emit_narrow.cpp), the groups and the shared slow paths it declares the
// locals and fills in the loads at the start and after calls.

#include <cctype>
#include <cstdlib>

#include "func_emitter.h"

namespace emit {

// The registers that a text names, found by their short names (the code
// reaches registers through nothing else), and those it writes: bits 0-31
// general registers, 32-63 float registers, 64-95 upper halves.
// Each register operand of t from from on: f(name, number, where the name starts).
template <class F> static void for_each_reg(const std::string &t, size_t from, F f)
{
    static const char *names[] = {"G",   "GSET", "W", "S",    "SW",    "SET32", "QR", "QW",  "GOUT",
                                  "GIN", "FR",   "F", "FSET", "FSETF", "GN",    "SN", "SETW"};
    auto ident = [](char c) { return isalnum((unsigned char)c) || c == '_'; };
    for (size_t i = from; i < t.size(); i++) {
        if (!ident(t[i]) || (i > from && ident(t[i - 1]))) continue;
        size_t j = i;
        while (j < t.size() && ident(t[j])) j++;
        std::string name = t.substr(i, j - i);
        size_t k = j;
        if (k >= t.size() || t[k] != '(') {
            i = j;
            continue;
        }
        // QR's register is its second argument.
        if (name == "QR") {
            k = t.find(", ", k);
            if (k == std::string::npos) break;
            k++;
        }
        k++;
        while (k < t.size() && t[k] == ' ') k++;
        size_t d = k;
        while (k < t.size() && isdigit((unsigned char)t[k])) k++;
        bool listed = false;
        for (const char *r : names) listed |= name == r;
        if (!listed || k == d || k >= t.size() || (t[k] != ')' && t[k] != ',')) {
            i = j;
            continue;
        }
        f(name, atoi(t.c_str() + d) & 31, i);
        i = j;
    }
}

void FuncEmitter::scan_regs(const std::string &t, size_t from, RegSet &used, RegSet &written, RegSet *wide,
                            RegSet *reads)
{
    for_each_reg(t, from, [&](const std::string &name, int n, size_t) {
        bool fpr = name == "FR" || name == "F" || name == "FSET" || name == "FSETF";
        int bit = fpr ? 32 + n : n;
        used.set(bit);
        bool writes = name == "SET32" || name == "GSET" || name == "SETW" || name == "QW" || name == "GIN" ||
                      name == "FSET" || name == "FSETF";
        if (writes) written.set(bit);
        // Reads of all 64 bits, and what goes to the context as it is.
        if (wide && (name == "G" || name == "S" || name == "GN" || name == "SN" || name == "QR" || name == "GOUT"))
            wide->set(bit);
        if (reads && !writes) {
            reads->set(bit);
            if (name == "QR") reads->set(64 + n);
        }
        if (name == "QR" || name == "QW") used.set(64 + n);
        if (name == "QW") written.set(64 + n);
    });
    used.reset(0);
    written.reset(0);
    if (reads) reads->reset(0);
}

// The register operands of t in the forms of a split register: reads of
// those in reads widen the low word, writes of those in low keep it.
std::string FuncEmitter::low_form(const std::string &t, const RegSet &reads, const RegSet &low)
{
    if (reads.none() && low.none()) return t;
    std::string out;
    size_t done = 0;
    for_each_reg(t, 0, [&](const std::string &name, int n, size_t at) {
        const char *to = nullptr;
        if ((name == "G" || name == "S") && reads[n]) to = name == "G" ? "GN" : "SN";
        if ((name == "SET32" || name == "GSET") && low[n]) to = "SETW";
        if (!to) return;
        out += t.substr(done, at - done) + to;
        done = at + name.size();
    });
    return out + t.substr(done);
}

// The locals of r from the context.
std::string FuncEmitter::fill(const RegSet &r)
{
    std::string out;
    for (int n = 1; n < 32; n++)
        if (r[n]) out += fmt(" r%d = ctx->gpr[%d].d[0];", n, n);
    for (int n = 1; n < 32; n++)
        if (r[64 + n]) out += fmt(" h%d = ctx->gpr[%d].d[1];", n, n);
    for (int n = 0; n < 32; n++)
        if (r[32 + n]) out += fmt(" f%d = ee_ffrom(ctx->fpr[%d]);", n, n);
    return out;
}

// The write-back of r where the registers in sext hold a sign-extended word.
std::string FuncEmitter::spill(const RegSet &r, const RegSet &sext) const
{
    std::string out;
    for (int n = 1; n < 32; n++)
        if (r[n])
            out += fmt(narrow[n]             ? " ctx->gpr[%d].d[0] = G(%d);"
                       : split[n] && sext[n] ? " ctx->gpr[%d].d[0] = GN(%d);"
                                             : " ctx->gpr[%d].d[0] = r%d;",
                       n, n);
    for (int n = 1; n < 32; n++)
        if (r[64 + n]) out += fmt(" ctx->gpr[%d].d[1] = h%d;", n, n);
    for (int n = 0; n < 32; n++)
        if (r[32 + n]) out += fmt(" ctx->fpr[%d] = ee_fbits(f%d);", n, n);
    return out;
}

// Before the step at index i: the registers its syncs write back, with
// those known to hold a sign-extended word there.
void FuncEmitter::sync_set(const RegSet &r, const RegSet &sext)
{
    std::string text = spill(r, sext);
    if (have_sync && text == current_spill) return;
    have_sync = true;
    current_sync = r;
    current_sext = sext;
    current_spill = text;
    o += fmt("#undef EE_SYNC_OUT\n#define EE_SYNC_OUT() do {%s } while (0)\n", text.c_str());
}

// The locals and the sync macros around the function.
void FuncEmitter::localize(size_t fn_at)
{
    RegSet used, written;
    scan_regs(o, fn_at, used, written);
    std::set<int> used_g, used_f, used_q;
    for (int n = 0; n < 32; n++) {
        if (used[n]) used_g.insert(n);
        if (used[32 + n]) used_f.insert(n);
        if (used[64 + n]) used_q.insert(n);
    }
    used_g.erase(0);
    std::string decl, out, in = fill(used);
    for (int n : used_g) decl += fmt(narrow[n] ? "    uint32_t r%d;\n" : "    uint64_t r%d;\n", n);
    for (int n : used_q) decl += fmt("    uint64_t h%d;\n", n);
    for (int n : used_f) decl += fmt("    float f%d;\n", n);
    for (size_t g = 0; g < group_lo.size(); g++) decl += fmt("    uint32_t ee_ga%zu;\n    int ee_gk%zu;\n", g, g);
    out = spill(written, RegSet());
    // What comes back after each call of a known function: what it may
    // write, of the registers this function has locals for.
    for (size_t at = o.find("@R", fn_at); at != std::string::npos; at = o.find("@R", at)) {
        size_t close = o.find('@', at + 2);
        const RegSet &r = reloads[(size_t)atoi(o.c_str() + at + 2)];
        std::string back = fill(r & used);
        o.replace(at, close + 1 - at, back);
        at += back.size();
    }
    // The start loads what some path reads before writing it.
    RegSet at_entry = live[0];
    for (const auto &e : fn.entries)
        if (inside(e.addr)) at_entry |= live[(e.addr - start) / 4];
    o.replace(o.find("@E@", fn_at), 3, fill(at_entry & used));
    o.insert(locals_at, decl);
    // Without 128-bit work, the block vectoriser only packs the float
    // locals into vectors (for the sync stores) and unpacks them again
    // at every use.
    if (used_q.empty()) o.insert(fn_at, "EE_SCALAR ");
    o.insert(fn_at, fmt("#define EE_SYNC_ALL() do {%s } while (0)\n#define EE_SYNC_OUT() EE_SYNC_ALL()\n"
                        "#define EE_SYNC_IN() do {%s } while (0)\n",
                        out.c_str(), in.c_str()));
    o += "#undef EE_SYNC_ALL\n#undef EE_SYNC_OUT\n#undef EE_SYNC_IN\n";
}

}  // namespace emit
