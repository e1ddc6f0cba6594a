/* Requests go to the IOP's command buffer through the SIF DMA syscall; the
 * IOP's packets arrive one at a time in our receive buffer, and the DMAC
 * channel 5 handler reads each before the next overwrites it. */
#include "sif_rpc.h"

#define CMD_SET_SREG 0x80000001u
#define CMD_INIT_CMD 0x80000002u
#define CMD_RPC_END 0x80000008u
#define CMD_RPC_BIND 0x80000009u
#define CMD_RPC_CALL 0x8000000Au

#define DMAC_SIF0 5
/* About a second at either vertical-blank rate. */
#define TIMEOUT_LINES (312 * 60)

static volatile u32 recv_buf[16] __attribute__((aligned(64)));
static u32 send_buf[16] __attribute__((aligned(64)));
static u32 cmd_buffer; /* IOP address, read from SIF register 2 */
static volatile u32 sregs[32];
static int init_sema = -1;
static u32 next_request = 1;
static SifRpcClient *volatile waiting;
static volatile int timed_out, strays;

static int make_sema(void)
{
    SemaParam p;
    memset(&p, 0, sizeof p);
    p.max_count = 64;
    return CreateSema(&p);
}

static int sif0_handler(int channel, void *arg)
{
    u32 cmd = recv_buf[2];
    SifRpcClient *c = waiting;
    (void)channel;
    (void)arg;
    if (cmd == CMD_SET_SREG) {
        sregs[recv_buf[4] & 31] = recv_buf[5];
        iSignalSema(init_sema);
    } else if (cmd == CMD_RPC_END && c && recv_buf[7] == (u32)c) {
        /* Words +16 to +31 are our request's own, echoed. */
        for (int k = 0; k < 12; k++) c->end[k] = recv_buf[k];
        if (recv_buf[8] == CMD_RPC_BIND) {
            c->server = recv_buf[9];
            c->buffer = recv_buf[10];
        }
        c->ended = recv_buf[8];
        waiting = 0;
        iSignalSema(c->sema);
    } else {
        strays++;
    }
    return 0;
}

static void on_timeout(int id, u32 hsync, void *arg)
{
    (void)id;
    (void)hsync;
    timed_out = 1;
    iSignalSema((int)arg);
}

/* The semaphore may carry a stale count from an earlier wait: the loop looks
 * at the word again after every wake-up. */
static int wait_until(int sema, volatile u32 *word, u32 want)
{
    timed_out = 0;
    int alarm = SetAlarm(TIMEOUT_LINES, on_timeout, (void *)sema);
    if (alarm < 0) return 0;
    while (*word != want && !timed_out) WaitSema(sema);
    ReleaseAlarm(alarm);
    return *word == want;
}

/* The data first, so the server finds it when the packet is handled. */
static void transfer(const void *data, u32 data_size, u32 data_dest)
{
    SifDmaRecord rec[2];
    int n = 0;
    if (data_size) {
        rec[n].src = (u32)data;
        rec[n].dest = data_dest;
        rec[n].size = data_size;
        rec[n++].attr = 0;
    }
    rec[n].src = (u32)send_buf;
    rec[n].dest = cmd_buffer;
    rec[n].size = send_buf[0] & 0xFF;
    rec[n++].attr = 0;
    FlushCache(0);
    u32 id = SifSetDma(rec, n);
    while (SifDmaStat(id) >= 0) {
    }
}

static void header(u32 cmd, u32 size, u32 opt)
{
    memset(send_buf, 0, sizeof send_buf);
    send_buf[0] = size;
    send_buf[2] = cmd;
    send_buf[3] = opt;
}

static void rpc_header(SifRpcClient *c, u32 cmd, u32 size)
{
    header(cmd, size, 0);
    send_buf[4] = next_request++;
    send_buf[5] = (u32)send_buf;
    send_buf[7] = (u32)c;
    c->ended = 0;
    waiting = c;
}

int sif_rpc_init(void)
{
    if (init_sema < 0) init_sema = make_sema();
    if (init_sema < 0) return 0;
    cmd_buffer = SifGetReg(2);
    if (AddDmacHandler(DMAC_SIF0, sif0_handler, 0, 0) < 0) return 0;
    EnableDmac(DMAC_SIF0);
    /* Option 1 asks the IOP to answer with SET_SREG once it has our buffer. */
    header(CMD_INIT_CMD, 20, 1);
    send_buf[4] = (u32)recv_buf;
    transfer(0, 0, 0);
    return wait_until(init_sema, &sregs[0], 1);
}

int sif_rpc_bind(SifRpcClient *c, u32 sid)
{
    c->sid = sid;
    c->server = c->buffer = 0;
    c->sema = make_sema();
    if (c->sema < 0) return 0;
    rpc_header(c, CMD_RPC_BIND, 36);
    send_buf[8] = sid;
    transfer(0, 0, 0);
    return wait_until(c->sema, &c->ended, CMD_RPC_BIND) && c->server != 0;
}

int sif_rpc_call(SifRpcClient *c, u32 fn, const void *send, u32 send_size, void *recv, u32 recv_size)
{
    if (!c->server) return 0;
    rpc_header(c, CMD_RPC_CALL, 56);
    send_buf[8] = fn;
    send_buf[9] = send_size;
    send_buf[10] = (u32)recv;
    send_buf[11] = recv_size;
    send_buf[13] = c->server;
    transfer(send, send_size, c->buffer);
    return wait_until(c->sema, &c->ended, CMD_RPC_CALL);
}

int sif_rpc_stray_packets(void)
{
    return strays;
}
