// The RPC server table, the table of EE servers the IOP has bound, and the
// queue of IOP-to-EE calls with its watchdog.
#include "rpc_server.h"

#include <cstdio>
#include <mutex>

#include "runtime/kernel/ee_kernel.h"
#include "runtime/log.h"
#include "runtime/runtime.h"
#include "sif.h"

namespace {

// Keeps the RPC servers the EE can call and carries calls the other way, from the IOP to the EE.
// sif_ee_call_queue stores a call in a ring; on the EE side sif_ee_call_pump takes the head, binds
// its server if the address is unknown, and sends it. sif_ee_call_ended moves on when the EE
// answers, and sif_ee_call_poll gives up on a call left unanswered too long. One call is
// outstanding at a time, and it stays at the head of the ring until it is answered or dropped.
RpcServer servers[RPC_SERVER_MAX];
int server_count;
uint32_t next_buffer = RPC_BUFFER_BASE;

constexpr uint32_t EE_SERVER_SLOTS = 16;
struct EeRpcServer {
    uint32_t sid;
    uint32_t server;  // EE address of the EE-side server record
    uint32_t buffer;  // EE address of its receive buffer
};
// Used as a ring: once all slots are filled, a new binding replaces the oldest. A server pushed
// out this way is simply bound again at its next call.
EeRpcServer ee_servers[EE_SERVER_SLOTS];
uint32_t ee_servers_added;

constexpr uint32_t QUEUE_SLOTS = 32;
// Guards the queue's slots and indices. Innermost: nothing else is locked while
// it is held. Only the EE side drops calls, so the head slot stays put until it does.
std::mutex queue_lock;
SifEeCall queue[QUEUE_SLOTS];
// Equal indices mean an empty queue, so one slot stays free and at most 31 calls can wait.
uint32_t queue_wr, queue_rd;

// EE side only, under the EE kernel lock.
enum : int { CALL_IDLE, CALL_BIND_SENT, CALL_SENT };
int call_state;
uint32_t call_start;

constexpr uint32_t WATCHDOG_VBLANKS = 120;
constexpr uint32_t EE_CALL_PACKET = 0x1E000;
constexpr uint32_t EE_CALL_CLIENT = 0x1E100;

}  // namespace

const SifEeCall *sif_ee_call_head(uint32_t *waiting)
{
    std::lock_guard<std::mutex> g(queue_lock);
    if (queue_rd == queue_wr) return nullptr;
    // The unsigned difference also works after the write index has wrapped: write 2 and read 30
    // give 4.
    if (waiting) *waiting = (queue_wr - queue_rd) % QUEUE_SLOTS;
    return &queue[queue_rd];
}

namespace {

void queue_drop()
{
    std::lock_guard<std::mutex> g(queue_lock);
    if (queue_rd != queue_wr) queue_rd = (queue_rd + 1) % QUEUE_SLOTS;
}

const EeRpcServer *ee_server_find(uint32_t sid)
{
    // The number added keeps growing past the table size, so it is capped before it serves as a
    // bound.
    uint32_t n = ee_servers_added < EE_SERVER_SLOTS ? ee_servers_added : EE_SERVER_SLOTS;
    for (uint32_t i = 0; i < n; i++)
        if (ee_servers[i].sid == sid && ee_servers[i].server) return &ee_servers[i];
    return nullptr;
}

void call_sent()
{
    call_state = CALL_SENT;
    // The watchdog in sif_ee_call_poll measures from this moment, so each send has to pass through
    // here.
    call_start = vblank_count.load(std::memory_order_relaxed);
}

}  // namespace

RpcServer *rpc_server_find(uint32_t sid)
{
    for (int i = 0; i < server_count; i++)
        if (servers[i].sid == sid) return &servers[i];
    return nullptr;
}

int rpc_server_register(uint32_t sid, const char *name, RpcHandler handler)
{
    // Registering an id again swaps name and handler but keeps the receive buffer, whose address
    // the EE may already have.
    if (RpcServer *s = rpc_server_find(sid)) {
        s->name = name;
        s->handler = handler;
        return 0;
    }
    if (server_count == RPC_SERVER_MAX) {
        log_printf("iop", "server table full: %08X (%s) not registered", sid, name);
        return -1;
    }
    RpcServer &s = servers[server_count++];
    s = RpcServer{};
    s.sid = sid;
    s.name = name;
    s.handler = handler;
    // Each new entry takes the next block of RPC_BUFFER_SIZE bytes, so the order of registration
    // decides the address.
    s.buffer = next_buffer;
    next_buffer += RPC_BUFFER_SIZE;
    return 0;
}

void rpc_server_set_buffer(uint32_t sid, uint32_t buffer)
{
    for (int i = 0; i < server_count; i++)
        if (servers[i].sid == sid) servers[i].buffer = buffer;
}

RpcServer *rpc_server_add_unknown(uint32_t sid)
{
    // Registered with an empty name first, because the generated name is stored in the entry
    // itself and that exists only afterwards. name then points into its own entry, so a copy of
    // the entry would still point to the original's text.
    if (rpc_server_register(sid, "", rpc_unknown_server) != 0) return nullptr;
    RpcServer *s = rpc_server_find(sid);
    snprintf(s->made_name, sizeof s->made_name, "unknown-%08X", sid);
    s->name = s->made_name;
    return s;
}

void rpc_unknown_server(EeCpu *, uint32_t fn, const uint8_t *, uint32_t in_size, uint8_t *, uint32_t out_size)
{
    log_printf("iop", "call to an unknown server, fn %u (%u bytes in, %u out)", fn, in_size, out_size);
}

void sif_ee_call_queue(uint32_t sid, uint32_t fn, const void *data, uint32_t size)
{
    bool full = false;
    {
        std::lock_guard<std::mutex> g(queue_lock);
        // Full when one more step would make the indices equal, for example write 31 and read 0.
        // The new call is then lost and those already waiting are kept.
        if ((queue_wr + 1) % QUEUE_SLOTS == queue_rd) {
            full = true;
        } else {
            SifEeCall &c = queue[queue_wr];
            c.sid = sid;
            c.fn = fn;
            c.len = size < SIF_EE_CALL_DATA_MAX ? size : SIF_EE_CALL_DATA_MAX;
            if (c.len) memcpy(c.data, data, c.len);
            queue_wr = (queue_wr + 1) % QUEUE_SLOTS;
        }
    }
    // Logged after the queue lock is released, since nothing else may be locked while it is held.
    if (full) {
        log_printf("iop", "IOP->EE queue full: call %X fn %X lost", sid, fn);
        return;
    }
    if (size > SIF_EE_CALL_DATA_MAX) log_printf("iop", "IOP->EE call of %u bytes cut", size);
    // Raised once the call is in the ring; a lost call has returned before this.
    __atomic_store_n(&ee_irq_pending, 1, __ATOMIC_RELAXED);
}

void sif_send_ee_call(EeCpu *ctx, uint32_t server, uint32_t buffer, const SifEeCall *call)
{
    // The data goes into the EE's receive buffer before the packet that announces it is queued.
    sif_ee_write(ctx, buffer, call->data, call->len);
    // The first word is the packet's size in bytes: 14 words make 56, as 9 words make the 36 of
    // the bind packet.
    const uint32_t p[14] = {
        56, 0,     SIF_CMD_RPC_CALL, 0, 0, EE_CALL_PACKET, 0, EE_CALL_CLIENT + call->sid, call->fn, call->len, 0, 0,
        1,  server};
    sif_reply_push(p, sizeof p);
}

void sif_ee_call_pump(EeCpu *ctx)
{
    uint32_t waiting = 0;
    const SifEeCall *c = sif_ee_call_head(&waiting);
    if (!c) return;
    if (log_level > 2) log_printf("iop", "IOP->EE queue: %d waiting, busy %d", (int)waiting, call_state);
    // With a bind or a call outstanding the head must wait, which makes extra calls of this
    // function harmless.
    if (call_state != CALL_IDLE) return;
    if (const EeRpcServer *e = ee_server_find(c->sid)) {
        sif_send_ee_call(ctx, e->server, e->buffer, c);
        call_sent();
        return;
    }
    // The call itself is not sent yet; it stays at the head, and sif_ee_call_ended sends it once
    // the EE has answered with the server's address.
    call_state = CALL_BIND_SENT;
    const uint32_t p[9] = {36, 0, SIF_CMD_RPC_BIND, 0, 0, EE_CALL_PACKET, 0, EE_CALL_CLIENT + c->sid, c->sid};
    sif_reply_push(p, sizeof p);
}

void sif_ee_call_ended(EeCpu *ctx, uint32_t ended, uint32_t server, uint32_t buffer)
{
    if (ended != SIF_CMD_RPC_BIND && ended != SIF_CMD_RPC_CALL) return;
    const SifEeCall *c = sif_ee_call_head(nullptr);
    int expected = ended == SIF_CMD_RPC_BIND ? CALL_BIND_SENT : CALL_SENT;
    // An answer with nothing outstanding would otherwise resend or drop a call it does not belong to.
    if (!c || call_state != expected) {
        log_printf("iop", "stray RPC_END for %08X from the EE dropped", ended);
        return;
    }
    if (ended == SIF_CMD_RPC_CALL) {
        // Idle first and the head dropped next, or the pump would refuse to send or would send the
        // finished call again.
        call_state = CALL_IDLE;
        queue_drop();
        sif_ee_call_pump(ctx);
        return;
    }
    if (!server) {
        log_printf("iop", "EE server %X not registered yet", c->sid);
        // The call stays queued, so the next poll repeats the bind until the EE has registered the
        // server.
        call_state = CALL_IDLE;
        return;
    }
    // The bind answer is matched to the head call, which can't have changed while the bind was
    // outstanding.
    ee_servers[ee_servers_added % EE_SERVER_SLOTS] = {c->sid, server, buffer};
    ee_servers_added++;
    sif_send_ee_call(ctx, server, buffer, c);
    call_sent();
}

void sif_ee_call_poll(EeCpu *ctx)
{
    // The unsigned difference stays right when the vblank counter wraps. A call sent at 1000 is
    // given up from count 1121 on, not yet at 1120.
    if (call_state == CALL_SENT && vblank_count.load(std::memory_order_relaxed) - call_start > WATCHDOG_VBLANKS) {
        if (const SifEeCall *c = sif_ee_call_head(nullptr))
            log_printf("iop", "the EE never answered call %X fn %X", c->sid, c->fn);
        call_state = CALL_IDLE;
        queue_drop();
        sif_ee_call_pump(ctx);
    }
    // Starts calls queued since the last poll. If the watchdog has just sent the next one, the
    // state is no longer idle and this does nothing.
    sif_ee_call_pump(ctx);
}

void rpc_tables_clear()
{
    for (RpcServer &s : servers) s = RpcServer{};
    server_count = 0;
    next_buffer = RPC_BUFFER_BASE;
    for (EeRpcServer &e : ee_servers) e = EeRpcServer{};
    ee_servers_added = 0;
    {
        // The indices alone need the lock, because calls may be queued from the IOP side; old slot
        // contents don't matter once the queue counts as empty.
        std::lock_guard<std::mutex> g(queue_lock);
        queue_wr = queue_rd = 0;
    }
    call_state = CALL_IDLE;
    call_start = 0;
}
