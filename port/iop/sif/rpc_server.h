// The RPC server table that the EE's binds and calls are answered from, and
// the queue of calls from the IOP to servers that the game registered on the EE.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/r5900.h"

// A handler writes its answer into the 64 KiB reply area, which the SIF layer
// clears before the call; out_size is the size the EE asked for. in points
// into IOP memory and in_size never reaches past its end.
using RpcHandler = void (*)(EeCpu *ctx, uint32_t fn, const uint8_t *in, uint32_t in_size, uint8_t *out,
                            uint32_t out_size);

constexpr int RPC_SERVER_MAX = 64;
constexpr uint32_t RPC_REPLY_AREA = 65536;
// Default receive buffers: 12 KiB each from IOP 0x100000, in registration order.
constexpr uint32_t RPC_BUFFER_BASE = 0x100000;
constexpr uint32_t RPC_BUFFER_SIZE = 0x3000;

struct RpcServer {
    uint32_t sid;
    const char *name;
    RpcHandler handler;  // none: calls are logged as not implemented
    uint32_t buffer;     // IOP receive buffer
    char made_name[24];  // the name of a sid that was bound but never registered
};

// Replaces the name and handler of a registered sid (keeping its buffer), else
// appends an entry with the next default buffer. -1 when the table is full.
int rpc_server_register(uint32_t sid, const char *name, RpcHandler handler);
void rpc_server_set_buffer(uint32_t sid, uint32_t buffer);
RpcServer *rpc_server_find(uint32_t sid);
// Registers a bound sid that nobody serves as "unknown-%08X"; null when full.
RpcServer *rpc_server_add_unknown(uint32_t sid);
void rpc_unknown_server(EeCpu *ctx, uint32_t fn, const uint8_t *in, uint32_t in_size, uint8_t *out, uint32_t out_size);

// The sid of the call being served, set just before its handler runs.
extern uint32_t rpc_current_sid;

// Input word k of a handler's input; bytes past in_size read as zero.
inline uint32_t rpc_in_word(const uint8_t *in, uint32_t in_size, uint32_t k)
{
    uint32_t v = 0;
    uint64_t off = 4ull * k;
    if (off < in_size) memcpy(&v, in + off, in_size - off < 4 ? in_size - off : 4);
    return v;
}

// Output word k (the reply area holds 16384 words).
inline void rpc_out_word(uint8_t *out, uint32_t k, uint32_t v)
{
    if (4ull * k + 4 <= RPC_REPLY_AREA) memcpy(out + 4 * k, &v, 4);
}

// IOP-to-EE calls. The queue holds up to 31 calls of at most 4096 data bytes;
// one is outstanding at a time: bound first when the EE server is not known.
constexpr uint32_t SIF_EE_CALL_DATA_MAX = 4096;

struct SifEeCall {
    uint32_t sid;
    uint32_t fn;
    uint32_t len;
    uint8_t data[SIF_EE_CALL_DATA_MAX];
};

// Any thread: IOP threads under the IOP lock, built-in servers under the EE kernel lock.
void sif_ee_call_queue(uint32_t sid, uint32_t fn, const void *data, uint32_t size);
// The oldest queued call (null when none) and how many wait.
const SifEeCall *sif_ee_call_head(uint32_t *waiting);
// EE side, under the EE kernel lock.
void sif_ee_call_pump(EeCpu *ctx);
void sif_send_ee_call(EeCpu *ctx, uint32_t server, uint32_t buffer, const SifEeCall *call);
// The EE's RPC_END: ended is the command it finished, server and buffer those of its server.
void sif_ee_call_ended(EeCpu *ctx, uint32_t ended, uint32_t server, uint32_t buffer);

// Empties the server table, the EE server table and the call queue (SIF start).
void rpc_tables_clear();
