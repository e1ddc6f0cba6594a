/*
 * Replaces gif_path1 with one that records each kick's arguments.
 */
#include "gs/vu_fixture.h"

std::vector<GifKick> gif_kicks;

extern "C" void gif_path1(const uint8_t *vu1_data, uint32_t qw_addr)
{
    gif_kicks.push_back({vu1_data, qw_addr});
}
