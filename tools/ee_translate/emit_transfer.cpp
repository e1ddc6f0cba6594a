// Branches, jumps and calls with their delay slots. Takes what is dirty at
// each transfer (emit_dirty.cpp) for the write-backs at its calls and polls,
// the sign-extended words around its slot (emit_narrow.cpp) and what a known
// callee brings back (reload_at, emit_live.cpp). Decides how each edge is
// written: a goto, a polled back edge, a tail call, or a linked call with
// its test for a non-local return. Leaves placeholders (@R<n>@) for the
// reloads after calls, which localize fills in.

#include "func_emitter.h"

namespace emit {

// Direct call of a known function's native code, else the table search.
std::string FuncEmitter::call(uint32_t target, bool tail)
{
    if (const std::string *name = prog.entry_cname(target)) {
        externs.insert(*name);
        return *name + "(ctx)";
    }
    stats.indirect_calls++;
    return fmt("%s(ctx, %s)", tail ? "ee_jump" : "ee_call", hex32(target).c_str());
}

// A call that links ra: when it comes back with ra holding another
// address, a non-local jump (longjmp) is under way. A frame of a function
// that holds a call returning there resumes at it; every other frame
// returns at once. The native frames keep no EE state across a call
// (their locals come back from the context after it), so any frame of
// that function resumes the EE exactly; its own return then goes on
// through the same test.
//
// A known function's call brings back only what it may write (see
// emit_call_summaries); the rest of the locals still equal the context.
// The set is filled in once the function's locals are known.
std::string FuncEmitter::linked(const std::string &call, uint32_t back, const RegSet *writes)
{
    returns.insert(back);
    std::string c;
    if (writes) {
        c = fmt("{ EE_SYNC_OUT(); %s; @R%zu@ }", call.c_str(), reloads.size());
        reloads.push_back(*writes);
    } else {
        c = fmt("CALL(%s);", call.c_str());
    }
    return fmt("%s if (__builtin_expect(W(31) != %s, 0)) goto L_nonlocal;", c.c_str(), hex32(back).c_str());
}

// What a call of target may write, when known.
const RegSet *FuncEmitter::callee_writes(uint32_t target) const
{
    if (!prog.entry_cname(target)) return nullptr;
    const Function *f = prog.containing(target);
    if (!f) return nullptr;
    auto it = prog.call_writes.find(f->addr);
    return it == prog.call_writes.end() ? nullptr : &it->second;
}

// What a poll writes back of the registers dirty at it: gp alone, which an
// interrupt handler takes from the polling thread's context (runtime.h).
RegSet FuncEmitter::poll_writes(const RegSet &dirty)
{
    RegSet gp;
    gp.set(28);
    return dirty & gp;
}

// Back edges to one label with the same write-back (a switch in a loop has
// one per case) share the cold side of their poll: the first holds it, the
// others go there. A loop's own conditional back edge tests on its own, so
// that its path gains no jump; the edges that always go back (the ends of
// cases) share the test as well.
std::string FuncEmitter::go(uint32_t from, uint32_t target, bool always)
{
    if (inside(target)) {
        if (target <= from) {
            std::string out = spill(poll_writes(current_sync), current_sext);
            auto [it, fresh] = polls.try_emplace({target, out}, Poll{(int)polls.size()});
            Poll &p = it->second;
            if (always && p.whole) return fmt("goto Q_%d;", p.n);
            std::string at = out.empty() ? fmt("POLL_AT(P_%d)", p.n) : fmt("POLL_OUT_AT(P_%d,%s)", p.n, out.c_str());
            std::string test = fmt("%s; goto L_%08X;", fresh ? at.c_str() : fmt("POLL_TO(P_%d)", p.n).c_str(), target);
            if (!always) return test;
            p.whole = true;
            return fmt("Q_%d: %s", p.n, test.c_str());
        }
        return fmt("%sgoto L_%08X;", enter(target).c_str(), target);
    }
    return "TAIL(" + call(target, true) + ");";
}

std::string FuncEmitter::cond(const Insn &in) const
{
    switch (in.op) {
    case BEQ:
    case BEQL: return g(in.rs) + " == " + g(in.rt);
    case BNE:
    case BNEL: return g(in.rs) + " != " + g(in.rt);
    case BLEZ:
    case BLEZL: return s64(in.rs) + " <= 0";
    case BGTZ:
    case BGTZL: return s64(in.rs) + " > 0";
    case BLTZ:
    case BLTZL:
    case BLTZAL:
    case BLTZALL: return s64(in.rs) + " < 0";
    case BGEZ:
    case BGEZL:
    case BGEZAL:
    case BGEZALL: return s64(in.rs) + " >= 0";
    case BC1F:
    case BC1FL: return "!ctx->fpu_cond";
    case BC1T:
    case BC1TL: return "ctx->fpu_cond != 0";
    case BC2F:
    case BC2FL: return "1";
    case BC2T:
    case BC2TL: return "0";
    default: return "0";
    }
}

// The transfer at ins[i] with its delay slot ins[i + 1]; returns whether
// control can go on past the pair.
bool FuncEmitter::transfer(size_t i)
{
    const Insn &in = ins[i], &ds = ins[i + 1];
    uint32_t b = in.addr, t = r5900_target(in);
    Flow flow = r5900_flow(in.op);
    bool always = r5900_always_taken(in);
    stats.instructions++;
    o += fmt("    /* %08X %08X %s */ {\n", b, in.word, r5900_name(in.op));
    // The slot's own calls write back what is dirty before it; the
    // transfer's calls after it, also what the slot wrote.
    RegSet pre = dirty[i] | link_writes(in);
    auto slot = [&] {
        sync_set(pre, known_pre[i]);
        size_t at = o.size();
        slot_of = (long)i;
        line(ds);
        slot_of = -1;
        o.insert(at, "    ");
        sync_set(pre | slot_writes[i + 1], known_post[i]);
    };
    const std::string c_text = low_form(cond(in), known[i] & split, RegSet());
    bool falls = true;
    switch (flow) {
    case Flow::Branch:
        if (always) {
            slot();
            o += "        " + go(b, t, true) + "\n";
            falls = false;
        } else {
            o += "        const int c = " + c_text + ";\n";
            slot();
            o += "        if (c) { " + go(b, t) + " }\n";
        }
        break;
    case Flow::BranchLikely:
        o += "        if (" + (always ? std::string("1") : c_text) + ") {\n";
        slot();
        o += "        " + go(b, t, always) + "\n        }\n";
        falls = !always;
        break;
    case Flow::Jump:
        slot();
        o += "        " + go(b, t, true) + "\n";
        falls = false;
        break;
    case Flow::Call:
    case Flow::CallLikely:
        if (in.op == JAL || always) {
            o += fmt("        GSET(31, %s);\n", hex64(sext((int32_t)(b + 8))).c_str());
            slot();
            o += "        " + linked(call(t, false), b + 8, callee_writes(t) ? &reload_at[i] : nullptr) + "\n";
        } else {
            o += "        const int c = " + c_text + ";\n";
            o += fmt("        GSET(31, %s);\n", hex64(sext((int32_t)(b + 8))).c_str());
            if (flow == Flow::CallLikely) {
                o += "        if (c) {\n";
                slot();
                o += "        " + linked(call(t, false), b + 8, callee_writes(t) ? &reload_at[i] : nullptr) +
                     "\n        }\n";
            } else {
                slot();
                o += "        if (c) { " + linked(call(t, false), b + 8, callee_writes(t) ? &reload_at[i] : nullptr) +
                     " }\n";
            }
        }
        break;
    case Flow::CallReg:
        o += fmt("        const uint32_t t = %s;\n", w(in.rs).c_str());
        if (in.rd) o += fmt("        GSET(%d, %s);\n", in.rd, hex64(sext((int32_t)(b + 8))).c_str());
        slot();
        // The call is made here, not in ee_call: an indirect branch of this
        // site's own predicts its targets, where ee_call's one serves all.
        o += "        " + (in.rd == 31 ? linked("ee_func_at(ctx, t)(ctx)", b + 8) : "CALL(ee_func_at(ctx, t)(ctx));") +
             "\n";
        break;
    case Flow::JumpReg:
        falls = false;
        if (in.rs == 31) {
            slot();
            o += "        RET();\n";
            break;
        }
        o += fmt("        const uint32_t t = %s;\n", w(in.rs).c_str());
        slot();
        if (auto it = prog.jump_targets.find(b); it != prog.jump_targets.end() && !it->second.empty()) {
            o += "        switch (t) {\n";
            for (uint32_t x : it->second) o += fmt("        case %s: %s\n", hex32(x).c_str(), go(b, x).c_str());
            o += "        default: break;\n        }\n";
        }
        // A copy of the return address the function came in with returns
        // to its caller, with ra as the caller's return test reads it.
        o += "        if (t == ra_in) { EE_SYNC_OUT(); ctx->gpr[31].d[0] = ee_sext32(t); return; }\n";
        o += "        TAIL(ee_jump(ctx, t));\n";
        break;
    case Flow::None: break;
    }
    o += "    }\n";
    return falls;
}

RegSet FuncEmitter::link_writes(const Insn &in) const
{
    RegSet r;
    Flow f = r5900_flow(in.op);
    if (f == Flow::Call || f == Flow::CallLikely) r.set(31);
    if (f == Flow::CallReg && in.rd) r.set(in.rd);
    return r;
}

}  // namespace emit
