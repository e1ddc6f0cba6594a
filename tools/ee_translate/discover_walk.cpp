// The walk from one candidate start, and whether the function found comes
// back. Takes the candidates and what the rounds before learned: the strong
// starts that end a walk, the functions that never or surely return.
// Decides where the function ends, what it calls and jumps to, and the
// places past a call where it may end; leaves the Walk to the rounds
// (discover.cpp), which accept or drop the start and learn from it for the
// next round.

#include <algorithm>

#include "discoverer.h"

namespace discover {

// Kernel calls after which the calling thread never runs on: Exit,
// ExitThread, ExitDeleteThread.
bool exit_call(uint32_t number)
{
    return number == 4 || number == 35 || number == 36;
}

// End of the executable segment that holds a.
uint32_t Discoverer::segment_end(uint32_t a) const
{
    for (const auto &s : elf.segments)
        if (s.type == ELF_PT_LOAD && (s.flags & ELF_PF_X) && a >= s.vaddr && a - s.vaddr < s.filesz)
            return s.vaddr + s.filesz;
    return a;
}

bool Discoverer::segment_start(uint32_t a) const
{
    for (const auto &s : elf.segments)
        if (s.type == ELF_PT_LOAD && (s.flags & ELF_PF_X) && a == s.vaddr) return true;
    return false;
}

uint32_t Discoverer::cap(uint32_t a) const
{
    uint32_t c = segment_end(a);
    auto it = strong.upper_bound(a);
    return it != strong.end() && *it < c ? *it : c;
}

// Code before a ends in an unconditional transfer, maybe followed by
// zero padding: the shape of the gap between two functions.
// A call that never comes back, as far as is known.
bool Discoverer::ends_call(const Insn &in) const
{
    Flow f = r5900_flow(in.op);
    if (f != Flow::Call && f != Flow::CallLikely) return false;
    return (in.op == JAL || r5900_always_taken(in)) && noreturn.count(r5900_target(in));
}

bool Discoverer::ends(const Insn &in) const
{
    return unconditional(in) || ends_call(in);
}

// Code before a ends in an unconditional transfer or a call that never
// returns, maybe followed by zero padding: the shape of the gap between
// two functions. With any_call, a call of any function will do.
bool Discoverer::looks_like_start(uint32_t a, bool any_call) const
{
    if (segment_start(a)) return true;
    for (int pad = 0; pad < 16 && a >= 8; pad++, a -= 4) {
        Insn prev;
        if (decode(a - 8, prev)) {
            Flow f = r5900_flow(prev.op);
            if (ends(prev)) return true;
            if (any_call && (f == Flow::Call || f == Flow::CallLikely) && (prev.op == JAL || r5900_always_taken(prev)))
                return true;
        }
        uint32_t w;
        if (!elf.word_at(a - 4, w) || w) return false;
    }
    return false;
}

// From a start to the last return or unconditional jump that no branch
// seen so far passes, or to the limit. A computed walk (labels taken as
// values) goes on past its returns up to the next start known from
// elsewhere, since its labels may be reached only through the JR.
Walk Discoverer::walk(uint32_t s, bool computed, uint32_t stop) const
{
    Walk w;
    w.computed = computed;
    uint32_t limit = cap(s), furthest = s;
    if (stop > s && stop < limit) limit = stop;
    uint32_t beyond = 0;  // where a computed walk last went on past a return
    std::vector<Insn> ins;
    uint32_t p = s;
    auto undecodable = [&](uint32_t a) {
        Insn in;
        if (decode(a, in)) return false;
        uint32_t word;
        if (elf.in_text(a) && elf.word_at(a, word) && !w.bad) w.bad = a, w.bad_word = word;
        return true;
    };
    auto known_start = [&](uint32_t a) {
        auto it = cand.find(a);
        return it != cand.end() && (it->second & ~CODE);
    };
    for (; p < limit; p += 4) {
        Insn in;
        if (undecodable(p) || !decode(p, in)) break;
        Flow f = r5900_flow(in.op);
        if (f == Flow::None) {
            ins.push_back(in);
            continue;
        }
        Insn slot;
        if (!elf.in_text(p + 4)) {
            w.cut = p;
            break;
        }
        if (undecodable(p + 4) || !decode(p + 4, slot)) break;
        ins.push_back(in);
        uint32_t t = r5900_target(in);
        switch (f) {
        case Flow::Call:
        case Flow::CallLikely: w.calls.push_back(t); break;
        case Flow::Branch:
        case Flow::BranchLikely:
        case Flow::Jump:
            // A J to a known start is a tail call, and so is one past
            // everything the function reaches to what looks like the start
            // of another; other J, as older compilers write them for
            // jumps inside a function, stay inside.
            if (t >= s && t < limit &&
                !(in.op == J && t != s && (cand.count(t) || (t > furthest && t >= p + 8 && looks_like_start(t)))))
                furthest = std::max(furthest, t);
            else w.jumps.push_back(t);
            break;
        case Flow::JumpReg:
            if (in.rs != 31 && !entry_ra(ins, (int)ins.size() - 1, in.rs)) {
                Table tb;
                if (jump_table(ins, s, limit, tb)) {
                    furthest = std::max(furthest, tb.labels.back());
                    w.tables.push_back(std::move(tb));
                } else if (!w.unresolved_jr) {
                    w.unresolved_jr = p;
                }
            }
            break;
        default: break;
        }
        ins.push_back(slot);
        p += 4;
        if ((f == Flow::Call || f == Flow::CallLikely) && furthest < p + 4) w.quiet.push_back(p + 4);
        if (ends(in) && furthest < p + 4) {
            Insn next;
            if (computed && p + 4 < limit && !known_start(p + 4) && decode(p + 4, next)) {
                beyond = p + 4;
                continue;
            }
            p += 4;
            break;
        }
    }
    // Walked on past a return into what is no code: the function ended
    // at that return.
    if (w.bad && beyond && w.bad >= beyond) {
        w.bad = w.bad_word = 0;
        p = beyond;
    }
    w.end = std::min(p, limit);
    code_pointers(ins, w);
    return w;
}

// A walk whose unresolved JR may go to labels taken as values: the
// function builds an address inside itself or past its end (before the
// limit) in a register, or data other than a jump table found holds one.
// A start found from elsewhere than the symbols whose walk runs past a
// call into what is no code ends after that call: the call never
// returned.
Walk Discoverer::walk_start(uint32_t s, bool strong_start, uint32_t stop) const
{
    Walk w = walk(s, false, stop);
    if (w.bad && !strong_start && !stop) {
        auto it = std::upper_bound(w.quiet.begin(), w.quiet.end(), w.bad);
        if (it != w.quiet.begin()) return walk_start(s, false, *std::prev(it));
    }
    if (!w.unresolved_jr || w.bad || w.cut) return w;
    uint32_t limit = cap(s);
    if (stop && stop < limit) limit = stop;
    for (uint32_t v : w.code_ptrs)
        if (v > s && v < limit) return walk(s, true, stop);
    for (auto it = data_values.upper_bound({s, UINT32_MAX}); it != data_values.end() && it->first < limit; ++it)
        if (!table_words.count(it->second)) return walk(s, true, stop);
    return w;
}

// Whether a call of the function at s may come back: some path from its
// start reaches a return, a jump to code that may return, or its end.
// The paths stop at endless loops, BREAK, the exit calls and calls of
// functions that never return. With sure, only a return through ra (or
// a copy of it) or a tail jump to a function that surely returns counts,
// and only past calls of functions that surely return.
bool Discoverer::may_return(uint32_t s, const Walk &w, bool sure) const
{
    std::vector<Insn> ins;
    for (uint32_t a = s; a < w.end + 4; a += 4) {
        Insn in;
        if (!decode(a, in)) break;
        ins.push_back(in);
    }
    int n = (int)(w.end - s) / 4;
    if ((int)ins.size() < n) return true;
    auto inside = [&](uint32_t a) { return a >= s && a < w.end; };
    std::vector<char> seen((size_t)n, 0);
    std::vector<int> work{0};
    while (!work.empty()) {
        int k = work.back();
        work.pop_back();
        while (true) {
            if (k >= n) {
                if (sure) break;
                return true;  // runs past what is known of it
            }
            if (seen[k]) break;
            seen[k] = 1;
            const Insn &in = ins[k];
            Flow f = r5900_flow(in.op);
            if (f == Flow::None) {
                if (in.op == BREAK) break;
                if (in.op == SYSCALL) {
                    int v = writer(ins, k, 3);
                    if (v >= 0 && (ins[v].op == ADDIU || ins[v].op == ORI) && !ins[v].rs &&
                        exit_call(ins[v].op == ORI ? ins[v].uimm : (uint32_t)ins[v].simm))
                        break;
                }
                k++;
                continue;
            }
            uint32_t t = r5900_target(in);
            bool stop = false;
            switch (f) {
            case Flow::Branch:
            case Flow::BranchLikely:
            case Flow::Jump:
                if (inside(t)) work.push_back((int)(t - s) / 4);
                else if (sure ? returns.count(t) : !noreturn.count(t)) return true;  // a tail jump
                stop = f == Flow::Jump || r5900_always_taken(in);
                break;
            case Flow::Call:
            case Flow::CallLikely:
                stop = ends_call(in) || (sure && !returns.count(t));
                break;
            case Flow::CallReg: break;
            case Flow::JumpReg: {
                auto tb = std::find_if(w.tables.begin(), w.tables.end(),
                                       [&](const Table &x) { return x.jr == in.addr; });
                if (in.rs == 31 ? !jumps_away(ins, k)
                                : sure ? entry_ra(ins, k, in.rs) : tb == w.tables.end())
                    return true;
                if (tb != w.tables.end())
                    for (uint32_t l : tb->labels) {
                        if (!inside(l)) {
                            if (sure) continue;
                            return true;
                        }
                        work.push_back((int)(l - s) / 4);
                    }
                stop = true;
                break;
            }
            case Flow::None: break;
            }
            if (stop) break;
            k += 2;
        }
    }
    return false;
}

// a is reached in w's function only past a call (and zero padding) that
// no branch before it passes, and that may never come back.
bool Discoverer::quiet(const Walk &w, uint32_t a) const
{
    if (w.computed) return false;
    auto it = std::upper_bound(w.quiet.begin(), w.quiet.end(), a);
    if (it == w.quiet.begin()) return false;
    uint32_t q = *std::prev(it), word;
    Insn call;
    // After a call that surely comes back the code goes on: a second
    // entry point of the same function.
    if (a - q >= 64 || !decode(q - 8, call)) return false;
    uint32_t t = r5900_target(call);
    if (!analyzed.count(t) || returns.count(t)) return false;
    for (; q < a; q += 4)
        if (!elf.word_at(q, word) || word) return false;
    return true;
}

void Discoverer::add(uint32_t a, uint8_t origin, bool &changed)
{
    Insn in;
    if (!decode(a, in)) return;
    uint8_t &o = cand[a];
    if ((o | origin) != o) changed = true;
    o |= origin;
}

}  // namespace discover
