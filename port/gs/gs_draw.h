// GS draw lists and pictures: the operations the GIF and the registers hand to.
#pragma once

#include <cstdint>

// x and y are 12.4 fixed-point XYZ coordinates; drawing 0 only queues.
void gs_vertex_kick(uint32_t x, uint32_t y, uint32_t z, int drawing);
