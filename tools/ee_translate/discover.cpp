// Discovery as a whole: the seeds (entry point, symbols, the extra list),
// the data words that point at code, and the rounds that walk every
// candidate (discover_walk.cpp) until nothing new turns up. Takes the
// executable and the lists; decides which candidates become functions, their
// names, secondary entry points and jump tables, and which damaged input
// stops the build; leaves the Program for the hooks, bound below, and the
// emitter.

#include "discover.h"

#include <cstdio>
#include <map>
#include <set>

#include "discoverer.h"

using namespace discover;

bool program_discover(const ElfFile &elf, const std::string &prefix, const std::vector<ExtraFunction> &extra,
                      Program &prog, DiscoverStats &stats, std::string &err)
{
    prog = Program{};
    prog.elf = &elf;
    prog.prefix = prefix;
    stats = DiscoverStats{};
    Discoverer d(elf);
    char buf[160];
    auto seed = [&](uint32_t a, uint8_t origin, const char *what) {
        Insn in;
        if (!d.decode(a, in)) {
            snprintf(buf, sizeof buf, "%s %08X is no code", what, a);
            err = buf;
            return false;
        }
        d.cand[a] |= origin;
        d.strong.insert(a);
        return true;
    };
    if (!seed(elf.entry, ENTRY, "the entry point")) return false;

    // Names: the list's first, then global symbols over local ones.
    std::map<uint32_t, std::string> names;
    std::map<uint32_t, const ElfSymbol *> syms;
    for (const auto &s : elf.symbols) {
        if (s.type != ELF_STT_FUNC || s.name.empty() || (s.value & 3)) continue;
        if (!elf.in_text(s.value)) continue;
        auto it = syms.find(s.value);
        if (it == syms.end() || (it->second->bind == ELF_STB_LOCAL && s.bind != ELF_STB_LOCAL)) syms[s.value] = &s;
    }
    for (const auto &[a, s] : syms) {
        d.cand[a] |= SYMBOL;
        d.strong.insert(a);
        names[a] = s->name;
    }
    for (const auto &x : extra) {
        uint32_t a = x.at_entry ? elf.entry : x.addr;
        if (!seed(a, LISTED, "listed function")) return false;
        if (!x.name.empty()) names[a] = x.name;
    }

    // Data words that point at instructions.
    auto scan = [&](uint32_t addr, uint32_t size) {
        for (uint32_t a = (addr + 3) & ~3u; a + 4 <= addr + size; a += 4) {
            uint32_t w;
            if (elf.word_at(a, w) && !(w & 3) && elf.in_code(w)) d.data_words.push_back({a, w});
        }
    };
    bool have_sections = false;
    for (const auto &s : elf.sections) {
        if (!(s.flags & ELF_SHF_ALLOC) || s.type == ELF_SHT_NOBITS) continue;
        have_sections = true;
        if (!(s.flags & ELF_SHF_EXECINSTR)) scan(s.addr, s.size);
    }
    if (!have_sections)
        for (const auto &s : elf.segments)
            if (s.type == ELF_PT_LOAD && !(s.flags & ELF_PF_X)) scan(s.vaddr, s.filesz);
    for (const auto &[where, value] : d.data_words) d.data_values.insert({value, where});

    struct Accepted {
        uint32_t start;
        Walk walk;
    };
    std::vector<Accepted> accepted;
    std::set<uint32_t> secondary;
    std::vector<uint32_t> splits;
    std::set<uint32_t> no_code;  // code pointers in data whose walk met no code
    for (bool changed = true; changed;) {
        stats.rounds++;
        changed = false;
        accepted.clear();
        secondary.clear();
        splits.clear();
        no_code.clear();
        for (const auto &[a, origin] : d.cand) {
            if (!accepted.empty() && a < accepted.back().walk.end) {
                // A function called or pointed at from data that the code
                // before reaches only if a call comes back, and that call may
                // never do so, begins a function of its own. Other code
                // pointers inside a function are no starts of their own.
                if ((origin & (DATA | CALLED)) && !d.strong.count(a) && d.quiet(accepted.back().walk, a)) {
                    splits.push_back(a);
                } else if (origin & (CALLED | JUMPED)) {
                    secondary.insert(a);
                }
                continue;
            }
            if (!(origin & (STRONG | CALLED | JUMPED)) && !d.looks_like_start(a, origin & DATA)) continue;
            Walk w = d.walk_start(a, origin & STRONG);
            if ((w.bad || w.cut) && !(origin & (STRONG | CALLED | JUMPED))) {
                if (origin & DATA) no_code.insert(a);
                continue;  // a guess that is no code
            }
            if (w.end > a || w.bad || w.cut || (origin & STRONG)) accepted.push_back({a, std::move(w)});
        }
        for (const auto &f : accepted) {
            for (uint32_t t : f.walk.calls) d.add(t, CALLED, changed);
            for (uint32_t t : f.walk.jumps) d.add(t, JUMPED, changed);
            for (uint32_t t : f.walk.code_ptrs) d.add(t, CODE, changed);
            for (const auto &t : f.walk.tables)
                for (uint32_t i = 0; i < t.count; i++) d.table_words.insert(t.addr + 4 * i);
        }
        // What never returns ends its callers' walks in the next round.
        for (const auto &f : accepted) changed |= d.analyzed.insert(f.start).second;
        d.returns.clear();  // from this round's walks only
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto &f : accepted) {
                if (!d.noreturn.count(f.start) && !d.may_return(f.start, f.walk)) {
                    d.noreturn.insert(f.start);
                    grew = changed = true;
                }
                if (!d.returns.count(f.start) && d.may_return(f.start, f.walk, true)) {
                    d.returns.insert(f.start);
                    grew = true;
                }
            }
        }
        for (const auto &[where, value] : d.data_words)
            if (!d.table_words.count(where) && d.looks_like_start(value, true)) d.add(value, DATA, changed);
        // Splits wait until all else has settled: what surely returns is
        // known only then.
        if (!changed && !splits.empty()) {
            d.strong.insert(splits.begin(), splits.end());
            stats.split += (unsigned)splits.size();
            changed = true;
        }
    }
    stats.noreturn = (unsigned)d.noreturn.size();

    for (const auto &f : accepted) {
        auto n = names.find(f.start);
        std::string name = n != names.end() ? n->second : func_default_name(f.start);
        if (f.walk.bad) {
            snprintf(buf, sizeof buf, "undecodable instruction %08X at %08X (in %s)", f.walk.bad_word, f.walk.bad,
                     name.c_str());
            err = buf;
            return false;
        }
        if (f.walk.cut) {
            snprintf(buf, sizeof buf, "function %s at %08X is cut short: the delay slot of %08X lies outside the text",
                     name.c_str(), f.start, f.walk.cut);
            err = buf;
            return false;
        }
        if (f.walk.end <= f.start) {
            uint8_t o = d.cand[f.start];
            snprintf(buf, sizeof buf, "%s %08X yields no function",
                     o & ENTRY    ? "the entry point"
                     : o & LISTED ? "listed function"
                                  : "symbol",
                     f.start);
            err = buf;
            return false;
        }
        Function fn;
        fn.addr = f.start;
        fn.size = f.walk.end - f.start;
        fn.name = name;
        fn.cname = prefix + func_default_name(f.start);
        prog.funcs.push_back(fn);
        uint8_t o = d.cand[f.start];
        if (o & ENTRY) stats.from_entry++;
        else if (o & SYMBOL) stats.from_symbols++;
        else if (o & LISTED) stats.from_list++;
        else if (o & CALLED) stats.from_calls++;
        else if (o & JUMPED) stats.from_jumps++;
        else stats.from_data++;
        for (const auto &t : f.walk.tables) {
            prog.jump_targets[t.jr] = t.labels;
            stats.jump_tables++;
        }
    }
    // Code pointers into the middle of a function become its entry points, so
    // that ee_call and ee_jump find them: words in data (but the words of a
    // jump table found, unless the function also has a JR whose table was not
    // found, which may go through the same table) and addresses built in
    // registers. After an unresolved JR of a function that takes labels as
    // values, every instruction is one: a table of label differences names
    // no target at all.
    std::set<uint32_t> unresolved;
    for (const auto &f : accepted) {
        if (f.walk.unresolved_jr) unresolved.insert(f.start);
        for (uint32_t v : f.walk.code_ptrs) secondary.insert(v);
        if (f.walk.computed)
            for (uint32_t a = f.walk.unresolved_jr + 8; a < f.walk.end; a += 4) secondary.insert(a);
    }
    for (const auto &[where, value] : d.data_words) {
        const Function *c = prog.containing(value);
        if (c && (!d.table_words.count(where) || unresolved.count(c->addr))) secondary.insert(value);
    }
    for (uint32_t a : secondary) {
        const Function *c = prog.containing(a);
        if (c && c->addr != a) program_add_entry(prog, *prog.at(c->addr), a);
    }
    // A code pointer in data that looks like a start must lead somewhere:
    // one that is no code stops the build, as other damaged input does.
    for (const auto &[where, value] : d.data_words)
        if (!d.table_words.count(where) && !prog.containing(value) && no_code.count(value)) {
            snprintf(buf, sizeof buf, "the code pointer %08X at %08X leads to no function", value, where);
            err = buf;
            return false;
        }
    stats.secondary = (unsigned)prog.secondary_count();
    return true;
}

bool program_bind_hooks(Program &prog, const std::vector<HookRow> &hooks, bool skip_missing,
                        std::vector<std::string> &skipped, std::string &err)
{
    char buf[200];
    for (const auto &h : hooks) {
        Function *f = prog.at(h.addr);
        if (!f) {
            if (!skip_missing) {
                snprintf(buf, sizeof buf, "hook %s at %08X: no function starts there", h.name.c_str(), h.addr);
                return err = buf, false;
            }
            snprintf(buf, sizeof buf, "%s (%08X)", h.name.c_str(), h.addr);
            skipped.push_back(buf);
            continue;
        }
        if (f->hook_kind != HookKind::None) {
            snprintf(buf, sizeof buf, "hooks %s and %s both at %08X", f->hook.c_str(), h.name.c_str(), h.addr);
            return err = buf, false;
        }
        f->hook_kind = h.kind;
        f->hook = h.name;
    }
    return true;
}
