// Debug output switches shared by the GIF and the draw lists.
#pragma once

// TOVASK_PRIMS, read once: the vertical blank the primitive output starts
// from, -1 when off.
long gs_prims_from();
// 1 once that vertical blank has come.
bool gs_prims_active();
