// The native RPC servers registered at SIF start in place of the standard IOP
// modules' servers, the game's middleware and its sound driver.
#pragma once

#include <cstdint>

#include "runtime/r5900.h"

// Registers the sixteen built-in servers in their fixed order and sets the
// built-in servers' own state (heap pointer, module ids, rvxt counters) to its start.
void rpc_servers_register_builtin();

// Logs a call with the first 64 input bytes as text; answers nothing.
void rpc_log_call(const char *name, uint32_t fn, const uint8_t *in, uint32_t in_size, uint32_t out_size);

void rpc_log_server(EeCpu *ctx, uint32_t fn, const uint8_t *in, uint32_t in_size, uint8_t *out, uint32_t out_size);
void loadfile_server(EeCpu *ctx, uint32_t fn, const uint8_t *in, uint32_t in_size, uint8_t *out, uint32_t out_size);
void iopheap_server(EeCpu *ctx, uint32_t fn, const uint8_t *in, uint32_t in_size, uint8_t *out, uint32_t out_size);
void rvxt_server(EeCpu *ctx, uint32_t fn, const uint8_t *in, uint32_t in_size, uint8_t *out, uint32_t out_size);

// The longest module path the loadfile server accepts, terminator included.
constexpr uint32_t LOADFILE_PATH_MAX = 256;
