/* The interface headers as generated code sees them, compiled as strict C11:
 * the short names come with EE_TRANSLATED_CODE. */
#define EE_TRANSLATED_CODE 1
#include "r5900.h"
#include "runtime.h"

uint32_t interface_c11_probe(EeCpu *ctx);

uint32_t interface_c11_probe(EeCpu *ctx)
{
    SET32(2, W(4) + 1u);
    FR(0) = FR(1);
    ctx->fpu_cond = FCMP(FR(0)) == FCMP(0x80000000u);
    return (uint32_t)G(2) + ctx->fpu_cond;
}
