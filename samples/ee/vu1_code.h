/* The stand-in's VU1 code: DMA packets that load it into micro memory. */
#ifndef SAMPLES_EE_VU1_CODE_H
#define SAMPLES_EE_VU1_CODE_H

/* The object program's first pair. */
#define VU1_OBJECT_ENTRY 0

/* The packet with the resident code, ending in a RET tag. */
const void *vu1_code_packet(void);

#endif
