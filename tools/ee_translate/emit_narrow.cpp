// Which general registers can live as their low word (a uint32_t local):
// those that hold a sign-extended word wherever all 64 bits are read or
// written back to the context. Elsewhere (after the function's start or
// a call, say) the local may hold only the low word of a wider value,
// which 32-bit reads do not mind. find_split then keeps the low word alone
// in some writes of the other registers.
//
// Takes the forms' reads and writes, where write-backs happen (dirty, hoist
// and slot_writes of emit_dirty.cpp) and what known callees write. Leaves
// narrow, split, low_writes and the sign-extended words known per step
// (known, known_pre, known_post) for the forms' rewriting (low_form), the
// write-backs (spill) and the declarations (localize).

#include "func_emitter.h"

namespace emit {

// Of the registers the instruction writes, those it leaves holding a
// sign-extended word, when those in k hold one.
static RegSet narrow_writes(const Insn &in, const RegSet &k)
{
    auto nk = [&](int r) { return r == 0 || k[r]; };
    int d = 0;
    switch (in.op) {
    case SLL:
    case SRL:
    case SRA:
    case SLLV:
    case SRLV:
    case SRAV:
    case ADD:
    case ADDU:
    case SUB:
    case SUBU:
    case SLT:
    case SLTU:
    case MULT:
    case MULTU:
    case MULT1:
    case MULTU1:
    case MADD:
    case MADDU:
    case MADD1:
    case MADDU1: d = in.rd; break;
    case AND:
    case OR:
    case XOR:
    case NOR: d = nk(in.rs) && nk(in.rt) ? in.rd : 0; break;
    case MOVZ:
    case MOVN: d = nk(in.rs) && nk(in.rd) ? in.rd : 0; break;
    case ORI:
    case XORI: d = nk(in.rs) ? in.rt : 0; break;
    case ADDI:
    case ADDIU:
    case SLTI:
    case SLTIU:
    case ANDI:
    case LUI:
    case LB:
    case LH:
    case LW:
    case LBU:
    case LHU:
    case MFC1:
    case CFC1:
    case MFC0:
    case CFC2: d = in.rt; break;
    default: break;
    }
    RegSet r;
    if (d > 0 && d < 32) r.set(d);
    return r;
}

void FuncEmitter::find_narrow()
{
    size_t n = fn.size / 4;
    EmitStats saved = stats;
    RegSet gpr;
    for (int r = 1; r < 32; r++) gpr.set(r);
    std::vector<RegSet> wide(ins.size()), writes(ins.size());
    std::vector<char> syncs(ins.size(), 0), calls(ins.size(), 0);
    RegSet elig = gpr;
    for (size_t i = 0; i < ins.size(); i++) {
        // A transfer in a delay slot is a stop, which writes back.
        syncs[i] = r5900_flow(ins[i].op) != Flow::None;
        if (syncs[i]) continue;
        RegSet used;
        std::string t = plain(ins[i]);
        scan_regs(t, 0, used, writes[i], &wide[i]);
        for (int r = 1; r < 32; r++)
            if (used[64 + r]) elig.reset(r);  // 128-bit work
        if (t.find("GIN(") != std::string::npos || t.find("GOUT(") != std::string::npos) elig &= ~used;
        calls[i] = t.find("CALL(") != std::string::npos || t.find("CALLV(") != std::string::npos;
        syncs[i] = calls[i] || t.find("STOP(") != std::string::npos;
    }
    stats = saved;
    auto step = [&](size_t i, const RegSet &k) {
        RegSet w = narrow_writes(ins[i], k);
        return calls[i] ? w : ((k & ~writes[i]) | w) & gpr;
    };
    // The state before and after the delay slot of each transfer.
    known_pre.assign(n + 1, RegSet());
    known_post.assign(n + 1, RegSet());
    std::vector<RegSet> &kin = known, &pre = known_pre, &post = known_post;
    std::vector<char> seen = solve_forward<RegSet>(known, step, [&](size_t i, const RegSet &k) {
        const Insn &in = ins[i];
        Flow f = r5900_flow(in.op);
        RegSet kp = k | link_writes(in), ks = step(i + 1, kp);
        pre[i] = kp;
        post[i] = ks;
        RegSet back;
        if (f == Flow::Call || f == Flow::CallLikely) {
            if (const RegSet *w = callee_writes(r5900_target(in))) back = ks & ~*w;
            if (in.op != JAL && !r5900_always_taken(in)) back &= f == Flow::Call ? ks : kp;
        }
        return Carried<RegSet>{ks, k, back};
    });
    // Where all 64 bits are needed: wide reads, the write-backs at the
    // step's calls and slow paths, and the write-backs into loops.
    // The places where they are not known to hold one are noted per step
    // (a transfer's own ones at the transfer, with its slot's).
    std::vector<RegSet> wide_at(n + 1);
    auto need = [&](size_t at, const RegSet &r, const RegSet &k) { wide_at[at] |= r & ~k; };
    for (size_t i = 0; i <= n; i++) {
        if (!seen[i]) continue;
        if (i == n) {
            need(i, dirty[n], kin[n]);  // falling off the end
            continue;
        }
        need(i, hoist[i], kin[i]);
        const Insn &in = ins[i];
        Flow f = r5900_flow(in.op);
        if (f == Flow::None) {
            need(i, wide[i], kin[i]);
            if (syncs[i]) need(i, dirty[i], kin[i]);
            continue;
        }
        RegSet conds, unused;
        scan_regs(cond(in), 0, unused, unused, &conds);
        need(i, conds, kin[i]);
        RegSet link = link_writes(in);
        need(i, wide[i + 1], pre[i]);
        if (syncs[i + 1]) need(i, dirty[i] | link, pre[i]);
        // Forward branches inside the function write nothing back, and
        // back edges only what their poll does.
        uint32_t t = r5900_target(in);
        bool goes = f == Flow::Branch || f == Flow::BranchLikely || f == Flow::Jump;
        RegSet out = dirty[i] | slot_writes[i + 1] | link;
        if (!goes || !inside(t)) need(i, out, post[i]);
        else if (t <= in.addr) need(i, poll_writes(out), post[i]);
        // The slot as a branch target of its own.
        if (i + 1 < n && seen[i + 1]) {
            need(i + 1, wide[i + 1], kin[i + 1]);
            if (syncs[i + 1]) need(i + 1, dirty[i + 1], kin[i + 1]);
        }
    }
    RegSet any;
    for (const RegSet &r : wide_at) any |= r;
    narrow = elig & gpr & ~any;
    find_split(wide_at, writes, calls, elig & gpr);
}

// A register that needs all 64 bits in some place may still keep only
// its low word after a write whose value no such place sees before the
// register is written again (a web of its own). Wherever it is known to
// hold a sign-extended word, its reads and write-backs widen the low word
// (GN, SN), as a narrow register's do, so each of them is right whatever
// form the writes that reach it took; the other places read the full
// local, which only full writes reach.
void FuncEmitter::find_split(const std::vector<RegSet> &wide_at, const std::vector<RegSet> &writes,
                             const std::vector<char> &calls, const RegSet &elig)
{
    size_t n = fn.size / 4;
    auto index = [&](uint32_t a) -> long { return inside(a) ? (long)((a - start) / 4) : -1; };
    // Where each step goes on to, and what it surely writes on the way
    // (nothing, for a transfer with its slot); a call brings every
    // register back from the context.
    std::vector<std::vector<size_t>> next(n + 1);
    std::vector<RegSet> kill(n + 1);
    std::vector<char> slot(n + 1, 0), looped(n + 1, 0), all(n + 1, 0);
    for (size_t i = 0; i < n; i += r5900_flow(ins[i].op) == Flow::None ? 1 : 2)
        if (r5900_flow(ins[i].op) != Flow::None) slot[i + 1] = 1;
    for (size_t k = 0; k < n; k++) {
        const Insn &in = ins[k];
        Flow f = r5900_flow(in.op);
        auto to = [&](uint32_t x) {
            long j = index(x);
            if (j < 0) return;
            next[k].push_back((size_t)j);
            // Only inside loops: elsewhere the gain is small, and
            // write-backs of both forms share fewer slow paths.
            if ((size_t)j <= k)
                for (size_t h = (size_t)j; h <= k + 1 && h <= n; h++) looped[h] = 1;
        };
        if (f == Flow::None || slot[k]) {
            next[k].push_back(k + 1);
            // A conditional move may keep the old value.
            if (in.op != MOVZ && in.op != MOVN) kill[k] = writes[k];
            all[k] = calls[k];
            continue;
        }
        uint32_t t = r5900_target(in);
        switch (f) {
        case Flow::Branch:
        case Flow::BranchLikely:
            to(t);
            if (!r5900_always_taken(in)) next[k].push_back(k + 2);
            break;
        case Flow::Jump: to(t); break;
        case Flow::Call:
        case Flow::CallLikely:
        case Flow::CallReg: next[k].push_back(k + 2); break;
        case Flow::JumpReg:
            if (auto it = prog.jump_targets.find(in.addr); it != prog.jump_targets.end())
                for (uint32_t x : it->second) to(x);
            break;
        case Flow::None: break;
        }
    }
    for (auto &v : next) std::erase_if(v, [&](size_t j) { return j > n; });
    // The full reads that some way on from each step reaches before a
    // write.
    std::vector<RegSet> ahead(n + 1);
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t k = n + 1; k-- > 0;) {
            RegSet r;
            for (size_t j : next[k]) r |= ahead[j];
            update(ahead[k], wide_at[k] | (all[k] ? RegSet() : r & ~kill[k]), changed);
        }
    }
    low_writes.assign(n + 1, RegSet());
    split.reset();
    for (size_t k = 0; k < n; k++)
        if (!slot[k] && looped[k] && r5900_flow(ins[k].op) == Flow::None) {
            RegSet r;
            for (size_t j : next[k]) r |= ahead[j];
            low_writes[k] = writes[k] & elig & ~narrow & ~r;
            split |= low_writes[k];
        }
    // Where a write of the low word alone may have reached: the reads
    // and write-backs widen the low word only there.
    low_reach.assign(n + 1, RegSet());
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t k = 0; k <= n; k++) {
            RegSet out = (all[k] ? RegSet() : low_reach[k] & ~kill[k]) | low_writes[k];
            for (size_t j : next[k]) update(low_reach[j], low_reach[j] | out, changed);
        }
    }
    for (size_t k = 0; k <= n; k++) {
        known[k] &= low_reach[k];
        known_pre[k] &= low_reach[k];
        known_post[k] &= low_reach[k];
    }
}

}  // namespace emit
