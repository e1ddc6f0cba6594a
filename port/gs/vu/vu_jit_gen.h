// The VU1-to-C compiler: the analyses over a micro memory image, the program
// text around the instructions and the text of single instructions. A code
// image is the 16 KiB of VU1 micro memory; pairs are numbered modulo 2048.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gs/vu_internal.h"

struct VuDecoded;

// The growing output text.
struct VujitText {
    char *buf;
    size_t len, cap;
};

// printf-style at the end of the text.
void vujit_append(VujitText *t, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Successors of every pair of a "v3" program; open pairs leave compiled code
// or call lower().
struct VujitFlow {
    u32 succ[2048][16];
    u8 count[2048];
    u8 open[2048];
    int overflow;
};

// Pairs that belong to the program from entry; one analysis at a time.
void vujit_reach(const u8 *code, int entry, u8 *reach);
// Pairs that IADDIU from VI0 names for a JR/JALR base register; returns how
// many of them are not yet reached.
int vujit_jump_targets(const u8 *code, const u8 *reach, u8 *targets);
void vujit_is_branch(const u8 *code, int pair, int *branch, int *e_bit);
void vujit_flow_table(const u8 *code, const u8 *reach, const u8 *targets, VujitFlow *flow);
void vujit_flag_liveness(const u8 *code, const u8 *reach, const VujitFlow *flow, u8 *flag_use);
void vujit_qp_pending(const u8 *code, const u8 *reach, const VujitFlow *flow, int entry, u8 *qp);
// The longest Q and P waits a "v3" program counts down from its entry; a
// longer one (only a loaded state has it) leaves the program to the interpreter.
enum { VUJIT_Q_HORIZON = 13, VUJIT_P_HORIZON = 64 };

// Tests set it to write every program in the form "registers in locals",
// which can run any program; 0 chooses the form by the program.
extern int vujit_force_locals;

// The text of the program from entry; the caller frees it.
char *vujit_generate(const u8 *code, int entry, const u8 *reach);
// One pair of a "v3" program; 1 when its lower is a branch or jump.
int vujit_emit_pair(VujitText *t, const u8 *code, int pair, const u8 *flag_use, const u8 *qp);
void vujit_emit_goto(VujitText *t, const u8 *reach, int from, int to);

// Instruction text. The upper result (when there is one) goes to dest_name
// under mask, written by the caller after the lower half.
void vujit_emit_upper(VujitText *t, const VuDecoded *d, int flags_wanted, int *has_result, char *dest_name, int *mask);
// 0 translated, 1 branch or jump (the text sets taken and target), 2 left to lower().
int vujit_emit_lower(VujitText *t, u32 lower, u32 pc);
void vujit_emit_masked_write(VujitText *t, const char *dest, const char *value, int mask);
// Whether vujit_emit_lower translates the word itself.
bool vujit_lower_translated(u32 lower);

// Fields of a code image.
inline u32 vujit_word(const u8 *code, int pair, int upper)
{
    u32 w;
    memcpy(&w, code + ((pair & 2047) * 8 + upper * 4), 4);
    return w;
}

// Lower special code (opcode 0x40, funct 0x3C-0x3F), else -1.
inline int vujit_special_code(u32 lower)
{
    if ((lower >> 25) != 0x40 || (lower & 0x3C) != 0x3C) return -1;
    return (int)(((lower >> 6) & 0x1F) << 2 | (lower & 3));
}
