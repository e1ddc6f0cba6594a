// Minimal VIF0 and VIF1 until the VIF command streams land: the data of the
// VIF channels is consumed and dropped. This file goes when they do.
#include "vif.h"

void vif0_write_qwords(const void *, int) {}
void vif1_write_qwords(const void *, int) {}
void vif_write_tag_words(int, const uint32_t *) {}
