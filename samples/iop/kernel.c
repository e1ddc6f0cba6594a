/* IOP threads for the kernel tests. trace() records a number in the test;
 * nest() is a native hook that calls back into nested_body(). */
struct ThreadParam {
    unsigned attr, option;
    void (*entry)(void *);
    unsigned stack_size;
    int priority;
};

int CreateThread(struct ThreadParam *p);
int StartThread(int id, void *arg);
int DeleteThread(int id);
int TerminateThread(int id);
int GetThreadId(void);
int SleepThread(void);
int WakeupThread(int id);
int DelayThread(unsigned usec);
int SignalSema(int id);
int WaitSema(int id);
int WaitVblankEnd(void);
int SifBindRpc(void *client, unsigned sid, int mode);
int SifCallRpc(void *client, int fn, int mode, void *send, int send_size, void *recv, int recv_size,
               void (*end)(void *), void *end_arg);
int SifRegisterRpc(void *sd, unsigned sid, void *(*fn)(int, void *, int), void *buf, void *cfn, void *cbuf, void *qd);
int SifSetRpcQueue(void *qd, int thread);
void SifRpcLoop(void *qd);
void trace(int v);
void nest(void);

volatile int flag;
unsigned timer_next;
int sema;
int child_priority;

static int spawn(void (*entry)(void *), int priority)
{
    struct ThreadParam p = {0, 0, entry, 0x800, priority};
    return CreateThread(&p);
}

void t_trace(void *arg)
{
    trace((int)arg);
}

static void t_child(void *arg)
{
    trace(2);
}

/* Starts a child of child_priority between trace(1) and trace(3). */
void t_parent(void *arg)
{
    int id = spawn(t_child, child_priority);
    trace(1);
    StartThread(id, 0);
    trace(3);
}

void t_sema_waiter(void *arg)
{
    trace(10 + (int)arg);
    WaitSema(sema);
    trace(20 + (int)arg);
}

void t_sema_signaller(void *arg)
{
    trace(1);
    SignalSema(sema);
    trace(2);
    SignalSema(sema);
    trace(3);
}

void t_sleeper(void *arg)
{
    trace(1);
    SleepThread();
    trace(2);
    SleepThread();
    trace(3);
}

void t_wake_self(void *arg)
{
    WakeupThread(GetThreadId());
    SleepThread();
    trace(5);
}

void t_end_self(void *arg)
{
    trace(1);
    TerminateThread(GetThreadId());
    trace(99);
}

void t_delete_self(void *arg)
{
    trace(DeleteThread(GetThreadId()));
}

/* Sleeps inside nest(), i.e. inside a native hook's nested call. */
void nested_body(void)
{
    trace(1);
    SleepThread();
    trace(98);
}

void t_nested(void *arg)
{
    nest();
    trace(99);
}

void t_vblank(void *arg)
{
    int n = 1;
    for (;;) {
        WaitVblankEnd();
        trace(n++);
    }
}

void t_delay(void *arg)
{
    trace(1);
    DelayThread(1000);
    trace(2);
}

void t_delay_then_flag(void *arg)
{
    DelayThread(1000);
    trace(1);
    flag = 1;
}

void t_spin(void *arg)
{
    while (!flag)
        ;
    trace(2);
}

/* Timer handler: traces and returns the word its argument points to. */
unsigned timer_handler(unsigned *next)
{
    trace(100);
    return *next;
}

void transfer_handler(int core, int arg)
{
    trace(core * 10 + arg);
}

/* RPC server: answers each input word plus the function number. */
unsigned rpc_qd[16], rpc_sd[16], rpc_buf[16], rpc_out[16];

static void *rpc_server(int fn, void *buf, int size)
{
    unsigned *in = buf;
    int i;
    for (i = 0; i < size / 4 && i < 16; i++) rpc_out[i] = in[i] + fn;
    return rpc_out;
}

void t_rpc_server(void *arg)
{
    SifRegisterRpc(rpc_sd, (unsigned)arg, rpc_server, rpc_buf, 0, 0, rpc_qd);
    SifSetRpcQueue(rpc_qd, GetThreadId());
    SifRpcLoop(rpc_qd);
}

unsigned rpc_client[10], rpc_send[4] = {0x11, 0x22, 0x33, 0x44};

static void call_done(void *arg)
{
    trace((int)arg);
}

void t_rpc_client(void *arg)
{
    SifBindRpc(rpc_client, 0x80000900, 0);
    SifCallRpc(rpc_client, 5, 0, rpc_send, sizeof rpc_send, 0, 0, call_done, (void *)7);
    trace(8);
}

/* An end function that makes the next call with itself as end function. */
static void call_again(void *arg)
{
    trace((int)arg);
    SifCallRpc(rpc_client, 6, 0, rpc_send, sizeof rpc_send, 0, 0, call_again, (void *)((int)arg + 1));
}

void t_rpc_chain(void *arg)
{
    SifBindRpc(rpc_client, 0x80000900, 0);
    SifCallRpc(rpc_client, 6, 0, rpc_send, sizeof rpc_send, 0, 0, call_again, (void *)1);
    trace(1000);
}
