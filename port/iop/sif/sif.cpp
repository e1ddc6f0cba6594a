// SIF on the EE side: the SIF syscalls and registers, transfers into IOP
// memory, the command packets (RPC requests answered at once from the server
// table) and the reply ring that carries every packet back to the EE.
#include "sif.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "iop/iop_link.h"
#include "iop/iop_ram.h"
#include "pad.h"
#include "rpc_builtin.h"
#include "rpc_server.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

// Data the EE transfers is copied into IOP memory, and a transfer that lands on the command buffer
// is also decoded and run before the transfer returns. Handlers never write packets to the EE
// themselves: they queue them in the ring, and sif_reply_drain later delivers them one by one to
// the address the EE last announced. A call's result data takes the shorter way, straight into EE
// memory, and is there before its end packet is queued. sif_init has to run first, since it
// empties the ring and fills the server table that binds and calls search.
uint32_t rpc_current_sid;

namespace {

constexpr uint32_t RING_SLOTS = 64;

// Register numbers with bit 31 set go to sif_sregs by their low five bits; 0 to 7 go to sif_regs.
uint32_t sif_regs[8];
uint32_t sif_sregs[32];
uint32_t dma_count;

// The ring and the receive buffer address are only changed under the EE
// kernel lock; sif_reply_pending reads them from the idle wait without it.
std::atomic<uint32_t> ee_saddr;
// Equal indexes mean an empty ring, so one slot stays unused and at most 63 packets wait.
uint8_t ring[RING_SLOTS][SIF_PACKET_MAX];
std::atomic<uint32_t> ring_wr, ring_rd;

// One area serves every call, so an answer lasts only until the next call clears it.
alignas(16) uint8_t reply_area[RPC_REPLY_AREA];

void sif_regs_init()
{
    memset(sif_regs, 0, sizeof sif_regs);
    memset(sif_sregs, 0, sizeof sif_sregs);
    sif_regs[2] = SIF_CMD_BUFFER;
    // The EE can add bits to this register but not clear them, because syscall 121 ORs into
    // registers 3 and 4.
    sif_regs[4] = 0x00070000;
}

// off counts bytes, not words: cmd_word(8) is the third word, the command id.
uint32_t cmd_word(uint32_t off)
{
    return iop_read32(SIF_CMD_BUFFER + off);
}

// The RPC_END answering the request in the command buffer.
void answer_rpc_end(uint32_t ended, uint32_t server, uint32_t buffer)
{
    uint32_t p[12] = {48, 0, SIF_CMD_RPC_END, 0};
    // Bytes 16 to 31 of the request are echoed unchanged, so the EE can match the answer to its
    // request. They are read from the command buffer, which must still hold that request.
    for (uint32_t k = 4; k < 8; k++) p[k] = cmd_word(4 * k);
    p[8] = ended;
    p[9] = server;
    p[10] = p[11] = buffer;
    sif_reply_push(p, sizeof p);
}

void cmd_set_saddr(EeCpu *, uint32_t cmd)
{
    const char *name = cmd == SIF_CMD_INIT_CMD ? "INIT_CMD" : "CHANGE_SADDR";
    // The mask drops the top three address bits, so 0x80123450 becomes 0x00123450. A zero here
    // holds back all delivery.
    ee_saddr.store(cmd_word(16) & 0x1FFFFFFFu, std::memory_order_relaxed);
    log_printf("iop", "%s: EE receive buffer %08X", name, cmd_word(16) & 0x1FFFFFFFu);
    uint32_t opt = cmd_word(12);
    log_printf("iop", "INIT_CMD opt %u", opt);
    if (cmd == SIF_CMD_INIT_CMD && opt == 1) {
        // The packet is a 16-byte header followed by two words, index 0 and value 1.
        const uint32_t sreg[6] = {24, 0, SIF_CMD_SET_SREG, 0, 0, 1};
        sif_reply_push(sreg, sizeof sreg);
    }
}

void cmd_nothing(EeCpu *, uint32_t) {}

// The offsets 32, 36 and 40 are words 8 to 10, the same places answer_rpc_end fills in the other
// direction.
void cmd_rpc_end(EeCpu *ctx, uint32_t)
{
    if (log_level > 2) log_printf("iop", "RPC_END from the EE for %08X", cmd_word(32));
    sif_ee_call_ended(ctx, cmd_word(32), cmd_word(36), cmd_word(40));
}

void cmd_rpc_bind(EeCpu *, uint32_t)
{
    uint32_t sid = cmd_word(32);
    RpcServer *s = rpc_server_find(sid);
    if (!s) s = rpc_server_add_unknown(sid);
    log_printf("iop", "bind to server %08X (%s)", sid, s ? s->name : "not implemented");
    // The sid itself is handed out as the server word. The EE sends it back at offset 52 of each
    // call, where cmd_rpc_call uses it for the lookup.
    if (s) answer_rpc_end(SIF_CMD_RPC_BIND, sid, s->buffer);
    else answer_rpc_end(SIF_CMD_RPC_BIND, 0, 0);
}

void cmd_rpc_call(EeCpu *ctx, uint32_t)
{
    uint32_t fn = cmd_word(32), send = cmd_word(36), recv_addr = cmd_word(40), recv_size = cmd_word(44);
    uint32_t sid = cmd_word(52);
    uint32_t n = std::min(recv_size, RPC_REPLY_AREA);
    // Words that the handler leaves alone must read as zero, not as the previous call's answer.
    memset(reply_area, 0, n);
    rpc_current_sid = sid;
    RpcServer *s = rpc_server_find(sid);
    // This only warns: the bytes are already in IOP memory and the call goes on.
    if (s && send > RPC_BUFFER_SIZE && iop_addr(s->buffer) >= RPC_BUFFER_BASE)
        log_printf("iop", "call to %s: %u bytes overflow its receive buffer", s->name, send);
    if (s && s->handler) {
        uint32_t in = iop_addr(s->buffer);
        // The handler reads through a host pointer: never past the end of IOP memory.
        uint32_t in_size = std::min(send, iop_span(in));
        if (in_size < send)
            log_printf("iop", "call to %s: input cut to %u bytes at the end of IOP memory", s->name, in_size);
        s->handler(ctx, fn, iop_ram + in, in_size, reply_area, recv_size);
    } else {
        log_printf("iop", "call %08X fn %u (%u bytes in, %u out): server not implemented", sid, fn, send, recv_size);
    }
    if (recv_size && recv_addr) sif_ee_write(ctx, recv_addr, reply_area, n);
    // The end packet goes out even when nobody serves the sid, since the EE caller waits for it.
    // It follows the data write so that the results are in place when the caller wakes.
    answer_rpc_end(SIF_CMD_RPC_CALL, sid, s ? s->buffer : 0);
}

void cmd_rpc_rdata(EeCpu *ctx, uint32_t)
{
    uint32_t src = cmd_word(32), dst = cmd_word(36), size = cmd_word(40);
    uint32_t span = sif_ee_span(dst);
    // An I/O destination has no span, so the size of IOP memory bounds the copy instead.
    uint32_t n = std::min(size, span ? span : IOP_RAM_SIZE);
    if (n < size) log_printf("iop", "RPC_RDATA of %u bytes to %08X cut to %u", size, dst, n);
    for (uint32_t done = 0; done < n;) {
        // The source wraps at the end of IOP memory: with 256 bytes left before the end and 512 to
        // copy, two rounds of 256 are made.
        uint32_t k = std::min(n - done, iop_span(src + done));
        sif_ee_write(ctx, dst + done, iop_ram + iop_addr(src + done), k);
        done += k;
    }
    answer_rpc_end(SIF_CMD_RPC_RDATA, 0, 0);
}

struct SifCommandEntry {
    uint32_t id;
    void (*run)(EeCpu *ctx, uint32_t cmd);
};

const SifCommandEntry sif_commands[] = {
    {SIF_CMD_CHANGE_SADDR, cmd_set_saddr}, {SIF_CMD_INIT_CMD, cmd_set_saddr}, {SIF_CMD_SET_SREG, cmd_nothing},
    {SIF_CMD_RPC_END, cmd_rpc_end},        {SIF_CMD_RPC_BIND, cmd_rpc_bind},  {SIF_CMD_RPC_CALL, cmd_rpc_call},
    {SIF_CMD_RPC_RDATA, cmd_rpc_rdata},
};

void sif_command(EeCpu *ctx)
{
    uint32_t cmd = cmd_word(8);
    const SifCommandEntry *e = std::find_if(std::begin(sif_commands), std::end(sif_commands),
                                            [cmd](const SifCommandEntry &c) { return c.id == cmd; });
    if (e != std::end(sif_commands)) e->run(ctx, cmd);
    else log_printf("iop", "command %08X not implemented", cmd);
    // Polling here lets a call to the EE go out right after the command that queued it or finished
    // the one before.
    sif_ee_call_poll(ctx);
}

}  // namespace

uint32_t sif_ee_span(uint32_t addr)
{
    uint8_t *p = ee_host_ptr(addr);
    if (!p) return 0;
    // The subtraction gives at least 1, which keeps 0 free to mean I/O. At offset 0x3FF0 of the 16
    // KiB scratchpad it gives 16.
    if (p >= ee_spr && p < ee_spr + EE_SPR_SIZE) return EE_SPR_SIZE - (addr & (EE_SPR_SIZE - 1));
    return EE_RAM_SIZE - (addr & (EE_RAM_SIZE - 1));
}

uint32_t sif_ee_write(EeCpu *ctx, uint32_t addr, const uint8_t *src, uint32_t n)
{
    uint32_t span = sif_ee_span(addr);
    if (!span) {
        for (uint32_t i = 0; i < n; i++) ee_store8(ctx, addr + i, src[i]);
        return n;
    }
    uint32_t k = std::min(n, span);
    memcpy(ee_host_ptr(addr), src, k);
    if (k < n) log_printf("iop", "EE write of %u bytes at %08X cut to %u at the end of memory", n, addr, k);
    return k;
}

void sif_dma_to_iop(EeCpu *ctx, uint32_t ee_src, uint32_t iop_dst, uint32_t size)
{
    // Reducing the address first lets the comparisons below also match a destination given through
    // a mirror.
    uint32_t dst = iop_addr(iop_dst);
    uint32_t span = sif_ee_span(ee_src), n;
    if (span) {
        n = std::min(size, span);
        iop_write_bytes(dst, ee_host_ptr(ee_src), n);
    } else {
        // From I/O space byte by byte; more than IOP memory would only overwrite itself.
        n = std::min(size, IOP_RAM_SIZE);
        for (uint32_t i = 0; i < n; i++) iop_ram[iop_addr(dst + i)] = (uint8_t)ee_load8(ctx, ee_src + i);
    }
    if (n < size) log_printf("iop", "transfer of %u bytes from %08X cut to %u", size, ee_src, n);
    adxi_area_received(ctx, dst, n);
    if (dst == SIF_CMD_BUFFER) sif_command(ctx);
}

void sif_reply_push(const void *packet, uint32_t size)
{
    uint32_t wr = ring_wr.load(std::memory_order_relaxed);
    uint32_t rd = ring_rd.load(std::memory_order_relaxed);
    size = std::min(size, SIF_PACKET_MAX);
    // With the write index at 63 and the read index at 0 the ring is full; the new packet is
    // dropped and the waiting ones stay.
    if ((wr + 1) % RING_SLOTS == rd) {
        log_printf("iop", "reply queue full");
        uint32_t w[9] = {};
        memcpy(w, packet, std::min<uint32_t>(size, sizeof w));
        if (w[2] == SIF_CMD_RPC_END) log_printf("iop", "RPC_END for %08X dropped: its EE caller waits forever", w[8]);
        return;
    }
    memset(ring[wr], 0, SIF_PACKET_MAX);
    memcpy(ring[wr], packet, size);
    // The release store publishes the slot only after its bytes are written, pairing with the
    // acquire loads of the readers.
    ring_wr.store((wr + 1) % RING_SLOTS, std::memory_order_release);
    __atomic_store_n(&ee_irq_pending, 1, __ATOMIC_RELAXED);
}

int sif_reply_pending()
{
    return ring_rd.load(std::memory_order_relaxed) != ring_wr.load(std::memory_order_acquire) &&
           ee_saddr.load(std::memory_order_relaxed) != 0;
}

void sif_reply_drain(EeCpu *ctx, void (*after_packet)(EeCpu *))
{
    for (;;) {
        uint32_t rd = ring_rd.load(std::memory_order_relaxed);
        // The address is read again for each packet, because the dispatch of the previous one may
        // have changed it.
        uint32_t buf = ee_saddr.load(std::memory_order_relaxed);
        if (rd == ring_wr.load(std::memory_order_acquire) || !buf) return;
        uint32_t w[SIF_PACKET_MAX / 4];
        memcpy(w, ring[rd], sizeof w);
        uint32_t size = std::min(w[0] & 0xFFu, SIF_PACKET_MAX);
        // The size is rounded up to whole words, so 45 bytes are written as 48.
        if (sif_ee_span(buf)) {
            // In memory: cut at its end, as every other buffer the game names.
            sif_ee_write(ctx, buf, reinterpret_cast<const uint8_t *>(w), (size + 3) & ~3u);
        } else {
            for (uint32_t k = 0; 4 * k < size; k++) ee_store32(ctx, buf + 4 * k, w[k]);
        }
        // The slot is released before the dispatch runs, so code called from there can queue
        // packets or drain again without meeting this one twice.
        ring_rd.store((rd + 1) % RING_SLOTS, std::memory_order_release);
        if (log_level > 2) log_printf("iop", "-> EE packet %08X (%u bytes) at %08X", w[2], size, buf);
        if (after_packet) after_packet(ctx);
    }
}

int32_t sif_ee_syscall(EeCpu *ctx, int num, int, uint32_t a0, uint32_t a1, uint32_t)
{
    int32_t reg = (int32_t)a0;
    switch (num) {
    // Transfers finish inside syscall 119, so a status query gets the negative answer that means
    // done.
    case 118: return -1;
    case 119:
        // Records are 16 bytes, with source, destination and size in the first three words. They
        // run in list order, so a call's input must come before its command packet.
        for (uint32_t i = 0; i < a1; i++) {
            uint32_t rec = a0 + 16 * i;
            sif_dma_to_iop(ctx, ee_load32(ctx, rec), ee_load32(ctx, rec + 4), ee_load32(ctx, rec + 8));
        }
        return (int32_t)++dma_count;
    case 121:
        if (reg < 0) sif_sregs[reg & 0x1F] = a1;
        else if (reg == 3 || reg == 4) sif_regs[reg] |= a1;
        else if (reg < 8) sif_regs[reg] = a1;
        return 0;
    case 122:
        if (reg < 0) return (int32_t)sif_sregs[reg & 0x1F];
        return reg < 8 ? (int32_t)sif_regs[reg] : 0;
    default: return 0;
    }
}

void sif_init()
{
    sif_regs_init();
    dma_count = 0;
    ee_saddr.store(0, std::memory_order_relaxed);
    ring_wr.store(0, std::memory_order_relaxed);
    ring_rd.store(0, std::memory_order_relaxed);
    memset(iop_ram, 0, IOP_RAM_SIZE);
    rpc_current_sid = 0;
    // The tables are emptied before the built-in servers are registered, or those entries would be
    // lost.
    rpc_tables_clear();
    pad_ports_clear();
    rpc_servers_register_builtin();
}
