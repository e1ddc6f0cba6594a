/* A sound-driver stand-in that registers the library "vxtlib" and an RPC
 * server (sid 0x910) run by its own thread, and says so with printf. */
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

int _start(int argc, char **argv, int a2, int a3)
{
    struct ThreadParam p = {0, 0, server_thread, 0x800, 40};
    int id;
    start_args[0] = argc;
    start_args[1] = (int)argv;
    start_args[2] = a2;
    start_args[3] = a3;
    if (RegisterLibraryEntries(vxt_exports) != 0)
        return 1;
    id = CreateThread(&p);
    if (id <= 0 || StartThread(id, 0) != 0)
        return 1;
    printf("vxt: library up, server thread %d, %s %x\n", id, "sid", 0x910);
    return 0;
}
