/* A small EE-side SIF RPC client: INIT_CMD, bind and call, each waited for
 * until the IOP's answer arrives, with a time limit of about a second. */
#ifndef SAMPLES_SIF_RPC_H
#define SAMPLES_SIF_RPC_H

#include "ee.h"

typedef struct {
    u32 sid;
    u32 server;         /* handle the bind handed out; 0 when refused */
    u32 buffer;         /* the server's IOP receive buffer */
    int sema;           /* signalled by every RPC_END for this client */
    volatile u32 ended; /* command the last RPC_END finished */
    u32 end[12];        /* that RPC_END */
} SifRpcClient;

/* Names our receive buffer and installs the SIF0 handler; 1 once the IOP has
 * answered with SET_SREG. */
int sif_rpc_init(void);
/* 1 when the bind was answered with a server handle. */
int sif_rpc_bind(SifRpcClient *c, u32 sid);
/* Sends send_size bytes into the server's buffer and calls function fn; the
 * answer lands in recv. 1 when the call's RPC_END arrived. */
int sif_rpc_call(SifRpcClient *c, u32 fn, const void *send, u32 send_size, void *recv, u32 recv_size);
/* Packets the handler could not place: unknown commands, answers for no
 * waiting client. */
int sif_rpc_stray_packets(void);

#endif
