// GS general-register writes.
#include "gs_regs.h"

#include <cstring>

#include "gif.h"
#include "gs_draw.h"
#include "gs_transfer.h"

namespace {

// Zero except PRMODECONT.
constexpr GsRegs make_initial_regs()
{
    GsRegs r{};
    r.prmodecont = 1;
    return r;
}

}  // namespace

GsRegs gs_regs = make_initial_regs();

namespace {

void update_prim_in_effect()
{
    gs_regs.prim =
        (gs_regs.prmodecont & 1) ? gs_regs.prim_written : (gs_regs.prim_written & 7) | (gs_regs.prmode & 0x7F8);
}

// TEX2 carries PSM (bits 20-25) and the CLUT fields CBP, CPSM, CSM, CSA (37-60).
constexpr uint64_t tex2_mask = (0x3Full << 20) | (0xFFFFFFull << 37);

}  // namespace

namespace {

constexpr uint32_t reg_count = GS_TRXDIR + 1;

// Where in GsRegs each register that is stored and nothing more goes, or 0
// (PRIM's place, which has more to do): these skip the jump table's
// indirect jump, which costs a small upload as much as its copying.
struct PlainRegs {
    uint16_t offset[reg_count];
};

constexpr PlainRegs make_plain_regs()
{
    PlainRegs t{};
    auto pair = [&](uint32_t first, size_t offset) {
        t.offset[first] = (uint16_t)offset;
        t.offset[first + 1] = (uint16_t)(offset + 8);
    };
    t.offset[GS_ST] = offsetof(GsRegs, st);
    t.offset[GS_UV] = offsetof(GsRegs, uv);
    pair(GS_TEX0_1, offsetof(GsRegs, tex0));
    pair(GS_CLAMP_1, offsetof(GsRegs, clamp));
    pair(GS_TEX1_1, offsetof(GsRegs, tex1));
    pair(GS_XYOFFSET_1, offsetof(GsRegs, xyoffset));
    t.offset[GS_TEXA] = offsetof(GsRegs, texa);
    pair(GS_SCISSOR_1, offsetof(GsRegs, scissor));
    pair(GS_ALPHA_1, offsetof(GsRegs, alpha));
    pair(GS_TEST_1, offsetof(GsRegs, test));
    pair(GS_FRAME_1, offsetof(GsRegs, frame));
    pair(GS_ZBUF_1, offsetof(GsRegs, zbuf));
    t.offset[GS_TRXPOS] = offsetof(GsRegs, trxpos);
    t.offset[GS_TRXREG] = offsetof(GsRegs, trxreg);
    return t;
}

constexpr PlainRegs plain_regs = make_plain_regs();

}  // namespace

void gs_write_reg(uint32_t reg, uint64_t value)
{
    if (reg < reg_count && plain_regs.offset[reg]) {
        memcpy(reinterpret_cast<uint8_t *>(&gs_regs) + plain_regs.offset[reg], &value, 8);
        return;
    }
    switch (reg) {
    case GS_PRIM:
        gs_regs.prim_written = value;
        update_prim_in_effect();
        gs_regs.vq_count = 0;
        break;
    case GS_RGBAQ: {
        gs_regs.rgbaq = value;
        uint32_t q = (uint32_t)(value >> 32);
        memcpy(&gs_regs.q, &q, 4);
        break;
    }
    case GS_XYZF2: gs_vertex_kick(value & 0xFFFF, (value >> 16) & 0xFFFF, (value >> 32) & 0xFFFFFF, 1); break;
    case GS_XYZ2: gs_vertex_kick(value & 0xFFFF, (value >> 16) & 0xFFFF, (uint32_t)(value >> 32), 1); break;
    case GS_XYZF3: gs_vertex_kick(value & 0xFFFF, (value >> 16) & 0xFFFF, (value >> 32) & 0xFFFFFF, 0); break;
    case GS_XYZ3: gs_vertex_kick(value & 0xFFFF, (value >> 16) & 0xFFFF, (uint32_t)(value >> 32), 0); break;
    case GS_TEX2_1:
    case GS_TEX2_2: {
        uint64_t &tex0 = gs_regs.tex0[reg - GS_TEX2_1];
        tex0 = (tex0 & ~tex2_mask) | (value & tex2_mask);
        break;
    }
    case GS_PRMODECONT:
        gs_regs.prmodecont = value;
        update_prim_in_effect();
        break;
    case GS_PRMODE:
        gs_regs.prmode = value;
        update_prim_in_effect();
        break;
    case GS_FBA_1:
    case GS_FBA_2: gs_regs.fba[reg - GS_FBA_1] = value & 1; break;
    case GS_BITBLTBUF:
        // Image data still buffered belongs to the old destination.
        if (gif_image_buf.len) gs_hostlocal_flush();
        gs_regs.bitbltbuf = value;
        break;
    case GS_TRXDIR:
        gs_regs.trxdir = value;
        gs_transfer_start();
        break;
    // The plain ones are stored above; FOG, TEXCLUT, SCANMSK, MIPTBP, TEXFLUSH,
    // DIMX, SIGNAL, FINISH, LABEL, ... change nothing.
    default: break;
    }
}
