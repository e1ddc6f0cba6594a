// The GS's per-pixel rules that a pipeline alone cannot follow, turned into
// passes over a draw's primitives: the alpha test's failure modes.
#include "gpu_renderer_internal.h"

uint32_t gpu_color_mask(const GsDraw &d)
{
    uint32_t mask = 0;
    for (int c = 0; c < 4; c++)
        if ((d.fbmsk >> (8 * c) & 0xFF) != 0xFF) mask |= 1u << c;
    if (d.fpsm == 1) mask &= ~GPU_COLORCOMPONENT_A;
    return mask;
}

GpuTestPlan gpu_test_plan(const GsDraw &d)
{
    const uint32_t mask = gpu_color_mask(d);
    const bool zwrite = d.zwrite != 0;
    const GpuTestPass all{GPU_TEST_NONE, mask, zwrite};
    if (!d.ate || d.atst == 1) return {1, {all, {}}};
    // What a failing pixel writes: nothing (keep), the frame only, the depth
    // only, or RGB only.
    GpuTestPass failing{GPU_TEST_DROP_PASSING, 0, false};
    switch (d.afail & 3) {
    case 1: failing.mask = mask; break;
    case 2: failing.zwrite = zwrite; break;
    case 3: failing.mask = mask & ~GPU_COLORCOMPONENT_A; break;
    default: break;
    }
    const bool fail_writes = failing.mask || failing.zwrite;
    if (d.atst == 0) {
        failing.discard = GPU_TEST_NONE;
        return fail_writes ? GpuTestPlan{1, {failing, {}}} : GpuTestPlan{0, {}};
    }
    if (failing.mask == mask && failing.zwrite == zwrite) return {1, {all, {}}};
    const GpuTestPass passing{GPU_TEST_DROP_FAILING, mask, zwrite};
    if (!fail_writes) return {1, {passing, {}}};
    return {2, {passing, failing}};
}

uint32_t gpu_mask_bits(const GsDraw &d)
{
    uint32_t written = 0;
    const uint32_t mask = gpu_color_mask(d);
    for (int c = 0; c < 4; c++)
        if (mask >> c & 1) written |= 0xFFu << (8 * c);
    const uint32_t kept = d.fbmsk & written;
    for (int c = 0; c < 4; c++)
        if ((kept >> (8 * c) & 0xFF) != 0 && (kept >> (8 * c) & 0xFF) != 0xFF) return kept;
    return 0;
}

uint64_t gpu_draw_alpha(const GsDraw &d)
{
    uint64_t alpha = d.alpha;
    // A 24-bit frame has no alpha: C = Ad reads 0x80, as FIX does.
    if (d.fpsm == 1 && (alpha >> 4 & 3) == 1) alpha = (alpha & ~(0xFFull << 32 | 3ull << 4)) | 2ull << 4 | 0x80ull << 32;
    return alpha;
}
