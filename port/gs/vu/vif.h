// VIF0 and VIF1 as the DMA controller and GS replay feed them.
#pragma once

#include <cstdint>

// Feeds 4 x quadwords words of a channel's data into VIF0 or VIF1.
void vif0_write_qwords(const void *data, int quadwords);
void vif1_write_qwords(const void *data, int quadwords);
// The two words of a DMA tag's upper half (tag transfer); unit 0 or 1.
void vif_write_tag_words(int unit, const uint32_t *words);
