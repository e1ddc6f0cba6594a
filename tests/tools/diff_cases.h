/* The differential test functions, compiled natively and for the EE. Each
 * reads its inputs from io[0..7] and writes its results to io[8..63]. */
#ifndef DIFF_CASES_H
#define DIFF_CASES_H

/* Keeps one list of test names and turns it into prototypes, so that both builds agree on the set
   of cases and on their signature. DIFF_CASES applies the macro it is given to each name in order,
   and the declaration pass at the end is one such use. The short integer names are spelled with
   built-in types, so the header depends on no other header. */
typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
/* Plain long would not do here: it has 32 bits under the n32 ABI but 64 on x86-64 Linux, while
   long long has 64 on both. */
typedef unsigned long long u64;
/* The sign is spelled out because plain char is signed on some targets and unsigned on others. */
typedef signed char s8;
typedef short s16;
typedef int s32;
typedef long long s64;

/* Counted in 32-bit words, so a block is 256 bytes and leaves a case 56 words for results. */
#define DIFF_IO_WORDS 64

/* Entries have no separator between them, so X must bring its own semicolon or comma. A name added
   here also needs a definition with the signature declared below. */
#define DIFF_CASES(X)                                                                                                  \
    X(t_int_arith)                                                                                                     \
    X(t_int64)                                                                                                         \
    X(t_shifts)                                                                                                        \
    X(t_compare)                                                                                                       \
    X(t_switch)                                                                                                        \
    X(t_loops)                                                                                                         \
    X(t_recursion)                                                                                                     \
    X(t_funcptr)                                                                                                       \
    X(t_struct)                                                                                                        \
    X(t_unaligned)                                                                                                     \
    X(t_bytes)                                                                                                         \
    X(t_float)                                                                                                         \
    X(t_float_conv)                                                                                                    \
    X(t_strings)                                                                                                       \
    X(t_bits)                                                                                                          \
    X(t_calls)

#ifdef __cplusplus
extern "C" {
#endif
/* Supplies the semicolon the list lacks: X(t_switch) becomes void t_switch(u32 *io);. The
   expansion sits inside extern "C" so that C++ callers link against unmangled names. */
#define DIFF_DECLARE(n) void n(u32 *io);
DIFF_CASES(DIFF_DECLARE)
#undef DIFF_DECLARE
#ifdef __cplusplus
}
#endif

#endif
