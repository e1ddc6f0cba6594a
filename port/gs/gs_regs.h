// The GS general registers as the GIF writes them, the vertex queue and the
// position of the host-to-local transfer. GS recordings save GsRegs raw, so
// its layout is fixed.
#pragma once

#include <cstddef>
#include <cstdint>

// Register numbers written through gs_write_reg.
enum : uint32_t {
    GS_PRIM = 0x00,
    GS_RGBAQ = 0x01,
    GS_ST = 0x02,
    GS_UV = 0x03,
    GS_XYZF2 = 0x04,
    GS_XYZ2 = 0x05,
    GS_TEX0_1 = 0x06,
    GS_TEX0_2 = 0x07,
    GS_CLAMP_1 = 0x08,
    GS_CLAMP_2 = 0x09,
    GS_FOG = 0x0A,
    GS_XYZF3 = 0x0C,
    GS_XYZ3 = 0x0D,
    GS_TEX1_1 = 0x14,
    GS_TEX1_2 = 0x15,
    GS_TEX2_1 = 0x16,
    GS_TEX2_2 = 0x17,
    GS_XYOFFSET_1 = 0x18,
    GS_XYOFFSET_2 = 0x19,
    GS_PRMODECONT = 0x1A,
    GS_PRMODE = 0x1B,
    GS_TEXA = 0x3B,
    GS_SCISSOR_1 = 0x40,
    GS_SCISSOR_2 = 0x41,
    GS_ALPHA_1 = 0x42,
    GS_ALPHA_2 = 0x43,
    GS_TEST_1 = 0x47,
    GS_TEST_2 = 0x48,
    GS_FBA_1 = 0x4A,
    GS_FBA_2 = 0x4B,
    GS_FRAME_1 = 0x4C,
    GS_FRAME_2 = 0x4D,
    GS_ZBUF_1 = 0x4E,
    GS_ZBUF_2 = 0x4F,
    GS_BITBLTBUF = 0x50,
    GS_TRXPOS = 0x51,
    GS_TRXREG = 0x52,
    GS_TRXDIR = 0x53,
};

struct QueuedVertex {
    float x, y;  // pixels, XYOFFSET already removed
    uint32_t z;
    float s, t, q;
    int32_t u, v;
    uint32_t rgba;  // R in the low byte
};
static_assert(sizeof(QueuedVertex) == 36);

struct GsRegs {
    uint64_t prim;  // PRIM in effect (PRMODECONT applied)
    uint64_t prim_written;
    uint64_t rgbaq;
    uint64_t st;
    uint64_t uv;
    uint64_t texa;
    uint64_t prmodecont;
    uint64_t prmode;
    // Context registers, [0] = _1, [1] = _2, chosen by PRIM.CTXT.
    uint64_t tex0[2];
    uint64_t tex1[2];
    uint64_t clamp[2];
    uint64_t xyoffset[2];
    uint64_t scissor[2];
    uint64_t alpha[2];
    uint64_t test[2];
    uint64_t frame[2];
    uint64_t zbuf[2];
    uint64_t fba[2];
    uint64_t bitbltbuf;
    uint64_t trxpos;
    uint64_t trxreg;
    uint64_t trxdir;
    float q;             // vertex Q
    QueuedVertex vq[3];  // oldest first
    int32_t vq_count;
    int32_t hostlocal_active;
    uint32_t dsax, dsay, rrw, rrh;
    uint32_t pixels_written;
    uint32_t pad;
};
static_assert(sizeof(GsRegs) == 400);
static_assert(offsetof(GsRegs, tex0) == 64 && offsetof(GsRegs, fba) == 208);
static_assert(offsetof(GsRegs, bitbltbuf) == 224 && offsetof(GsRegs, trxdir) == 248);
static_assert(offsetof(GsRegs, q) == 256 && offsetof(GsRegs, vq) == 260);
static_assert(offsetof(GsRegs, vq_count) == 368 && offsetof(GsRegs, hostlocal_active) == 372);
static_assert(offsetof(GsRegs, dsax) == 376 && offsetof(GsRegs, pixels_written) == 392);

extern GsRegs gs_regs;

// Context selected by the PRIM in effect: 0 for the _1 registers, 1 for _2.
static inline int gs_context()
{
    return (int)((gs_regs.prim >> 9) & 1);
}

void gs_write_reg(uint32_t reg, uint64_t value);
