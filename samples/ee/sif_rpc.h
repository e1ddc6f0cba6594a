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

/* One plain SIF transfer into IOP memory, waited for. */
void sif_send(const void *data, u32 size, u32 iop_dest);
/* IOP memory from the heap server; 0 when refused. */
u32 sif_iop_alloc(u32 size);

/* A client of the sound middleware's stream server: one mono ring and its
 * voice, chunk commands and consumption reports in area 0, voice commands in
 * area 1. */
#define STREAM_CHUNK_AREA 256
#define STREAM_VOICE_AREA 64
#define STREAM_MAX_PENDING 12
#define STREAM_MAX_REPORTS ((STREAM_CHUNK_AREA - 80) / 16)
enum { STREAM_PLAY = 2, STREAM_CHANNELS = 3, STREAM_RATE = 4, STREAM_VOLUME = 5 };

typedef struct {
    SifRpcClient rpc;
    volatile u32 chunk_area[STREAM_CHUNK_AREA / 4] __attribute__((aligned(64)));
    volatile u32 voice_area[STREAM_VOICE_AREA / 4] __attribute__((aligned(64)));
    u32 area_iop[2];
    u32 remote_id, report_id, ring, voice, seq;
    u32 pending;  /* chunk commands for the next poll */
    u32 consumed; /* bytes the server has reported played */
} SifStream;

/* Registers both areas, creates the ring and the voice; 1 when all worked. */
int sif_stream_open(SifStream *s, u32 remote_id, u32 report_id);
/* Sends one voice command; 1 when the server echoed the area. */
int sif_stream_voice(SifStream *s, u32 command, u32 value);
/* Queues sample bytes at an IOP address for the next poll; 0 when full. */
int sif_stream_chunk(SifStream *s, u32 iop_addr, u32 size);
/* Sends the queued chunks and counts the reported runs: their number, or -1. */
int sif_stream_poll(SifStream *s);
/* Stops the voice and destroys it. */
int sif_stream_close(SifStream *s);

#endif
