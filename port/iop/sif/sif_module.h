// The module side of SIF RPC: the sifcmd exports that game modules call and
// the bridge that hands an EE call to a module's RPC loop.
#pragma once

#include <cstdint>

#include "iop/iop_cpu.h"
#include "rpc_server.h"

constexpr int IOP_MODULE_SERVER_MAX = 8;
constexpr int IOP_RPC_CLIENT_MAX = 8;

void iop_sifcmd_bind(iop_cpu *c);              // sifcmd 15
void iop_sifcmd_call(iop_cpu *c);              // sifcmd 16
void iop_sifcmd_register(iop_cpu *c);          // sifcmd 17
void iop_sifcmd_set_queue_thread(iop_cpu *c);  // sifcmd 19
void iop_sifcmd_rpc_loop(iop_cpu *c);          // sifcmd 22, returns only when its thread ends

// The handler of every module-registered sid; runs on the EE side and waits
// until the module's RPC loop has answered.
void iop_rpc_server_bridge(EeCpu *ctx, uint32_t fn, const uint8_t *in, uint32_t in_size, uint8_t *reply,
                           uint32_t out_size);
