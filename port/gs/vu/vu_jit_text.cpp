// Program text of the VU1-to-C compiler: the two forms of a program (every
// register and flag in v, or registers, flags, I, Q and P in locals), their
// macros, the label table and one block per reached pair.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/log.h"
#include "vu.h"
#include "vu_jit_gen.h"

// Turns the reached pairs of a VU1 program into the C text of one function, vu_prog.
// vujit_generate scans the pairs for the registers they use and for a branch or E bit in a delay
// slot, picks one of the two forms, marks the pairs a computed jump may enter, then has the head
// and the blocks appended to one growing buffer. In the text, blocks fall through, use goto, or
// jump through L2, a table of label addresses by pair; unlabelled entries lead to out, which
// stores the locals back into v. A nonzero vujit_force_locals selects "registers in locals" for
// every program.
int vujit_force_locals;

// Formats straight into the free tail of the buffer and, when the result does not fit, doubles the
// buffer and formats again. A zeroed VujitText is a valid start: the first call allocates 65536
// bytes. A formatting error leaves the length unchanged; running out of memory aborts.
void vujit_append(VujitText *t, const char *fmt, ...)
{
    for (;;) {
        if (t->cap > t->len) {
            va_list ap;
            // Started anew in each round, because vsnprintf uses up the argument list and a retry
            // needs it from the beginning.
            va_start(ap, fmt);
            int n = vsnprintf(t->buf + t->len, t->cap - t->len, fmt, ap);
            va_end(ap);
            if (n < 0) return;
            // n does not count the terminating zero, so it must be strictly smaller: with 10 bytes
            // free, 9 characters fit and 10 do not.
            if ((size_t)n < t->cap - t->len) {
                t->len += (size_t)n;
                return;
            }
        }
        size_t cap = t->cap ? t->cap * 2 : 65536;
        char *buf = (char *)realloc(t->buf, cap);
        if (!buf) {
            log_printf("vujit", "out of memory for a program's text");
            abort();
        }
        t->buf = buf;
        t->cap = cap;
    }
}

namespace {

constexpr u32 I_BIT = 1u << 31, E_BIT = 1u << 30;

int next_pair(int j)
{
    // Pair 2047 is followed by pair 0, as micro memory wraps.
    return (j + 1) & 2047;
}

u32 pc_of(int j)
{
    // Byte address of a pair. The mask lets callers pass j + 2 unwrapped: 2049 becomes pair 1,
    // address 8.
    return (u32)(j & 2047) * 8;
}

bool has_lower(const u8 *code, int j)
{
    return !(vujit_word(code, j, 1) & I_BIT);
}

int lower_op(const u8 *code, int j)
{
    return has_lower(code, j) ? (int)(vujit_word(code, j, 0) >> 25) : -1;
}

// Upper, lower and the upper's write-back of pair j.
int emit_halves(VujitText *t, const u8 *code, int j, int flags_wanted)
{
    // The upper result waits in u while the lower half runs, so the lower half still reads the old
    // register; if both write the same register, the upper value lands last.
    VuDecoded d;
    vu_decode_pair(&d, vujit_word(code, j, 0), vujit_word(code, j, 1));
    int has_result = 0, mask = 0;
    char dest[8] = "";
    vujit_emit_upper(t, &d, flags_wanted, &has_result, dest, &mask);
    int branch = 0;
    if (d.i_bit) {
        vujit_append(t, "    { u32 x = 0x%08Xu; memcpy(&IVAL, &x, 4); }\n", d.lower);
    } else if (!d.lower_nop) {
        // A result of 1 means a branch whose text sets taken and target. A result of 2 means no
        // translation: the text calls lower() instead, which works on v, so the locals are stored
        // before the call and reloaded after it.
        int r = vujit_emit_lower(t, d.lower, pc_of(j));
        if (r == 2)
            vujit_append(t, "    SYNC_OUT(); %slower(v, 0x%08Xu, %uu, &target); SYNC_IN();\n", "", d.lower, pc_of(j));
        branch = r == 1;
    }
    if (has_result) vujit_emit_masked_write(t, dest, "u", mask);
    return branch;
}

// MASK turns the dest bits into lane masks with x in bit 3: 8 gives all ones in lane 0 only. VUM
// takes a quadword index and wraps it at 1024, so 0x401 addresses byte 16.
const char common_macros[] =
    "#define VF0 _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f)\n"
    "#define MASK(d) _mm_castsi128_ps(_mm_setr_epi32(-(((d) >> 3) & 1), -(((d) >> 2) & 1), -(((d) >> 1) & 1), "
    "-((d) & 1)))\n"
    "#define BC(x, k) _mm_shuffle_ps(x, x, _MM_SHUFFLE(k, k, k, k))\n"
    "#define LANE(x, k) _mm_cvtss_f32(BC(x, k))\n"
    "#define VUM(a) ((float *)(vu1_mem + ((((u32)(a)) & 0x3FF) << 4)))\n"
    "\n";

// Flag reads mask fl_pos: a record loaded from a recording may hold any value.
const char locals_macros[] =
    "#define IVAL v->i\n"
    "#define QVAL v->q\n"
    "#define PVAL v->p\n"
    "#define CLIPV v->clip\n"
    "#define SETFLAGS(d, u) set_flags(v, d, u)\n"
    "#define SEEN_MAC v->fl_mac[v->fl_pos & 3]\n"
    "#define SEEN_STATUS v->fl_status[v->fl_pos & 3]\n"
    "#define SEEN_CLIP v->fl_clip[v->fl_pos & 3]\n"
    "#define FCSET(x) do { v->clip = (x); flags_set_all(v); } while (0)\n"
    "#define FSSET(x) do { v->status = (v->status & 0x3F) | (x); flags_set_all(v); } while (0)\n"
    "#define SETQ(x, l) set_q(v, x, l)\n"
    "#define SETP(x, l) set_p(v, x, l)\n"
    "#define WAITQ() do { if (v->q_wait) { v->q = v->q_next; v->q_wait = 0; } } while (0)\n"
    "#define WAITP() do { if (v->p_wait) { v->p = v->p_next; v->p_wait = 0; } } while (0)\n"
    "#define TICK() do { if (v->q_wait && --v->q_wait == 0) v->q = v->q_next; if (v->p_wait && --v->p_wait == 0) "
    "v->p = v->p_next; } while (0)\n"
    "#define FLAGS_ADVANCE() flags_advance(v)\n"
    "\n";

// Q results follow the same exponent rule as in the interpreter (q_rule).
const char v3_macros[] =
    "#define IVAL l_i\n"
    "#define QVAL l_q\n"
    "#define PVAL l_p\n"
    "#define CLIPV l_clip\n"
    "#define SETFLAGS(d, u) vu_flags(d, u, &l_mac, &l_st)\n"
    "#define SEEN_MAC m3\n"
    "#define SEEN_STATUS s3\n"
    "#define SEEN_CLIP c3\n"
    "#define FLAGS_ALL() do { m0 = m1 = m2 = m3 = l_mac; s0 = s1 = s2 = s3 = l_st; c0 = c1 = c2 = c3 = l_clip; } "
    "while (0)\n"
    "#define FCSET(x) do { l_clip = (x); FLAGS_ALL(); } while (0)\n"
    "#define FSSET(x) do { l_st = (l_st & 0x3F) | (x); FLAGS_ALL(); } while (0)\n"
    "#define SETQ(x, l) do { l_qn = q_rule(x); l_qw = (l); } while (0)\n"
    "#define SETP(x, l) do { l_pn = (x); l_pw = (l); } while (0)\n"
    "#define WAITQ() do { if (l_qw) { l_q = l_qn; l_qw = 0; } } while (0)\n"
    "#define WAITP() do { if (l_pw) { l_p = l_pn; l_pw = 0; } } while (0)\n"
    "#define TICKQ() do { if (l_qw && --l_qw == 0) l_q = l_qn; } while (0)\n"
    "#define TICKP() do { if (l_pw && --l_pw == 0) l_p = l_pn; } while (0)\n"
    "#define FLAGS_ADVANCE_MS() do { m3 = m2; m2 = m1; m1 = m0; m0 = l_mac; s3 = s2; s2 = s1; s1 = s0; s0 = l_st; } "
    "while (0)\n"
    "#define FLAGS_ADVANCE_C() do { c3 = c2; c2 = c1; c1 = c0; c0 = l_clip; } while (0)\n"
    "\n";

// The v3 state: fl_pos masked as the interpreter masks it.
const char v3_state_locals[] =
    "    float l_i = v->i, l_q = v->q, l_qn = v->q_next, l_p = v->p, l_pn = v->p_next;\n"
    "    int l_qw = v->q_wait, l_pw = v->p_wait;\n"
    "    u32 l_mac = v->mac, l_st = v->status, l_clip = v->clip, fp_ = v->fl_pos & 3;\n"
    "    u32 m3 = v->fl_mac[fp_], m2 = v->fl_mac[(fp_ + 1) & 3], m1 = v->fl_mac[(fp_ + 2) & 3], m0 = "
    "v->fl_mac[(fp_ + 3) & 3];\n"
    "    u32 s3 = v->fl_status[fp_], s2 = v->fl_status[(fp_ + 1) & 3], s1 = v->fl_status[(fp_ + 2) & 3], s0 = "
    "v->fl_status[(fp_ + 3) & 3];\n"
    "    u32 c3 = v->fl_clip[fp_], c2 = v->fl_clip[(fp_ + 1) & 3], c1 = v->fl_clip[(fp_ + 2) & 3], c0 = "
    "v->fl_clip[(fp_ + 3) & 3];\n"
    "    (void)l_i; (void)l_q; (void)l_qn; (void)l_p; (void)l_pn; (void)l_qw; (void)l_pw;\n"
    "    (void)m3; (void)m2; (void)m1; (void)m0; (void)s3; (void)s2; (void)s1; (void)s0; (void)c3; (void)c2; "
    "(void)c1; (void)c0;\n";

// Writes the flag pipeline back with its oldest entry in slot 0 and fl_pos at 0. A program entered
// with fl_pos 2 took m3 from slot 2 and leaves it in slot 0; reads at fl_pos still find the same
// value.
const char v3_state_store[] =
    "v->i = l_i; v->q = l_q; v->q_next = l_qn; v->q_wait = l_qw; v->p = l_p; v->p_next = l_pn; v->p_wait = l_pw; "
    "v->mac = l_mac; v->status = l_st; v->clip = l_clip; v->fl_pos = 0; "
    "v->fl_mac[0] = m3; v->fl_mac[1] = m2; v->fl_mac[2] = m1; v->fl_mac[3] = m0; "
    "v->fl_status[0] = s3; v->fl_status[1] = s2; v->fl_status[2] = s1; v->fl_status[3] = s0; "
    "v->fl_clip[0] = c3; v->fl_clip[1] = c2; v->fl_clip[2] = c1; v->fl_clip[3] = c0; ";

// After lower() the pipeline position is the one the store left (0), not the
// one of the program's entry.
const char v3_state_load[] =
    "l_i = v->i; l_q = v->q; l_qn = v->q_next; l_qw = v->q_wait; l_p = v->p; l_pn = v->p_next; l_pw = v->p_wait; "
    "l_mac = v->mac; l_st = v->status; l_clip = v->clip; fp_ = v->fl_pos & 3; "
    "m3 = v->fl_mac[fp_]; m2 = v->fl_mac[(fp_ + 1) & 3]; m1 = v->fl_mac[(fp_ + 2) & 3]; m0 = v->fl_mac[(fp_ + 3) & 3]; "
    "s3 = v->fl_status[fp_]; s2 = v->fl_status[(fp_ + 1) & 3]; s1 = v->fl_status[(fp_ + 2) & 3]; "
    "s0 = v->fl_status[(fp_ + 3) & 3]; "
    "c3 = v->fl_clip[fp_]; c2 = v->fl_clip[(fp_ + 1) & 3]; c1 = v->fl_clip[(fp_ + 2) & 3]; c0 = v->fl_clip[(fp_ + 3) & "
    "3]; ";

// What one run of vujit_generate knows about its program. code and reach are borrowed from the
// caller.
struct Program {
    const u8 *code;
    const u8 *reach;
    u8 targets[2048];
    bool locals;  // form "registers in locals"
    // Bit k set means register k gets a local that is loaded at entry and stored at exit. Bit 0
    // stays clear, since register 0 is written as a constant.
    u32 vf_set, vi_set;
    bool acc_used;
};

// Collects the registers from fixed bit positions without asking whether the instruction uses that
// field. A surplus register costs a load and a store, whereas a missed one would leave the text
// using an undeclared local.
void scan_program(Program *p)
{
    const u8 *code = p->code;
    bool any_lower = false;
    for (int j = 0; j < 2048; j++) {
        if (!p->reach[j]) continue;
        int branch, e_bit, branch2, e_bit2;
        vujit_is_branch(code, j, &branch, &e_bit);
        vujit_is_branch(code, next_pair(j), &branch2, &e_bit2);
        // The v3 form emits a delay slot inside its branch's block and ignores any branch or E bit
        // there, so two such pairs in a row need the other form, which carries pend and ending
        // from pair to pair.
        if ((branch || e_bit) && (branch2 || e_bit2)) p->locals = true;

        VuDecoded d;
        vu_decode_pair(&d, vujit_word(code, j, 0), vujit_word(code, j, 1));
        p->vf_set |= 1u << d.fd | 1u << d.fs | 1u << d.ft;
        if (d.kind == VU_KIND_FMAC || d.kind == VU_KIND_OPMULA || d.kind == VU_KIND_OPMSUB) p->acc_used = true;
        if (d.i_bit) continue;
        any_lower = true;
        u32 w = d.lower;
        p->vf_set |= 1u << ((w >> 11) & 31) | 1u << ((w >> 16) & 31);
        p->vi_set |= 1u << ((w >> 6) & 15) | 1u << ((w >> 11) & 15) | 1u << ((w >> 16) & 15);
    }
    // FCEQ, FCAND and FCOR write vi1 without naming it in a field, so any lower instruction at all
    // brings vi1 in.
    if (any_lower) p->vi_set |= 2;
    p->vf_set &= ~1u;
    p->vi_set &= ~1u;
}

// Writes everything before the first block. The order matters: the locals must be declared before
// the state is loaded, and the SYNC macros defined before out or a block uses them.
void emit_head(VujitText *t, const Program *p, int entry, const u8 *labels)
{
    vujit_append(t, "/* VU1 program from %03X (%s) */\n#include \"vu_internal.h\"\n\n", entry,
                 p->locals ? "registers in locals" : "v3");
    vujit_append(t, "%s", common_macros);
    vujit_append(t, "%s", p->locals ? locals_macros : v3_macros);
    vujit_append(t,
                 "int vu_prog(Vu *v) {\n    static void *L2[%d];\n    static int init;\n    if (!init) {\n"
                 "        for (int k = 0; k < %d; k++) L2[k] = &&out;\n",
                 2048, 2048);
    // The table is filled on the first call, because label addresses can be taken only inside the
    // function. Every label named here needs a block, so labels may mark reached pairs only.
    for (int j = 0; j < 2048; j++)
        if (labels[j]) vujit_append(t, "        L2[%u] = &&p%u;\n", j, j);
    vujit_append(t, "        init = 1;\n    }\n");
    if (p->locals)
        vujit_append(t, "    int ending = 0, pend = 0, taken = 0, ret = 1;\n    u32 ptarget = 0, target = 0, npc;\n"
                        "    long guard = 0;\n    __m128 u = _mm_setzero_ps();\n");
    else
        vujit_append(t, "    int taken = 0, ret = 1;\n    u32 target = 0;\n    long guard = 0;\n"
                        "    __m128 u = _mm_setzero_ps();\n");
    vujit_append(t, "    (void)taken; (void)target; (void)guard; (void)u;\n");
    for (int k = 1; k < 32; k++)
        if (p->vf_set & (1u << k)) vujit_append(t, "    __m128 f%d = _mm_load_ps(v->vf[%d].f);\n", k, k);
    if (p->acc_used) vujit_append(t, "    __m128 acc = _mm_load_ps(v->acc.f);\n");
    for (int k = 1; k < 16; k++)
        if (p->vi_set & (1u << k)) vujit_append(t, "    u32 i%d = v->vi[%d];\n", k, k);
    if (!p->locals) vujit_append(t, "%s", v3_state_locals);

    // SYNC_OUT and SYNC_IN are collected side by side so that both cover the same registers. One
    // left out of SYNC_IN would keep a stale local after lower() changed it.
    VujitText out = {}, in = {};
    for (int k = 1; k < 32; k++)
        if (p->vf_set & (1u << k)) {
            vujit_append(&out, "_mm_store_ps(v->vf[%d].f, f%d); ", k, k);
            vujit_append(&in, "f%d = _mm_load_ps(v->vf[%d].f); ", k, k);
        }
    if (p->acc_used) {
        vujit_append(&out, "_mm_store_ps(v->acc.f, acc); ");
        vujit_append(&in, "acc = _mm_load_ps(v->acc.f); ");
    }
    for (int k = 1; k < 16; k++)
        if (p->vi_set & (1u << k)) {
            // The locals are 32 bits wide and may carry past bit 15; the cast restores the
            // register's 16 bits.
            vujit_append(&out, "v->vi[%d] = (u16)i%d; ", k, k);
            vujit_append(&in, "i%d = v->vi[%d]; ", k, k);
        }
    if (!p->locals) {
        vujit_append(&out, "%s", v3_state_store);
        vujit_append(&in, "%s", v3_state_load);
    }
    // The buffers are still null when the program uses no registers, hence the test on the length.
    vujit_append(t, "#define SYNC_OUT() do { %s} while (0)\n#define SYNC_IN() do { %s} while (0)\n",
                 out.len ? out.buf : "", in.len ? in.buf : "");
    free(out.buf);
    free(in.buf);
    // Refuses an entry whose pending Q or P wait exceeds the horizon. This runs before anything is
    // written to v, so returning 2 leaves the state as it was. The unsigned cast refuses negative
    // waits too: -1 becomes 4294967295.
    if (!p->locals)
        vujit_append(t, "    if ((u32)l_qw > %uu || (u32)l_pw > %uu) return 2;   /* longer than any latency */\n",
                     VUJIT_Q_HORIZON, VUJIT_P_HORIZON);
    // Dispatches on the entry pc wrapped to 16 KiB: 0x4008 selects pair 1. Whoever jumps to out
    // must have set v->pc already; ret stays 1 unless the block changed it.
    vujit_append(t, "    goto *L2[(v->pc & 0x3FFF) >> 3];\nout:\n    SYNC_OUT();\n    return ret;\n");
}

// One block of the form "registers in locals": every pair through the
// pending-branch logic. Q, P and the flags keep time at every pair, so that
// the state at any exit is the interpreter's.
void emit_locals_block(VujitText *t, const Program *p, int j)
{
    const u8 *code = p->code;
    u32 n = pc_of(next_pair(j));
    vujit_append(t, "p%u: {\n", j);
    // A jump out of compiled code whose delay slot branches or ends the
    // program would leave that pending: the interpreter runs it from here.
    u32 lower = vujit_word(code, j, 0);
    int op = lower_op(code, j), branch2, e_bit2;
    vujit_is_branch(code, next_pair(j), &branch2, &e_bit2);
    // Emitted ahead of TICK so that returning 2 leaves the jump entirely undone, with pc still on
    // it. The target is looked up as the jump would: vi3 = 0x100 gives byte 0x800 and entry
    // L2[0x100].
    if ((op == 0x24 || op == 0x25) && !(vujit_word(code, j, 1) & E_BIT) && (branch2 || e_bit2)) {
        u32 is = (lower >> 11) & 15;
        char reg[8];
        // Register 0 has no local. The text "0u" contains no conversion, so the extra argument is
        // ignored.
        snprintf(reg, sizeof reg, is ? "i%u" : "0u", is);
        vujit_append(t, "    if (!pend && !ending && L2[((%s * 8) & 0x3FFF) >> 3] == &&out) { v->pc = %uu; ret = 2; "
                        "goto out; }\n",
                     reg, pc_of(j));
    }
    // Counts down before the pair's work: a divide in pair 10 sets the wait to 7, the seventh tick
    // comes in pair 17, and that pair already reads the new Q.
    vujit_append(t, "    TICK();\n");
    int branch = emit_halves(t, code, j, 1);
    vujit_append(t, "    FLAGS_ADVANCE();\n");
    // The branch of the previous pair is consumed before this pair's own branch is recorded. The
    // other way round, a branch would skip its delay slot.
    vujit_append(t, "    npc = %uu;\n    if (pend) { pend = 0; npc = ptarget & 0x3FFF; }\n", n);
    if (branch) vujit_append(t, "    if (taken) { pend = 1; ptarget = target; }\n");
    // Tested before this pair's own E bit sets ending, so that one more pair runs after the E bit.
    vujit_append(t, "    if (ending) { v->pc = npc; ret = 0; goto out; }\n");
    if (vujit_word(code, j, 1) & E_BIT) vujit_append(t, "    ending = 1;\n");
    vujit_append(t, "    v->pc = npc;\n");
    // Only transfers away from the next pair are counted. After 4194304 of them the program leaves
    // with 0, and v->pc already holds the place it had reached.
    vujit_append(t, "    if (npc != %uu) { if (++guard > (1 << 22)) { ret = 0; goto out; } goto *L2[npc >> 3]; }\n", n);
    // Falls into the next block, which directly follows because blocks are written in ascending
    // order. Pair 2047 has nothing after it and needs a goto.
    if (p->reach[next_pair(j)]) {
        if (j == 2047) vujit_append(t, "    goto p%u;\n", 0);
        vujit_append(t, "}\n");
    } else {
        vujit_append(t, "    goto out;\n}\n");
    }
}

// Writes one pair of the v3 form. A pair with a branch or an E bit carries its delay slot inline
// and then leaves by goto, so it never runs on into the delay slot's own block.
void emit_v3_block(VujitText *t, const Program *p, int j, const u8 *flag_use, const u8 *qp)
{
    const u8 *code = p->code;
    int d = next_pair(j);
    vujit_append(t, "p%u: {\n", j);
    int branch = vujit_emit_pair(t, code, j, flag_use, qp);
    // Checked before the branch case, so a pair with both runs one more pair and then stops. For
    // pair 10 without a taken branch, pair 11 runs and pc becomes 96.
    if (vujit_word(code, j, 1) & E_BIT) {
        vujit_append(t, "    /* E: pair %u */\n", d);
        vujit_emit_pair(t, code, d, flag_use, qp);
        // A branch in the E-bit pair leaves pc at its target, as interpreted.
        if (branch)
            vujit_append(t, "    v->pc = taken ? (target & 0x3FFF) : %uu; ret = 0; goto out;\n}\n", pc_of(j + 2));
        else vujit_append(t, "    v->pc = %uu; ret = 0; goto out;\n}\n", pc_of(j + 2));
        return;
    }
    if (branch) {
        u32 lower = vujit_word(code, j, 0), op = lower >> 25;
        // The offset needs no sign extension because the sum wraps at 2048: offset 0x7FF (-1) in
        // pair 10 gives 2058, which is pair 10 again.
        int target = (j + 1 + (int)(lower & 0x7FF)) & 2047;
        vujit_append(t, "    /* delay slot: pair %u */\n", d);
        vujit_emit_pair(t, code, d, flag_use, qp);
        if (op == 0x20 || op == 0x21) {
            vujit_emit_goto(t, p->reach, j, target);
        } else if (op == 0x24 || op == 0x25) {
            // The target is known only at run time, so the jump goes through L2 and each one is
            // counted, forward or backward. v->pc is set first because the entry may be out.
            vujit_append(t, "    if (taken) { target &= 0x3FFF; if (++guard > (1 << 22)) { v->pc = target; ret = 0; "
                            "goto out; } v->pc = target; goto *L2[target >> 3]; }\n");
            vujit_emit_goto(t, p->reach, d, j + 2);
        } else {
            vujit_append(t, "    if (taken) {\n");
            // The jump is measured from the branch itself, not from its delay slot, so a branch to
            // its own pair counts as backward.
            vujit_emit_goto(t, p->reach, j, target);
            vujit_append(t, "    }\n");
            vujit_emit_goto(t, p->reach, d, j + 2);
        }
        vujit_append(t, "}\n");
        return;
    }
    if (p->reach[d]) {
        if (j == 2047) vujit_append(t, "    goto p%u;\n", 0);
        vujit_append(t, "}\n");
    } else {
        vujit_append(t, "    v->pc = %uu; goto out;\n}\n", pc_of(d));
    }
}

}  // namespace

// The pipelines advance at every pair: a program's exits leave them as the
// interpreter would.
int vujit_emit_pair(VujitText *t, const u8 *code, int pair, const u8 *flag_use, const u8 *qp)
{
    pair &= 2047;
    // The table says where a Q or P result may be pending; elsewhere the countdown is left out.
    // Both counts come before the halves, so a result that is due is visible in this pair.
    if (qp[pair] & 1) vujit_append(t, "    TICKQ();\n");
    if (qp[pair] & 2) vujit_append(t, "    TICKP();\n");
    int branch = emit_halves(t, code, pair, flag_use[pair]);
    vujit_append(t, "    FLAGS_ADVANCE_MS();\n");
    vujit_append(t, "    FLAGS_ADVANCE_C();\n");
    return branch;
}

// Emits a jump to a pair known now, or an exit with pc on that pair when it was not reached. A
// forward jump cannot close a loop by itself, so only those with from >= to are counted against
// the limit.
void vujit_emit_goto(VujitText *t, const u8 *reach, int from, int to)
{
    from &= 2047;
    to &= 2047;
    if (!reach[to]) {
        vujit_append(t, "    v->pc = %uu; goto out;\n", pc_of(to));
        return;
    }
    if (from >= to) vujit_append(t, "    if (++guard > (1 << 22)) { v->pc = %uu; ret = 0; goto out; }\n", pc_of(to));
    vujit_append(t, "    goto p%u;\n", to);
}

// Returns the malloc'd, zero-terminated text, which the caller must free. code and reach must
// cover all 2048 pairs.
char *vujit_generate(const u8 *code, int entry, const u8 *reach)
{
    entry &= 2047;
    Program p = {};
    p.code = code;
    p.reach = reach;
    vujit_jump_targets(code, reach, p.targets);
    scan_program(&p);
    if (vujit_force_locals) p.locals = true;

    std::vector<u8> labels(2048), flag_use(2048), qp(2048);
    if (p.locals) {
        // In this form taken jumps go through L2, even those with a fixed target, so every reached
        // pair needs its label.
        for (int j = 0; j < 2048; j++) labels[j] = reach[j];
    } else {
        labels[entry] = reach[entry];
        for (int j = 0; j < 2048; j++) {
            if (!reach[j]) continue;
            if (p.targets[j]) labels[j] = 1;
            int op = lower_op(code, j);
            // BAL and JALR store pair j + 2 as the return address, and a later JR may come back
            // there: a call in pair 10 makes pair 12 enterable.
            if ((op == 0x21 || op == 0x25) && reach[(j + 2) & 2047]) labels[(j + 2) & 2047] = 1;
        }
        auto *flow = (VujitFlow *)malloc(sizeof(VujitFlow));
        if (!flow) {
            log_printf("vujit", "out of memory for a program's flow table");
            abort();
        }
        // A JR can land on the entry too: it has a label.
        u8 entry_target = p.targets[entry];
        p.targets[entry] = reach[entry];
        vujit_flow_table(code, reach, p.targets, flow);
        // The mark on the entry was meant for the flow table alone, so the previous value is put
        // back.
        p.targets[entry] = entry_target;
        vujit_flag_liveness(code, reach, flow, flag_use.data());
        vujit_qp_pending(code, reach, flow, entry, qp.data());
        free(flow);
    }

    VujitText t = {};
    emit_head(&t, &p, entry, labels.data());
    // The order must stay ascending, since blocks rely on falling through to the one after them.
    for (int j = 0; j < 2048; j++) {
        if (!reach[j]) continue;
        if (p.locals) emit_locals_block(&t, &p, j);
        else emit_v3_block(&t, &p, j, flag_use.data(), qp.data());
    }
    vujit_append(&t, "}\n");
    return t.buf;
}
