/* The interface headers as generated code sees them, compiled as strict C11:
 * the short names come with EE_TRANSLATED_CODE, and a function keeps its
 * registers in locals that its own sync macros move to and from the context. */
#define EE_TRANSLATED_CODE 1
#include "r5900.h"
#include "runtime.h"

/* Runs the register macros over local copies of a few registers. Values are loaded from the
   context, changed as locals and stored back before the return. The locals' names matter, since
   the macros find them by name: r and h are the low and high 64 bits of a general register, f is a
   float register. */
uint32_t interface_c11_probe(EeCpu *ctx);

/* Stores just what the probe changes: r2, both halves of r3, and f0. Another register written in
   the body must be added here, or its new value is lost on return. */
#define EE_SYNC_OUT()                                                                                                  \
    do {                                                                                                               \
        ctx->gpr[2].d[0] = r2;                                                                                         \
        ctx->gpr[3].d[0] = r3;                                                                                         \
        ctx->gpr[3].d[1] = h3;                                                                                         \
        ctx->fpr[0] = ee_fbits(f0);                                                                                    \
    } while (0)
/* Must run before the first register macro, because the locals start uninitialised. */
#define EE_SYNC_IN()                                                                                                   \
    do {                                                                                                               \
        r2 = ctx->gpr[2].d[0];                                                                                         \
        r3 = ctx->gpr[3].d[0];                                                                                         \
        r4 = ctx->gpr[4].d[0];                                                                                         \
        h3 = ctx->gpr[3].d[1];                                                                                         \
        h4 = ctx->gpr[4].d[1];                                                                                         \
        f0 = ee_ffrom(ctx->fpr[0]);                                                                                    \
        f1 = ee_ffrom(ctx->fpr[1]);                                                                                    \
    } while (0)
uint32_t interface_c11_probe(EeCpu *ctx)
{
    uint64_t r2, r3, r4, h3, h4;
    float f0, f1;
    EE_SYNC_IN();
    SET32(2, W(4) + 1u);
    FSET(0, FR(1));
    /* Written straight to the context, so the sync macros need not carry it. FR(0) already sees
       the value copied from f1 one line up; 0x80000000 is the bit pattern of minus zero. */
    ctx->fpu_cond = FCMP(FR(0)) == FCMP(0x80000000u);
    {
        /* The temporary carries all 128 bits, so r3 and h3 both take their values from register 4. */
        ee_u128 q;
        QR(q, 4);
        QW(3, q);
    }
    EE_SYNC_OUT();
    /* With 41 in register 4 and the condition set, this returns 42 + 1 = 43. */
    return (uint32_t)G(2) + ctx->fpu_cond;
}
#undef EE_SYNC_OUT
#undef EE_SYNC_IN
