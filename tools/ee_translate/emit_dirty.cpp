// Which registers may differ from the context before each instruction:
// written since the last call that synced them, on some path. A transfer
// and its delay slot count as one step at the transfer's index; a slot
// that is a branch target is a step of its own.
//
// A loop with a call in it would write back, at every pass, what was
// set before the loop and never again inside it; those registers are
// written back once on the way into the loop instead (hoist).
//
// Takes the words and the forms' writes and calls. Leaves dirty,
// slot_writes and hoist for every pass after it and for each write-back
// the code makes (sync_set, enter).

#include <algorithm>

#include "func_emitter.h"

namespace emit {

void FuncEmitter::find_dirty()
{
    size_t n = fn.size / 4;
    EmitStats saved = stats;
    std::vector<RegSet> writes(ins.size());
    std::vector<size_t> calls_before(n + 2,
                                     0);  // steps with a call, below each index  // steps with a call, below each index
    for (size_t i = 0; i < ins.size(); i++) {
        bool c = false;
        Flow f = r5900_flow(ins[i].op);
        if (f == Flow::None) {
            RegSet used;
            std::string t = plain(ins[i]);
            scan_regs(t, 0, used, writes[i]);
            c = t.find("CALL(") != std::string::npos || t.find("CALLV(") != std::string::npos;
        } else {
            c = f == Flow::Call || f == Flow::CallLikely || f == Flow::CallReg;
        }
        if (i < n) calls_before[i + 1] = calls_before[i] + c;
    }
    calls_before[n + 1] = calls_before[n];
    stats = saved;
    slot_writes = writes;
    hoist.assign(n + 1, RegSet());
    std::vector<RegSet> back(n + 1);
    std::vector<long> back_from(n + 1, -1);  // the furthest step that jumps back to each index
    solve(writes, back, back_from);
    bool any = false;
    for (size_t h = 0; h <= n; h++) {
        if (back_from[h] < 0 || calls_before[back_from[h] + 2 > (long)n ? n + 1 : back_from[h] + 2] == calls_before[h])
            continue;
        hoist[h] = dirty[h] & ~back[h];
        any |= hoist[h].any();
    }
    if (any) solve(writes, back, back_from);
}

void FuncEmitter::solve(const std::vector<RegSet> &writes, std::vector<RegSet> &back, std::vector<long> &back_from)
{
    size_t n = fn.size / 4;
    auto index = [&](uint32_t a) -> long { return inside(a) ? (long)((a - start) / 4) : -1; };
    dirty.assign(n + 1, RegSet());
    back.assign(n + 1, RegSet());
    std::vector<char> seen(n + 1, 0);
    seen[0] = 1;
    for (const auto &e : fn.entries)
        if (index(e.addr) >= 0) seen[index(e.addr)] = 1;
    for (bool changed = true; changed;) {
        changed = false;
        auto flow = [&](long from, long to, RegSet r) {
            if (to < 0 || to > (long)n) return;
            if (to <= from) {
                back[to] |= r;
                back_from[to] = std::max(back_from[to], from);
            } else {
                r &= ~hoist[to];
            }
            RegSet m = dirty[to] | r;
            if (m != dirty[to] || !seen[to]) {
                dirty[to] = m;
                seen[to] = 1;
                changed = true;
            }
        };
        for (size_t i = 0; i < n; i++) {
            if (!seen[i]) continue;
            const Insn &in = ins[i];
            long at = (long)i;
            Flow f = r5900_flow(in.op);
            if (f == Flow::None) {
                // Calls into the runtime that always happen leave only
                // what the instruction writes after them.
                flow(at, at + 1, (plain_syncs(in) ? RegSet() : dirty[i]) | writes[i]);
                continue;
            }
            RegSet after = dirty[i] | writes[i + 1] | link_writes(in);
            bool always = r5900_always_taken(in);
            uint32_t t = r5900_target(in);
            switch (f) {
            case Flow::Branch:
            case Flow::BranchLikely:
            case Flow::Jump:
                flow(at, index(t), after);
                if (f != Flow::Jump && !always) flow(at, at + 2, after);
                break;
            case Flow::Call:
            case Flow::CallLikely: flow(at, at + 2, (in.op == JAL || always) ? link_writes(in) : after); break;
            case Flow::CallReg: flow(at, at + 2, link_writes(in)); break;
            case Flow::JumpReg:
                if (auto it = prog.jump_targets.find(in.addr); it != prog.jump_targets.end())
                    for (uint32_t x : it->second) flow(at, index(x), after);
                break;
            case Flow::None: break;
            }
            // The slot as a branch target of its own.
            if (i + 1 < n && seen[i + 1]) flow(at + 1, at + 2, dirty[i + 1] | writes[i + 1]);
        }
    }
}

// The write-back on a way into the step at address a from before it.
std::string FuncEmitter::enter(uint32_t a) const
{
    size_t i = (a - start) / 4;
    if (!inside(a) || i >= hoist.size() || hoist[i].none()) return "";
    return "{" + spill(hoist[i], known[i]) + " } ";
}

}  // namespace emit
