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

static void dma(SifDmaRecord *rec, int n)
{
    FlushCache(0);
    u32 id = SifSetDma(rec, n);
    while (SifDmaStat(id) >= 0) {}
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
    dma(rec, n);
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

void sif_send(const void *data, u32 size, u32 iop_dest)
{
    SifDmaRecord rec = {(u32)data, iop_dest, size, 0};
    dma(&rec, 1);
}

/* The stream server's function numbers and voice commands. */
#define ADXI_SID 0x90000200u
#define ADXI_AREA 2
#define ADXI_RING 1024
#define ADXI_VOICE 1032
#define ADXI_VOICE_END 1033
#define IOPHEAP_SID 0x80000003u

static SifRpcClient iopheap;

u32 sif_iop_alloc(u32 size)
{
    u32 answer = 0;
    if (!iopheap.server && !sif_rpc_bind(&iopheap, IOPHEAP_SID)) return 0;
    if (!sif_rpc_call(&iopheap, 1, &size, sizeof size, &answer, sizeof answer)) return 0;
    return answer;
}

/* Words 0 to 3 in, one word back. */
static u32 adxi_call(SifStream *s, u32 fn, u32 w0, u32 w1, u32 w2, u32 w3)
{
    const u32 in[4] = {w0, w1, w2, w3};
    u32 answer = 0;
    if (!sif_rpc_call(&s->rpc, fn, in, sizeof in, &answer, sizeof answer)) return 0;
    return answer;
}

/* Sends an area with n commands; the server echoes the sequence word + 1. */
static int send_area(SifStream *s, int k, u32 n)
{
    volatile u32 *a = k ? s->voice_area : s->chunk_area;
    u32 words = k ? STREAM_VOICE_AREA / 4 : STREAM_CHUNK_AREA / 4;
    a[0] = n;
    a[words - 1] = ++s->seq;
    sif_send((const void *)a, words * 4, s->area_iop[k]);
    return a[words - 1] == s->seq + 1;
}

int sif_stream_open(SifStream *s, u32 remote_id, u32 report_id)
{
    s->remote_id = remote_id;
    s->report_id = report_id;
    s->seq = 0;
    s->consumed = 0;
    s->pending = 0;
    s->area_iop[0] = sif_iop_alloc(STREAM_CHUNK_AREA);
    s->area_iop[1] = sif_iop_alloc(STREAM_VOICE_AREA);
    if (!s->area_iop[0] || !s->area_iop[1] || !sif_rpc_bind(&s->rpc, ADXI_SID)) return 0;
    if (adxi_call(s, ADXI_AREA, 0, (u32)s->chunk_area, s->area_iop[0], STREAM_CHUNK_AREA) != 0x170000) return 0;
    if (adxi_call(s, ADXI_AREA, 1, (u32)s->voice_area, s->area_iop[1], STREAM_VOICE_AREA) != 0x170001) return 0;
    s->ring = adxi_call(s, ADXI_RING, 0, remote_id, 0, report_id);
    s->voice = adxi_call(s, ADXI_VOICE, 0, 0, remote_id, remote_id);
    return s->ring != 0 && s->voice != 0;
}

int sif_stream_voice(SifStream *s, u32 command, u32 value)
{
    volatile u32 *c = s->voice_area + 4;
    c[0] = command;
    c[1] = s->voice;
    c[2] = value;
    return send_area(s, 1, 1);
}

int sif_stream_chunk(SifStream *s, u32 iop_addr, u32 size)
{
    if (s->pending >= STREAM_MAX_PENDING) return 0;
    volatile u32 *c = s->chunk_area + 4 + 4 * s->pending++;
    c[1] = s->ring;
    c[2] = iop_addr;
    c[3] = size;
    return 1;
}

/* Sends the queued chunk commands (maybe none) and adds up the consumed runs
 * the answer reports; -1 when the answer is not one for us. */
int sif_stream_poll(SifStream *s)
{
    u32 n = s->pending;
    s->pending = 0;
    if (!send_area(s, 0, n)) return -1;
    u32 records = s->chunk_area[0];
    if (records > STREAM_MAX_REPORTS) return -1;
    for (u32 j = 0; j < records; j++) {
        volatile u32 *r = s->chunk_area + 4 + 4 * j;
        if (r[1] != s->report_id) return -1;
        s->consumed += r[3];
    }
    return (int)records;
}

int sif_stream_close(SifStream *s)
{
    return sif_stream_voice(s, STREAM_PLAY, 0) && adxi_call(s, ADXI_VOICE_END, s->voice, 0, 0, 0) != 0;
}
