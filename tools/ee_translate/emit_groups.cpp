// Runs of accesses off base registers that do not change in the run: a
// straight stretch (no label inside it, no transfer, no interface call).
// The accesses off each base (a group, of two at least) share one RAM
// test at the run's head: when the group's lowest address and that plus
// the offsets' spread both lie in segment 0's RAM, each of its accesses
// would take the RAM path, at the base's RAM address plus its distance.
// When every group passes, the run goes with no test of its own per
// access; else a cold copy of the run tests each access as ever.
//
// Takes the labels (with the free loops' exits) and the forms. Leaves the
// runs and groups for the code: run_head at a run's head, group_access in
// each of its lines, run_tail after it; the float runs (emit_float_runs.cpp)
// read the groups' loads straight from RAM (batch_load).

#include <algorithm>

#include "func_emitter.h"

namespace emit {

// The bytes an aligned load or store reaches (0 for anything else).
int FuncEmitter::access_size(const Insn &in)
{
    switch (in.op) {
    case LB:
    case LBU:
    case SB: return 1;
    case LH:
    case LHU:
    case SH: return 2;
    case LW:
    case LWU:
    case SW:
    case LWC1:
    case SWC1: return 4;
    case LD:
    case SD: return 8;
    default: return 0;
    }
}

void FuncEmitter::find_groups()
{
    size_t n = fn.size / 4;
    EmitStats saved = stats;
    group_at.assign(n, -1);
    run_at.assign(n, -1);
    run_end.assign(n, -1);
    group_lo.clear();
    group_span.clear();
    runs.clear();
    std::vector<size_t> cur;  // the accesses of the run under way
    RegSet changed;           // what the run wrote since its first access
    auto finish = [&] {
        changed.reset();
        Run r{n, 0, {}};
        for (int base = 1; base < 32; base++) {
            int32_t lo = 0, hi = 0;
            int count = 0;
            for (size_t k : cur)
                if (ins[k].rs == base) {
                    lo = count ? std::min(lo, ins[k].simm) : ins[k].simm;
                    hi = count ? std::max(hi, ins[k].simm) : ins[k].simm;
                    count++;
                }
            if (count < 2) continue;
            int g = (int)group_lo.size();
            group_lo.push_back((uint32_t)lo);
            group_span.push_back((uint32_t)(hi - lo));
            r.groups.push_back(g);
            for (size_t k : cur)
                if (ins[k].rs == base) {
                    group_at[k] = g;
                    r.head = std::min(r.head, k);
                    r.last = std::max(r.last, k);
                }
        }
        cur.clear();
        if (r.groups.empty()) return;
        run_at[r.head] = (int)runs.size();
        run_end[r.last] = (int)runs.size();
        runs.push_back(r);
    };
    for (size_t i = 0; i < n; i++) {
        const Insn &in = ins[i];
        if (labels.count(in.addr)) finish();
        if (r5900_flow(in.op) != Flow::None) {
            finish();
            i++;  // and its slot
            continue;
        }
        std::string t = plain(in);
        if (t.find("CALL") != std::string::npos || t.find("GIN(") != std::string::npos) {
            finish();
            continue;
        }
        // An access off a base written since the run's first access
        // starts a run of its own: the tests at the head see each base
        // as its accesses do.
        if (access_size(in) && in.rs) {
            if (!cur.empty() && changed[in.rs]) finish();
            cur.push_back(i);
        }
        RegSet used, written;
        scan_regs(t, 0, used, written);
        if (!cur.empty()) changed |= written;
    }
    finish();
    stats = saved;
}

// At a run's head: the groups' tests, and the way to the run's cold copy.
std::string FuncEmitter::run_head(size_t i) const
{
    if (i >= run_at.size() || run_at[i] < 0) return "";
    const Run &r = runs[(size_t)run_at[i]];
    std::string out, all;
    for (int g : r.groups) {
        size_t k = r.head;
        while (group_at[k] != g) k++;
        int base = ins[k].rs;
        std::string a = group_lo[g] ? fmt("W(%d) + %s", base, hex32(group_lo[g]).c_str()) : fmt("W(%d)", base);
        out += fmt("    GROUP(ee_gk%d, ee_ga%d, %s, %s);\n", g, g, a.c_str(), hex32(group_span[g]).c_str());
        all += fmt("%see_gk%d", all.empty() ? "" : " & ", g);
    }
    return out + fmt("    if (__builtin_expect(!(%s), 0)) goto L_%08X_t;\n", all.c_str(), ins[i].addr);
}

// The arguments of the first call of name in t, split at its top-level
// commas, and where the call starts and ends.
static bool call_args(const std::string &t, const std::string &name, std::vector<std::string> &args, size_t &from,
                      size_t &to)
{
    from = t.find(name);
    if (from == std::string::npos) return false;
    size_t k = from + name.size(), depth = 0, piece = k;
    args.clear();
    for (; k < t.size(); k++) {
        char c = t[k];
        if (c == '(') depth++;
        else if (c == ')' && depth) depth--;
        else if ((c == ',' || c == ')') && !depth) {
            size_t b = piece;
            while (b < k && t[b] == ' ') b++;
            args.push_back(t.substr(b, k - b));
            piece = k + 1;
            if (c == ')') {
                to = k + 1;
                return true;
            }
        }
    }
    return false;
}

// A group's access in the run's tested copy: straight to RAM.
std::string FuncEmitter::group_access(const Insn &in, std::string code) const
{
    size_t at = (in.addr - start) / 4;
    if (in.addr < start || at >= group_at.size() || group_at[at] < 0) return code;
    int g = group_at[at];
    std::string d = hex32((uint32_t)in.simm - group_lo[g]);
    std::vector<std::string> a;
    size_t from, to;
    if (call_args(code, "LOAD(", a, from, to) && a.size() == 3)
        return code.replace(from, to - from,
                            fmt("RAM_LOAD(%s, %s, ee_ga%d, %s)", a[0].c_str(), a[1].c_str(), g, d.c_str()));
    if (call_args(code, "STORE(", a, from, to) && a.size() == 3)
        return code.replace(from, to - from,
                            fmt("RAM_STORE(%s, ee_ga%d, %s, %s)", a[0].c_str(), g, d.c_str(), a[2].c_str()));
    return code;
}

// After a run's last access: the cold copy, each access tested.
void FuncEmitter::run_tail(size_t i)
{
    if (i >= run_end.size() || run_end[i] < 0) return;
    const Run &r = runs[(size_t)run_end[i]];
    uint32_t h = ins[r.head].addr;
    o += fmt("    goto L_%08X_d;\nL_%08X_t:\n    __attribute__((cold));\n    ee_group_missed();\n", h, h);
    EmitStats saved = stats;
    copy_form = true;
    for (size_t k = r.head; k <= r.last; k++) {
        sync_set(dirty[k], known[k]);
        line(ins[k], false);
    }
    copy_form = false;
    stats = saved;
    o += fmt("L_%08X_d:;\n", h);
}

// In a run's tested copy (copy_form) an access finds its host pointer
// out of line: LOAD and STORE of the widths with a RAM form become
// LOAD_PTR and STORE_PTR.
std::string FuncEmitter::ptr_form(const std::string &t) const
{
    if (!copy_form) return t;
    for (const char *m : {"LOAD(v, ee_", "STORE(ee_"}) {
        size_t at = t.find(m);
        if (at == std::string::npos || (at && (isalnum((unsigned char)t[at - 1]) || t[at - 1] == '_'))) continue;
        size_t open = t.find('(', at), name = open + (m[0] == 'L' ? 4 : 1);
        size_t stop = t.find(',', name);
        if (stop == std::string::npos) continue;
        std::string helper = t.substr(name, stop - name);
        static const char *const with_ram[] = {"ee_load8",  "ee_load16",  "ee_load32",  "ee_load32f",  "ee_load64",
                                               "ee_store8", "ee_store16", "ee_store32", "ee_store32f", "ee_store64"};
        for (const char *h : with_ram)
            if (helper == h) return t.substr(0, open) + "_PTR" + t.substr(open);
    }
    return t;
}

}  // namespace emit
