// The two renderers draw the same GS pictures: a recording made here of one
// picture per case (primitives, shading, texture formats, blends, tests,
// scissor) is replayed by the program with the software renderer and with the
// GPU renderer at scales 1 and 2, and their shots are compared pixel by pixel.
// A new case is a row of the table at the bottom.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gs/command_run.h"
#include "gs/gsrec/gsrec_writer.h"
#include "gs/ppm_read.h"
#include "gs/texcache/texcache_util.h"

namespace {

// The displayed frame buffer: 256 x 224 PSMCT32 at page 0, depth at page 0x40.
constexpr uint32_t FBW = 4, W = 256, H = 224, ZBP = 0x40;
constexpr uint64_t DISPFB = (uint64_t)FBW << 9;
constexpr uint64_t DISPLAY = 3ull << 23 | (uint64_t)(W * 4 - 1) << 32 | (uint64_t)(H - 1) << 44;

uint64_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return r | g << 8 | b << 16 | (uint64_t)a << 24 | 0x3F800000ull << 32;  // Q 1.0
}

uint64_t prim(uint32_t type, uint32_t flags = 0)
{
    return type | flags;
}
enum : uint32_t { IIP = 1 << 3, TME = 1 << 4, ABE = 1 << 6, FST = 1 << 8 };

uint64_t alpha_reg(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t fix = 0)
{
    return a | b << 2 | c << 4 | d << 6 | (uint64_t)fix << 32;
}

// Every case starts from the same state: the frame and a 24-bit depth buffer
// (depth writes off), full scissor, no tests, and a grey background.
void prologue(GifPacket &g)
{
    g.reg(GS_FRAME_1, (uint64_t)FBW << 16);
    g.reg(GS_ZBUF_1, ZBP | 1ull << 24 | 1ull << 32);
    g.reg(GS_XYOFFSET_1, 1024 * 16 | (uint64_t)(1024 * 16) << 32);
    g.reg(GS_SCISSOR_1, (uint64_t)(W - 1) << 16 | (uint64_t)(H - 1) << 48);
    g.reg(GS_TEST_1, 0);
    g.reg(GS_FBA_1, 0);
    g.reg(GS_TEXA, 0x80 | 0x40ull << 32);
    g.reg(GS_PRIM, prim(6));
    g.reg(GS_RGBAQ, rgba(0x40, 0x48, 0x50, 0x80));
    g.xyz(0, 0), g.xyz(W, H);
}

void sprite(GifPacket &g, float x0, float y0, float x1, float y1, uint64_t colour)
{
    g.reg(GS_RGBAQ, colour);
    g.xyz(x0, y0), g.xyz(x1, y1);
}

// ---- Primitives

void points(GifPacket &g)
{
    g.reg(GS_PRIM, prim(0));
    for (int i = 0; i < 40; i++) {
        g.reg(GS_RGBAQ, rgba(255, i * 6, 255 - i * 6, 0x80));
        g.xyz16(16 * (10 + i * 6) + (i % 4) * 5, 16 * (20 + i * 4) + (i % 3) * 7, 0);
    }
}

void lines(GifPacket &g)
{
    const float l[][4] = {{20, 20, 240, 20},
                          {20, 30, 20, 200},
                          {30, 40, 230, 90},
                          {40, 200, 60, 50},
                          {230, 60, 40, 70},
                          {50, 100, 150, 200},
                          {60.5f, 120.25f, 200.75f, 150.5f},
                          {200, 210, 100, 110},
                          {120, 30, 121, 190},
                          {10, 215, 250, 214}};
    g.reg(GS_PRIM, prim(1));
    int i = 0;
    for (const auto &v : l) {
        g.reg(GS_RGBAQ, rgba(255, 255 - i * 20, i * 25, 0x80));
        g.xyz(v[0], v[1]), g.xyz(v[2], v[3]);
        i++;
    }
}

void line_strip(GifPacket &g)
{
    g.reg(GS_PRIM, prim(2));
    g.reg(GS_RGBAQ, rgba(240, 240, 60, 0x80));
    for (int i = 0; i < 12; i++) g.xyz(16.0f + i * 19.5f, i % 2 ? 40.0f : 180.0f - i * 5);
}

// Triangles that share edges, thin slivers and fractional corners.
void triangle_list(GifPacket &g, uint32_t flags)
{
    const float t[][6] = {
        {10, 10, 120, 20, 40, 110},    {120, 20, 40, 110, 130, 120}, {140.5f, 10.25f, 250, 30.75f, 180.125f, 100.5f},
        {10, 130, 250, 131, 12, 134},  {60, 140, 61, 220, 200, 218}, {130, 140, 250, 220, 130, 220},
        {130, 140, 250, 140, 250, 220}};
    g.reg(GS_PRIM, prim(3, flags));
    int i = 0;
    for (const auto &v : t) {
        for (int k = 0; k < 3; k++) {
            g.reg(GS_RGBAQ, rgba(40 + 70 * k + i * 10, 200 - 60 * k, 30 + i * 30, 0x80));
            g.xyz(v[2 * k], v[2 * k + 1]);
        }
        i++;
    }
}

void triangles_flat(GifPacket &g)
{
    triangle_list(g, 0);
}

void triangles_gouraud(GifPacket &g)
{
    triangle_list(g, IIP);
}

// A strip of half-transparent triangles: each shared edge is drawn once.
void strip_blended(GifPacket &g)
{
    g.reg(GS_ALPHA_1, alpha_reg(0, 1, 0, 1));
    g.reg(GS_PRIM, prim(4, ABE));
    g.reg(GS_RGBAQ, rgba(250, 250, 250, 0x40));
    for (int i = 0; i < 14; i++) g.xyz(10.0f + i * 17.25f, i % 2 ? 30.0f : 190.0f);
}

void fan_gouraud(GifPacket &g)
{
    g.reg(GS_PRIM, prim(5, IIP));
    g.reg(GS_RGBAQ, rgba(255, 255, 255, 0x80));
    g.xyz(128, 112);
    for (int i = 0; i <= 10; i++) {
        float a = (float)i * 0.6f;
        g.reg(GS_RGBAQ, rgba(i * 25, 255 - i * 25, (i * 70) & 255, 0x80));
        g.xyz(128 + 100 * cosf(a), 112 + 100 * sinf(a));
    }
}

void sprites(GifPacket &g)
{
    g.reg(GS_PRIM, prim(6));
    sprite(g, 10, 10, 20, 20, rgba(255, 0, 0, 0x80));
    sprite(g, 20, 10, 30, 20, rgba(0, 255, 0, 0x80));
    sprite(g, 10.0625f, 30, 40.5f, 50.9375f, rgba(0, 0, 255, 0x80));
    sprite(g, 200, 180, 60, 100, rgba(255, 255, 0, 0x80));
    sprite(g, 100.3f, 10.7f, 101, 90, rgba(0, 255, 255, 0x80));
}

// ---- Textures: a 16 x 16 pattern in each format, drawn as UV sprites and
// as an STQ triangle pair in perspective.

constexpr uint32_t TBP = 0x2000, CBP = 0x2800;

std::vector<uint8_t> texels(uint32_t psm)
{
    uint32_t bpp = psm == 0 ? 4 : psm == 1 ? 3 : psm == 2 ? 2 : 1;
    std::vector<uint8_t> b = pattern_bytes(16 * 16 * bpp, psm + 1);
    if (psm == 0x14) b.resize(16 * 16 / 2);
    return b;
}

void texture_setup(GifPacket &g, uint32_t psm)
{
    uint32_t tbw = psm >= 0x13 ? 2 : 1;
    g.image(TBP, tbw, psm, 0, 0, 16, 16, texels(psm));
    uint32_t cpsm = 0, entries = psm == 0x13 ? 256 : 16;
    if (entries == 256 || psm == 0x14) {
        std::vector<uint8_t> clut = pattern_bytes(entries * 4, 99);
        for (size_t i = 3; i < clut.size(); i += 4) clut[i] = (uint8_t)(clut[i] % 0x90);
        g.image(CBP, 1, 0, 0, 0, entries == 256 ? 16 : 8, entries == 256 ? 16 : 2, clut);
    }
    g.reg(GS_TEX0_1, tex0_word(TBP, tbw, psm, 4, 4, CBP, cpsm) | 1ull << 34 | 1ull << 61);  // TCC, CLD 1
    g.reg(GS_TEX1_1, 0);
    g.reg(GS_CLAMP_1, 0);
}

void textured(GifPacket &g, uint32_t psm)
{
    texture_setup(g, psm);
    g.reg(GS_PRIM, prim(6, TME | FST));
    g.reg(GS_RGBAQ, rgba(0x80, 0x80, 0x80, 0x80));
    g.reg(GS_UV, 0), g.xyz(8, 8);
    g.reg(GS_UV, 256 | 256 << 16), g.xyz(72, 72);   // four pixels a texel
    g.reg(GS_RGBAQ, rgba(0xC0, 0x40, 0x80, 0x60));  // modulated
    g.reg(GS_UV, 8 | 8 << 16), g.xyz(80, 8);
    g.reg(GS_UV, (256 + 8) | (256 + 8) << 16), g.xyz(112, 40);
    g.reg(GS_TEX0_1, tex0_word(TBP, psm >= 0x13 ? 2 : 1, psm, 4, 4, CBP) | 1ull << 34 | 1ull << 35);  // decal
    g.reg(GS_UV, 0), g.xyz(120, 8);
    g.reg(GS_UV, 512 | 512 << 16), g.xyz(248, 136);  // repeated twice
}

void tex_ct32(GifPacket &g)
{
    textured(g, 0x00);
}
void tex_ct24(GifPacket &g)
{
    textured(g, 0x01);
}
void tex_ct16(GifPacket &g)
{
    textured(g, 0x02);
}
void tex_t8(GifPacket &g)
{
    textured(g, 0x13);
}
void tex_t4(GifPacket &g)
{
    textured(g, 0x14);
}

// A textured floor in perspective: STQ with Q falling away.
void tex_perspective(GifPacket &g)
{
    texture_setup(g, 0x00);
    g.reg(GS_TEX0_1, tex0_word(TBP, 1, 0, 4, 4) | 1ull << 34 | 1ull << 35);  // decal
    g.reg(GS_PRIM, prim(4, TME));
    auto stq = [&](float s, float t, float q, float x, float y) {
        uint32_t si, ti, qi;
        float ss = s * q, tt = t * q;
        memcpy(&si, &ss, 4), memcpy(&ti, &tt, 4), memcpy(&qi, &q, 4);
        g.reg(GS_ST, si | (uint64_t)ti << 32);
        g.reg(GS_RGBAQ, 0x80808080ull | (uint64_t)qi << 32);
        g.xyz(x, y);
    };
    stq(0, 0, 0.25f, 100, 20);
    stq(4, 0, 0.25f, 156, 20);
    stq(0, 4, 1.0f, 8, 216);
    stq(4, 4, 1.0f, 248, 216);
}

// ---- Blending: every (A, B, D) for one C in a row of 8 x 8 cells, one row
// per alpha. Each cell is the destination (with its alpha) then the source.

void blend_grid(GifPacket &g, uint32_t c, const uint32_t *values, int rows)
{
    for (int r = 0; r < rows; r++)
        for (uint32_t row = 0; row < 27; row++) {
            uint32_t a = row / 9, b = row / 3 % 3, d = row % 3;
            float x = 4 + (float)row * 9, y = 8 + (float)r * 24;
            uint32_t as = c == 0 ? values[r] : 0x80, ad = c == 1 ? values[r] : 0x80, fix = c == 2 ? values[r] : 0;
            g.reg(GS_PRIM, prim(6));
            sprite(g, x, y, x + 8, y + 16, rgba(60, 150, 220, ad));
            g.reg(GS_ALPHA_1, alpha_reg(a, b, c, d, fix));
            g.reg(GS_PRIM, prim(6, ABE));
            sprite(g, x, y, x + 8, y + 8, rgba(240, 120, 30, as));
            sprite(g, x, y + 8, x + 8, y + 16, rgba(20, 200, 100, as));
        }
}

const uint32_t alphas[4] = {0, 0x40, 0x80, 0xFF};
const uint32_t fixes[2] = {0x40, 0xC0};

void blend_as(GifPacket &g)
{
    blend_grid(g, 0, alphas, 4);
}
void blend_ad(GifPacket &g)
{
    blend_grid(g, 1, alphas, 4);
}
void blend_fix(GifPacket &g)
{
    blend_grid(g, 2, fixes, 2);
}

// Sprites that overlap inside one draw, blended with alpha past 0x80.
void blend_overlap(GifPacket &g)
{
    g.reg(GS_ALPHA_1, alpha_reg(0, 1, 0, 1));
    g.reg(GS_PRIM, prim(6, ABE));
    for (int i = 0; i < 8; i++)
        sprite(g, 10.0f + i * 12, 10.0f + i * 9, 90.0f + i * 12, 90.0f + i * 9,
               rgba(200 - i * 20, 40 + i * 25, 90, 0xC0));
}

// ---- Tests and scissor

// Gouraud alpha through each alpha test, and the failure modes.
void alpha_test(GifPacket &g)
{
    g.reg(GS_ZBUF_1, ZBP | 1ull << 24);  // depth written
    for (uint32_t k = 0; k < 8; k++) {
        uint32_t afail = k % 4;
        g.reg(GS_TEST_1, 1 | k << 1 | 0x40 << 4 | afail << 12 | 1 << 16 | 1 << 17);
        g.reg(GS_PRIM, prim(3, IIP));
        float x = 4 + (float)k * 31;
        g.reg(GS_RGBAQ, rgba(250, 60, 60, 0x00));
        g.xyz(x, 10);
        g.reg(GS_RGBAQ, rgba(60, 250, 60, 0x80));
        g.xyz(x + 30, 10);
        g.reg(GS_RGBAQ, rgba(60, 60, 250, 0xFF));
        g.xyz(x + 15, 210);
    }
}

// Two triangles through each other and a sprite behind them.
void depth_test(GifPacket &g)
{
    g.reg(GS_ZBUF_1, ZBP | 1ull << 24);
    g.reg(GS_TEST_1, 1 << 16 | 1 << 17);  // always, to clear the depth
    g.reg(GS_PRIM, prim(6));
    sprite(g, 0, 0, W, H, rgba(20, 20, 20, 0x80));
    g.reg(GS_TEST_1, 1 << 16 | 2 << 17);  // greater or equal
    g.reg(GS_PRIM, prim(3, IIP));
    g.reg(GS_RGBAQ, rgba(255, 0, 0, 0x80)), g.xyz(10, 10, 0x100000);
    g.reg(GS_RGBAQ, rgba(255, 128, 0, 0x80)), g.xyz(240, 60, 0x900000);
    g.reg(GS_RGBAQ, rgba(255, 0, 128, 0x80)), g.xyz(40, 210, 0x500000);
    g.reg(GS_TEST_1, 1 << 16 | 3 << 17);  // greater
    g.reg(GS_RGBAQ, rgba(0, 0, 255, 0x80)), g.xyz(240, 10, 0x800000);
    g.reg(GS_RGBAQ, rgba(0, 255, 255, 0x80)), g.xyz(20, 100, 0x200000);
    g.reg(GS_RGBAQ, rgba(0, 128, 255, 0x80)), g.xyz(200, 215, 0x600000);
    g.reg(GS_PRIM, prim(6));
    g.reg(GS_RGBAQ, rgba(0, 255, 0, 0x80)), g.xyz(60, 60, 0x400000), g.xyz(180, 160, 0x400000);
}

void scissor(GifPacket &g)
{
    g.reg(GS_SCISSOR_1, 37 | 201ull << 16 | 29ull << 32 | 170ull << 48);
    triangle_list(g, 0);
    g.reg(GS_PRIM, prim(6));
    sprite(g, 0, 100, 256, 120, rgba(255, 255, 255, 0x80));
    g.reg(GS_PRIM, prim(1));
    g.reg(GS_RGBAQ, rgba(255, 0, 255, 0x80));
    g.xyz(0, 5), g.xyz(255, 220);
}

// ---- Transfers over colour targets

// An earlier frame buffer at page 0x60 is drawn magenta; a 64 x 32 texture
// uploaded into its first page is then drawn at twice its size.
void upload_into_old_frame_buffer(GifPacket &g)
{
    g.reg(GS_FRAME_1, 0x60 | (uint64_t)FBW << 16);
    g.reg(GS_PRIM, prim(6));
    sprite(g, 0, 0, W, H, rgba(255, 0, 255, 0x80));
    g.reg(GS_FRAME_1, (uint64_t)FBW << 16);
    g.image(0x60 * 32, 1, 0, 0, 0, 64, 32, pattern_bytes(64 * 32 * 4, 7));
    g.reg(GS_TEX0_1, tex0_word(0x60 * 32, 1, 0, 6, 5) | 1ull << 34 | 1ull << 35);  // TCC, decal
    g.reg(GS_TEX1_1, 0);
    g.reg(GS_CLAMP_1, 0);
    g.reg(GS_PRIM, prim(6, TME | FST));
    g.reg(GS_UV, 0), g.xyz(20, 20);
    g.reg(GS_UV, 64 * 16 | (32 * 16) << 16), g.xyz(148, 84);
}

// A loading picture: an IMAGE transfer straight into the displayed buffer,
// with a sprite drawn over part of it.
void image_into_displayed_buffer(GifPacket &g)
{
    g.image(0, FBW, 0, 24, 16, 200, 160, pattern_bytes(200 * 160 * 4, 9));
    g.reg(GS_PRIM, prim(6));
    sprite(g, 150, 120, 240, 200, rgba(0, 200, 255, 0x80));
}

// ---- Drawn buffers read back: a buffer drawn at page RTP is sampled again
// in its own and in other layouts, copied, cleared and uploaded over.

constexpr uint32_t RTP = 0x80, RTW = 2;  // 128 pixels wide

// A pattern of shaded and flat shapes with alpha from 0 to 0xFF, 128 x rows,
// drawn into a buffer at fbp in psm.
void rt_draw(GifPacket &g, uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t rows)
{
    g.reg(GS_FRAME_1, fbp | (uint64_t)fbw << 16 | (uint64_t)psm << 24);
    g.reg(GS_SCISSOR_1, (uint64_t)(fbw * 64 - 1) << 16 | (uint64_t)(rows - 1) << 48);
    g.reg(GS_PRIM, prim(6));
    sprite(g, 0, 0, (float)fbw * 64, (float)rows, rgba(0, 0, 0, 0x20));
    sprite(g, 8, 4, 60, (float)rows - 6, rgba(250, 40, 20, 0xFF));
    sprite(g, 70, 10, 120, 40, rgba(30, 220, 90, 0x40));
    g.reg(GS_PRIM, prim(3, IIP));
    g.reg(GS_RGBAQ, rgba(255, 255, 0, 0x80)), g.xyz(20, 2);
    g.reg(GS_RGBAQ, rgba(0, 80, 255, 0x10)), g.xyz(126, (float)rows / 2);
    g.reg(GS_RGBAQ, rgba(200, 0, 200, 0xC0)), g.xyz(40, (float)rows - 1);
    g.reg(GS_FRAME_1, (uint64_t)FBW << 16);
    g.reg(GS_SCISSOR_1, (uint64_t)(W - 1) << 16 | (uint64_t)(H - 1) << 48);
}

// A texture tw x th drawn at (x, y), twice its size, blended by its alpha
// over the background so that alpha shows; cbp for a CLUT.
void rt_sample(GifPacket &g, uint32_t tbp, uint32_t tbw, uint32_t psm, uint32_t tw, uint32_t th, float x, float y,
               uint32_t cbp = 0)
{
    uint32_t lw = 0, lh = 0;
    while ((1u << lw) < tw) lw++;
    while ((1u << lh) < th) lh++;
    g.reg(GS_TEX0_1, tex0_word(tbp, tbw, psm, lw, lh, cbp, 0) | 1ull << 34 | 1ull << 35 | (cbp ? 1ull << 61 : 0));
    g.reg(GS_TEX1_1, 0);
    g.reg(GS_CLAMP_1, 1 | 1 << 2);
    g.reg(GS_ALPHA_1, alpha_reg(0, 1, 0, 1));
    g.reg(GS_PRIM, prim(6, TME | FST | ABE));
    g.reg(GS_RGBAQ, rgba(0x80, 0x80, 0x80, 0x80));
    g.reg(GS_UV, 0), g.xyz(x, y);
    g.reg(GS_UV, (tw * 16) | (th * 16) << 16), g.xyz(x + (float)tw * 2 > W ? W : x + (float)tw * 2, y + (float)th * 2);
}

// A local-to-local copy of w x h pixels.
void local_copy(GifPacket &g, uint32_t sbp, uint32_t sbw, uint32_t spsm, uint32_t sx, uint32_t sy, uint32_t dbp,
                uint32_t dbw, uint32_t dpsm, uint32_t dx, uint32_t dy, uint32_t w, uint32_t h)
{
    g.reg(GS_BITBLTBUF, bitbltbuf(sbp, sbw, spsm, dbp, dbw, dpsm));
    g.reg(GS_TRXPOS, sx | (uint64_t)sy << 16 | (uint64_t)dx << 32 | (uint64_t)dy << 48);
    g.reg(GS_TRXREG, w | (uint64_t)h << 32);
    g.reg(GS_TRXDIR, 2);
}

void rt_own_32(GifPacket &g)
{
    rt_draw(g, RTP, RTW, 0x00, 64);
    rt_sample(g, RTP * 32, RTW, 0x00, 128, 64, 0, 0);
}

void rt_own_16(GifPacket &g)
{
    rt_draw(g, RTP, RTW, 0x02, 64);
    rt_sample(g, RTP * 32, RTW, 0x02, 128, 64, 0, 0);
}

void rt_32_as_16(GifPacket &g)
{
    rt_draw(g, RTP, RTW, 0x00, 64);
    rt_sample(g, RTP * 32, RTW, 0x02, 128, 64, 0, 0);
}

void rt_32_as_t8(GifPacket &g)
{
    rt_draw(g, RTP, RTW, 0x00, 64);
    std::vector<uint8_t> clut = pattern_bytes(256 * 4, 41);
    g.image(CBP, 1, 0, 0, 0, 16, 16, clut);
    rt_sample(g, RTP * 32, RTW, 0x13, 128, 64, 0, 0, CBP);
}

void rt_later_page(GifPacket &g)
{
    rt_draw(g, RTP, RTW, 0x00, 128);
    rt_sample(g, (RTP + 2 * RTW) * 32, RTW, 0x00, 128, 64, 0, 0);
}

void rt_other_width(GifPacket &g)
{
    rt_draw(g, RTP, RTW, 0x00, 64);
    rt_sample(g, RTP * 32, 1, 0x00, 64, 128, 0, 0);
}

void rt_24_texa(GifPacket &g)
{
    rt_draw(g, RTP, RTW, 0x00, 64);
    g.reg(GS_TEXA, 0x30 | 1 << 15 | 0xA0ull << 32);  // AEM: black is clear
    rt_sample(g, RTP * 32, RTW, 0x01, 128, 64, 0, 0);
}

void rt_24_as_24_texa(GifPacket &g)
{
    rt_draw(g, RTP, RTW, 0x01, 64);
    g.reg(GS_TEXA, 0x30 | 1 << 15 | 0xA0ull << 32);  // AEM: black is clear
    rt_sample(g, RTP * 32, RTW, 0x01, 128, 64, 0, 0);
}

// Depth written by sprites and a triangle of even depths, then read as a
// texture of its Z format.
void rt_depth_texture(GifPacket &g)
{
    g.reg(GS_ZBUF_1, ZBP | 1ull << 24);
    g.reg(GS_TEST_1, 1 << 16 | 1 << 17);
    g.reg(GS_PRIM, prim(6));
    g.reg(GS_RGBAQ, rgba(0, 0, 0, 0x80)), g.xyz(0, 0, 0x102030), g.xyz(128, 64, 0x102030);
    g.reg(GS_RGBAQ, rgba(9, 9, 9, 0x80)), g.xyz(10, 8, 0xC08040), g.xyz(70, 40, 0xC08040);
    g.reg(GS_PRIM, prim(3));
    g.reg(GS_RGBAQ, rgba(255, 0, 0, 0x80)), g.xyz(60, 4, 0x40F0A0);
    g.xyz(126, 20, 0x40F0A0), g.xyz(80, 60, 0x40F0A0);
    g.reg(GS_ZBUF_1, ZBP | 1ull << 24 | 1ull << 32);
    g.reg(GS_TEST_1, 0);
    g.reg(GS_PRIM, prim(6));
    sprite(g, 0, 0, W, H, rgba(0x40, 0x48, 0x50, 0x80));
    rt_sample(g, ZBP * 32, FBW, 0x31, 128, 64, 0, 80);
}

// Copies inside the displayed frame, from a texture into it, and of a drawn
// buffer to elsewhere that is then sampled.
void copy_in_frame(GifPacket &g)
{
    sprites(g);
    triangle_list(g, IIP);
    local_copy(g, 0, FBW, 0x00, 0, 0, 0, FBW, 0x00, 128, 120, 100, 90);
}

void copy_texture_to_frame(GifPacket &g)
{
    g.image(TBP, 1, 0x00, 0, 0, 64, 32, pattern_bytes(64 * 32 * 4, 17));
    local_copy(g, TBP, 1, 0x00, 0, 0, 0, FBW, 0x00, 30, 50, 64, 32);
}

void copy_drawn_then_sample(GifPacket &g)
{
    rt_draw(g, RTP, RTW, 0x00, 64);
    local_copy(g, RTP * 32, RTW, 0x00, 0, 0, 0x100 * 32, RTW, 0x00, 0, 0, 128, 64);
    rt_sample(g, 0x100 * 32, RTW, 0x00, 128, 64, 0, 0);
}

// Depth cleared by drawing into its pages as a frame buffer: the later draw
// passes its depth test only where the clear went.
void depth_clear_by_frame(GifPacket &g)
{
    g.reg(GS_ZBUF_1, ZBP | 1ull << 24);
    g.reg(GS_TEST_1, 1 << 16 | 1 << 17);
    g.reg(GS_PRIM, prim(6));
    sprite(g, 0, 0, W, H, rgba(20, 20, 20, 0x80));
    g.reg(GS_RGBAQ, rgba(90, 90, 90, 0x80)), g.xyz(0, 0, 0xF00000), g.xyz(W, H, 0xF00000);
    g.reg(GS_ZBUF_1, ZBP | 1ull << 24 | 1ull << 32);
    g.reg(GS_TEST_1, 0);
    g.reg(GS_FRAME_1, ZBP | (uint64_t)FBW << 16 | 0x31ull << 24);
    sprite(g, 40, 30, 200, 150, rgba(0, 0, 0, 0));
    g.reg(GS_FRAME_1, (uint64_t)FBW << 16);
    g.reg(GS_ZBUF_1, ZBP | 1ull << 24 | 1ull << 32);
    g.reg(GS_TEST_1, 1 << 16 | 2 << 17);  // greater or equal
    g.reg(GS_RGBAQ, rgba(250, 200, 40, 0x80)), g.xyz(10, 10, 0x100000), g.xyz(246, 214, 0x100000);
}

// Depth written into the pages of a drawn colour buffer, which is then read
// as a texture.
void depth_into_colour(GifPacket &g)
{
    rt_draw(g, RTP, RTW, 0x00, 64);
    g.reg(GS_FRAME_1, (uint64_t)FBW << 16 | 0xFFFFFFFFull << 32);  // colour masked: depth only
    g.reg(GS_ZBUF_1, RTP | 1ull << 24);
    g.reg(GS_TEST_1, 1 << 16 | 1 << 17);
    g.reg(GS_SCISSOR_1, 127ull << 16 | 63ull << 48);
    g.reg(GS_PRIM, prim(6));
    g.reg(GS_RGBAQ, rgba(0, 0, 0, 0x80)), g.xyz(20, 10, 0x30A0F0), g.xyz(100, 50, 0x30A0F0);
    g.reg(GS_FRAME_1, (uint64_t)FBW << 16);
    g.reg(GS_ZBUF_1, ZBP | 1ull << 24 | 1ull << 32);
    g.reg(GS_TEST_1, 0);
    g.reg(GS_SCISSOR_1, (uint64_t)(W - 1) << 16 | (uint64_t)(H - 1) << 48);
    rt_sample(g, RTP * 32, RTW, 0x00, 128, 64, 0, 0);
}

// Strips of the depth buffer cleared through FRAME (in its own format, or as
// 32-bit colour, which lays the strip's words elsewhere in its pages) between
// depth-tested sprites that write depth, again and again in one picture: each
// draw sees the depth that the strips and sprites before it left.
void depth_strips_alternating(GifPacket &g)
{
    g.reg(GS_ZBUF_1, ZBP | 1ull << 24);
    g.reg(GS_TEST_1, 1 << 16 | 1 << 17);
    g.reg(GS_PRIM, prim(6));
    g.reg(GS_RGBAQ, rgba(20, 20, 20, 0x80)), g.xyz(0, 0, 0x800000), g.xyz(W, H, 0x800000);
    for (uint32_t i = 0; i < 6; i++) {
        float y0 = 13.0f + (float)i * 29, x0 = 8.0f + (float)i * 9;
        g.reg(GS_ZBUF_1, ZBP | 1ull << 24 | 1ull << 32);
        g.reg(GS_TEST_1, 0);
        g.reg(GS_FRAME_1, ZBP | (uint64_t)FBW << 16 | (uint64_t)(i % 2 ? 0x00 : 0x31) << 24);
        sprite(g, x0, y0, W - x0, y0 + 19 + (float)(i % 3) * 7, rgba(0x10 * i, 0x08, i % 2 ? 0x30 : 0, 0x80));
        g.reg(GS_FRAME_1, (uint64_t)FBW << 16);
        g.reg(GS_ZBUF_1, ZBP | 1ull << 24);
        g.reg(GS_TEST_1, 1 << 16 | 2 << 17);  // greater or equal
        for (uint32_t k = 0; k < 3; k++) {
            float x = (float)(k * 80 + i * 5), y = y0 - 20 + (float)k * 11;
            uint32_t z = 0x300000 + 0x180000 * k + 0x20000 * i;
            g.reg(GS_RGBAQ, rgba(60 + 30 * i, 200 - 50 * k, 40 + 60 * k, 0x80));
            g.xyz(x, y, z), g.xyz(x + 90, y + 44, z);
        }
    }
    // The depth left, as a picture of where a far sprite passes.
    g.reg(GS_ZBUF_1, ZBP | 1ull << 24 | 1ull << 32);
    g.reg(GS_RGBAQ, rgba(250, 250, 250, 0x80)), g.xyz(0, 200, 0x380000), g.xyz(W, H, 0x380000);
}

// A frame buffer two page rows into the displayed one.
void frame_inside_another(GifPacket &g)
{
    g.reg(GS_FRAME_1, 2 * FBW | (uint64_t)FBW << 16);
    g.reg(GS_SCISSOR_1, (uint64_t)(W - 1) << 16 | 100ull << 48);
    g.reg(GS_ZBUF_1, ZBP | 1ull << 24 | 1ull << 32);
    sprites(g);
    triangle_list(g, IIP);
    g.reg(GS_FRAME_1, (uint64_t)FBW << 16);
}

void upload_16_into_32(GifPacket &g)
{
    sprites(g);
    g.image(0, FBW, 0x02, 16, 40, 200, 100, pattern_bytes(200 * 100 * 2, 23));
    g.reg(GS_PRIM, prim(6));
    sprite(g, 150, 120, 240, 200, rgba(0, 200, 255, 0x80));
}

void upload_mid_page(GifPacket &g)
{
    triangle_list(g, IIP);
    g.image(5, FBW, 0x00, 0, 0, 120, 70, pattern_bytes(120 * 70 * 4, 29));
}

// One of 72 buffers of a page each, drawn over the pictures before the last
// (12 a picture); the last samples them all.
constexpr uint32_t MANY = 72, MANY_PER_PICTURE = 12;
void many_buffers_picture(GifPacket &g, uint32_t picture)
{
    for (uint32_t i = picture * MANY_PER_PICTURE; i < (picture + 1) * MANY_PER_PICTURE && i < MANY; i++) {
        g.reg(GS_FRAME_1, (0x100 + i) | 1ull << 16);
        g.reg(GS_SCISSOR_1, 63ull << 16 | 31ull << 48);
        g.reg(GS_PRIM, prim(6));
        sprite(g, 0, 0, 64, 32, rgba(i * 3, 255 - i * 3, (i * 37) & 255, 0x80));
        sprite(g, (float)(i % 50), 4, (float)(i % 50) + 12, 28, rgba(255, 255, 255, 0x80));
    }
    g.reg(GS_FRAME_1, (uint64_t)FBW << 16);
    g.reg(GS_SCISSOR_1, (uint64_t)(W - 1) << 16 | (uint64_t)(H - 1) << 48);
}

void many_buffers(GifPacket &g)
{
    g.reg(GS_ALPHA_1, 0);
    for (uint32_t i = 0; i < MANY; i++) {
        g.reg(GS_TEX0_1, tex0_word((0x100 + i) * 32, 1, 0x00, 6, 5) | 1ull << 34 | 1ull << 35);
        g.reg(GS_TEX1_1, 0);
        g.reg(GS_CLAMP_1, 1 | 1 << 2);
        g.reg(GS_PRIM, prim(6, TME | FST));
        float x = (float)(i % 8) * 32, y = (float)(i / 8) * 24;
        g.reg(GS_UV, 0), g.xyz(x, y);
        g.reg(GS_UV, 64 * 16 | (32 * 16) << 16), g.xyz(x + 32, y + 16);
    }
}

// Tolerances: the largest difference of a channel on any pixel, and the share
// of pixels that may exceed it, along depth boundaries only.
struct ParityCase {
    const char *name;
    void (*draw)(GifPacket &);
    int most;
    double share;
    // Pictures made before the one compared, each by before(g, i).
    uint32_t pictures_before = 0;
    void (*before)(GifPacket &, uint32_t) = nullptr;
    uint64_t dispfb = DISPFB;  // the buffer shown
};

const ParityCase cases[] = {
    {"points", points, 2, 0},
    {"lines", lines, 2, 0},
    {"line strip", line_strip, 2, 0},
    {"triangles flat", triangles_flat, 2, 0},
    {"triangles gouraud", triangles_gouraud, 4, 0},
    {"strip blended", strip_blended, 2, 0},
    {"fan gouraud", fan_gouraud, 4, 0},
    {"sprites", sprites, 2, 0},
    {"texture PSMCT32", tex_ct32, 2, 0},
    {"texture PSMCT24", tex_ct24, 2, 0},
    {"texture PSMCT16", tex_ct16, 2, 0},
    {"texture PSMT8", tex_t8, 2, 0},
    {"texture PSMT4", tex_t4, 2, 0},
    {"texture perspective", tex_perspective, 4, 0},
    {"blend C=As", blend_as, 2, 0},
    {"blend C=Ad", blend_ad, 2, 0},
    {"blend C=FIX", blend_fix, 2, 0},
    {"blend overlapping", blend_overlap, 2, 0},
    {"alpha test", alpha_test, 4, 0},
    {"depth test", depth_test, 4, 0.0005},
    {"scissor", scissor, 2, 0},
    {"old frame-buffer page", upload_into_old_frame_buffer, 0, 0},
    {"IMAGE into display", image_into_displayed_buffer, 0, 0},
};

// ---- The GS's per-pixel rules, replayed at every scale

// Depth past the buffer's largest value is held there: for Z24, Z16 and Z32
// a column where the depth is cleared, a sprite far past the maximum is drawn
// (depth test off, then always), the maximum itself passes greater-or-equal
// and fails greater over it, and a triangle whose depth runs to twice the
// maximum is covered by a sprite at the maximum (greater) only where it
// stayed below.
void depth_past_maximum(GifPacket &g)
{
    struct Format {
        uint32_t psm, zbp;
        uint64_t most;
    } formats[3] = {{1, 0x40, 0xFFFFFF}, {2, 0x80, 0xFFFF}, {0, 0xC0, 0xFFFFFFFF}};
    for (int i = 0; i < 3; i++) {
        const Format &z = formats[i];
        float x = 4 + (float)i * 84;
        auto zs = [&](uint64_t v) { return (uint32_t)std::min<uint64_t>(v, 0xFFFFFFFF); };
        g.reg(GS_ZBUF_1, z.zbp | (uint64_t)z.psm << 24);
        g.reg(GS_TEST_1, 1 << 16 | 1 << 17);  // always
        g.reg(GS_PRIM, prim(6));
        g.reg(GS_RGBAQ, rgba(40, 40, 40, 0x80));
        g.xyz(x, 4, 0), g.xyz(x + 80, 220, 0);
        g.reg(GS_TEST_1, 0);  // no depth test: nothing clips it
        g.reg(GS_RGBAQ, rgba(200, 0, 200, 0x80));
        g.xyz(x, 4, 0xFFFFFFFF), g.xyz(x + 80, 8, 0xFFFFFFFF);
        g.reg(GS_TEST_1, 1 << 16 | 1 << 17);
        g.reg(GS_RGBAQ, rgba(220, 0, 0, 0x80));
        g.xyz(x, 10, 0xFFFFFFFF), g.xyz(x + 80, 40, 0xFFFFFFFF);
        g.reg(GS_TEST_1, 1 << 16 | 2 << 17);  // greater or equal: the maximum passes
        g.reg(GS_RGBAQ, rgba(0, 220, 0, 0x80));
        g.xyz(x, 10, zs(z.most)), g.xyz(x + 80, 25, zs(z.most));
        g.reg(GS_TEST_1, 1 << 16 | 3 << 17);  // greater: it fails
        g.reg(GS_RGBAQ, rgba(0, 0, 220, 0x80));
        g.xyz(x, 25, zs(z.most)), g.xyz(x + 80, 40, zs(z.most));
        if (z.psm == 0) continue;
        g.reg(GS_TEST_1, 1 << 16 | 1 << 17);
        g.reg(GS_PRIM, prim(3, IIP));
        g.reg(GS_RGBAQ, rgba(250, 120, 0, 0x80)), g.xyz(x, 50, 0);
        g.reg(GS_RGBAQ, rgba(250, 250, 0, 0x80)), g.xyz(x + 81, 50, zs(2 * z.most));
        g.reg(GS_RGBAQ, rgba(120, 250, 0, 0x80)), g.xyz(x, 210, 0);
        g.reg(GS_TEST_1, 1 << 16 | 3 << 17);
        g.reg(GS_PRIM, prim(6));
        g.reg(GS_RGBAQ, rgba(0, 160, 250, 0x80));
        g.xyz(x, 50, zs(z.most)), g.xyz(x + 80, 210, zs(z.most));
    }
}

// Every pixel does what its own alpha test and AFAIL say: for each of the four
// modes a column with depth written, overlapping sprites of one draw that
// fail and pass in turn, a texture whose texels fail and pass, then a farther
// sprite (greater or equal) that shows where no depth was written, and a
// strip that blends by the stored alpha (C = Ad) to show which alpha stayed.
void alpha_fail_per_pixel(GifPacket &g)
{
    texture_setup(g, 0x00);
    g.reg(GS_ZBUF_1, ZBP | 1ull << 24);  // depth written
    for (uint32_t afail = 0; afail < 4; afail++) {
        float x = 4 + (float)afail * 63;
        g.reg(GS_TEST_1, 1 << 16 | 1 << 17);
        g.reg(GS_PRIM, prim(6));
        g.reg(GS_RGBAQ, rgba(60, 60, 60, 0x80));
        g.xyz(x, 4, 0), g.xyz(x + 60, 220, 0);
        // ATST greater or equal 0x80, depth greater or equal.
        g.reg(GS_TEST_1, 1 | 5 << 1 | 0x80 << 4 | afail << 12 | 1 << 16 | 2 << 17);
        g.reg(GS_RGBAQ, rgba(220, 40, 40, 0x40)), g.xyz(x, 10, 0x800000), g.xyz(x + 40, 60, 0x800000);
        g.reg(GS_RGBAQ, rgba(40, 220, 40, 0xC0)), g.xyz(x + 20, 30, 0x800000), g.xyz(x + 60, 80, 0x800000);
        g.reg(GS_RGBAQ, rgba(220, 220, 40, 0x20)), g.xyz(x + 10, 50, 0x900000), g.xyz(x + 50, 100, 0x900000);
        g.reg(GS_RGBAQ, rgba(250, 250, 250, 0x30)), g.xyz(x, 165, 0x800000), g.xyz(x + 60, 220, 0x800000);
        g.reg(GS_TEX0_1, tex0_word(TBP, 1, 0, 4, 4) | 1ull << 34 | 1ull << 35);  // TCC, decal
        g.reg(GS_PRIM, prim(6, TME | FST));
        g.reg(GS_RGBAQ, rgba(0x80, 0x80, 0x80, 0x80));
        g.reg(GS_UV, 4 | 4 << 16), g.xyz(x, 110, 0x800000);
        g.reg(GS_UV, (4 + 60 * 8) | (4 + 50 * 8) << 16), g.xyz(x + 60, 160, 0x800000);
        g.reg(GS_TEST_1, 1 << 16 | 2 << 17);
        g.reg(GS_PRIM, prim(6));
        g.reg(GS_RGBAQ, rgba(40, 80, 230, 0x80));
        g.xyz(x, 4, 0x600000), g.xyz(x + 60, 162, 0x600000);
        g.reg(GS_TEST_1, 1 << 16 | 1 << 17);
        g.reg(GS_ALPHA_1, alpha_reg(0, 2, 1, 2));
        g.reg(GS_PRIM, prim(6, ABE));
        g.reg(GS_RGBAQ, rgba(250, 250, 250, 0x80));
        g.xyz(x, 190, 0), g.xyz(x + 60, 220, 0);
    }
}

// The texel each pixel takes, at every scale: UV sprites at one texel a
// pixel, three pixels a texel, three texels a pixel and 2.5 pixels a texel
// (where pixels fall on texel edges), mirrored, a UV triangle, and STQ
// sprites at one and three pixels a texel.
void texel_choice(GifPacket &g)
{
    texture_setup(g, 0x00);
    g.reg(GS_PRIM, prim(6, TME | FST));
    g.reg(GS_RGBAQ, rgba(0x80, 0x80, 0x80, 0x80));
    auto uv_sprite = [&](float x0, float y0, float x1, float y1, uint32_t u0, uint32_t v0, uint32_t u1, uint32_t v1) {
        g.reg(GS_UV, u0 | v0 << 16), g.xyz(x0, y0);
        g.reg(GS_UV, u1 | v1 << 16), g.xyz(x1, y1);
    };
    uv_sprite(4, 4, 68, 20, 0, 0, 64 * 16, 16 * 16);
    uv_sprite(4, 24, 52, 72, 0, 0, 16 * 16, 16 * 16);
    uv_sprite(72, 4, 120, 20, 0, 0, 48 * 3 * 16, 16 * 3 * 16);
    uv_sprite(72, 24, 112, 64, 0, 0, 16 * 16, 16 * 16);
    uv_sprite(124, 4, 188, 20, 64 * 16, 0, 0, 16 * 16);
    uv_sprite(124, 24, 163, 63, 16 * 16, 0, 3 * 16, 13 * 16);
    uv_sprite(170.5f, 24, 250.5f, 64, 0, 0, 80 * 16, 40 * 16);
    g.reg(GS_PRIM, prim(3, TME | FST));
    g.reg(GS_UV, 0), g.xyz(4, 80);
    g.reg(GS_UV, 96 * 16), g.xyz(100, 80);
    g.reg(GS_UV, 96u * 16 << 16), g.xyz(4, 176);
    auto st = [&](float s, float t) {
        uint32_t si, ti;
        memcpy(&si, &s, 4), memcpy(&ti, &t, 4);
        g.reg(GS_ST, si | (uint64_t)ti << 32);
    };
    g.reg(GS_PRIM, prim(6, TME));
    g.reg(GS_RGBAQ, rgba(0x80, 0x80, 0x80, 0x80));
    st(0, 0), g.xyz(110, 80), st(4, 2), g.xyz(174, 112);
    st(0, 0), g.xyz(110, 120), st(1, 1), g.xyz(158, 168);
    st(0.25f, 0), g.xyz(180, 80), st(3.25f, 8), g.xyz(252, 208);
}

// FBMSK keeps the destination's bits, not whole bytes only: for each mask a
// column over coloured bands, drawn plainly, then blended, and a strip
// that blends by the stored alpha (C = Ad) to show the alpha bits kept.
void fbmsk_bits(GifPacket &g)
{
    const uint32_t masks[5] = {0x0F0F0F0F, 0x000000F0, 0x80808080, 0x00FF00FF, 0xF00FF00F};
    g.reg(GS_PRIM, prim(6));
    for (int b = 0; b < 4; b++)
        sprite(g, 0, (float)b * 40, W, (float)b * 40 + 40,
               rgba(0x5A + b * 40, 0xA5 - b * 30, 0x3C + b * 50, 0x11 + b * 0x30));
    for (int i = 0; i < 5; i++) {
        float x = 4 + (float)i * 50;
        g.reg(GS_FRAME_1, (uint64_t)FBW << 16 | (uint64_t)masks[i] << 32);
        g.reg(GS_PRIM, prim(6));
        sprite(g, x, 4, x + 44, 100, rgba(0xC3, 0x3C, 0x99, 0x55));
        sprite(g, x, 160, x + 44, 210, rgba(0xC3, 0x3C, 0x99, 0x55));
        g.reg(GS_ALPHA_1, alpha_reg(0, 1, 0, 1));
        g.reg(GS_PRIM, prim(6, ABE));
        sprite(g, x, 104, x + 44, 150, rgba(0xF0, 0x20, 0x80, 0x60));
    }
    g.reg(GS_FRAME_1, (uint64_t)FBW << 16);
    g.reg(GS_ALPHA_1, alpha_reg(0, 2, 1, 2));
    g.reg(GS_PRIM, prim(6, ABE));
    sprite(g, 0, 185, W, 210, rgba(250, 250, 250, 0x80));
}

// REGION_REPEAT takes texel (u & MINU) | MAXU: UV sprites at one and two
// pixels a texel, an STQ sprite, and region repeat beside region clamp.
void region_repeat(GifPacket &g)
{
    texture_setup(g, 0x00);
    auto clamp = [](uint64_t wms, uint64_t wmt, uint64_t minu, uint64_t maxu, uint64_t minv, uint64_t maxv) {
        return wms | wmt << 2 | minu << 4 | maxu << 14 | minv << 24 | maxv << 34;
    };
    g.reg(GS_CLAMP_1, clamp(3, 3, 0x3, 0x8, 0x7, 0x4));
    g.reg(GS_PRIM, prim(6, TME | FST));
    g.reg(GS_RGBAQ, rgba(0x80, 0x80, 0x80, 0x80));
    g.reg(GS_UV, 0), g.xyz(4, 4);
    g.reg(GS_UV, 64 * 16 | 64 * 16 << 16), g.xyz(68, 68);
    g.reg(GS_UV, 4 | 4 << 16), g.xyz(72, 4);
    g.reg(GS_UV, (4 + 40 * 16) | (4 + 40 * 16) << 16), g.xyz(152, 84);
    g.reg(GS_CLAMP_1, clamp(3, 2, 0x5, 0x2, 3, 9));
    g.reg(GS_UV, 0), g.xyz(160, 4);
    g.reg(GS_UV, 48 * 16 | 32 * 16 << 16), g.xyz(208, 84);
    g.reg(GS_CLAMP_1, clamp(3, 3, 0x3, 0x8, 0x7, 0x4));
    g.reg(GS_PRIM, prim(6, TME));
    uint32_t s0 = 0, t0 = 0, s1, t1;
    float one = 1.0f, two = 2.0f;
    memcpy(&s1, &two, 4), memcpy(&t1, &one, 4);
    g.reg(GS_ST, s0 | (uint64_t)t0 << 32), g.xyz(4, 100);
    g.reg(GS_ST, s1 | (uint64_t)t1 << 32), g.xyz(132, 164);
}

// A 24-bit frame's destination alpha is 0x80: sprites drawn with alpha
// 0x20 and 0xF0 into the 32-bit frame, then blends by C = Ad, (Cs - Cd) Ad
// + Cd and Cs Ad, through the same page as PSMCT24.
void dest_alpha_24_bit(GifPacket &g)
{
    g.reg(GS_PRIM, prim(6));
    sprite(g, 0, 0, W, 100, rgba(40, 90, 160, 0x20));
    sprite(g, 0, 100, W, 200, rgba(160, 90, 40, 0xF0));
    g.reg(GS_FRAME_1, (uint64_t)FBW << 16 | 1ull << 24);
    const uint64_t alphas[3] = {alpha_reg(0, 1, 1, 1), alpha_reg(0, 2, 1, 2), alpha_reg(0, 2, 1, 1)};
    for (int i = 0; i < 3; i++) {
        float x = 8 + (float)i * 82;
        g.reg(GS_ALPHA_1, alphas[i]);
        g.reg(GS_PRIM, prim(6, ABE));
        sprite(g, x, 10, x + 74, 190, rgba(230, 200, 20, 0x80));
    }
}

// Sprites of one draw over each other that blend by the alpha the one before
// stored (C = Ad), with a depth test between them: each must see exactly the
// pixels of those before it, however they are grouped for drawing.
void dest_alpha_over_each_other(GifPacket &g)
{
    g.reg(GS_ZBUF_1, ZBP | 1ull << 24);
    g.reg(GS_TEST_1, 1 << 16 | 1 << 17);
    g.reg(GS_PRIM, prim(6));
    g.reg(GS_RGBAQ, rgba(30, 30, 30, 0x80));
    g.xyz(0, 0, 0), g.xyz(W, H, 0);
    g.reg(GS_TEST_1, 1 << 16 | 2 << 17);  // greater or equal
    g.reg(GS_ALPHA_1, alpha_reg(0, 2, 1, 1));
    g.reg(GS_PRIM, prim(6, ABE));
    uint32_t seed = 7;
    for (int i = 0; i < 60; i++) {
        seed = seed * 1664525u + 1013904223u;
        float x = (float)(seed >> 8 & 0xFF) * 0.8f, y = (float)(seed >> 16 & 0xFF) * 0.7f;
        uint32_t z = (seed >> 24) << 16;
        g.reg(GS_RGBAQ,
              rgba(20 + (seed & 0x1F), 15 + (seed >> 5 & 0x1F), 10 + (seed >> 10 & 0x1F), 0x20 + (seed >> 3 & 0x7F)));
        g.xyz(x, y, z), g.xyz(x + 40, y + 36, z);
    }
}

// Blends by the destination's alpha over alpha the picture filled, which the
// GPU may take as FIX: strips of alpha 0x50 in two draws side by side over
// the background, one more with FBA (0xD0), a box drawn since with alpha
// 0xF0, then draws of C = Ad sprites apart from each other: over the strips
// (across their edge), over the box, over the FBA strip, and over pixels of
// every alpha that a transfer wrote into the strips.
void dest_alpha_over_fill(GifPacket &g)
{
    // Each draw its own scissor, all of the frame, so that none joins the next.
    uint32_t bottom = H - 1;
    auto next_draw = [&]() { g.reg(GS_SCISSOR_1, (uint64_t)(W - 1) << 16 | (uint64_t)(--bottom) << 48); };
    g.reg(GS_PRIM, prim(6));
    next_draw();
    sprite(g, 0, 0, W, 80, rgba(50, 60, 70, 0x50));
    next_draw();
    sprite(g, 0, 80, W, 160, rgba(50, 60, 70, 0x50));
    g.reg(GS_FBA_1, 1);
    sprite(g, 0, 160, W, 200, rgba(50, 60, 70, 0x50));
    g.reg(GS_FBA_1, 0);
    next_draw();
    sprite(g, 200, 100, 240, 130, rgba(90, 90, 90, 0xF0));
    auto readers = [&](float x0, float y0, float x1, float y1) {
        next_draw();
        g.reg(GS_ALPHA_1, alpha_reg(0, 1, 1, 1));
        g.reg(GS_PRIM, prim(6, ABE));
        for (float y = y0; y + 24 <= y1; y += 26)
            for (float x = x0; x + 28 <= x1; x += 30) sprite(g, x, y, x + 28, y + 24, rgba(220, 140, 30, 0x80));
        g.reg(GS_PRIM, prim(6));
    };
    readers(2, 10, W, 100);
    readers(160, 100, W, 150);
    readers(2, 162, W, 200);
    g.image(0, FBW, 0, 16, 104, 96, 48, pattern_bytes(96 * 48 * 4, 5));
    readers(2, 104, 150, 152);
}

const ParityCase rule_cases[] = {
    {"depth past the maximum", depth_past_maximum, 2, 0},
    {"alpha test fails per pixel", alpha_fail_per_pixel, 2, 0},
    {"texel choice", texel_choice, 2, 0},
    {"FBMSK bits", fbmsk_bits, 2, 0},
    {"region repeat", region_repeat, 2, 0},
    {"24-bit destination alpha", dest_alpha_24_bit, 2, 0},
    {"C=Ad over each other", dest_alpha_over_each_other, 2, 0},
    {"C=Ad over a fill", dest_alpha_over_fill, 2, 0},
};

// Buffers the GPU drew, read back in other layouts, copied, cleared and
// uploaded over.
const ParityCase drawn_cases[] = {
    {"drawn 32 as 32", rt_own_32, 2, 0},
    {"drawn 16 as 16", rt_own_16, 2, 0},
    {"drawn 32 as 16", rt_32_as_16, 2, 0},
    {"drawn 32 as T8 CLUT", rt_32_as_t8, 2, 0},
    {"drawn, later page", rt_later_page, 2, 0},
    {"drawn, other width", rt_other_width, 2, 0},
    {"drawn 32 as 24 TEXA", rt_24_texa, 2, 0},
    {"drawn 24 as 24 TEXA", rt_24_as_24_texa, 2, 0},
    {"depth as texture", rt_depth_texture, 2, 0},
    {"copy inside frame", copy_in_frame, 4, 0},
    {"copy texture to frame", copy_texture_to_frame, 0, 0},
    {"copy drawn, sampled", copy_drawn_then_sample, 2, 0},
    {"depth clear by FRAME", depth_clear_by_frame, 2, 0},
    {"depth into colour", depth_into_colour, 2, 0},
    {"depth strips alternating", depth_strips_alternating, 2, 0},
    {"frame inside another", frame_inside_another, 4, 0},
    {"shown inside another", frame_inside_another, 4, 0, 0, nullptr, DISPFB | 2 * FBW},
    {"16-bit upload over 32", upload_16_into_32, 2, 0},
    {"mid-page upload", upload_mid_page, 4, 0},
    {"72 buffers", many_buffers, 2, 0, MANY / MANY_PER_PICTURE, many_buffers_picture},
};

struct TempDir {
    std::string path;
    TempDir()
    {
        const char *t = getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/gs_parity_XXXXXX";
        if (mkdtemp(tmpl.data())) path = tmpl;
    }
    ~TempDir()
    {
        if (!path.empty() && !getenv("TOVASK_KEEP_PARITY")) run_command("rm -rf '" + path + "'");
    }
};

// The program replays the recording with shots of every picture into dir/name.
CommandRun replay(const std::string &dir, const std::string &name, const std::string &env)
{
    std::string shots = dir + "/" + name;
    run_command("mkdir -p '" + shots + "'");
    const char *bin = getenv("TOVASK_BINARY_DIR");  // set by ctest; without it the replay fails and says so
    std::string cmd = "cd '" + dir + "' && " + env +
                      " TOVASK_WIDESCREEN=0 TOVASK_REPLAY_EVERY=1 TOVASK_REPLAY_SHOTS='" + shots + "' XDG_DATA_HOME='" +
                      dir + "/data' SDL_VIDEODRIVER=dummy '" + (bin ? bin : "") +
                      "/tovask' --gs-replay rec.gsrec 0 2>&1";
    return run_command(cmd);
}

// Records one picture per case, replays it with both renderers (the GPU at
// each of the scales, with gpu_env set) and compares every case's shots
// pixel by pixel.
void parity_run(const ParityCase *cases, size_t count, std::initializer_list<int> scales,
                const std::string &gpu_env = "")
{
    Recording rec;
    std::vector<size_t> shot_of;  // each case's picture
    size_t pictures = 0;
    for (size_t i = 0; i < count; i++) {
        for (uint32_t k = 0; k < cases[i].pictures_before; k++, pictures++) {
            GifPacket g;
            prologue(g);
            cases[i].before(g, k);
            g.finish();
            rec.gif(g.q);
            rec.picture(DISPFB, DISPLAY);
        }
        shot_of.push_back(pictures++);
        GifPacket g;
        prologue(g);
        cases[i].draw(g);
        g.finish();
        rec.gif(g.q);
        rec.picture(cases[i].dispfb, DISPLAY);
    }
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    FILE *f = fopen((dir.path + "/rec.gsrec").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(rec.bytes.data(), 1, rec.bytes.size(), f);
    fclose(f);

    CommandRun sw = replay(dir.path, "sw", "TOVASK_GS=sw");
    ASSERT_EQ(sw.status, 0) << sw.out;
    std::string n = std::to_string(pictures);
    // The software renderer drew them: no picture records were made.
    EXPECT_NE(sw.out.find(n + " pictures shown (" + n + " timed): 0 frames, 0 draws"), std::string::npos) << sw.out;
    if (!getenv("VK_ICD_FILENAMES")) GTEST_SKIP() << "no Vulkan driver chosen";
    for (int scale : scales) {
        std::string name = "gpu" + std::to_string(scale);
        CommandRun gpu = replay(dir.path, name, gpu_env + " TOVASK_GS=gpu TOVASK_SCALE=" + std::to_string(scale));
        ASSERT_EQ(gpu.status, 0) << gpu.out;
        printf("%-26s scale %d: largest difference, pixels past it\n", "case", scale);
        for (size_t i = 0; i < count; i++) {
            const ParityCase &c = cases[i];
            char file[32];
            snprintf(file, sizeof file, "/frame_%04zu.ppm", shot_of[i]);
            PpmPicture a = read_ppm(dir.path + "/sw" + file), b = read_ppm(dir.path + "/" + name + file);
            ASSERT_EQ(a.w, (int)W) << c.name;
            ASSERT_EQ(a.h, (int)H) << c.name;
            ASSERT_EQ(b.rgb.size(), a.rgb.size()) << c.name << " at scale " << scale;
            int most = 0;
            long past = 0;
            for (size_t p = 0; p < a.rgb.size(); p += 3) {
                int d = 0;
                for (int k = 0; k < 3; k++) d = std::max(d, abs(a.rgb[p + k] - b.rgb[p + k]));
                most = std::max(most, d);
                past += d > c.most;
            }
            printf("%-26s scale %d: %3d %6ld\n", c.name, scale, most, past);
            EXPECT_LE((double)past, c.share * W * H)
                << c.name << " at scale " << scale << ": largest difference " << most;
        }
    }
}

TEST(GsParity, TheGpuDrawsWhatTheSoftwareRasteriserDraws)
{
    parity_run(cases, std::size(cases), {1, 2});
}

// The GS's per-pixel rules, each case at every render scale.
TEST(GsParity, PerPixelRulesHoldAtEveryScale)
{
    parity_run(rule_cases, std::size(rule_cases), {1, 2, 3, 4, 5, 6, 7, 8});
}

// Blends that read the destination, from copies of it level by level, as a
// device draws them that cannot read its target in place (debug bit 2).
TEST(GsParity, DestinationReadsFromCopiesToo)
{
    parity_run(cases, std::size(cases), {1, 2}, "TOVASK_GPU_DEBUG=4");
    parity_run(rule_cases, std::size(rule_cases), {1, 2, 3}, "TOVASK_GPU_DEBUG=4");
    parity_run(drawn_cases, std::size(drawn_cases), {1, 2}, "TOVASK_GPU_DEBUG=4");
}

// What the GPU drew, read back as local memory holds it.
TEST(GsParity, DrawnBuffersReadBackAsLocalMemoryHoldsThem)
{
    parity_run(drawn_cases, std::size(drawn_cases), {1, 2, 3});
}

}  // namespace
