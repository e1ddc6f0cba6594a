// Analyses of the VU1-to-C compiler over a micro memory image: which pairs a
// program holds, where its jumps can land, its flow table, which pairs must
// compute MAC and status flags, and where a Q or P result may be in flight.
#include <cstring>

#include "vu.h"
#include "vu_jit_gen.h"

namespace {

constexpr u32 I_BIT = 1u << 31, E_BIT = 1u << 30;

// Scratch of the reach analysis: shared, so one analysis at a time.
u32 reach_stack[8192];
u8 reach_targets[2048];
u8 e_delay[2048];

bool has_lower(const u8 *code, int p)
{
    return !(vujit_word(code, p, 1) & I_BIT);
}

u32 opcode(u32 lower)
{
    return lower >> 25;
}

bool is_cond_branch(u32 op)
{
    return op == 0x28 || op == 0x29 || (op >= 0x2C && op <= 0x2F);
}

int branch_target(int p, u32 lower)
{
    return (p + 1 + (int)(lower & 0x7FF)) & 2047;
}

void add_succ(VujitFlow *flow, int from, int to)
{
    from &= 2047;
    for (int k = 0; k < flow->count[from]; k++)
        if (flow->succ[from][k] == (u32)to) return;
    if (flow->count[from] == 16) {
        flow->open[from] = 1;
        flow->overflow = 1;
        return;
    }
    flow->succ[from][flow->count[from]++] = (u32)to;
}

// A pair whose upper writes flags when asked to.
bool is_setter(const u8 *code, int p)
{
    VuDecoded d;
    vu_decode_pair(&d, vujit_word(code, p, 0), vujit_word(code, p, 1));
    if (d.kind == VU_KIND_OPMULA || d.kind == VU_KIND_OPMSUB) return true;
    return d.kind == VU_KIND_FMAC && vu_fmac_clamps(d.op);
}

// Lower opcode of pair p, or -1 without a lower instruction.
int lower_op(const u8 *code, int p)
{
    return has_lower(code, p) ? (int)opcode(vujit_word(code, p, 0)) : -1;
}

// dst[p] = some successor of p is set in src.
void step_back(const u8 *reach, const VujitFlow *flow, const u8 *src, u8 *dst)
{
    for (int p = 0; p < 2048; p++) {
        dst[p] = 0;
        if (!reach[p]) continue;
        for (int k = 0; k < flow->count[p]; k++)
            if (src[flow->succ[p][k]]) dst[p] = 1;
    }
}

}  // namespace

void vujit_is_branch(const u8 *code, int pair, int *branch, int *e_bit)
{
    u32 upper = vujit_word(code, pair, 1);
    *e_bit = (upper & E_BIT) != 0;
    *branch = 0;
    if (upper & I_BIT) return;
    u32 op = opcode(vujit_word(code, pair, 0));
    *branch = op == 0x20 || op == 0x21 || op == 0x24 || op == 0x25 || is_cond_branch(op);
}

void vujit_reach(const u8 *code, int entry, u8 *reach)
{
    memset(reach, 0, 2048);
    memset(e_delay, 0, sizeof e_delay);
    int sp = 0;
    auto push = [&](int p) {
        if (sp < (int)(sizeof reach_stack / sizeof reach_stack[0])) reach_stack[sp++] = (u32)(p & 2047);
    };
    push(entry);
    for (;;) {
        while (sp) {
            int p = (int)reach_stack[--sp];
            if (reach[p]) continue;
            reach[p] = 1;
            if (e_delay[p]) continue;  // a path ends after an E bit's delay slot
            u32 upper = vujit_word(code, p, 1), lower = vujit_word(code, p, 0);
            int next = (p + 1) & 2047;
            if (upper & E_BIT) {
                if (!reach[next]) {
                    e_delay[next] = 1;
                    push(next);
                }
                continue;
            }
            if (upper & I_BIT) {
                push(next);
                continue;
            }
            u32 op = opcode(lower);
            if (op == 0x20 || op == 0x21 || is_cond_branch(op)) push(branch_target(p, lower));
            if (op == 0x21 || op == 0x25) push(p + 2);
            push(next);
        }
        if (!vujit_jump_targets(code, reach, reach_targets)) return;
        for (int p = 0; p < 2048; p++)
            if (reach_targets[p] && !reach[p]) push(p);
    }
}

int vujit_jump_targets(const u8 *code, const u8 *reach, u8 *targets)
{
    u32 bases = 0;
    for (int p = 0; p < 2048; p++) {
        int op = reach[p] ? lower_op(code, p) : -1;
        if (op == 0x24 || op == 0x25) bases |= 1u << ((vujit_word(code, p, 0) >> 11) & 15);
    }
    memset(targets, 0, 2048);
    if (!bases) return 0;
    int fresh = 0;
    for (int p = 0; p < 2048; p++) {
        if (!reach[p] || lower_op(code, p) != 0x08) continue;
        u32 lower = vujit_word(code, p, 0);
        if (((lower >> 11) & 31) != 0 || !(bases & (1u << ((lower >> 16) & 15)))) continue;
        int t = (int)(lower & 0x7FF);
        if (!targets[t] && !reach[t]) fresh++;
        targets[t] = 1;
    }
    return fresh;
}

void vujit_flow_table(const u8 *code, const u8 *reach, const u8 *targets, VujitFlow *flow)
{
    memset(flow, 0, sizeof *flow);
    for (int j = 0; j < 2048; j++) {
        if (!reach[j]) continue;
        u32 upper = vujit_word(code, j, 1), lower = vujit_word(code, j, 0);
        int next = (j + 1) & 2047;
        if (!(upper & I_BIT) && lower != VU_LOWER_NOP && !vujit_lower_translated(lower)) flow->open[j] = 1;
        if (reach[next]) add_succ(flow, j, next);
        else flow->open[j] = 1;
        if (upper & (E_BIT | I_BIT)) continue;
        u32 op = opcode(lower);
        if (op == 0x20 || op == 0x21 || is_cond_branch(op)) {
            int t = branch_target(j, lower);
            if (reach[t]) add_succ(flow, next, t);
            else flow->open[next] = 1;
        } else if (op == 0x24 || op == 0x25) {
            flow->open[next] = 1;
            for (int t = 0; t < 2048; t++)
                if (targets[t] && reach[t]) add_succ(flow, next, t);
            // A JR returns to the pair after some BAL's or JALR's delay slot.
            for (int r = 0; r < 2048; r++) {
                int rop = reach[r] ? lower_op(code, r) : -1;
                int back = (r + 2) & 2047;
                if ((rop == 0x21 || rop == 0x25) && reach[back]) add_succ(flow, next, back);
            }
        }
    }
}

// The flags a pair leaves must be the interpreter's wherever they can be seen:
// by a flag read (the slot it sees holds the flags of four pairs before), by
// FSSET and FCSET (which copy them into every slot), and at every exit from
// compiled code, a hop or the end of the program, whose successor reads the
// current flags and the last four slots. Sticky status bits are seen at any
// later exit or sticky read that no FSSET comes before.
void vujit_flag_liveness(const u8 *code, const u8 *reach, const VujitFlow *flow, u8 *flag_use)
{
    if (flow->overflow) {  // successors are missing: every pair may be seen
        memset(flag_use, 1, 2048);
        return;
    }
    u8 setter[2048] = {}, fsset[2048] = {}, exits[2048] = {}, readers[2048] = {}, sticky_readers[2048] = {};
    u8 seen[2048] = {}, near[2048], tmp[2048];
    for (int p = 0; p < 2048; p++) {
        if (!reach[p]) continue;
        setter[p] = is_setter(code, p);
        int op = lower_op(code, p);
        u32 lower = vujit_word(code, p, 0);
        int prev = (p - 1) & 2047;
        exits[p] = flow->open[p] || (reach[prev] && (vujit_word(code, prev, 1) & E_BIT));
        readers[p] = op == 0x14 || op == 0x16 || op == 0x17 || (op >= 0x18 && op <= 0x1B);
        // FSOR returns the sticky bits whatever its immediate; FSAND those it keeps.
        sticky_readers[p] = op == 0x14 || op == 0x17 || (op == 0x16 && (((lower >> 6) & 0x1F) || (lower & (1u << 21))));
        fsset[p] = op == 0x15;
        seen[p] = op == 0x11 || op == 0x15;
    }
    // An exit up to three pairs on, or a read one to four pairs on.
    memcpy(near, exits, sizeof near);
    for (int r = 0; r <= 3; r++) {
        for (int p = 0; p < 2048; p++) seen[p] |= near[p];
        step_back(reach, flow, near, tmp);
        memcpy(near, tmp, sizeof tmp);
    }
    memcpy(near, readers, sizeof near);
    for (int r = 1; r <= 4; r++) {
        step_back(reach, flow, near, tmp);
        memcpy(near, tmp, sizeof tmp);
        for (int p = 0; p < 2048; p++) seen[p] |= near[p];
    }
    // MAC and status flow unchanged through pairs that set none; sticky bits
    // through pairs without FSSET.
    u8 sticky[2048];
    memcpy(sticky, exits, sizeof sticky);
    memcpy(flag_use, seen, 2048);
    for (bool changed = true; changed;) {
        changed = false;
        for (int p = 0; p < 2048; p++) {
            if (!reach[p]) continue;
            for (int k = 0; k < flow->count[p]; k++) {
                u32 s = flow->succ[p][k];
                if (!flag_use[p] && flag_use[s] && !setter[s]) flag_use[p] = changed = true;
                if (!sticky[p] && !fsset[s] && (sticky[s] || sticky_readers[s])) sticky[p] = changed = true;
            }
        }
    }
    for (int p = 0; p < 2048; p++) flag_use[p] = reach[p] && (flag_use[p] || (sticky[p] && !fsset[p]));
}

// A result may already be in flight at the entry (left by the program that
// handed over): at most the longest latency, as the ticks there count it.
void vujit_qp_pending(const u8 *code, const u8 *reach, const VujitFlow *flow, int entry, u8 *qp)
{
    if (flow->overflow) {
        memset(qp, 3, 2048);
        return;
    }
    static const u8 p_latency[16] = {11, 18, 18, 24, 64, 64, 12, 64, 12, 18, 12, 0, 64, 64, 64, 64};
    u8 qin[2048] = {}, pin[2048] = {};
    qin[entry & 2047] = VUJIT_Q_HORIZON;
    pin[entry & 2047] = VUJIT_P_HORIZON;
    for (bool changed = true; changed;) {
        changed = false;
        for (int j = 0; j < 2048; j++) {
            if (!reach[j]) continue;
            int q = qin[j] > 1 ? qin[j] - 1 : 0, p = pin[j] > 1 ? pin[j] - 1 : 0;
            int code_ = has_lower(code, j) ? vujit_special_code(vujit_word(code, j, 0)) : -1;
            if (code_ == 0x38 || code_ == 0x39) q = 7;
            else if (code_ == 0x3A) q = 13;
            else if (code_ == 0x3B) q = 0;
            else if (code_ >= 0x70) p = p_latency[code_ - 0x70];
            for (int k = 0; k < flow->count[j]; k++) {
                u32 s = flow->succ[j][k];
                if (q > qin[s]) {
                    qin[s] = (u8)q;
                    changed = true;
                }
                if (p > pin[s]) {
                    pin[s] = (u8)p;
                    changed = true;
                }
            }
        }
    }
    for (int j = 0; j < 2048; j++) qp[j] = (qin[j] ? 1 : 0) | (pin[j] ? 2 : 0);
}
