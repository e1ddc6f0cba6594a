// A work budget per input for the GS fuzz targets. Any packet may ask for
// full-size primitives and million-pixel local copies, each legitimate and
// slow; past the budget further vertex kicks and transfer starts are dropped,
// so that an input times out only when something really hangs. The GS's
// own functions are reached through the linker's --wrap.
#include <cstdint>

#include "gs/gs_regs.h"

extern "C" void __real__Z14gs_vertex_kickjjji(uint32_t x, uint32_t y, uint32_t z, int drawing);
extern "C" void __real__Z17gs_transfer_startv();

namespace {

uint32_t kicks_left;
uint64_t copy_pixels_left;

}  // namespace

void fuzz_gs_budget_reset(bool sw)
{
    // The software rasteriser may fill 2048 x 2048 pixels for one primitive.
    kicks_left = sw ? 24 : 16384;
    copy_pixels_left = 4u << 20;
}

extern "C" void __wrap__Z14gs_vertex_kickjjji(uint32_t x, uint32_t y, uint32_t z, int drawing)
{
    if (!kicks_left) return;
    kicks_left--;
    __real__Z14gs_vertex_kickjjji(x, y, z, drawing);
}

extern "C" void __wrap__Z17gs_transfer_startv()
{
    uint64_t pixels =
        (gs_regs.trxdir & 3) == 2 ? (uint64_t)(gs_regs.trxreg & 0xFFF) * ((gs_regs.trxreg >> 32) & 0xFFF) : 0;
    if (pixels > copy_pixels_left) return;
    copy_pixels_left -= pixels;
    __real__Z17gs_transfer_startv();
}
