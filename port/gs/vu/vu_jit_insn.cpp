// Instruction translation of the VU1-to-C compiler: fixed C templates for the
// upper and lower halves of a pair, with the semantics of the interpreter.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "vu.h"
#include "vu_fields.h"
#include "vu_jit_gen.h"

namespace {

// Names of registers in the text; VF0 and VI0 never get locals.
struct Name {
    // Longest text is a two-digit register such as "f31", which fits with its terminator. Returned
    // by value, so several names can be alive in one append call.
    char s[8];
};

// Register 0 becomes the constant's name "VF0", good only as a source: vf_write and
// vujit_emit_upper test the register number before they emit an assignment.
Name vf_name(u32 k)
{
    Name n;
    if (k == 0) snprintf(n.s, sizeof n.s, "VF0");
    else snprintf(n.s, sizeof n.s, "f%u", k);
    return n;
}

// VI0 reads as the literal "0u", so templates such as "0u + 1" still compile. It cannot stand on
// the left of an assignment, which is why int_write takes the number and not the name.
Name vi_name(u32 k)
{
    Name n;
    if (k == 0) snprintf(n.s, sizeof n.s, "0u");
    else snprintf(n.s, sizeof n.s, "i%u", k);
    return n;
}

// vi[reg] := expression, dropped for VI0.
void int_write(VujitText *t, u32 reg, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// The mask keeps each value written here within 0..0xFFFF: with i5 at 0, "i5 - 1" stores 65535.
// The parentheses make the mask cover the whole expression, whatever operators it has. An
// expression of 160 characters or more would be cut short, so keep templates small.
void int_write(VujitText *t, u32 reg, const char *fmt, ...)
{
    if (!reg) return;
    char expr[160];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(expr, sizeof expr, fmt, ap);
    va_end(ap);
    vujit_append(t, "    i%u = (%s) & 0xFFFF;\n", reg, expr);
}

// vf[ft] := value under the lower's dest, dropped for VF0.
void vf_write(VujitText *t, u32 w, const char *value)
{
    if (f_ft(w)) vujit_emit_masked_write(t, vf_name(f_ft(w)).s, value, f_dest(w));
}

// First lane of dest, x first; -1 for an empty mask.
int first_lane(int dest)
{
    // Bit 8 is x, 4 is y, 2 is z and 1 is w, so dest 6 (y and z) gives lane 1.
    for (int k = 0; k < 4; k++)
        if (dest & (8 >> k)) return k;
    return -1;
}

// SQ, SQI and SQD: the quadword at address (text) = vf[fs] under dest.
void store(VujitText *t, u32 w, const char *addr)
{
    int dest = f_dest(w);
    Name fs = vf_name(f_fs(w));
    // A partial mask reads the quadword back and blends, so lanes outside dest keep their memory
    // contents. The pointer m_ lets the address text be evaluated once. An empty mask emits
    // nothing.
    if (dest == 15) vujit_append(t, "    _mm_store_ps(VUM(%s), %s);\n", addr, fs.s);
    else if (dest)
        vujit_append(t,
                     "    { float *m_ = VUM(%s); _mm_store_ps(m_, _mm_blendv_ps(_mm_load_ps(m_), %s, MASK(%d))); }\n",
                     addr, fs.s, dest);
}

// ISW and ISWR: one word store per lane of dest.
void store_lanes(VujitText *t, u32 w, const char *addr)
{
    // Every selected lane gets a full 32-bit word. VI0 stores zero through its "0u" name.
    for (int k = 0; k < 4; k++)
        if (f_dest(w) & (8 >> k)) vujit_append(t, "    ((u32 *)VUM(%s))[%d] = %s;\n", addr, k, vi_name(f_it(w)).s);
}

// An integer register takes one lane only: dest 5 (y and w) loads y. int_write then keeps the low
// 16 bits of that word, and an empty mask emits nothing.
void load_lane(VujitText *t, u32 w, const char *addr)
{
    int lane = first_lane(f_dest(w));
    if (lane >= 0) int_write(t, f_it(w), "((u32 *)VUM(%s))[%d]", addr, lane);
}

// Returns 0 when text was written for the word (or its target register made it empty) and 2 when
// lower() must run it. The cases here must match the list in vujit_lower_translated; a code added
// to one belongs in the other.
int lower_special(VujitText *t, u32 w)
{
    Name fs = vf_name(f_fs(w)), ft = vf_name(f_ft(w)), is = vi_name(f_is(w)), it = vi_name(f_it(w));
    char x[200];
    // The code joins bits 6-10 with the two lowest bits: field 13 with low bits 1 gives 13 * 4 + 1
    // = 0x35.
    switch (vujit_special_code(w)) {
    case 0x30: vf_write(t, w, fs.s); return 0;
    case 0x31:
        // Rotates the lanes by one: (x, y, z, w) becomes (y, z, w, x), before dest selects which
        // are written.
        snprintf(x, sizeof x, "_mm_shuffle_ps(%s, %s, _MM_SHUFFLE(0, 3, 2, 1))", fs.s, fs.s);
        vf_write(t, w, x);
        return 0;
    case 0x34:
        // The load comes before the increment, so it uses the old address. The increment is
        // emitted even when the load is dropped for VF0.
        snprintf(x, sizeof x, "_mm_load_ps(VUM(%s))", is.s);
        vf_write(t, w, x);
        int_write(t, f_is(w), "%s + 1", is.s);
        return 0;
    case 0x35:
        store(t, w, it.s);
        int_write(t, f_it(w), "%s + 1", it.s);
        return 0;
    case 0x36:
        // Here the decrement must come first, because the load uses the new address.
        int_write(t, f_is(w), "%s - 1", is.s);
        snprintf(x, sizeof x, "_mm_load_ps(VUM(%s))", is.s);
        vf_write(t, w, x);
        return 0;
    case 0x37:
        int_write(t, f_it(w), "%s - 1", it.s);
        store(t, w, it.s);
        return 0;
    case 0x38:
        vujit_append(t, "    SETQ(fpu_div(LANE(%s, %u), LANE(%s, %u)), 7);\n", fs.s, f_fsf(w), ft.s, f_ftf(w));
        return 0;
    case 0x39: vujit_append(t, "    SETQ(vu_sqrt(LANE(%s, %u)), 7);\n", ft.s, f_ftf(w)); return 0;
    case 0x3A:
        // The 13 equals VUJIT_Q_HORIZON, the longest Q wait counted down from a program's entry.
        vujit_append(t, "    SETQ(vu_rsqrt(LANE(%s, %u), LANE(%s, %u)), 13);\n", fs.s, f_fsf(w), ft.s, f_ftf(w));
        return 0;
    case 0x3B: vujit_append(t, "    WAITQ();\n"); return 0;
    // Copies the lane's bits without converting the number, and int_write keeps the low half: 1.0
    // is 0x3F800000 and so gives 0.
    case 0x3C: int_write(t, f_it(w), "(u32)_mm_extract_epi32(_mm_castps_si128(%s), %u)", fs.s, f_fsf(w)); return 0;
    case 0x3D:
        // The 16-bit value is sign-extended before it fills the lanes: 0xFFFF becomes 0xFFFFFFFF.
        snprintf(x, sizeof x, "_mm_castsi128_ps(_mm_set1_epi32((s32)(s16)%s))", is.s);
        vf_write(t, w, x);
        return 0;
    case 0x3E: load_lane(t, w, is.s); return 0;
    case 0x3F: store_lanes(t, w, is.s); return 0;
    case 0x64: vf_write(t, w, "_mm_set1_ps(PVAL)"); return 0;
    case 0x68: int_write(t, f_it(w), "vu1_top"); return 0;
    case 0x69: int_write(t, f_it(w), "vu1_itop"); return 0;
    case 0x6C: vujit_append(t, "    gif_path1(vu1_mem, %s);\n", is.s); return 0;
    case 0x70:
        // The braces keep a_ local, so several such instructions can stand in one function. The
        // unaligned store is needed because a float array promises no 16-byte alignment.
        vujit_append(t, "    { float a_[4]; _mm_storeu_ps(a_, %s); SETP(vu_sum_squares(a_), 11); }\n", fs.s);
        return 0;
    case 0x71:
        vujit_append(t, "    { float a_[4]; _mm_storeu_ps(a_, %s); SETP(vu_ersadd(a_), 18); }\n", fs.s);
        return 0;
    case 0x72: vujit_append(t, "    { float a_[4]; _mm_storeu_ps(a_, %s); SETP(vu_eleng(a_), 18); }\n", fs.s); return 0;
    case 0x73:
        vujit_append(t, "    { float a_[4]; _mm_storeu_ps(a_, %s); SETP(vu_erleng(a_), 24); }\n", fs.s);
        return 0;
    case 0x76: vujit_append(t, "    { float a_[4]; _mm_storeu_ps(a_, %s); SETP(vu_sum4(a_), 12); }\n", fs.s); return 0;
    case 0x78: vujit_append(t, "    SETP(vu_sqrt(LANE(%s, %u)), 12);\n", fs.s, f_fsf(w)); return 0;
    case 0x79: vujit_append(t, "    SETP(vu_ersqrt(LANE(%s, %u)), 18);\n", fs.s, f_fsf(w)); return 0;
    case 0x7A: vujit_append(t, "    SETP(vu_ercpr(LANE(%s, %u)), 12);\n", fs.s, f_fsf(w)); return 0;
    case 0x7B: vujit_append(t, "    WAITP();\n"); return 0;
    default: return 2;
    }
}

}  // namespace

// A partial mask reads dest as well as writing it, so dest must already hold a value. Mask 0 emits
// nothing.
void vujit_emit_masked_write(VujitText *t, const char *dest, const char *value, int mask)
{
    if (mask == 15) vujit_append(t, "    %s = %s;\n", dest, value);
    else if (mask) vujit_append(t, "    %s = _mm_blendv_ps(%s, %s, MASK(%d));\n", dest, dest, value, mask);
}

// Words outside the special group are all true, even those for which vujit_emit_lower writes no
// text, because it never returns 2 for them.
bool vujit_lower_translated(u32 w)
{
    int code = vujit_special_code(w);
    if (code < 0) return true;
    switch (code) {
    case 0x30:
    case 0x31:
    case 0x34:
    case 0x35:
    case 0x36:
    case 0x37:
    case 0x38:
    case 0x39:
    case 0x3A:
    case 0x3B:
    case 0x3C:
    case 0x3D:
    case 0x3E:
    case 0x3F:
    case 0x64:
    case 0x68:
    case 0x69:
    case 0x6C:
    case 0x70:
    case 0x71:
    case 0x72:
    case 0x73:
    case 0x76:
    case 0x78:
    case 0x79:
    case 0x7A:
    case 0x7B: return true;
    default: return false;
    }
}

// Emits the computation into u, but flags and the clip history are updated in place. Leaving the
// register write to the caller lets the lower half still read the old value. dest_name is set only
// when has_result is 1 and needs room for four characters.
void vujit_emit_upper(VujitText *t, const VuDecoded *d, int flags_wanted, int *has_result, char *dest_name, int *mask)
{
    Name fs = vf_name(d->fs), ft = vf_name(d->ft), fd = vf_name(d->fd);
    *has_result = 0;
    *mask = d->dest;
    switch (d->kind) {
    case VU_KIND_FMAC: {
        char b[48];
        switch (d->source) {
        case VU_SRC_FT: snprintf(b, sizeof b, "%s", ft.s); break;
        case VU_SRC_BC: snprintf(b, sizeof b, "BC(%s, %d)", ft.s, d->bc); break;
        case VU_SRC_I: snprintf(b, sizeof b, "_mm_set1_ps(IVAL)"); break;
        default: snprintf(b, sizeof b, "_mm_set1_ps(QVAL)"); break;
        }
        static const char *const forms[7] = {
            "    u = vu_add(%s, %s);\n",       "    u = vu_sub(%s, %s);\n", "    u = vu_madd(acc, %s, %s);\n",
            "    u = vu_msub(acc, %s, %s);\n", "    u = vu_mul(%s, %s);\n", "    u = vu_max(%s, %s);\n",
            "    u = vu_mini(%s, %s);\n",
        };
        // The table is in the order of d->op; an op beyond it takes the last form, so the index
        // stays in range.
        vujit_append(t, forms[d->op < 7 ? d->op : 6], fs.s, b);
        // Flags come from the clamped result, and are emitted even when fd is VF0 and the result
        // itself is dropped. Operations that do not clamp set no flags.
        if (vu_fmac_clamps(d->op)) {
            vujit_append(t, "    u = vclamp(u);\n");
            if (flags_wanted) vujit_append(t, "    SETFLAGS(%d, u);\n", d->dest);
        }
        if (d->acc) {
            *has_result = 1;
            strcpy(dest_name, "acc");
        } else if (d->fd) {
            *has_result = 1;
            strcpy(dest_name, fd.s);
        }
        return;
    }
    case VU_KIND_OPMSUB:
    case VU_KIND_OPMULA:
        vujit_append(t, "    u = vu_opmul(%s, %s);\n", fs.s, ft.s);
        if (d->kind == VU_KIND_OPMSUB) vujit_append(t, "    u = vu_sub(acc, u);\n");
        // Clears w before the flags are taken. Mask 14 is x, y and z (8 + 4 + 2), whatever dest
        // the instruction holds.
        vujit_append(t, "    u = _mm_and_ps(vclamp(u), MASK(14));\n");
        if (flags_wanted) vujit_append(t, "    SETFLAGS(14, u);\n");
        *mask = 14;
        if (d->kind == VU_KIND_OPMULA) {
            *has_result = 1;
            strcpy(dest_name, "acc");
        } else if (d->fd) {
            *has_result = 1;
            strcpy(dest_name, fd.s);
        }
        return;
    case VU_KIND_ITOF: vujit_append(t, "    u = vu_itof(%s, %d);\n", fs.s, d->scale & 3); break;
    case VU_KIND_FTOI: vujit_append(t, "    u = vu_ftoi(%s, %d);\n", fs.s, d->scale & 3); break;
    case VU_KIND_ABS: vujit_append(t, "    u = vu_abs(%s);\n", fs.s); break;
    case VU_KIND_CLIP:
        // Shifts the older judgements up by six bits and keeps 24 bits, the last four: 0x3F
        // followed by a judgement of 0x01 gives 0xFC1. It returns at once because ft is a source
        // here, and the code after the switch would name it as a destination.
        vujit_append(t, "    CLIPV = ((CLIPV << 6) | vu_clip_judgement(%s, %s)) & 0xFFFFFF;\n", fs.s, ft.s);
        return;
    default: return;
    }
    // ITOF, FTOI and ABS write vf[ft].
    if (d->ft) {
        *has_result = 1;
        strcpy(dest_name, ft.s);
    }
}

int vujit_emit_lower(VujitText *t, u32 w, u32 pc)
{
    Name is = vi_name(f_is(w)), it = vi_name(f_it(w));
    // pc is a byte address, and the offset counts pairs from the next one: imm11 of -1 leads back
    // to pc. The unsigned sum may wrap and is not reduced to the size of micro memory here.
    u32 target = pc + 8 + 8 * (u32)imm11(w);
    char x[200];
    switch (w >> 25) {
    case 0x00:
        snprintf(x, sizeof x, "_mm_load_ps(VUM(%s + %d))", is.s, imm11(w));
        vf_write(t, w, x);
        return 0;
    case 0x01:
        // Stores take their base from the it field and their data from fs, while loads take the
        // base from is.
        snprintf(x, sizeof x, "%s + %d", it.s, imm11(w));
        store(t, w, x);
        return 0;
    case 0x04:
        snprintf(x, sizeof x, "%s + %d", is.s, imm11(w));
        load_lane(t, w, x);
        return 0;
    case 0x05:
        snprintf(x, sizeof x, "%s + %d", is.s, imm11(w));
        store_lanes(t, w, x);
        return 0;
    case 0x08: int_write(t, f_it(w), "%s + %uu", is.s, imm15(w)); return 0;
    case 0x09: int_write(t, f_it(w), "%s - %uu", is.s, imm15(w)); return 0;
    // The clip tests have VI1 as their fixed destination. Their result is 0 or 1, so they need no
    // int_write mask.
    case 0x10: vujit_append(t, "    i1 = (SEEN_%s & 0xFFFFFF) == 0x%Xu;\n", "CLIP", imm24(w)); return 0;
    case 0x11: vujit_append(t, "    FCSET(0x%Xu);\n", imm24(w)); return 0;
    case 0x12: vujit_append(t, "    i1 = (SEEN_%s & 0x%Xu) != 0;\n", "CLIP", imm24(w)); return 0;
    // True when the clip bits and the immediate together fill all 24 bits: with 0xFFFFFE, only
    // clip bit 0 decides.
    case 0x13: vujit_append(t, "    i1 = ((SEEN_%s | 0x%Xu) & 0xFFFFFF) == 0xFFFFFF;\n", "CLIP", imm24(w)); return 0;
    case 0x14: int_write(t, f_it(w), "(SEEN_%s & 0xFFF) == %uu", "STATUS", imm12(w)); return 0;
    // Only bits 6 to 11 of the immediate are passed on: 0xFFF becomes 0xFC0.
    case 0x15: vujit_append(t, "    FSSET(0x%Xu);\n", imm12(w) & 0xFC0); return 0;
    case 0x16: int_write(t, f_it(w), "SEEN_%s & %uu", "STATUS", imm12(w)); return 0;
    case 0x17: int_write(t, f_it(w), "SEEN_%s | %uu", "STATUS", imm12(w)); return 0;
    case 0x18: int_write(t, f_it(w), "(SEEN_%s & 0xFFFF) == %s", "MAC", is.s); return 0;
    case 0x1A: int_write(t, f_it(w), "SEEN_%s & %s", "MAC", is.s); return 0;
    case 0x1B: int_write(t, f_it(w), "SEEN_%s | %s", "MAC", is.s); return 0;
    // The low 12 bits are the two latest clip judgements of six bits each.
    case 0x1C: int_write(t, f_it(w), "SEEN_%s & 0xFFF", "CLIP"); return 0;
    case 0x20: vujit_append(t, "    taken = 1; target = %uu;\n", target); return 1;
    case 0x21:
        // The link is a pair number, two past the branch, which skips the pair right after it: pc
        // 0x40 is pair 8, so the link is 10.
        int_write(t, f_it(w), "%uu", pc / 8 + 2);
        vujit_append(t, "    taken = 1; target = %uu;\n", target);
        return 1;
    case 0x24: vujit_append(t, "    taken = 1; target = %s * 8;\n", is.s); return 1;
    case 0x25:
        // The target must be read before the link is written, since both may name the same
        // register. Registers hold pair numbers, hence the times 8 to get bytes.
        vujit_append(t, "    taken = 1; target = %s * 8;\n", is.s);
        int_write(t, f_it(w), "%uu", pc / 8 + 2);
        return 1;
    case 0x28: vujit_append(t, "    taken = %s == %s; target = %uu;\n", it.s, is.s, target); return 1;
    case 0x29: vujit_append(t, "    taken = %s != %s; target = %uu;\n", it.s, is.s, target); return 1;
    // Locals hold unsigned 16-bit values, so the sign tests need the cast: 0xFFFF counts as -1.
    case 0x2C: vujit_append(t, "    taken = (s16)%s < 0; target = %uu;\n", is.s, target); return 1;
    case 0x2D: vujit_append(t, "    taken = (s16)%s > 0; target = %uu;\n", is.s, target); return 1;
    case 0x2E: vujit_append(t, "    taken = (s16)%s <= 0; target = %uu;\n", is.s, target); return 1;
    case 0x2F: vujit_append(t, "    taken = (s16)%s >= 0; target = %uu;\n", is.s, target); return 1;
    case 0x40:
        switch (w & 0x3F) {
        case 0x30: int_write(t, f_id(w), "%s + %s", is.s, it.s); return 0;
        case 0x31: int_write(t, f_id(w), "%s - %s", is.s, it.s); return 0;
        case 0x32: int_write(t, f_it(w), "%s + %d", is.s, imm5(w)); return 0;
        case 0x34: int_write(t, f_id(w), "%s & %s", is.s, it.s); return 0;
        case 0x35: int_write(t, f_id(w), "%s | %s", is.s, it.s); return 0;
        case 0x3C:
        case 0x3D:
        case 0x3E:
        // These four share the special group, and a 2 from lower_special passes straight up to the
        // caller.
        case 0x3F: return lower_special(t, w);
        default: return 0;
        }
    // An opcode without a case counts as translated with no text, so it does nothing and is not
    // handed to lower().
    default: return 0;
    }
}
