/* A sound-driver stand-in that registers the library "vxtlib" and an RPC
 * server (sid 0x910) run by its own thread, and says so with printf. It also
 * uploads a looping ADPCM tone through libsd and keys it on. */
struct ThreadParam {
    unsigned attr, option;
    void (*entry)(void *);
    unsigned stack_size;
    int priority;
};

int printf(const char *format, ...);
int RegisterLibraryEntries(unsigned *exports);
int CreateThread(struct ThreadParam *p);
int StartThread(int id, void *arg);
int GetThreadId(void);
int SifRegisterRpc(void *sd, unsigned sid, void *(*fn)(int, void *, int), void *buf, void *cfn, void *cbuf, void *qd);
int SifSetRpcQueue(void *qd, int thread);
void SifRpcLoop(void *qd);

int sd_init(int flag);
int sd_set_param(unsigned word, unsigned value);
int sd_set_switch(unsigned word, unsigned mask);
int sd_set_addr(unsigned word, unsigned addr);
int sd_voice_trans(int channel, unsigned mode, void *iop, unsigned spu, unsigned size);

extern unsigned vxt_exports[];

int vxt_add(int a, int b)
{
    return a + b + 1000;
}

int vxt_mul(int a, int b)
{
    return a * b;
}

unsigned server_qd[16], server_sd[16], server_buf[64], server_out[4];
int start_args[4];

/* Answers the first input word plus 0x100 times the function number. */
static void *serve(int fn, void *buf, int size)
{
    unsigned *in = buf;
    server_out[0] = (size >= 4 ? in[0] : 0) + 0x100 * (unsigned)fn;
    server_out[1] = 0x56585421;
    return server_out;
}

static void server_thread(void *arg)
{
    SifRegisterRpc(server_sd, 0x910, serve, server_buf, 0, 0, server_qd);
    SifSetRpcQueue(server_qd, GetThreadId());
    SifRpcLoop(server_qd);
}

#define WORD(core, voice, reg) ((core) | (voice) << 1 | (reg) << 8)
enum { P_VOLL, P_VOLR, P_PITCH, P_ADSR1, P_ADSR2, P_MVOLL = 9, P_MVOLR };
enum { S_KON = 21, S_VMIXL = 24, S_VMIXR = 26 };
enum { A_SSA = 32 };

/* One period of the tone is two 28-sample blocks: 48000 / 56 = 857 Hz at the
 * native pitch. A quarter of the sine, the rest by symmetry. */
#define TONE_BLOCKS 2
#define TONE_PERIOD (28 * TONE_BLOCKS)
#define TONE_VOICE 0
#define TONE_SPU 0x5000
static const short quarter[15] = {0,     1568,  3115,  4624,  6074,  7448,  8729, 9899,
                                  10946, 11854, 12614, 13214, 13649, 13912, 14000};
unsigned char tone[16 * TONE_BLOCKS] __attribute__((aligned(16)));

static int tone_sample(int k)
{
    int q = k % (TONE_PERIOD / 2);
    int v = quarter[q <= 14 ? q : 28 - q];
    return k < TONE_PERIOD / 2 ? v : -v;
}

/* Filter 0 only: each block takes the largest shift at which every sample's
 * nibble still fits, so the quantisation is as fine as the block allows. */
static void encode_tone(void)
{
    for (int b = 0; b < TONE_BLOCKS; b++) {
        unsigned char *out = tone + 16 * b;
        int shift = 12;
        for (int i = 0; i < 28; i++) {
            int s = tone_sample(28 * b + i), m = s < 0 ? -s : s;
            while (shift > 0 && (m + (2048 >> shift)) >> (12 - shift) > 7) shift--;
        }
        out[0] = (unsigned char)shift;
        /* The first block starts the loop, the last ends it and repeats. */
        out[1] = b == 0 ? 0x04 : 0;
        if (b == TONE_BLOCKS - 1) out[1] |= 0x03;
        for (int i = 0; i < 28; i++) {
            int s = tone_sample(28 * b + i), step = 4096 >> shift;
            int n = (s >= 0 ? s + step / 2 : s - step / 2) / step;
            if (n > 7) n = 7;
            if (n < -8) n = -8;
            if (i & 1) out[2 + i / 2] |= (unsigned char)((n & 15) << 4);
            else out[2 + i / 2] = (unsigned char)(n & 15);
        }
    }
}

static void play_tone(void)
{
    encode_tone();
    sd_init(0);
    sd_voice_trans(0, 0, tone, TONE_SPU, sizeof tone);
    sd_set_addr(WORD(0, TONE_VOICE, A_SSA), TONE_SPU);
    sd_set_param(WORD(0, TONE_VOICE, P_PITCH), 0x1000);
    sd_set_param(WORD(0, TONE_VOICE, P_VOLL), 0x1800);
    sd_set_param(WORD(0, TONE_VOICE, P_VOLR), 0x1800);
    sd_set_param(WORD(0, TONE_VOICE, P_ADSR1), 0x000F);
    sd_set_param(WORD(0, TONE_VOICE, P_ADSR2), 0x1FC0);
    for (int core = 0; core < 2; core++) {
        sd_set_param(WORD(core, 0, P_MVOLL), 0x3FFF);
        sd_set_param(WORD(core, 0, P_MVOLR), 0x3FFF);
    }
    sd_set_switch(WORD(0, 0, S_VMIXL), 1 << TONE_VOICE);
    sd_set_switch(WORD(0, 0, S_VMIXR), 1 << TONE_VOICE);
    sd_set_switch(WORD(0, 0, S_KON), 1 << TONE_VOICE);
}

int _start(int argc, char **argv, int a2, int a3)
{
    struct ThreadParam p = {0, 0, server_thread, 0x800, 40};
    int id;
    start_args[0] = argc;
    start_args[1] = (int)argv;
    start_args[2] = a2;
    start_args[3] = a3;
    if (RegisterLibraryEntries(vxt_exports) != 0) return 1;
    id = CreateThread(&p);
    if (id <= 0 || StartThread(id, 0) != 0) return 1;
    play_tone();
    printf("vxt: library up, server thread %d, %s %x\n", id, "sid", 0x910);
    return 0;
}
