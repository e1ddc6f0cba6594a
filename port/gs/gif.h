/* The GIF's three paths. gif_path1 is called by VU1 programs compiled at run
 * time, so this header compiles as C and the names have C linkage. */
#ifndef TOVASK_GIF_H
#define TOVASK_GIF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* XGKICK: the packet at quadword qw_addr (modulo 1024) of VU1 data memory. */
void gif_path1(const uint8_t *vu1_data, uint32_t qw_addr);
/* VIF1 DIRECT/DIRECTHL data; qwords 0 means 65536. */
void gif_path2(const uint8_t *data, uint32_t qwords);
/* GIF DMA channel data and replayed GIF records. */
void gif_path3(const uint8_t *data, uint32_t qwords);

/* Packet state of one path, kept across calls (also saved in GS recordings). */
typedef struct GifPathState {
    uint64_t tag;   /* low half of the held tag; 0 = none */
    uint64_t regs;  /* high half: the register descriptors */
    uint32_t nloop; /* loops left */
    uint32_t reg;   /* register index, 0 .. NREG - 1 */
} GifPathState;

/* PATH1, PATH2, PATH3. */
extern GifPathState gif_paths[3];
/* Path whose data is being processed: 1, 2 or 3 (0 before the first). */
extern int gif_current_path;

/* IMAGE data waiting for the host-to-local flush. */
typedef struct GifImageBuf {
    uint8_t *data;
    uint32_t len;
    uint32_t expected;
    uint32_t capacity;
} GifImageBuf;
extern GifImageBuf gif_image_buf;

/* Processes up to qwords quadwords on one path; with end_at_eop the call
 * stops after a packet whose tag has EOP. Returns the quadwords consumed. */
uint32_t gif_process(GifPathState *path, const uint8_t *data, uint32_t qwords, int end_at_eop);

#ifdef __cplusplus
}
#endif

#endif
