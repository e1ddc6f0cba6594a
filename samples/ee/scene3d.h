/* The scene's rotating textured object, drawn through VIF1 and VU1. */
#ifndef SAMPLES_EE_SCENE3D_H
#define SAMPLES_EE_SCENE3D_H

#include "ee.h"

/* Builds the object, uploads the texture to tbp through send_gif (PATH3) and
 * loads the VU1 code packet (a DMA packet ending in RET). */
void scene3d_init(const void *vu1_packet, u32 tbp, void (*send_gif)(const u64 *packet, int qwords));
/* Draws the object turned by yaw and pitch (1/4096 turns) with the VU1
 * program at pair vu1_entry; returns when VIF1 has taken the whole chain. */
void scene3d_draw(u32 yaw, u32 pitch, u32 vu1_entry);

#endif
