// Which registers each step may read before writing them, counting the
// write-backs as reads: the function's start loads only those, and a
// call of a known function brings back only what it may write of those
// read after it (reload_at). A write-back of a register written on some
// path only reads the local on the others, so it counts too.
//
// Takes the forms, dirty, hoist and slot_writes (emit_dirty.cpp) and what
// known callees write (emit_summaries.cpp). Leaves live for localize and
// reload_at for the linked calls (emit_transfer.cpp).

#include "func_emitter.h"

namespace emit {

void FuncEmitter::find_live()
{
    size_t n = fn.size / 4;
    EmitStats saved = stats;
    std::vector<RegSet> rd(ins.size()), wr(ins.size());
    std::vector<char> syncs(ins.size(), 0), calls(ins.size(), 0);
    for (size_t i = 0; i < ins.size(); i++) {
        // A transfer in a delay slot is a stop, which writes back.
        syncs[i] = r5900_flow(ins[i].op) != Flow::None;
        if (syncs[i]) continue;
        RegSet used;
        std::string t = plain(ins[i]);
        scan_regs(t, 0, used, wr[i], nullptr, &rd[i]);
        // A conditional move keeps the old value when it does not move.
        if ((ins[i].op == MOVZ || ins[i].op == MOVN) && ins[i].rd) rd[i].set(ins[i].rd);
        calls[i] = t.find("CALL(") != std::string::npos || t.find("CALLV(") != std::string::npos;
        syncs[i] = calls[i] || t.find("STOP(") != std::string::npos;
    }
    stats = saved;
    auto index = [&](uint32_t a) -> long { return inside(a) ? (long)((a - start) / 4) : -1; };
    live.assign(n + 1, RegSet());
    reload_at.assign(n + 1, RegSet());
    RegSet ra;
    ra.set(31);
    // Into step t from step i: with its write-back on the way into a loop.
    auto edge = [&](size_t i, long t) {
        if (t < 0 || t > (long)n) return RegSet();
        return live[t] | ((size_t)t > i ? hoist[t] : RegSet());
    };
    // A delay slot j between its transfer's state sync and what follows.
    auto slot = [&](size_t j, const RegSet &sync, const RegSet &after) {
        return rd[j] | (syncs[j] ? sync : RegSet()) | (calls[j] ? RegSet() : after & ~wr[j]);
    };
    for (bool changed = true; changed;) {
        changed = false;
        auto set = [&](size_t i, const RegSet &r) { update(live[i], r, changed); };
        set(n, dirty[n]);  // falling off the end
        for (size_t k = n; k-- > 0;) {
            const Insn &in = ins[k];
            Flow f = r5900_flow(in.op);
            if (f == Flow::None) {
                RegSet after = calls[k] ? RegSet() : edge(k, (long)k + 1) & ~wr[k];
                set(k, rd[k] | (syncs[k] ? dirty[k] : RegSet()) | after);
                continue;
            }
            size_t j = k + 1;
            RegSet link = link_writes(in), pre = dirty[k] | link, post = pre | slot_writes[j];
            RegSet conds, unused;
            scan_regs(cond(in), 0, unused, unused, nullptr, &conds);
            bool always = r5900_always_taken(in);
            uint32_t t = r5900_target(in);
            // Where a branch or jump goes: a label (polling on the way
            // back, which writes back only gp) or a tail call.
            auto go_to = [&](uint32_t x) {
                if (!inside(x)) return post;
                return edge(k, index(x)) | (x <= in.addr ? poll_writes(post) : RegSet());
            };
            RegSet r;
            switch (f) {
            case Flow::Branch: {
                RegSet a = go_to(t) | (always ? RegSet() : edge(k, (long)k + 2));
                r = conds | slot(j, pre, a);
                break;
            }
            case Flow::BranchLikely:
                r = conds | slot(j, pre, go_to(t)) | (always ? RegSet() : edge(k, (long)k + 2));
                break;
            case Flow::Jump: r = slot(j, pre, go_to(t)); break;
            case Flow::Call:
            case Flow::CallLikely: {
                // After the call: what follows, and ra for the return test.
                RegSet back = edge(k, (long)k + 2) | ra, called;
                if (const RegSet *w = callee_writes(t)) {
                    reload_at[k] = *w & back;
                    called = (back & ~*w) | post;
                } else {
                    called = post;  // everything comes back
                }
                if (in.op == JAL || always) r = slot(j, pre, called) & ~link;
                else if (f == Flow::Call) r = conds | (slot(j, pre, called | edge(k, (long)k + 2)) & ~link);
                else r = conds | ((slot(j, pre, called) | edge(k, (long)k + 2)) & ~link);
                break;
            }
            case Flow::CallReg: {
                RegSet rs;
                if (in.rs) rs.set(in.rs);
                r = rs | (slot(j, pre, post) & ~link);
                break;
            }
            case Flow::JumpReg: {
                RegSet a = post;
                if (auto it = prog.jump_targets.find(in.addr); it != prog.jump_targets.end())
                    for (uint32_t x : it->second) a |= go_to(x);
                RegSet rs;
                if (in.rs != 31 && in.rs) rs.set(in.rs);
                r = rs | slot(j, pre, a);
                break;
            }
            case Flow::None: break;
            }
            set(k, r);
            // The slot as a branch target of its own falls into k + 2.
            if (j < n) set(j, slot(j, dirty[j], edge(j, (long)k + 2)));
        }
    }
}

}  // namespace emit
