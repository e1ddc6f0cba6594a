/* Stand-in for a release's boot executable: a small program that runs on the
 * EE kernel and ends through Exit with the number of the first check that
 * failed. RELEASE_TAG differs per release, so the two
 * builds have different digests. It calls through a switch table, a table of
 * function pointers and a vtable-like record, the shapes the translator has
 * to find in a stripped executable; with DISC_LIBRARY it also calls the disc
 * library at its fixed addresses (release_disc.c), whose translations the
 * runtime's replacements take the place of, and with CARD_LIBRARY the card
 * library (release_card.c) likewise. Then it opens pad port 1 through the pad
 * server over SIF RPC and waits for the pad frames; last it has the loadfile
 * server load the sound-driver stand-ins from the disc and calls the RPC
 * server that the first of them runs in the IOP interpreter (which also keys
 * on a tone); with STREAM_CLIENT a second thread then plays a second tone
 * through the sound middleware's stream server while the scene runs. When
 * every check holds it runs its scene (scene.c) instead of ending. */
#include "ee.h"
#include "scene.h"
#include "sif_rpc.h"

const char release_tag[] = RELEASE_TAG;

static u32 mix(u32 h, u32 v)
{
    return (h ^ v) * 16777619u;
}

/* Kept out of the compiler's reach, so the calls stay calls. */
volatile int seven = 7, three = 3;

static int __attribute__((noinline)) classify(int x)
{
    switch (x) {
    case 0: return x + 11;
    case 1: return x * 23;
    case 2: return x ^ 5;
    case 3: return (x << 3) + 6;
    case 4: return x - 41;
    case 5: return seven * x;
    case 6: return three + x;
    default: return -1;
    }
}

static int op_add(int a, int b)
{
    return a + b;
}
static int op_sub(int a, int b)
{
    return a - b;
}
static int op_mul(int a, int b)
{
    return a * b;
}
int (*ops[3])(int, int) = {op_add, op_sub, op_mul};

struct shape_ops {
    int (*area)(int);
    int (*perimeter)(int);
};
static int square_area(int s)
{
    return s * s;
}
static int square_perimeter(int s)
{
    return 4 * s;
}
struct shape_ops square = {square_area, square_perimeter};

#ifdef DISC_LIBRARY
int release_disc_checks(void);
#endif
#ifdef CARD_LIBRARY
int release_card_checks(void);
#endif

#define PAD_SID 0x80000100u

static SifRpcClient pad;
/* Two 128-byte frames, written in turn at every vertical blank. */
static volatile u8 pad_area[256] __attribute__((aligned(64)));

static u32 frame_word(int half, int off)
{
    volatile u8 *p = pad_area + 128 * half + off;
    return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24;
}

/* Status 0 and the analog id in both halves, counters one apart. Straight-line
 * code: no loop here lets a vertical blank in between the reads. */
static int frames_alternate(void)
{
    if ((frame_word(0, 0) & 0xFFFF) != 0x7300 || (frame_word(1, 0) & 0xFFFF) != 0x7300) return 0;
    if (frame_word(0, 80) != 0x00730041 || frame_word(1, 80) != 0x00730041) return 0;
    u32 a = frame_word(0, 88), b = frame_word(1, 88);
    return a + 1 == b || b + 1 == a;
}

static void wake(int id, u32 hsync, void *arg)
{
    (void)id;
    (void)hsync;
    iWakeupThread((int)arg);
}

#define LOADFILE_SID 0x80000006u
#define DRIVER_SID 0x910u

static SifRpcClient loadfile, driver;

/* Loads one module: the path at +8 of the request, as the game sends it. */
static int load_module(const char *path)
{
    u32 request[16], answer[2];
    memset(request, 0, sizeof request);
    memcpy((u8 *)request + 8, path, strlen(path) + 1);
    return sif_rpc_call(&loadfile, 0, request, sizeof request, answer, sizeof answer) && answer[0] != 0;
}

#ifdef STREAM_CLIENT
/* 48000 / 32 = 1500 Hz, mono 16-bit PCM: one buffer of whole periods in IOP
 * memory, queued again and again. */
#define PCM_PERIOD 32
#define PCM_SAMPLES 4096
#define PCM_CHUNKS 6
#define STREAM_BYTES (PCM_CHUNKS * PCM_SAMPLES * 2)
/* About 5 ms a poll, 10 s at most. */
#define POLL_LINES 80
#define POLL_LIMIT 2000

static const short pcm_quarter[9] = {0, 2341, 4592, 6667, 8485, 9978, 11087, 11769, 12000};
static short pcm[PCM_SAMPLES] __attribute__((aligned(64)));
static SifStream stream;

static int pcm_sample(int k)
{
    int q = k % (PCM_PERIOD / 2);
    int v = pcm_quarter[q <= 8 ? q : 16 - q];
    return k % PCM_PERIOD < PCM_PERIOD / 2 ? v : -v;
}

static int stream_checks(void)
{
    for (int k = 0; k < PCM_SAMPLES; k++) pcm[k] = (short)pcm_sample(k);
    u32 iop_pcm = sif_iop_alloc(sizeof pcm);
    if (!iop_pcm) return 32;
    sif_send(pcm, sizeof pcm, iop_pcm);
    if (!sif_stream_open(&stream, 0x5A0001, 0x5A00FF)) return 33;
    if (!sif_stream_voice(&stream, STREAM_CHANNELS, 1) || !sif_stream_voice(&stream, STREAM_RATE, 48000) ||
        !sif_stream_voice(&stream, STREAM_VOLUME, (u32)-60))
        return 34;
    for (int k = 0; k < PCM_CHUNKS; k++)
        if (!sif_stream_chunk(&stream, iop_pcm, sizeof pcm)) return 35;
    if (sif_stream_poll(&stream) < 0 || !sif_stream_voice(&stream, STREAM_PLAY, 1)) return 35;
    for (int polls = 0; stream.consumed < STREAM_BYTES; polls++) {
        if (polls == POLL_LIMIT) return 36;
        if (SetAlarm(POLL_LINES, wake, (void *)GetThreadId()) < 0) return 36;
        SleepThread();
        if (sif_stream_poll(&stream) < 0) return 37;
    }
    if (stream.consumed != STREAM_BYTES) return 37;
    return sif_stream_close(&stream) ? 0 : 38;
}

/* The stream plays on a thread of its own below the scene's priority, which
 * runs whenever the scene waits for a vertical blank; a failed check still
 * ends the program with its number. */
extern char _gp[];
static u8 stream_stack[0x4000] __attribute__((aligned(16)));
/* Through a pointer the compiler keeps the code after the call, so the
 * function does not end in a call that never returns. */
static void (*volatile stream_exit)(int) = Exit;

static void stream_thread(void *arg)
{
    (void)arg;
    int failed = stream_checks();
    if (failed) stream_exit(failed);
    ExitDeleteThread();
}

static int stream_start(void)
{
    ThreadParam t;
    memset(&t, 0, sizeof t);
    t.func = stream_thread;
    t.stack = stream_stack;
    t.stack_size = sizeof stream_stack;
    t.gp_reg = _gp;
    t.initial_priority = 8;
    int id = CreateThread(&t);
    return id >= 0 && StartThread(id, 0) >= 0 ? 0 : 32;
}
#endif

static int module_checks(void)
{
    const u32 word = 0x11;
    u32 answer[2] = {0, 0};
    if (!sif_rpc_bind(&loadfile, LOADFILE_SID) || loadfile.server != LOADFILE_SID) return 27;
    if (!load_module("cdrom0:\\VXT.IRX;1") || !load_module("cdrom0:\\RVXT.IRX;1")) return 28;
    if (!sif_rpc_bind(&driver, DRIVER_SID) || driver.server != DRIVER_SID || !driver.buffer) return 29;
    if (!sif_rpc_call(&driver, 3, &word, sizeof word, answer, sizeof answer)) return 30;
    if (answer[0] != 0x311 || answer[1] != 0x56585421) return 31;
#ifdef STREAM_CLIENT
    return stream_start();
#else
    return 0;
#endif
}

static int pad_checks(void)
{
    /* Open port 1, slot 0, with our frame area. */
    const u32 open[5] = {1, 0, 0, 0, (u32)pad_area};
    u32 answer[4];
    if (!sif_rpc_init()) return 20;
    if (!sif_rpc_bind(&pad, PAD_SID) || pad.server != PAD_SID || !pad.buffer) return 21;
    memset(answer, 0xEE, sizeof answer);
    if (!sif_rpc_call(&pad, 1, open, sizeof open, answer, sizeof answer)) return 22;
    if (pad.end[9] != PAD_SID || answer[0] || answer[1] || answer[2] || answer[3] != 1) return 23;
    if (sif_rpc_stray_packets() != 0) return 24;
    for (int tries = 0; tries < 30; tries++) {
        if (frames_alternate()) return module_checks();
        if (SetAlarm(312, wake, (void *)GetThreadId()) < 0) return 25;
        SleepThread();
    }
    return 26;
}

int main(void)
{
    u32 h = 2166136261u;
    for (unsigned i = 0; i < sizeof release_tag; i++) h = mix(h, (u8)release_tag[i]);
    if (h == 0) return 1;
    if (classify(three) != 30 || classify(seven) != -1) return 2;
    if (ops[1](seven, three) != 4 || ops[2](seven, three) != 21) return 3;
    if (square.area(three) != 9 || square.perimeter(seven) != 28) return 4;
#ifdef DISC_LIBRARY
    int disc = release_disc_checks();
    if (disc) return disc;
#endif
#ifdef CARD_LIBRARY
    int card = release_card_checks();
    if (card) return card;
#endif
    int pads = pad_checks();
    if (pads) return pads;
#ifdef SCENE_ANIMATED
    scene_run(pad_area, 1);
#else
    scene_run(pad_area, 0);
#endif
}
