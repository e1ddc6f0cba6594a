// What the registers hold, read back from an instruction along the straight
// road into it: the instruction that last wrote a register, constants built
// by LUI, the return address kept in a copy. Takes the instructions a walk
// (discover_walk.cpp) has decoded so far; decides where a JR goes through a
// jump table, which JR ra is a longjmp and which addresses the code builds;
// leaves the tables and code pointers in the Walk, for the walk to follow
// and for the rounds (discover.cpp) to take as candidates.

#include <map>
#include <set>

#include "discoverer.h"

namespace discover {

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

// Index of the last instruction before ins[from] that writes r, on the
// straight road into it; -1 when it is not found nearby. Calls are passed
// over, as the compiler keeps values across callees it knows: a table
// read wrongly costs nothing, since a label is only taken for a value
// equal to its own address.
int Discoverer::writer(const std::vector<Insn> &ins, int from, int r)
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
int Discoverer::only_writer(const std::vector<Insn> &ins, int from, int r)
{
    int found = -1, writes = 0;
    for (int k = 0; k < from; k++)
        if (written(ins[k]) == r) found = k, writes++;
    return writes <= 2 ? found : -1;
}

// A constant built by LUI, optionally followed by ADDIU or ORI.
bool Discoverer::constant(const std::vector<Insn> &ins, int k, uint32_t &v)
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
bool Discoverer::entry_ra(const std::vector<Insn> &ins, int from, int r)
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
bool Discoverer::jump_table(const std::vector<Insn> &ins, uint32_t start, uint32_t limit, Table &t) const
{
    int j = (int)ins.size() - 1;
    int k1 = writer(ins, j, ins[j].rs);
    if (k1 < 0 || ins[k1].op != LW) return false;
    int k2 = writer(ins, k1, ins[k1].rs);
    if (k2 < 0 || (ins[k2].op != ADDU && ins[k2].op != DADDU && ins[k2].op != ADD && ins[k2].op != DADD)) return false;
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

// Code addresses built by LUI and ADDIU or ORI, the LUI on the straight
// road or, for an ADDIU at a branch target, in that branch's delay slot
// or before it.
void Discoverer::code_pointers(const std::vector<Insn> &ins, Walk &w) const
{
    std::multimap<uint32_t, int> branches;  // target -> index of the branch
    for (int k = 0; k < (int)ins.size(); k++) {
        Flow f = r5900_flow(ins[k].op);
        if (f == Flow::Branch || f == Flow::BranchLikely || f == Flow::Jump) branches.emplace(r5900_target(ins[k]), k);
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

// A JR ra whose ra was loaded from memory other than the stack, in a
// function that stores ra nowhere: a longjmp, which goes elsewhere than
// to its caller.
bool Discoverer::jumps_away(const std::vector<Insn> &ins, int j)
{
    int k = writer(ins, j, 31);
    if (k < 0 || (ins[k].op != LW && ins[k].op != LD && ins[k].op != LQ) || ins[k].rs == 29 || ins[k].rs == 30)
        return false;
    for (const Insn &in : ins)
        if ((in.op == SW || in.op == SD || in.op == SQ) && in.rt == 31) return false;
    return true;
}

}  // namespace discover
