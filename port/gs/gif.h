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

#ifdef __cplusplus
}
#endif

#endif
