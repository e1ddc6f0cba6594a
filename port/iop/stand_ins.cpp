// Minimal definitions of operations whose owners have not landed yet. Each one
// goes when its owner does.
#include "iop/iop_link.h"
#include "iop/pad.h"

// IOP module loader: nothing can be loaded yet.
int iop_load_module(const char *)
{
    return -1;
}

// ADX stream server: no areas, rings or voices yet.
void adxi_area_received(EeCpu *, uint32_t, uint32_t) {}
void adxi_server(EeCpu *, uint32_t, const uint8_t *, uint32_t, uint8_t *, uint32_t) {}

// Gamepads and scripted presses (display input): no buttons, sticks centred.
uint16_t pad_buttons[2];
uint8_t pad_sticks[2][4] = {{0x80, 0x80, 0x80, 0x80}, {0x80, 0x80, 0x80, 0x80}};
int pad2_connected;
