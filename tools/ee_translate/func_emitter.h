// The emitter of one function: what its passes share. The passes run in the
// order FuncEmitter::run (emit.cpp) calls them; each fills the facts listed
// under its file below, and the code is written from those facts at the end.
// Only the emit*.cpp files include this.
#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "emit.h"
#include "program.h"
#include "r5900_decode.h"

namespace emit {

using enum Op;

// Bits 0-31 general registers, 32-63 float registers, 64-95 upper halves.
using RegSet = std::bitset<96>;
using FprSet = std::bitset<32>;

// emit_forms.cpp: printf into a string, register operands (r0 reads as a
// constant) and constants.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string g(int r);
std::string w(int r);
std::string s64(int r);
std::string sw(int r);
std::string hex32(uint32_t v);
std::string hex64(uint64_t v);
uint64_t sext(int32_t v);

// Facts that flow forward through the function and meet by intersection
// where paths join; the entries start with none. What a transfer carries:
// along its edges once its slot has run, along the edge of a likely
// branch that skips the slot, and to the step after a call.
template <class S> struct Carried {
    S slot_run, slot_skipped, back;
};

struct FuncEmitter {
    const Program &prog;
    const Function &fn;
    std::set<std::string> &externs;
    EmitStats &stats;
    std::string &err;
    uint32_t start, end;
    std::string o;  // the code written so far

    // emit.cpp: the words, the labels, the order of the passes, one line per
    // instruction, the head and the entry stubs.
    std::vector<Insn> ins;  // the function's words, plus the delay slot past its end when needed
    std::set<uint32_t> labels;
    std::set<uint32_t> returns;  // addresses calls of this function return to
    size_t locals_at = 0;        // where the function's locals are declared
    long slot_of = -1;           // while a transfer's delay slot is emitted, the transfer's step
    bool run();
    void line(const Insn &in, bool grouped = true);
    bool load();
    void find_labels();
    void replaced(const std::string &cname);
    void head();
    std::string body_name() const;
    void stub(const std::string &cname, uint32_t entry);

    // emit_forms.cpp: the instruction forms, as C text over the registers'
    // short names.
    std::string ea(const Insn &in) const;
    std::string unimplemented(const Insn &in);
    std::string trap(const Insn &in, const std::string &c);
    std::string mult(const Insn &in, int pipe, bool is_signed, bool accumulate);
    static bool clamped(const Insn &in, std::string &value, int &dest);
    std::string fpu(const Insn &in);
    std::string vf_to(const char *dst, int vf);
    std::string unaligned(const char *helper, int r, const std::string &a, bool loads);
    std::string plain(const Insn &in);
    bool plain_syncs(const Insn &in);

    // emit_transfer.cpp: branches, jumps and calls with their delay slots,
    // and the polls on the way back.
    struct Poll {
        int n;
        bool whole = false;  // the test has its label Q_n
    };
    std::map<std::pair<uint32_t, std::string>, Poll> polls;  // by target and write-back
    static RegSet poll_writes(const RegSet &dirty);
    std::vector<RegSet> reloads;  // per call of a known function, what it may write
    std::string call(uint32_t target, bool tail);
    std::string linked(const std::string &call, uint32_t back, const RegSet *writes = nullptr);
    const RegSet *callee_writes(uint32_t target) const;
    std::string go(uint32_t from, uint32_t target, bool always = false);
    std::string cond(const Insn &in) const;
    bool transfer(size_t i);
    RegSet link_writes(const Insn &in) const;

    // emit_locals.cpp: the registers as C locals, what the text names of
    // them, the write-backs and the declarations.
    RegSet current_sync, current_sext;
    std::string current_spill;  // the write-back of current_sync
    bool have_sync = false;
    static void scan_regs(const std::string &t, size_t from, RegSet &used, RegSet &written, RegSet *wide = nullptr,
                          RegSet *reads = nullptr);
    static std::string low_form(const std::string &t, const RegSet &reads, const RegSet &low);
    static std::string fill(const RegSet &r);
    std::string spill(const RegSet &r, const RegSet &sext) const;
    void sync_set(const RegSet &r, const RegSet &sext);
    void localize(size_t fn_at);

    // emit_dirty.cpp: what may differ from the context before each step.
    std::vector<RegSet> dirty, slot_writes, hoist;  // per instruction index
    void find_dirty();
    void solve(const std::vector<RegSet> &writes, std::vector<RegSet> &back, std::vector<long> &back_from);
    std::string enter(uint32_t a) const;

    // emit_narrow.cpp: general registers kept as their low word, whole or
    // in some of their writes.
    RegSet narrow;  // general registers kept as their low word
    // Per step, the registers known to hold a sign-extended word (before the
    // step, before and after a transfer's slot); in the end only those of
    // them that a write of the low word alone may have reached.
    std::vector<RegSet> known, known_pre, known_post;
    RegSet split;                               // 64-bit locals that some writes leave as their low word
    std::vector<RegSet> low_writes, low_reach;  // per step, see find_split
    void find_narrow();
    void find_split(const std::vector<RegSet> &wide_at, const std::vector<RegSet> &writes,
                    const std::vector<char> &calls, const RegSet &elig);
    // The forward solver of find_narrow and find_fclean, below: kin gets the
    // facts before each step; step(i, k) gives them after the plain step i,
    // transfer(i, k) what transfer i carries. Returns which steps are reached.
    template <class S, class Step, class Transfer>
    std::vector<char> solve_forward(std::vector<S> &kin, Step &&step, Transfer &&transfer);
    static void update(RegSet &at, const RegSet &r, bool &changed)
    {
        if (r == at) return;
        at = r;
        changed = true;
    }

    // emit_fclean.cpp: float registers known to hold an ordinary number.
    std::vector<FprSet> fclean;  // per step, before it
    std::vector<FprSet> fslot;   // per transfer, before its delay slot
    void find_fclean();
    std::string host_compare(const Insn &in, const FprSet &k) const;

    // emit_live.cpp: what each step may read before writing it.
    std::vector<RegSet> live, reload_at;  // per step
    void find_live();

    // emit_free_loops.cpp: loops run first without the per-result clamps.
    struct FreeLoop {
        size_t head, branch;  // the head's step and the back edge's
    };
    std::map<size_t, FreeLoop> free_loops;  // by head
    std::string free_form(const Insn &in, size_t at, bool slot, const std::string &bail, bool &clamp);
    void find_free_loops();
    void free_loop(const FreeLoop &l);

    // emit_groups.cpp: accesses off one base that share one RAM test.
    struct Run {
        size_t head, last;
        std::vector<int> groups;
    };
    std::vector<Run> runs;
    std::vector<int> run_at, run_end;            // per step, the run it heads or ends, or -1
    std::vector<int> group_at;                   // per step, the access's group or -1
    std::vector<uint32_t> group_lo, group_span;  // per group, its lowest offset and the offsets' spread
    static int access_size(const Insn &in);
    void find_groups();
    std::string run_head(size_t i) const;
    std::string group_access(const Insn &in, std::string code) const;
    void run_tail(size_t i);
    // In a run's tested copy (copy_form) an access finds its host pointer
    // out of line.
    bool copy_form = false;
    std::string ptr_form(const std::string &t) const;

    // emit_float_runs.cpp: straight runs of float arithmetic with their
    // clamps batched or checked before they start.
    size_t no_batch_before = 0, no_range_before = 0;
    int batch_kind(size_t j, const std::string &t) const;
    bool batch_load(size_t j) const;
    size_t batch_len(size_t i, size_t n);
    void batch(size_t i, size_t len);
    int range_kind(size_t j, const std::string &t) const;
    std::vector<int> range_inputs(size_t i, size_t len, const std::vector<std::string> &texts) const;
    size_t range_fits(size_t i, size_t len, int w) const;
    size_t range_len(size_t i, size_t n, int &w);
    void range_run(size_t i, size_t len, int w);

    // emit_summaries.cpp: what the function's own code writes and calls.
    void effects(RegSet &own, std::vector<uint32_t> &callees, bool &opaque);

    FuncEmitter(const Program &p, const Function &f, std::set<std::string> &e, EmitStats &s, std::string &er)
        : prog(p), fn(f), externs(e), stats(s), err(er), start(f.addr), end(f.addr + f.size)
    {
    }

    bool inside(uint32_t a) const
    {
        return a >= start && a < end;
    }
};

template <class S, class Step, class Transfer>
std::vector<char> FuncEmitter::solve_forward(std::vector<S> &kin, Step &&step, Transfer &&transfer)
{
    size_t n = fn.size / 4;
    auto index = [&](uint32_t a) -> long { return inside(a) ? (long)((a - start) / 4) : -1; };
    kin.assign(n + 1, S());
    std::vector<char> seen(n + 1, 0);
    bool changed = true;
    auto flow = [&](long to, const S &k) {
        if (to < 0 || to > (long)n) return;
        S m = seen[to] ? (kin[to] & k) : k;
        if (!seen[to] || m != kin[to]) {
            kin[to] = m;
            seen[to] = 1;
            changed = true;
        }
    };
    flow(0, S());
    for (const auto &e : fn.entries) flow(index(e.addr), S());
    while (changed) {
        changed = false;
        for (size_t i = 0; i < n; i++) {
            if (!seen[i]) continue;
            const Insn &in = ins[i];
            Flow f = r5900_flow(in.op);
            if (f == Flow::None) {
                flow((long)i + 1, step(i, kin[i]));
                continue;
            }
            Carried<S> c = transfer(i, kin[i]);
            bool always = r5900_always_taken(in);
            uint32_t t = r5900_target(in);
            switch (f) {
            case Flow::Branch:
                flow(index(t), c.slot_run);
                if (!always) flow((long)i + 2, c.slot_run);
                break;
            case Flow::BranchLikely:
                flow(index(t), c.slot_run);
                if (!always) flow((long)i + 2, c.slot_skipped);
                break;
            case Flow::Jump: flow(index(t), c.slot_run); break;
            case Flow::Call:
            case Flow::CallLikely:
            case Flow::CallReg: flow((long)i + 2, c.back); break;
            case Flow::JumpReg:
                if (auto it = prog.jump_targets.find(in.addr); it != prog.jump_targets.end())
                    for (uint32_t x : it->second) flow(index(x), c.slot_run);
                break;
            case Flow::None: break;
            }
            // The slot as a branch target of its own.
            if (i + 1 < n && seen[i + 1]) flow((long)i + 2, step(i + 1, kin[i + 1]));
        }
    }
    return seen;
}

}  // namespace emit
