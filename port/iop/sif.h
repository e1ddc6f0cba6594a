// SIF as the EE kernel reaches it.
#pragma once

#include <cstdint>

#include "r5900.h"

void sif_init();
// Syscalls 118-122; irq_form is 1 for the interrupt form of the call.
int32_t sif_ee_syscall(EeCpu *ctx, uint32_t number, int irq_form, uint32_t a0, uint32_t a1, uint32_t a2);
// Watchdog and pump of the IOP-to-EE calls; at every kernel event processing.
void sif_ee_call_poll(EeCpu *ctx);
// Nonzero while replies wait and the EE receive buffer is known.
int sif_reply_pending();
// Delivers the queued replies, running after_packet after each one.
void sif_reply_drain(EeCpu *ctx, void (*after_packet)(EeCpu *ctx));
