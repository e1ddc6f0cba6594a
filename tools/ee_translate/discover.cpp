#include "discover.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "r5900_decode.h"

using enum Op;

namespace {

// How a candidate start was found; a candidate may be found several ways.
// CODE: an address built in a register by LUI with ADDIU or ORI, a weak guess
// that never fails the build.
enum Origin : uint8_t { ENTRY = 1, SYMBOL = 2, LISTED = 4, CALLED = 8, JUMPED = 16, DATA = 32, CODE = 64 };
const uint8_t STRONG = ENTRY | SYMBOL | LISTED;

struct Table {
    uint32_t jr, addr, count;
    std::vector<uint32_t> labels;  // distinct, ascending
};

struct Walk {
    uint32_t end = 0;
    uint32_t bad = 0, bad_word = 0;      // an undecodable word that the code runs into
    uint32_t cut = 0;                    // a transfer whose delay slot lies outside the text
    uint32_t unresolved_jr = 0;          // the first JR through a register with no table found
    bool computed = false;               // labels taken as values: walked on past its returns
    std::vector<uint32_t> calls, jumps;  // targets that leave the function
    std::vector<uint32_t> code_ptrs;     // code addresses built in registers
    std::vector<Table> tables;
    // Addresses just past a call's delay slot that no branch seen before
    // reaches or passes: the function goes on there only if the call returns.
    std::vector<uint32_t> quiet;
};

bool unconditional(const Insn &in)
{
    Flow f = r5900_flow(in.op);
    if (f == Flow::JumpReg || f == Flow::Jump) return true;
    return (f == Flow::Branch || f == Flow::BranchLikely) && r5900_always_taken(in);
}

// The general register an instruction writes, -1 for none.
int written(const Insn &in)
{
    switch (in.op) {
    case SB:
    case SH:
    case SW:
    case SD:
    case SQ:
    case SWL:
    case SWR:
    case SDL:
    case SDR:
    case SWC1:
    case SQC2:
    case LWC1:
    case LQC2:
    case MTC0:
    case MTC1:
    case CTC1:
    case CTC2:
    case QMTC2:
    case MTHI:
    case MTLO:
    case MTHI1:
    case MTLO1:
    case MTSA:
    case MTSAB:
    case MTSAH:
    case SYNC:
    case CACHE:
    case PREF:
    case BREAK:
    case SYSCALL:
    case VU0_MACRO:
    case EI:
    case DI: return -1;
    case JAL:
    case BLTZAL:
    case BGEZAL:
    case BLTZALL:
    case BGEZALL: return 31;
    case JALR: return in.rd;
    case ADDI:
    case ADDIU:
    case SLTI:
    case SLTIU:
    case ANDI:
    case ORI:
    case XORI:
    case LUI:
    case DADDI:
    case DADDIU:
    case LB:
    case LH:
    case LW:
    case LBU:
    case LHU:
    case LWU:
    case LD:
    case LQ:
    case LWL:
    case LWR:
    case LDL:
    case LDR:
    case MFC0:
    case MFC1:
    case CFC1:
    case CFC2:
    case QMFC2: return in.rt;
    default: break;
    }
    if (r5900_flow(in.op) != Flow::None) return -1;
    if (in.op >= ADD_S && in.op <= CVT_S_W) return -1;  // floating-point registers only
    return in.rd;
}

// A register copy (move rd, rs), -1 for none; else the source register.
int move_source(const Insn &in)
{
    bool add = in.op == ADDU || in.op == DADDU || in.op == OR || in.op == ADD || in.op == DADD;
    if (!add || !in.rd || (in.rs && in.rt)) return -1;
    return in.rs ? in.rs : in.rt;
}

// Kernel calls after which the calling thread never runs on: Exit,
// ExitThread, ExitDeleteThread.
bool exit_call(uint32_t number)
{
    return number == 4 || number == 35 || number == 36;
}

struct Discoverer {
    const ElfFile &elf;
    std::map<uint32_t, uint8_t> cand;
    std::set<uint32_t> strong;
    std::vector<std::pair<uint32_t, uint32_t>> data_words;  // (where, value) pointing at text
    std::set<uint32_t> table_words;                         // words of jump tables found
    std::set<std::pair<uint32_t, uint32_t>> data_values;    // (value, where) of data_words
    std::set<uint32_t> noreturn;                            // functions learned never to return
    std::set<uint32_t> returns;                             // and those that surely return
    std::set<uint32_t> analyzed;                            // starts looked at for both

    explicit Discoverer(const ElfFile &e) : elf(e) {}

    bool decode(uint32_t a, Insn &in) const
    {
        uint32_t w;
        if (!elf.in_text(a) || !elf.word_at(a, w)) return false;
        in = r5900_decode(a, w);
        return in.op != INVALID;
    }

    // End of the executable segment that holds a.
    uint32_t segment_end(uint32_t a) const
    {
        for (const auto &s : elf.segments)
            if (s.type == ELF_PT_LOAD && (s.flags & ELF_PF_X) && a >= s.vaddr && a - s.vaddr < s.filesz)
                return s.vaddr + s.filesz;
        return a;
    }
    bool segment_start(uint32_t a) const
    {
        for (const auto &s : elf.segments)
            if (s.type == ELF_PT_LOAD && (s.flags & ELF_PF_X) && a == s.vaddr) return true;
        return false;
    }

    uint32_t cap(uint32_t a) const
    {
        uint32_t c = segment_end(a);
        auto it = strong.upper_bound(a);
        return it != strong.end() && *it < c ? *it : c;
    }

    // Code before a ends in an unconditional transfer, maybe followed by
    // zero padding: the shape of the gap between two functions.
    // A call that never comes back, as far as is known.
    bool ends_call(const Insn &in) const
    {
        Flow f = r5900_flow(in.op);
        if (f != Flow::Call && f != Flow::CallLikely) return false;
        return (in.op == JAL || r5900_always_taken(in)) && noreturn.count(r5900_target(in));
    }
    bool ends(const Insn &in) const
    {
        return unconditional(in) || ends_call(in);
    }

    // Code before a ends in an unconditional transfer or a call that never
    // returns, maybe followed by zero padding: the shape of the gap between
    // two functions. With any_call, a call of any function will do.
    bool looks_like_start(uint32_t a, bool any_call = false) const
    {
        if (segment_start(a)) return true;
        for (int pad = 0; pad < 16 && a >= 8; pad++, a -= 4) {
            Insn prev;
            if (decode(a - 8, prev)) {
                Flow f = r5900_flow(prev.op);
                if (ends(prev)) return true;
                if (any_call && (f == Flow::Call || f == Flow::CallLikely) &&
                    (prev.op == JAL || r5900_always_taken(prev)))
                    return true;
            }
            uint32_t w;
            if (!elf.word_at(a - 4, w) || w) return false;
        }
        return false;
    }

    // Index of the last instruction before ins[from] that writes r, on the
    // straight road into it; -1 when it is not found nearby. Calls are passed
    // over, as the compiler keeps values across callees it knows: a table
    // read wrongly costs nothing, since a label is only taken for a value
    // equal to its own address.
    static int writer(const std::vector<Insn> &ins, int from, int r)
    {
        for (int k = from - 1; k >= 0 && k >= from - 96; k--) {
            // From a delay slot the road runs through its own transfer.
            if (k == from - 1 && r5900_flow(ins[k].op) != Flow::None) {
                if (written(ins[k]) == r) return k;
                continue;
            }
            if (k > 0 && unconditional(ins[k - 1])) return -1;  // a delay slot off our road
            if (unconditional(ins[k])) return -1;
            if (written(ins[k]) == r) return k;
        }
        return -1;
    }

    // The last instruction before ins[from] that writes r, when r is set
    // only there (and by the LUI of its constant): a table base that the
    // function set up once and jumps through from several places, as a
    // threaded interpreter does. -1 otherwise.
    static int only_writer(const std::vector<Insn> &ins, int from, int r)
    {
        int found = -1, writes = 0;
        for (int k = 0; k < from; k++)
            if (written(ins[k]) == r) found = k, writes++;
        return writes <= 2 ? found : -1;
    }

    // A constant built by LUI, optionally followed by ADDIU or ORI.
    static bool constant(const std::vector<Insn> &ins, int k, uint32_t &v)
    {
        if (k < 0) return false;
        const Insn &in = ins[k];
        if (in.op == LUI) return v = in.uimm << 16, true;
        if (in.op == ADDIU || in.op == DADDIU || in.op == ORI) {
            uint32_t hi;
            if (!constant(ins, writer(ins, k, in.rs), hi)) return false;
            v = in.op == ORI ? hi | in.uimm : hi + (uint32_t)in.simm;
            return true;
        }
        return false;
    }

    // True when r at ins[from] holds the return address the function was
    // entered with: copied from ra by moves on the straight road, ra itself
    // written nowhere before the first copy.
    static bool entry_ra(const std::vector<Insn> &ins, int from, int r)
    {
        for (int hops = 0; hops < 4 && r != 31; hops++) {
            int k = writer(ins, from, r);
            if (k < 0 || (r = move_source(ins[k])) < 0) return false;
            from = k;
        }
        if (r != 31) return false;
        for (int k = 0; k < from; k++)
            if (written(ins[k]) == 31) return false;
        return true;
    }

    // The usual switch: a bound check, the index shifted by two, added to the
    // table's address, the word loaded and jumped through.
    bool jump_table(const std::vector<Insn> &ins, uint32_t start, uint32_t limit, Table &t) const
    {
        int j = (int)ins.size() - 1;
        int k1 = writer(ins, j, ins[j].rs);
        if (k1 < 0 || ins[k1].op != LW) return false;
        int k2 = writer(ins, k1, ins[k1].rs);
        if (k2 < 0 || (ins[k2].op != ADDU && ins[k2].op != DADDU && ins[k2].op != ADD && ins[k2].op != DADD))
            return false;
        uint32_t base = 0;
        int index_reg = -1, shift_at = -1;
        uint32_t mask_count = 0;  // table size given by an ANDI mask on the index
        bool have_base = false;
        bool far_base = false;  // set up away from the jump: only a bounded table is believed
        for (int operand : {ins[k2].rs, ins[k2].rt}) {
            int k = writer(ins, k2, operand);
            if (k < 0) far_base = (k = only_writer(ins, k2, operand)) >= 0;
            if (k < 0) return false;
            if ((ins[k].op == SLL || ins[k].op == DSLL) && ins[k].sa == 2 && index_reg < 0) {
                index_reg = ins[k].rt;
                shift_at = k;
                int m = writer(ins, k, index_reg);
                if (m < 0) m = only_writer(ins, k, index_reg);  // masked once for several switches
                if (m >= 0 && ins[m].op == ANDI) mask_count = ins[m].uimm + 1;
            } else if (ins[k].op == ANDI && !(ins[k].uimm & 3) && index_reg < 0) {
                // (x >> n) & 0x1C: an index already scaled by four.
                index_reg = ins[k].rs;
                shift_at = k;
                mask_count = (ins[k].uimm >> 2) + 1;
            } else if (!have_base && constant(ins, k, base)) {
                have_base = true;
            } else {
                return false;
            }
        }
        if (!have_base || index_reg < 0) return false;
        t.jr = ins[j].addr;
        t.addr = base + (uint32_t)ins[k1].simm;
        uint32_t count = 0;
        // The bound check: near the shift, or further back (a second switch
        // on the same value reuses the first one's) while the index keeps
        // its value.
        bool rewritten = false;
        for (int k = shift_at - 1; k >= 0 && (k >= shift_at - 16 || !rewritten); k--) {
            if (ins[k].op == SLTIU && ins[k].rs == index_reg && (k >= shift_at - 16 || !rewritten)) {
                count = ins[k].uimm;
                break;
            }
            rewritten |= written(ins[k]) == index_reg;
        }
        if (mask_count && (!count || mask_count < count)) count = mask_count;
        bool bounded = count != 0;
        if (!bounded && far_base) return false;
        if (!bounded) count = 1024;
        std::set<uint32_t> labels;
        uint32_t n = 0;
        for (; n < count; n++) {
            uint32_t w;
            bool code = elf.word_at(t.addr + 4 * n, w) && !(w & 3) && w >= start && w < limit;
            if (!code) {
                if (bounded) return false;
                break;
            }
            labels.insert(w);
        }
        if (!n) return false;
        t.count = n;
        t.labels.assign(labels.begin(), labels.end());
        return true;
    }

    // From a start to the last return or unconditional jump that no branch
    // seen so far passes, or to the limit. A computed walk (labels taken as
    // values) goes on past its returns up to the next start known from
    // elsewhere, since its labels may be reached only through the JR.
    Walk walk(uint32_t s, bool computed = false, uint32_t stop = 0) const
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

    // Code addresses built by LUI and ADDIU or ORI, the LUI on the straight
    // road or, for an ADDIU at a branch target, in that branch's delay slot
    // or before it.
    void code_pointers(const std::vector<Insn> &ins, Walk &w) const
    {
        std::multimap<uint32_t, int> branches;  // target -> index of the branch
        for (int k = 0; k < (int)ins.size(); k++) {
            Flow f = r5900_flow(ins[k].op);
            if (f == Flow::Branch || f == Flow::BranchLikely || f == Flow::Jump)
                branches.emplace(r5900_target(ins[k]), k);
        }
        for (int k = 0; k < (int)ins.size(); k++) {
            const Insn &in = ins[k];
            if ((in.op != ADDIU && in.op != ORI) || !in.rs) continue;
            uint32_t v = 0;
            bool found = constant(ins, k, v);
            for (auto [it, last] = branches.equal_range(in.addr); !found && it != last; ++it) {
                int b = it->second;
                if (b + 1 >= (int)ins.size()) continue;
                int hi = written(ins[b + 1]) == in.rs ? b + 1 : writer(ins, b, in.rs);
                if (hi >= 0 && ins[hi].op == LUI) {
                    uint32_t h = ins[hi].uimm << 16;
                    v = in.op == ORI ? h | in.uimm : h + (uint32_t)in.simm;
                    found = true;
                }
            }
            if (found && !(v & 3) && elf.in_code(v)) w.code_ptrs.push_back(v);
        }
    }

    // A walk whose unresolved JR may go to labels taken as values: the
    // function builds an address inside itself or past its end (before the
    // limit) in a register, or data other than a jump table found holds one.
    // A start found from elsewhere than the symbols whose walk runs past a
    // call into what is no code ends after that call: the call never
    // returned.
    Walk walk_start(uint32_t s, bool strong_start = false, uint32_t stop = 0) const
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

    // A JR ra whose ra was loaded from memory other than the stack, in a
    // function that stores ra nowhere: a longjmp, which goes elsewhere than
    // to its caller.
    static bool jumps_away(const std::vector<Insn> &ins, int j)
    {
        int k = writer(ins, j, 31);
        if (k < 0 || (ins[k].op != LW && ins[k].op != LD && ins[k].op != LQ) || ins[k].rs == 29 || ins[k].rs == 30)
            return false;
        for (const Insn &in : ins)
            if ((in.op == SW || in.op == SD || in.op == SQ) && in.rt == 31) return false;
        return true;
    }

    // Whether a call of the function at s may come back: some path from its
    // start reaches a return, a jump to code that may return, or its end.
    // The paths stop at endless loops, BREAK, the exit calls and calls of
    // functions that never return. With sure, only a return through ra (or
    // a copy of it) or a tail jump to a function that surely returns counts,
    // and only past calls of functions that surely return.
    bool may_return(uint32_t s, const Walk &w, bool sure = false) const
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
    bool quiet(const Walk &w, uint32_t a) const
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

    void add(uint32_t a, uint8_t origin, bool &changed)
    {
        Insn in;
        if (!decode(a, in)) return;
        uint8_t &o = cand[a];
        if ((o | origin) != o) changed = true;
        o |= origin;
    }
};

}  // namespace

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
