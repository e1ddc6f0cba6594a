// Fields of a VU instruction word, shared by the interpreter's lower
// instructions and the compiler's templates.
#pragma once

#include "gs/vu_internal.h"

// Plain shifts and masks take operands out of the word; f_it, f_is and f_id keep four bits, f_ft
// and f_fs five.
static inline u32 f_it(u32 w)
{
    return (w >> 16) & 15;
}
static inline u32 f_is(u32 w)
{
    return (w >> 11) & 15;
}
static inline u32 f_id(u32 w)
{
    return (w >> 6) & 15;
}
static inline u32 f_ft(u32 w)
{
    return (w >> 16) & 31;
}
static inline u32 f_fs(u32 w)
{
    return (w >> 11) & 31;
}
static inline int f_dest(u32 w)
{
    return (int)((w >> 21) & 15);
}
static inline u32 f_fsf(u32 w)
{
    return (w >> 21) & 3;
}
static inline u32 f_ftf(u32 w)
{
    return (w >> 23) & 3;
}
// Moving bit 10 to the top and back extends the sign: 0x7FF gives -1.
static inline s32 imm11(u32 w)
{
    return (s32)(w << 21) >> 21;
}
static inline s32 imm5(u32 w)
{
    return (s32)(w << 21) >> 27;
}
// Bit 21 lands above the low eleven bits, and the result stays unsigned.
static inline u32 imm12(u32 w)
{
    return ((w >> 21) & 1) << 11 | (w & 0x7FF);
}
static inline u32 imm15(u32 w)
{
    return ((w >> 21) & 15) << 11 | (w & 0x7FF);
}
static inline u32 imm24(u32 w)
{
    return w & 0xFFFFFF;
}
