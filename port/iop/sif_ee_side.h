// What the IOP module side of SIF RPC uses of the EE side: the RPC server
// table and the queue of calls from the IOP to EE servers.
#pragma once

#include <cstdint>

#include "r5900.h"

// Handler of one RPC server: function number, input (IOP memory at the
// server's buffer) and its size, the 64 KiB reply area and the requested
// output size. Its result is not used.
typedef int (*RpcHandler)(EeCpu *ctx, uint32_t fn, uint8_t *in, uint32_t in_size, uint8_t *reply, uint32_t out_size);

// A later registration of the same sid replaces name and handler.
void rpc_server_register(uint32_t sid, const char *name, RpcHandler handler);
void rpc_server_set_buffer(uint32_t sid, uint32_t buffer);
// The sid of the call being served, stored before its handler runs.
extern uint32_t rpc_current_sid;
// Queues a call to an EE server; reads min(size, 4096) bytes of data and
// reports a longer one as cut.
void sif_ee_call_queue(uint32_t sid, uint32_t fn, const void *data, uint32_t size);
