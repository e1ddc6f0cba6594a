/* The stand-in's picture once its checks hold: a banded gradient and a few
 * sprites, then (with SCENE_3D) the rotating textured object of scene3d.c
 * that the d-pad turns, and on top (with SCENE_ANIMATED) the frame counter in
 * digits. The 2D parts go to the GS as PATH3 packets over DMA channel 2, the
 * object through VIF1 and VU1 (PATH1), all into the buffer not on show; a
 * DISPFB write at a vertical blank flips. A picture is drawn for every second
 * vertical blank from its number alone (and the d-pad), so a given vertical
 * blank always shows the same picture. Without SCENE_ANIMATED one still
 * picture stays up. Never returns. */
#include "scene.h"
#include "ee.h"
#ifdef SCENE_3D
#include "scene3d.h"
#include "vu1_code.h"
#endif
#ifdef MOVIE_TASK
#include "movie.h"
#endif

#define GIF_CHCR ((volatile u32 *)0x1000A000)
#define GIF_MADR ((volatile u32 *)0x1000A010)
#define GIF_QWC ((volatile u32 *)0x1000A020)
#define GS_PMODE ((volatile u32 *)0x12000000)
#define GS_SMODE2 ((volatile u32 *)0x12000020)
#define GS_DISPFB1 ((volatile u32 *)0x12000070)
#define GS_DISPLAY1 ((volatile u32 *)0x12000080)

#define WIDTH 640
#define HEIGHT 448
#define FBW (WIDTH / 64)
/* Frame buffers in 2048-word units: 640x448x4 bytes take 140. */
#define FBP_A 0
#define FBP_B 140
#define ZBP 280
/* The texture after the depth buffer, in 64-word units. */
#define TBP (420 * 32)

/* GS registers written through A+D. */
#define R_PRIM 0x00
#define R_RGBAQ 0x01
#define R_XYZ2 0x05
#define R_TEX0_1 0x06
#define R_CLAMP_1 0x08
#define R_TEX1_1 0x14
#define R_XYOFFSET_1 0x18
#define R_PRMODECONT 0x1A
#define R_SCISSOR_1 0x40
#define R_TEST_1 0x47
#define R_FRAME_1 0x4C
#define R_ZBUF_1 0x4E
#define R_TEXFLUSH 0x3F
#define ZTST_ALWAYS (1 << 16 | 1 << 17)
#define ZTST_GEQUAL (1 << 16 | 2 << 17)
#define PRIM_SPRITE 6

#define PACKET_QWORDS 1024

static u64 packet[PACKET_QWORDS * 2] __attribute__((aligned(64)));
static int qwords;

static void ad(u32 reg, u64 data)
{
    if (qwords >= PACKET_QWORDS) return;
    packet[2 * qwords] = data;
    packet[2 * qwords + 1] = reg;
    qwords++;
}

/* rgb: red in the low byte, as RGBAQ holds it. */
static void rect(int x0, int y0, int x1, int y1, u32 rgb)
{
    ad(R_PRIM, PRIM_SPRITE);
    ad(R_RGBAQ, (u64)(rgb | 0x80000000u) | (u64)0x3F800000u << 32);
    ad(R_XYZ2, (u32)(x0 << 4) | (u32)(y0 << 4) << 16);
    ad(R_XYZ2, (u32)(x1 << 4) | (u32)(y1 << 4) << 16);
}

/* Seven segments a digit, as bits a..g. */
static const u8 segments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

static void digit(int x, int y, int d, u32 rgb)
{
    const int w = 16, h = 28, t = 4;
    u8 s = segments[d];
    if (s & 0x01) rect(x, y, x + w, y + t, rgb);
    if (s & 0x02) rect(x + w - t, y, x + w, y + h / 2, rgb);
    if (s & 0x04) rect(x + w - t, y + h / 2, x + w, y + h, rgb);
    if (s & 0x08) rect(x, y + h - t, x + w, y + h, rgb);
    if (s & 0x10) rect(x, y + h / 2, x + t, y + h, rgb);
    if (s & 0x20) rect(x, y, x + t, y + h / 2, rgb);
    if (s & 0x40) rect(x, y + h / 2 - t / 2, x + w, y + h / 2 + t / 2, rgb);
}

static void number(int x, int y, u32 n)
{
    char d[10];
    int k = 0;
    do {
        d[k++] = (char)(n % 10);
        n /= 10;
    } while (n && k < 10);
    while (k--) {
        digit(x, y, d[k], 0xFFFFFF);
        x += 22;
    }
}

static void frame_setup(u32 fbp)
{
    ad(R_FRAME_1, fbp | FBW << 16);
#ifdef SCENE_3D
    ad(R_ZBUF_1, ZBP); /* the background clears the depth to 0 */
#else
    ad(R_ZBUF_1, ZBP | (u64)1 << 32); /* no depth writes */
#endif
    ad(R_XYOFFSET_1, 0);
    ad(R_SCISSOR_1, (u64)(WIDTH - 1) << 16 | (u64)(HEIGHT - 1) << 48);
    ad(R_TEST_1, ZTST_ALWAYS);
    ad(R_PRMODECONT, 1);
}

static void packet_begin(void)
{
    qwords = 1; /* the GIF tag goes first */
}

static void packet_end(void)
{
    u32 nloop = (u32)(qwords - 1);
    /* NLOOP, EOP, PACKED, one register: A+D. */
    packet[0] = nloop | 1u << 15 | (u64)1 << 60;
    packet[1] = 0xE;
}

static void background(u32 fbp)
{
    packet_begin();
    frame_setup(fbp);
    for (int band = 0; band < HEIGHT / 8; band++) {
        u32 r = 16 + band, g = 32 + band * 2, b = 96 + band * 2;
        rect(0, band * 8, WIDTH, band * 8 + 8, r | g << 8 | b << 16);
    }
    rect(60, 300, 180, 400, 0x2080E0);
    rect(460, 80, 600, 140, 0x30C040);
    rect(260, 340, 380, 380, 0xC040C0);
}

/* The end of a transfer on channel 1 or 2 signals the semaphore, so the
 * scene sleeps while the GS side works. */
static int dma_sema = -1;

static int on_dma_end(int channel, void *arg)
{
    (void)channel;
    (void)arg;
    iSignalSema(dma_sema);
    return 0;
}

static void dma_init(void)
{
    SemaParam sp;
    memset(&sp, 0, sizeof sp);
    sp.max_count = 1;
    dma_sema = CreateSema(&sp);
    AddDmacHandler(1, on_dma_end, 0, 0);
    AddDmacHandler(2, on_dma_end, 0, 0);
    EnableDmac(1);
    EnableDmac(2);
}

void scene_dma_wait(volatile const u32 *chcr)
{
    /* A signal left from an earlier transfer only costs one more look. */
    while (*chcr & 0x100) {
        if (dma_sema >= 0) WaitSema(dma_sema);
    }
}

static void send_gif(const u64 *p, int n)
{
    FlushCache(0);
    *GIF_MADR = (u32)p & 0x0FFFFFFF;
    *GIF_QWC = (u32)n;
    *GIF_CHCR = 0x101; /* from memory, normal mode, start */
    scene_dma_wait(GIF_CHCR);
}

static void send_packet(void)
{
    packet_end();
    send_gif(packet, qwords);
}

#if !defined(SCENE_3D) || !defined(SCENE_ANIMATED)
/* The still picture, or the 2D scene's with the sprite at px, py. */
static void picture(u32 fbp, u32 frame, int px, int py)
{
    background(fbp);
    rect(px, py, px + 48, py + 48, 0x20D0F0);
    number(24, 24, frame);
}
#endif

static void show(u32 fbp)
{
    /* The high word first: the write of the low word flips. */
    GS_DISPFB1[1] = 0;
    GS_DISPFB1[0] = fbp | FBW << 9;
}

static int vblank_sema;
/* Vertical blanks seen by the handler, and what makes them the kernel's count
 * (an alarm's horizontal-sync count: 312 lines a vertical blank at 50 Hz). */
static volatile u32 vblanks, vblank_base, anchored;

static int on_vblank(int cause, void *arg)
{
    (void)cause;
    (void)arg;
    vblanks++;
    iSignalSema(vblank_sema);
    return 0;
}

static void on_anchor(int id, u32 hsync, void *arg)
{
    (void)id;
    (void)arg;
    vblank_base = hsync / 312 - vblanks;
    anchored = 1;
}

static void wait_vblank_sema(void)
{
    WaitSema(vblank_sema);
}

static u32 vblank_now(void)
{
    return vblanks + vblank_base;
}

/* The newer of the two pad frames' buttons, active high. */
static u32 pad_held(volatile const u8 *area)
{
    volatile const u8 *a = area, *b = area + 128;
    u32 ca = a[88] | a[89] << 8 | a[90] << 16 | (u32)a[91] << 24;
    u32 cb = b[88] | b[89] << 8 | b[90] << 16 | (u32)b[91] << 24;
    volatile const u8 *f = (s32)(ca - cb) > 0 ? a : b;
    return ~(u32)(f[2] | f[3] << 8) & 0xFFFF;
}

#define PAD_UP 0x10
#define PAD_RIGHT 0x20
#define PAD_DOWN 0x40
#define PAD_LEFT 0x80

#ifdef SCENE_3D
/* The object's state for vertical blank v: it turns on its own, the d-pad
 * adds to that. */
static u32 pad_yaw, pad_pitch;

static void picture_3d(u32 fbp, u32 v, u32 held)
{
    if (held & PAD_RIGHT) pad_yaw += 48;
    if (held & PAD_LEFT) pad_yaw -= 48;
    if (held & PAD_UP) pad_pitch += 48;
    if (held & PAD_DOWN) pad_pitch -= 48;
    background(fbp);
    ad(R_TEXFLUSH, 0);
    /* TBW 1, PSMCT32, 64 x 64, RGBA, modulated; nearest, repeated. */
    ad(R_TEX0_1, TBP | 1 << 14 | 6u << 26 | (u64)6 << 30 | (u64)1 << 34);
    ad(R_TEX1_1, 0);
    ad(R_CLAMP_1, 0);
    ad(R_TEST_1, ZTST_GEQUAL);
    send_packet();
    scene3d_draw(v * 12 + pad_yaw, 300 + v * 5 + pad_pitch, VU1_OBJECT_ENTRY);
    packet_begin();
    ad(R_TEST_1, ZTST_ALWAYS);
    ad(R_ZBUF_1, ZBP | (u64)1 << 32);
    number(24, 24, v);
    send_packet();
}
#endif

void scene_run(volatile const u8 *pad_area, int pal)
{
    SemaParam sp;
    memset(&sp, 0, sizeof sp);
    sp.max_count = 1;
    vblank_sema = CreateSema(&sp);
    AddIntcHandler(2, on_vblank, 0, 0);
    EnableIntc(2);
    SetAlarm(1, on_anchor, 0);
    dma_init();

    SetGsCrt(1, pal ? 3 : 2, 0);
    *GS_PMODE = 0xFF25; /* circuit 1, fixed alpha */
    *GS_SMODE2 = 1;
    GS_DISPLAY1[0] = (pal ? 652 : 636) | (pal ? 72 : 50) << 12 | 3 << 23;
    GS_DISPLAY1[1] = (WIDTH * 4 - 1) | (HEIGHT - 1) << 12;

#ifdef SCENE_3D
    scene3d_init(vu1_code_packet(), TBP, send_gif);
#endif
    int px = 296, py = 200;
#ifdef SCENE_ANIMATED
    u32 shown = FBP_A;
#ifdef MOVIE_TASK
    movie_begin(pad_area);
#endif
    /* Pictures flip at odd vertical blanks. */
    while (!anchored) wait_vblank_sema();
    u32 due = (vblank_now() + 2) | 1;
    for (;;) {
#ifdef MOVIE_TASK
        movie_frame(); /* the opening movie shows over the scene while it plays */
#endif
        u32 back = shown == FBP_A ? FBP_B : FBP_A;
        u32 held = pad_held(pad_area);
#ifdef SCENE_3D
        (void)px;
        (void)py;
        picture_3d(back, due, held);
#else
        if (held & PAD_RIGHT) px += 4;
        if (held & PAD_LEFT) px -= 4;
        if (held & PAD_UP) py -= 4;
        if (held & PAD_DOWN) py += 4;
        if (px < 0) px = 0;
        if (px > WIDTH - 48) px = WIDTH - 48;
        if (py < 0) py = 0;
        if (py > HEIGHT - 48) py = HEIGHT - 48;
        picture(back, due, px, py);
        send_packet();
#endif
        while ((s32)(vblank_now() - due) < 0) wait_vblank_sema();
        show(back);
        shown = back;
        due += 2;
        /* Late: the next odd vertical blank still ahead. */
        if ((s32)(vblank_now() - due) >= 0) due = (vblank_now() + 2) | 1;
    }
#else
    (void)pad_area;
    (void)pad_held;
    picture(FBP_A, 0, px, py);
    send_packet();
    for (;;) {
        wait_vblank_sema();
        show(FBP_A);
    }
#endif
}
