/* The scene's 3D part: a textured cube whose faces VIF1 unpacks into VU1
 * memory one batch at a time (double-buffered through BASE and OFFSET) and
 * whose program (vu1_object.vsm, loaded by MPG from the VU1 code area)
 * transforms, lights, clip-tests and kicks them to the GS. The geometry, the
 * texture and the DMA chains are built at run time, so the image stays small. */
#include "scene3d.h"

#include "scene.h"

#define D1_CHCR ((volatile u32 *)0x10009000)
#define D1_QWC ((volatile u32 *)0x10009020)
#define D1_TADR ((volatile u32 *)0x10009030)

/* DMA tag ids. */
#define TAG_CNT 1u
#define TAG_REF 3u
#define TAG_CALL 5u
#define TAG_END 7u

/* VIF codes. */
#define VIF_NOP 0x00000000u
#define VIF_STCYCL(cl, wl) (0x01000000u | (wl) << 8 | (cl))
#define VIF_OFFSET(n) (0x02000000u | (n))
#define VIF_BASE(n) (0x03000000u | (n))
#define VIF_FLUSH 0x11000000u
#define VIF_MSCAL(pair) (0x14000000u | (pair))
#define UNPACK_V4_32 0x6C
#define UNPACK_V4_8 0x6E
#define UNPACK_USN (1u << 14)
#define UNPACK_FLG (1u << 15)
#define VIF_UNPACK(fmt, num, addr) ((u32)(fmt) << 24 | (u32)(num) << 16 | (addr))

/* Six faces of 2 x 2 quads, one face a batch. */
#define GRID 2
#define FACE_VERTS (GRID * GRID * 6)
#define FACES 6
#define VERTS (FACES * FACE_VERTS)

/* VU1 data memory: constants at 0, two input buffers of 256 quadwords. */
#define CONSTS 13
#define BUF_BASE 16
#define BUF_SIZE 256

typedef struct {
    float x, y, z, w;
} Vec4;

static Vec4 pos[VERTS] __attribute__((aligned(16)));
static Vec4 nrm[VERTS] __attribute__((aligned(16)));
static Vec4 uv[VERTS] __attribute__((aligned(16)));
static u32 col[VERTS] __attribute__((aligned(16)));
static u64 batch_tag[FACES][2] __attribute__((aligned(16)));
static Vec4 consts[CONSTS] __attribute__((aligned(16)));
static u64 chain[2 * (4 + FACES * 6 + 2)] __attribute__((aligned(16)));

static const float pi = 3.14159265f;

/* a in 1/4096 of a turn. */
static float scene_sin(u32 a)
{
    a &= 4095;
    float sign = 1.0f;
    if (a >= 2048) {
        a -= 2048;
        sign = -1.0f;
    }
    if (a > 1024) a = 2048 - a;
    float x = (float)a * (pi / 2048.0f);
    float x2 = x * x;
    float s = x * (1.0f -
                   x2 * (1.0f / 6) * (1.0f - x2 * (1.0f / 20) * (1.0f - x2 * (1.0f / 42) * (1.0f - x2 * (1.0f / 72)))));
    return sign * s;
}

static float scene_cos(u32 a)
{
    return scene_sin(a + 1024);
}

static Vec4 v4(float x, float y, float z, float w)
{
    Vec4 v = {x, y, z, w};
    return v;
}

/* Face f: its normal axis and sign, and two axes across it. */
static void face_point(int f, float u, float v, Vec4 *p, Vec4 *n)
{
    int axis = f >> 1;
    float s = f & 1 ? -1.0f : 1.0f;
    float c[3];
    c[axis] = s;
    c[(axis + 1) % 3] = (2.0f * u - 1.0f) * s;
    c[(axis + 2) % 3] = 2.0f * v - 1.0f;
    *p = v4(c[0], c[1], c[2], 1.0f);
    float m[3] = {0, 0, 0};
    m[axis] = s;
    *n = v4(m[0], m[1], m[2], 0.0f);
}

static const u32 face_colour[FACES] = {0x806070C0, 0x80C09070, 0x8070C070, 0x80C070B0, 0x8070B0C0, 0x80909090};

static void build_object(void)
{
    static const int corner[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    int k = 0;
    for (int f = 0; f < FACES; f++)
        for (int gy = 0; gy < GRID; gy++)
            for (int gx = 0; gx < GRID; gx++)
                for (int c = 0; c < 6; c++) {
                    float u = (float)(gx + corner[c][0]) * (1.0f / GRID);
                    float v = (float)(gy + corner[c][1]) * (1.0f / GRID);
                    face_point(f, u, v, &pos[k], &nrm[k]);
                    uv[k] = v4(u, v, 1.0f, 0.0f);
                    /* Checker the tint a little across the face. */
                    u32 rgb = face_colour[f];
                    col[k] = (gx ^ gy) & 1 ? rgb : (rgb & 0xFF000000u) | (((rgb >> 1) & 0x7F7F7F) + 0x202020);
                    k++;
                }
    /* GIF tag: NLOOP, EOP, PRE with a Gouraud-shaded textured triangle list,
     * PACKED ST, RGBAQ, XYZ2. */
    const u64 prim = 3 | 1 << 3 | 1 << 4;
    for (int f = 0; f < FACES; f++) {
        batch_tag[f][0] = (u64)FACE_VERTS | 1u << 15 | (u64)1 << 46 | prim << 47 | (u64)3 << 60;
        batch_tag[f][1] = 0x512;
    }
}

/* 64 x 64 texels, RGBA with red in the low byte. */
#define TEX_SIZE 64
static u64 tex_packet[2 * (6 + TEX_SIZE * TEX_SIZE / 4)] __attribute__((aligned(64)));

static void build_texture(u32 tbp)
{
    u64 *p = tex_packet;
    /* A+D: the transfer's destination, position, size and direction. */
    p[0] = 4 | (u64)1 << 60;
    p[1] = 0xE;
    p[2] = (u64)tbp << 32 | (u64)(TEX_SIZE / 64) << 48;
    p[3] = 0x50; /* BITBLTBUF */
    p[4] = 0;
    p[5] = 0x51; /* TRXPOS */
    p[6] = TEX_SIZE | (u64)TEX_SIZE << 32;
    p[7] = 0x52; /* TRXREG */
    p[8] = 0;
    p[9] = 0x53; /* TRXDIR: host to local */
    /* IMAGE, EOP. */
    p[10] = (TEX_SIZE * TEX_SIZE / 4) | 1u << 15 | (u64)2 << 58;
    p[11] = 0;
    u32 *t = (u32 *)(p + 12);
    for (int y = 0; y < TEX_SIZE; y++)
        for (int x = 0; x < TEX_SIZE; x++) {
            int cell = ((x >> 3) ^ (y >> 3)) & 1;
            int edge = x < 2 || y < 2 || x >= TEX_SIZE - 2 || y >= TEX_SIZE - 2;
            u32 r = cell ? 0xC0 : 0x40 + x, g = cell ? 0xB0 : 0x30 + y, b = cell ? 0x80 : 0x90;
            if (edge) r = g = b = 0xE0;
            t[y * TEX_SIZE + x] = r | g << 8 | b << 16 | 0x80000000u;
        }
}

static u64 *tag(u64 *at, u32 id, u32 qwc, const void *addr, u32 vif0, u32 vif1)
{
    at[0] = qwc | (u64)id << 28 | (u64)((u32)addr & 0x0FFFFFFF) << 32;
    at[1] = vif0 | (u64)vif1 << 32;
    return at + 2;
}

static void vif1_chain(const void *start)
{
    FlushCache(0);
    *D1_QWC = 0;
    *D1_TADR = (u32)start & 0x0FFFFFFF;
    *D1_CHCR = 0x145; /* from memory, chain, tags to the VIF, start */
    scene_dma_wait(D1_CHCR);
}

void scene3d_init(const void *vu1_packet, u32 tbp, void (*send_gif)(const u64 *packet, int qwords))
{
    build_object();
    build_texture(tbp);
    send_gif(tex_packet, 6 + TEX_SIZE * TEX_SIZE / 4);
    /* The code: the packet ends with a RET, so a CALL loads it. */
    u64 *c = chain;
    c = tag(c, TAG_CALL, 0, vu1_packet, VIF_NOP, VIF_NOP);
    tag(c, TAG_END, 0, 0, VIF_NOP, VIF_FLUSH);
    vif1_chain(chain);
}

/* Columns of the clip transform: x and y scaled by the focal length, z = 1,
 * w = depth in front of the eye. */
static void transform(u32 yaw, u32 pitch)
{
    float cy = scene_cos(yaw), sy = scene_sin(yaw), cp = scene_cos(pitch), sp = scene_sin(pitch);
    /* R = Rx(pitch) * Ry(yaw), rows. */
    float r[3][3] = {{cy, 0, sy}, {sp * sy, cp, -sp * cy}, {-cp * sy, sp, cp * cy}};
    const float focal = 1.7f, distance = 5.0f;
    for (int k = 0; k < 3; k++) consts[k] = v4(focal * r[0][k], focal * r[1][k], 0.0f, r[2][k]);
    consts[3] = v4(0.0f, 0.0f, 1.0f, distance);
    /* Directions towards the lights in the world, turned into object space
     * (R transposed). */
    static const float light[3][3] = {{-0.48f, 0.6f, -0.64f}, {0.8f, 0.0f, -0.6f}, {0.0f, -1.0f, 0.0f}};
    float lo[3][3];
    for (int l = 0; l < 3; l++)
        for (int k = 0; k < 3; k++) lo[l][k] = r[0][k] * light[l][0] + r[1][k] * light[l][1] + r[2][k] * light[l][2];
    for (int k = 0; k < 3; k++) consts[4 + k] = v4(lo[0][k], lo[1][k], lo[2][k], 0.0f);
    consts[7] = v4(0.85f, 0.8f, 0.7f, 0.0f);
    consts[8] = v4(0.15f, 0.2f, 0.5f, 0.0f);
    consts[9] = v4(0.3f, 0.15f, 0.05f, 0.0f);
    consts[10] = v4(0.2f, 0.2f, 0.24f, 0.0f);
    /* 320 pixels per unit of x/w, y down, depth 2^20 / w. */
    consts[11] = v4(320.0f, -320.0f, 1048576.0f, 0.0f);
    consts[12] = v4(320.0f, 224.0f, 0.0f, 0.0f);
}

void scene3d_draw(u32 yaw, u32 pitch, u32 vu1_entry)
{
    transform(yaw, pitch);
    u64 *c = chain;
    c = tag(c, TAG_CNT, 0, 0, VIF_STCYCL(1, 1), VIF_BASE(BUF_BASE));
    c = tag(c, TAG_REF, CONSTS, consts, VIF_OFFSET(BUF_SIZE), VIF_UNPACK(UNPACK_V4_32, CONSTS, 0));
    const u32 f = UNPACK_FLG, n = FACE_VERTS;
    for (int b = 0; b < FACES; b++) {
        int v = b * FACE_VERTS;
        c = tag(c, TAG_REF, 1, batch_tag[b], VIF_NOP, VIF_UNPACK(UNPACK_V4_32, 1, f | 0));
        c = tag(c, TAG_REF, n, &pos[v], VIF_NOP, VIF_UNPACK(UNPACK_V4_32, n, f | 1));
        c = tag(c, TAG_REF, n, &nrm[v], VIF_NOP, VIF_UNPACK(UNPACK_V4_32, n, f | (1 + n)));
        c = tag(c, TAG_REF, n, &uv[v], VIF_NOP, VIF_UNPACK(UNPACK_V4_32, n, f | (1 + 2 * n)));
        c = tag(c, TAG_REF, n / 4, &col[v], VIF_NOP, VIF_UNPACK(UNPACK_V4_8, n, f | UNPACK_USN | (1 + 3 * n)));
        c = tag(c, TAG_CNT, 0, 0, VIF_NOP, VIF_MSCAL(vu1_entry));
    }
    tag(c, TAG_END, 0, 0, VIF_NOP, VIF_FLUSH);
    vif1_chain(chain);
}
