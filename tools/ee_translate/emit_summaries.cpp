// What each function's code and the functions it calls may write, found
// before any function is written: a call of a known function then brings
// back only that (emit_live.cpp, emit_transfer.cpp), and the registers it
// leaves alone keep what narrow found across it (emit_narrow.cpp).

#include "func_emitter.h"

namespace emit {

// For emit_call_summaries: the registers the function's own code writes
// and the entry points it calls or jumps to; opaque when it reaches code
// or runtime calls that may change any register.
void FuncEmitter::effects(RegSet &own, std::vector<uint32_t> &callees, bool &opaque)
{
    EmitStats saved = stats;
    for (const Insn &in : ins) {
        Flow f = r5900_flow(in.op);
        if (f == Flow::None) {
            RegSet used;
            std::string t = plain(in);
            opaque |= t.find("CALL(") != std::string::npos || t.find("CALLV(") != std::string::npos;
            scan_regs(t, 0, used, own);
            continue;
        }
        own |= link_writes(in);
        uint32_t t = r5900_target(in);
        switch (f) {
        case Flow::Branch:
        case Flow::BranchLikely:
        case Flow::Jump:
        case Flow::Call:
        case Flow::CallLikely:
            if (inside(t) && f != Flow::Call && f != Flow::CallLikely) break;
            if (prog.entry_cname(t)) callees.push_back(t);
            else opaque = true;
            break;
        case Flow::CallReg: opaque = true; break;
        case Flow::JumpReg: opaque |= in.rs != 31; break;
        case Flow::None: break;
        }
    }
    stats = saved;
}

}  // namespace emit

void emit_call_summaries(Program &prog)
{
    size_t n = prog.funcs.size();
    std::vector<emit::RegSet> writes(n);
    std::vector<std::vector<uint32_t>> callees(n);
    std::vector<char> opaque(n, 0);
    std::set<std::string> externs;
    EmitStats stats;
    std::string err;
    for (size_t i = 0; i < n; i++) {
        const Function &f = prog.funcs[i];
        bool o = f.hook_kind != HookKind::None || (f.addr & 3) || (f.size & 3) || !f.size;
        if (!o) {
            emit::FuncEmitter e(prog, f, externs, stats, err);
            o = !e.load();
            if (!o) e.effects(writes[i], callees[i], o);
        }
        opaque[i] = o;
    }
    // Callees' writes join their callers' until nothing changes; a callee
    // outside every function (or opaque) makes its callers opaque.
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = 0; i < n; i++) {
            if (opaque[i]) continue;
            for (uint32_t t : callees[i]) {
                const Function *c = prog.containing(t);
                size_t j = c ? (size_t)(c - prog.funcs.data()) : n;
                if (j >= n || opaque[j]) {
                    opaque[i] = 1;
                    changed = true;
                    break;
                }
                emit::RegSet m = writes[i] | writes[j];
                if (m != writes[i]) {
                    writes[i] = m;
                    changed = true;
                }
            }
        }
    }
    prog.call_writes.clear();
    for (size_t i = 0; i < n; i++) {
        emit::RegSet w = writes[i];
        if (opaque[i]) w.set();
        w.reset(0);
        prog.call_writes[prog.funcs[i].addr] = w;
    }
}
