/* The stand-in's VU1 code area: DMA packets that load the programs of
 * samples/ee/vu1 into micro memory, the resident code first. */
#ifndef SAMPLES_EE_VU1_CODE_H
#define SAMPLES_EE_VU1_CODE_H

/* The object program (vu1/object.vsm) is the first resident one. */
#define VU1_OBJECT_ENTRY 0

/* The resident code's packet, ending in a RET tag. */
extern const unsigned char vu1_code_area[];
#define vu1_code_packet() ((const void *)vu1_code_area)

#endif
