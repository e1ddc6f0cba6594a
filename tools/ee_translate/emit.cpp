// The translation of one function, pass by pass, and the entry points of
// the emitter. FuncEmitter::run below is the one place that gives the order:
//   load, find_labels   this file: the words, the labels
//   find_dirty          emit_dirty.cpp: what may differ from the context
//   find_narrow         emit_narrow.cpp: registers kept as their low word
//   find_fclean         emit_fclean.cpp: float registers known ordinary
//   find_live           emit_live.cpp: what the start and each call load
//   find_free_loops     emit_free_loops.cpp: loops run first unclamped
//   find_groups         emit_groups.cpp: accesses sharing one RAM test
// Each takes what the ones before it found; all read the instruction forms
// (emit_forms.cpp) as text. Then the code, step by step: float runs
// (emit_float_runs.cpp), single instructions (line, below) and transfers
// (emit_transfer.cpp); last the locals
// (emit_locals.cpp), once the whole text says which registers it uses.

#include "func_emitter.h"

namespace emit {

bool FuncEmitter::run()
{
    if (fn.hook_kind == HookKind::Replaced && fn.entries.empty()) {
        replaced(fn.cname);
        return true;
    }
    if (!load()) return false;
    find_labels();
    for (const auto &e : fn.entries) labels.insert(e.addr);
    // A label on a delay slot repeats the slot after the transfer.
    for (size_t i = 0; i + 1 < ins.size(); i++)
        if (r5900_flow(ins[i].op) != Flow::None && labels.count(ins[i].addr + 4)) labels.insert(ins[i].addr + 8);
    find_dirty();
    find_narrow();
    find_fclean();
    find_live();
    find_free_loops();
    for (const auto &[h, l] : free_loops) labels.insert(ins[l.branch + 2].addr);
    find_groups();
    size_t fn_at = o.size();
    head();
    size_t n = fn.size / 4;
    bool falls = true;
    for (size_t i = 0; i < n;) {
        uint32_t a = ins[i].addr;
        if (labels.count(a)) {
            if (falls && i && !enter(a).empty()) o += "    " + enter(a) + "\n";
            if (falls && free_loops.count(i)) free_loop(free_loops[i]);
            o += fmt("L_%08X:;\n", a);
        }
        if (r5900_flow(ins[i].op) == Flow::None) {
            int w = 0;
            if (size_t len = range_len(i, n, w)) {
                range_run(i, len, w);
                falls = true;
                i += len;
                continue;
            }
            if (size_t len = batch_len(i, n)) {
                batch(i, len);
                falls = true;
                i += len;
                continue;
            }
            o += run_head(i);
            sync_set(dirty[i], known[i]);
            line(ins[i]);
            run_tail(i);
            falls = true;
            i++;
            continue;
        }
        sync_set(dirty[i] | slot_writes[i + 1] | link_writes(ins[i]), known_post[i]);
        falls = transfer(i);
        if (labels.count(a + 4) && i + 1 < n) {
            if (falls) o += fmt("    %sgoto L_%08X;\n", enter(a + 8).c_str(), a + 8);
            o += fmt("L_%08X:;\n", a + 4);
            sync_set(dirty[i + 1], known[i + 1]);
            line(ins[i + 1]);
            falls = true;
        }
        i += 2;
    }
    sync_set(dirty[n], known[n]);
    if (labels.count(end)) {
        o += fmt("L_%08X:;\n", end);
        falls = true;
    }
    if (falls) o += fmt("    STOP(ee_fell_off(ctx, %s));\n", hex32(end).c_str());
    if (!returns.empty()) {
        // A frame further down may have changed anything.
        o += "L_nonlocal:\n    EE_SYNC_IN();\n    switch (W(31)) {\n";
        for (uint32_t r : returns) o += fmt("    case %s: goto L_%08X;\n", hex32(r).c_str(), r);
        o += "    default: return;\n    }\n";
    }
    o += "}\n";
    localize(fn_at);
    o += "\n";
    if (fn.entries.empty()) return true;
    if (fn.hook_kind == HookKind::Replaced) replaced(fn.cname);
    else stub(fn.cname, start);
    for (const auto &e : fn.entries) stub(e.cname, e.addr);
    return true;
}

// One non-transfer instruction as a line with its address; a transfer
// found in a delay slot cannot be expressed.
void FuncEmitter::line(const Insn &in, bool grouped)
{
    stats.instructions++;
    size_t at = (in.addr - start) / 4;
    std::string code = r5900_flow(in.op) == Flow::None ? plain(in) : unimplemented(in);
    if (at < fclean.size()) {
        std::string host = host_compare(in, slot_of >= 0 ? fslot[(size_t)slot_of] : fclean[at]);
        if (!host.empty()) code = host;
    }
    if (slot_of >= 0) code = low_form(code, known_pre[(size_t)slot_of] & split, RegSet());
    else if (at < known.size()) code = low_form(code, known[at] & split, low_writes[at]);
    if (grouped) code = group_access(in, code);
    if (copy_form) code = ptr_form(code);
    o += fmt("    /* %08X %08X %s */", in.addr, in.word, r5900_name(in.op));
    if (!code.empty()) o += " " + code;
    o += "\n";
}

bool FuncEmitter::load()
{
    const ElfFile &elf = *prog.elf;
    for (uint32_t a = start; a < end; a += 4) {
        uint32_t word;
        if (!elf.word_at(a, word)) {
            err = fmt("function %s at %08X: no code at %08X", fn.name.c_str(), start, a);
            return false;
        }
        Insn in = r5900_decode(a, word);
        if (in.op == INVALID) {
            err = fmt("undecodable instruction %08X at %08X (in %s)", word, a, fn.name.c_str());
            return false;
        }
        ins.push_back(in);
    }
    if (!ins.empty() && r5900_flow(ins.back().op) != Flow::None) {
        uint32_t word = 0;
        if (!elf.word_at(end, word)) {
            err = fmt("function %s: the delay slot at %08X lies outside the executable", fn.name.c_str(), end);
            return false;
        }
        Insn in = r5900_decode(end, word);
        if (in.op == INVALID) {
            err = fmt("undecodable instruction %08X at %08X (delay slot ending %s)", word, end, fn.name.c_str());
            return false;
        }
        ins.push_back(in);
    }
    return true;
}

void FuncEmitter::find_labels()
{
    size_t n = fn.size / 4;
    for (size_t i = 0; i < n; i++) {
        const Insn &in = ins[i];
        Flow f = r5900_flow(in.op);
        if (f == Flow::Branch || f == Flow::BranchLikely || f == Flow::Jump) {
            uint32_t t = r5900_target(in);
            if (inside(t)) labels.insert(t);
        } else if (f == Flow::JumpReg) {
            if (auto it = prog.jump_targets.find(in.addr); it != prog.jump_targets.end())
                for (uint32_t x : it->second)
                    if (inside(x)) labels.insert(x);
        }
        if (f == Flow::Call || f == Flow::CallLikely || (f == Flow::CallReg && in.rd == 31)) {
            returns.insert(in.addr + 8);
            labels.insert(in.addr + 8);
        }
    }
}

// The hook wrapper of a replaced function: no trace, no translation.
void FuncEmitter::replaced(const std::string &cname)
{
    externs.insert(fn.hook);
    o += fmt("void %s(EeCpu *ctx)\n{\n    %s(ctx);\n}\n\n", cname.c_str(), fn.hook.c_str());
}

// A plain function traces and runs an injected hook itself; with
// secondary entry points a body does, entered through one stub per entry
// point with that entry's address.
// The registers come into locals after the trace and the hook.
void FuncEmitter::head()
{
    bool injected = fn.hook_kind == HookKind::Injected;
    if (injected) externs.insert(fn.hook);
    // A JR through another register may be a return through a copy of ra.
    bool jr_other = false;
    for (size_t i = 0; i < fn.size / 4; i++) jr_other |= r5900_flow(ins[i].op) == Flow::JumpReg && ins[i].rs != 31;
    std::string ra_in = jr_other ? "    const uint32_t ra_in = (uint32_t)ctx->gpr[31].d[0];\n" : "";
    if (fn.entries.empty()) {
        o += fmt("void %s(EeCpu *ctx)\n{\n", fn.cname.c_str());
        locals_at = o.size();
        o += fmt("    TRACE(%s);\n", hex32(start).c_str());
        if (injected) o += fmt("    %s(ctx);\n", fn.hook.c_str());
        o += ra_in + "   @E@\n";
        return;
    }
    o += fmt("static void %s(EeCpu *ctx, uint32_t entry)\n{\n", body_name().c_str());
    locals_at = o.size();
    o += "    TRACE(entry);\n";
    if (injected) o += fmt("    if (entry == %s) %s(ctx);\n", hex32(start).c_str(), fn.hook.c_str());
    o += ra_in + "   @E@\n    switch (entry) {\n";
    for (const auto &e : fn.entries) o += fmt("    case %s: goto L_%08X;\n", hex32(e.addr).c_str(), e.addr);
    o += "    default: break;\n    }\n";
}

std::string FuncEmitter::body_name() const
{
    return fmt("%sbody_%08X", prog.prefix.c_str(), start);
}

void FuncEmitter::stub(const std::string &cname, uint32_t entry)
{
    o += fmt("void %s(EeCpu *ctx)\n{\n    %s(ctx, %s);\n}\n\n", cname.c_str(), body_name().c_str(),
             hex32(entry).c_str());
}

}  // namespace emit

std::string emit_file_prologue()
{
    // The short names (G, W, SET32, POLL, TRACE...) come from runtime.h.
    return "/* Generated by ee_translate from an EE executable; do not edit. */\n"
           "#define EE_TRANSLATED_CODE 1\n"
           "#include \"r5900.h\"\n"
           "#include \"runtime.h\"\n"
           "\n";
}

bool emit_function(const Program &prog, const Function &fn, std::string &out, std::set<std::string> &externs,
                   EmitStats &stats, std::string &err)
{
    if ((fn.addr & 3) || (fn.size & 3) || !fn.size) {
        err = emit::fmt("function %s at %08X: bad size %u", fn.name.c_str(), fn.addr, fn.size);
        return false;
    }
    emit::FuncEmitter e(prog, fn, externs, stats, err);
    if (!e.run()) return false;
    out += e.o;
    return true;
}
