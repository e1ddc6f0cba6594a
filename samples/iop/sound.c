/* A sound driver's calls for the sound library tests: functions that pass
 * their arguments to the library the way a driver does (the fifth one on the
 * stack, attribute blocks in memory), handlers that trace, and threads that
 * play a voice and stream the block input while the clock mixes. */
struct ThreadParam {
    unsigned attr, option;
    void (*entry)(void *);
    unsigned stack_size;
    int priority;
};

struct EffectAttr {
    unsigned core_mask;
    unsigned mode;
    short depth_l, depth_r;
    unsigned delay, feedback;
};

int CreateThread(struct ThreadParam *p);
int StartThread(int id, void *arg);
int GetThreadId(void);
int SleepThread(void);
int iWakeupThread(int id);
int DelayThread(unsigned usec);
void trace(int v);

int sd_init(int flag);
int sd_set_param(unsigned word, unsigned value);
unsigned sd_get_param(unsigned word);
int sd_set_switch(unsigned word, unsigned mask);
unsigned sd_get_switch(unsigned word);
int sd_set_addr(unsigned word, unsigned addr);
unsigned sd_get_addr(unsigned word);
int sd_set_core_attr(unsigned word, unsigned value);
unsigned sd_get_core_attr(unsigned word);
int sd_voice_trans(int channel, unsigned mode, void *iop, unsigned spu, unsigned size);
int sd_block_trans(int channel, unsigned mode, void *iop, unsigned size);
int sd_voice_trans_status(int channel, int flag);
unsigned sd_block_trans_status(int channel, int flag);
int sd_set_effect_attr(int core, struct EffectAttr *attr);
unsigned sd_set_trans_handler(int channel, int (*fn)(int, void *), void *arg);
unsigned sd_set_irq_handler(int (*fn)(int, void *), void *arg);

#define WORD(core, voice, reg) ((core) | (voice) << 1 | (reg) << 8)
enum { P_VOLL, P_VOLR, P_PITCH, P_ADSR1, P_ADSR2 };
enum { S_KON = 21, S_ENDX = 23, S_VMIXL = 24, S_VMIXR = 26 };
enum { A_SSA = 32 };

/* Voice transfer arguments, written by the test. */
unsigned trans_channel, trans_mode, trans_spu, trans_size;
void *trans_iop;

int voice_trans(void)
{
    return sd_voice_trans(trans_channel, trans_mode, trans_iop, trans_spu, trans_size);
}

unsigned effect_delay, effect_feedback;

int set_effect(int core, unsigned mode, int depth_l, int depth_r)
{
    struct EffectAttr a = {3, mode, depth_l, depth_r, effect_delay, effect_feedback};
    return sd_set_effect_attr(core, &a);
}

int trans_handler(int core, void *arg)
{
    trace(100 + core * 10 + (int)arg);
    return 0;
}

int irq_handler(int bits, void *arg)
{
    trace(200 + bits * 10 + (int)arg);
    return 0;
}

/* Installs both handlers; traces what the slots held before. */
void install_handlers(void)
{
    trace((int)sd_set_trans_handler(1, trans_handler, (void *)3));
    trace((int)sd_set_irq_handler(irq_handler, (void *)4));
}

/* Uploads a sample to spu and keys voice 'voice' of core 0 on at it. */
void play(void *sample, unsigned size, unsigned spu, int voice)
{
    sd_voice_trans(0, 0, sample, spu, size);
    sd_set_addr(WORD(0, voice, A_SSA), spu);
    sd_set_param(WORD(0, voice, P_PITCH), 0x1000);
    sd_set_param(WORD(0, voice, P_VOLL), 0x3FFF);
    sd_set_param(WORD(0, voice, P_VOLR), 0x3FFF);
    sd_set_param(WORD(0, voice, P_ADSR1), 0x000F);
    sd_set_param(WORD(0, voice, P_ADSR2), 0x1FC0);
    sd_set_switch(WORD(0, 0, S_VMIXL), 1 << voice);
    sd_set_switch(WORD(0, 0, S_VMIXR), 1 << voice);
    sd_set_switch(WORD(0, 0, S_KON), 1 << voice);
}

/* Threads for the clock tests. */
unsigned char sample[64], stream[0x2000];

static int spawn(void (*entry)(void *), int priority)
{
    struct ThreadParam p = {0, 0, entry, 0x800, priority};
    return CreateThread(&p);
}

/* Plays a three-block sample and waits, a millisecond at a time, for its end. */
void t_play(void *arg)
{
    int waits = 0;
    play(sample, sizeof sample, 0x5000, 2);
    while (!(sd_get_switch(WORD(0, 0, S_ENDX)) & 1 << 2)) {
        DelayThread(1000);
        waits++;
    }
    trace(10 + (waits > 0));
}

static int stream_done(int core, void *thread)
{
    iWakeupThread((int)thread);
    return 1;
}

/* Streams a looping block input on core 1 and sleeps until each half has
 * played; traces whether the status says past the half, then whether it
 * says active once stopped. */
void t_stream(void *arg)
{
    sd_set_trans_handler(1, stream_done, (void *)GetThreadId());
    sd_set_param(WORD(1, 0, 15), 0x3FFF);
    sd_block_trans(1, 0x10, stream, sizeof stream);
    SleepThread();
    trace(30 + (sd_block_trans_status(1, 0) >> 24));
    SleepThread();
    trace(30 + (sd_block_trans_status(1, 0) >> 24));
    sd_block_trans(1, 2, 0, 0);
    trace(40 + (sd_block_trans_status(1, 0) != 0));
}

void start_clock_threads(void)
{
    StartThread(spawn(t_play, 20), 0);
    StartThread(spawn(t_stream, 20), 0);
}
