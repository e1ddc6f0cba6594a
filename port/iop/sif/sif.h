// The SIF link as the EE side sees it: the SIF syscalls, transfers into IOP
// memory, the command packets and the reply ring back to the EE. Everything
// here runs under the EE kernel lock, except sif_reply_pending, which the
// scheduler's idle wait polls without it.
#pragma once

#include <cstdint>

#include "runtime/r5900.h"

// SIF command ids.
enum : uint32_t {
    SIF_CMD_CHANGE_SADDR = 0x80000000,
    SIF_CMD_SET_SREG = 0x80000001,
    SIF_CMD_INIT_CMD = 0x80000002,
    SIF_CMD_RPC_END = 0x80000008,
    SIF_CMD_RPC_BIND = 0x80000009,
    SIF_CMD_RPC_CALL = 0x8000000A,
    SIF_CMD_RPC_RDATA = 0x8000000C,
};

// IOP address of the command buffer the EE sends its packets to.
constexpr uint32_t SIF_CMD_BUFFER = 0x1F000;
constexpr uint32_t SIF_PACKET_MAX = 64;

// Kernel entry points.
void sif_init();
// Syscalls 118-122 (only the number, a0 and a1 matter); the value for v0.
int32_t sif_ee_syscall(EeCpu *ctx, int num, int from_interrupt, uint32_t a0, uint32_t a1, uint32_t a2);
// Nonzero when a packet waits and the EE has named its receive buffer.
int sif_reply_pending();
// Writes each waiting packet into the EE receive buffer and runs after_packet
// (the kernel's SIF0 dispatch) before the next one overwrites it.
void sif_reply_drain(EeCpu *ctx, void (*after_packet)(EeCpu *));
// Watchdog and pump of the IOP-to-EE calls; run at every kernel event processing.
void sif_ee_call_poll(EeCpu *ctx);

// One EE-to-IOP transfer; a transfer to the command buffer is handled as a command.
void sif_dma_to_iop(EeCpu *ctx, uint32_t ee_src, uint32_t iop_dst, uint32_t size);
// Queues a packet (at most 64 bytes) for the EE and raises the pending word.
void sif_reply_push(const void *packet, uint32_t size);

// Bytes from addr to the end of the EE RAM or scratchpad region that holds it;
// 0 when addr is an I/O address.
uint32_t sif_ee_span(uint32_t addr);
// Copies n bytes into EE memory: into RAM or the scratchpad up to the end of
// that region, else byte by byte as I/O writes. Returns the bytes written.
uint32_t sif_ee_write(EeCpu *ctx, uint32_t addr, const uint8_t *src, uint32_t n);
