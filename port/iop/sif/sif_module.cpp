// Module side of SIF RPC: servers registered by IOP modules, their RPC loops,
// and the module's calls to EE servers.
#include "sif_module.h"

#include <cstring>

#include "iop/iop_kernel.h"
#include "iop/iop_memory.h"
#include "runtime/log.h"

namespace {

constexpr uint32_t REPLY_AREA = 65536;
constexpr uint32_t CALL_DATA_MAX = 4096;
// End functions run inside the call that names them; deeper chains are cut.
constexpr int END_FN_NESTING_MAX = 8;

struct ModuleServer {
    uint32_t server_data, sid, function, buffer, queue_data;
};

struct RpcClient {
    uint32_t client, sid;
};

// One EE call at a time; guarded by the IOP lock. `active` stays set from
// filling until the caller has taken the answer, so a second caller cannot
// replace the reply area while a server function still runs.
struct Mailbox {
    int busy, done, active;
    uint32_t sid, fn, in_size, out_size;
    uint8_t *reply;
};

ModuleServer module_servers[IOP_MODULE_SERVER_MAX];
int module_server_count;
RpcClient clients[IOP_RPC_CLIENT_MAX];
int client_count;
Mailbox mailbox;

const ModuleServer *server_for(uint32_t sid, uint32_t queue_data)
{
    const ModuleServer *found = nullptr;
    for (int i = 0; i < module_server_count; i++)
        if (module_servers[i].sid == sid && module_servers[i].queue_data == queue_data) found = &module_servers[i];
    return found;
}

// Eight words of a buffer for the log; words past size show as zero. Input
// that lies in IOP memory is read with its addresses wrapping.
void log_words(const char *label, const uint8_t *p, uint32_t size)
{
    uint32_t w[8] = {};
    uint8_t bytes[32] = {};
    const uint32_t n = size < sizeof bytes ? size : sizeof bytes;
    if (p >= iop_ram && p < iop_ram + IOP_RAM_SIZE) iop_copy_out((uint32_t)(p - iop_ram), bytes, n);
    else if (p) memcpy(bytes, p, n);
    memcpy(w, bytes, sizeof w);
    log_printf("iop-lle", "  %s %08X %08X %08X %08X %08X %08X %08X %08X", label, w[0], w[1], w[2], w[3], w[4], w[5],
               w[6], w[7]);
}

}  // namespace

void iop_sifcmd_register(iop_cpu *c)
{
    const uint32_t sid = iop_arg(c, 1), function = iop_arg(c, 2), buffer = iop_arg(c, 3);
    if (module_server_count < IOP_MODULE_SERVER_MAX)
        module_servers[module_server_count++] = {iop_arg(c, 0), sid, function, buffer, iop_arg(c, 6)};
    else log_printf("iop-lle", "RPC server %X: no room for a ninth module server; its loop will not see it", sid);
    rpc_server_register(sid, "iop-module", iop_rpc_server_bridge);
    rpc_server_set_buffer(sid, buffer);
    log_printf("iop-lle", "RPC server %X: function %08X, buffer %08X", sid, function, buffer);
    c->r[IOP_V0] = 0;
}

void iop_sifcmd_set_queue_thread(iop_cpu *c)
{
    iop_write32(iop_arg(c, 0), iop_arg(c, 1));
    c->r[IOP_V0] = 0;
}

void iop_sifcmd_bind(iop_cpu *c)
{
    const uint32_t client = iop_arg(c, 0), sid = iop_arg(c, 1);
    int i = 0;
    while (i < client_count && clients[i].client != client) i++;
    if (i < client_count) clients[i].sid = sid;
    else if (client_count < IOP_RPC_CLIENT_MAX) clients[client_count++] = {client, sid};
    else
        log_printf("iop-lle", "bind of client %08X to %X: no room for a ninth client; its calls go to sid 0", client,
                   sid);
    iop_write32(client + 36, 0x1F00);
    c->r[IOP_V0] = 0;
}

void iop_sifcmd_call(iop_cpu *c)
{
    const uint32_t client = iop_arg(c, 0), fn = iop_arg(c, 1);
    const uint32_t send = iop_arg(c, 3), send_size = iop_arg(c, 4);
    const uint32_t end_fn = iop_arg(c, 7), end_arg = iop_arg(c, 8);
    uint32_t sid = 0;
    for (int i = 0; i < client_count; i++)
        if (clients[i].client == client) sid = clients[i].sid;
    if (log_level >= 3 || (log_level >= 2 && fn != 87))
        log_printf("iop-lle", "IOP -> EE %X fn %X (%u bytes)", sid, fn, send_size);
    // The queue keeps at most CALL_DATA_MAX bytes and reports the cut itself.
    uint8_t data[CALL_DATA_MAX];
    iop_copy_out(send, data, send_size < CALL_DATA_MAX ? send_size : CALL_DATA_MAX);
    sif_ee_call_queue(sid, fn, data, send_size);
    if (end_fn) {
        // An end function that calls again runs nested on the host stack:
        // a chain of them is cut, with its line, before the stack runs out.
        thread_local int end_depth;
        if (end_depth >= END_FN_NESTING_MAX) {
            log_printf("iop-lle", "end function %08X of the call to %X fn %X not run: %d end functions deep", end_fn,
                       sid, fn, end_depth);
        } else {
            end_depth++;
            iop_call(c, end_fn, end_arg, 0, 0, 0);
            end_depth--;
            if (iop_host_exiting()) return;
        }
    }
    c->r[IOP_V0] = 0;
}

void iop_sifcmd_rpc_loop(iop_cpu *c)
{
    const uint32_t queue_data = iop_arg(c, 0);
    for (;;) {
        const ModuleServer *s = mailbox.busy ? server_for(mailbox.sid, queue_data) : nullptr;
        if (!s) {
            if (iop_current_slot() < 0) {
                log_printf("iop-lle", "RPC loop %08X outside a thread", queue_data);
                return;
            }
            if (iop_thread_block(IOP_WAIT_RPC, queue_data) < 0) return;
            continue;
        }
        mailbox.busy = 0;
        const uint32_t reply = iop_call(c, s->function, mailbox.fn, s->buffer, mailbox.in_size, 0);
        if (iop_host_exiting()) return;
        if (reply && mailbox.reply && mailbox.out_size)
            iop_copy_out(reply, mailbox.reply, mailbox.out_size < REPLY_AREA ? mailbox.out_size : REPLY_AREA);
        mailbox.done = 1;
        iop_cond.notify_all();
    }
}

void iop_rpc_server_bridge(EeCpu *, uint32_t fn, const uint8_t *in, uint32_t in_size, uint8_t *reply, uint32_t out_size)
{
    const uint32_t sid = rpc_current_sid;
    if (log_level >= 2) log_printf("iop-lle", "EE -> %X fn %X (%u bytes, %u back)", sid, fn, in_size, out_size);
    {
        std::unique_lock<std::mutex> lk(iop_lock);
        iop_cond.wait(lk, [] { return !mailbox.busy && !mailbox.active; });
        mailbox = {1, 0, 1, sid, fn, in_size, out_size, reply};
        for (int i = 0; i < IOP_THREAD_MAX; i++)
            if (iop_thread[i].state == IOP_TH_WAITING && iop_thread[i].wait_type == IOP_WAIT_RPC) iop_make_ready(i);
        if (iop_baton == IOP_BATON_IDLE) iop_baton_pass();
        iop_cond.wait(lk, [] { return mailbox.done != 0; });
        mailbox.active = 0;
        mailbox.done = 0;
        iop_cond.notify_all();
    }
    if (log_level >= 2) {
        log_words("in ", in, in_size);
        log_words("out", reply, out_size);
    }
}
