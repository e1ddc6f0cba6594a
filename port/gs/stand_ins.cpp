// Minimal definitions of operations whose owners have not landed yet. Each one
// goes when its owner does.
#include "gs_draw.h"

// GS draw lists and pictures: no draw lists yet, vertices are dropped.
void gs_vertex_kick(uint32_t, uint32_t, uint32_t, int) {}
