// Operations of the IOP side that land later (the module loader and the ADX
// stream server), declared as their owners declare them. Minimal definitions
// live in stand_ins.cpp until then.
#pragma once

#include <cstdint>

#include "runtime/r5900.h"

// Module loader: reads an IRX from the disc image and starts it; 0 or -1.
int iop_load_module(const char *path);

// Stream server: the hook after every SIF transfer, and its RPC handler.
void adxi_area_received(EeCpu *ctx, uint32_t iop_dst, uint32_t size);
void adxi_server(EeCpu *ctx, uint32_t fn, const uint8_t *in, uint32_t in_size, uint8_t *out, uint32_t out_size);
