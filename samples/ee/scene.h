/* The stand-in's scene, run once its checks hold. */
#ifndef SAMPLES_EE_SCENE_H
#define SAMPLES_EE_SCENE_H

#include "ee.h"

/* pad_area: the two pad frames of port 1. Never returns. */
void scene_run(volatile const u8 *pad_area, int pal) __attribute__((noreturn));

/* Sleeps until the DMA channel of this CHCR has finished (channels 1 and 2). */
void scene_dma_wait(volatile const u32 *chcr);

#endif
