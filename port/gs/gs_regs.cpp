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

void gs_write_reg(uint32_t reg, uint64_t value)
{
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
    case GS_ST: gs_regs.st = value; break;
    case GS_UV: gs_regs.uv = value; break;
    case GS_XYZF2: gs_vertex_kick(value & 0xFFFF, (value >> 16) & 0xFFFF, (value >> 32) & 0xFFFFFF, 1); break;
    case GS_XYZ2: gs_vertex_kick(value & 0xFFFF, (value >> 16) & 0xFFFF, (uint32_t)(value >> 32), 1); break;
    case GS_XYZF3: gs_vertex_kick(value & 0xFFFF, (value >> 16) & 0xFFFF, (value >> 32) & 0xFFFFFF, 0); break;
    case GS_XYZ3: gs_vertex_kick(value & 0xFFFF, (value >> 16) & 0xFFFF, (uint32_t)(value >> 32), 0); break;
    case GS_TEX0_1:
    case GS_TEX0_2: gs_regs.tex0[reg - GS_TEX0_1] = value; break;
    case GS_CLAMP_1:
    case GS_CLAMP_2: gs_regs.clamp[reg - GS_CLAMP_1] = value; break;
    case GS_TEX1_1:
    case GS_TEX1_2: gs_regs.tex1[reg - GS_TEX1_1] = value; break;
    case GS_TEX2_1:
    case GS_TEX2_2: {
        uint64_t &tex0 = gs_regs.tex0[reg - GS_TEX2_1];
        tex0 = (tex0 & ~tex2_mask) | (value & tex2_mask);
        break;
    }
    case GS_XYOFFSET_1:
    case GS_XYOFFSET_2: gs_regs.xyoffset[reg - GS_XYOFFSET_1] = value; break;
    case GS_PRMODECONT:
        gs_regs.prmodecont = value;
        update_prim_in_effect();
        break;
    case GS_PRMODE:
        gs_regs.prmode = value;
        update_prim_in_effect();
        break;
    case GS_TEXA: gs_regs.texa = value; break;
    case GS_SCISSOR_1:
    case GS_SCISSOR_2: gs_regs.scissor[reg - GS_SCISSOR_1] = value; break;
    case GS_ALPHA_1:
    case GS_ALPHA_2: gs_regs.alpha[reg - GS_ALPHA_1] = value; break;
    case GS_TEST_1:
    case GS_TEST_2: gs_regs.test[reg - GS_TEST_1] = value; break;
    case GS_FBA_1:
    case GS_FBA_2: gs_regs.fba[reg - GS_FBA_1] = value & 1; break;
    case GS_FRAME_1:
    case GS_FRAME_2: gs_regs.frame[reg - GS_FRAME_1] = value; break;
    case GS_ZBUF_1:
    case GS_ZBUF_2: gs_regs.zbuf[reg - GS_ZBUF_1] = value; break;
    case GS_BITBLTBUF:
        // Image data still buffered belongs to the old destination.
        if (gif_image_buf.len) gs_hostlocal_flush();
        gs_regs.bitbltbuf = value;
        break;
    case GS_TRXPOS: gs_regs.trxpos = value; break;
    case GS_TRXREG: gs_regs.trxreg = value; break;
    case GS_TRXDIR:
        gs_regs.trxdir = value;
        gs_transfer_start();
        break;
    default: break;  // FOG, TEXCLUT, SCANMSK, MIPTBP, TEXFLUSH, DIMX, SIGNAL, FINISH, LABEL, ...
    }
}
