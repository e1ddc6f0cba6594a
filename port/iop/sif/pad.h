// Pad emulation: the pad server learns where the game keeps its pad data, and
// at every vertical blank the pad frames are written straight into it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/r5900.h"

// Button words of ports 1 and 2 (active high: SELECT 0x1 ... SQUARE 0x8000),
// analog bytes per port in the order RX, RY, LX, LY, and whether a second
// gamepad is open. Written by the input handling on the display thread with
// relaxed atomic stores; read here with relaxed loads.
extern uint16_t pad_buttons[2];
extern uint8_t pad_sticks[2][4];
extern int pad2_connected;

// One port's frame as the game reads it; bytes not named are zero.
struct PadFrame {
    uint8_t status;    // 0, or 0xFF for an absent port 2
    uint8_t id;        // 0x73: analog pad
    uint16_t buttons;  // active low
    uint8_t sticks[4];
    uint8_t zero8[72];
    uint64_t mode_word;
    uint32_t counter;  // the update count
    uint32_t zero92;
    uint64_t info_word;
    uint16_t info_half;
    uint8_t info106;
    uint8_t zero107[5];
    uint8_t info112;
    uint8_t zero113;
    uint8_t info114;
    uint8_t zero115[13];
};
static_assert(sizeof(PadFrame) == 128);
static_assert(offsetof(PadFrame, buttons) == 2 && offsetof(PadFrame, sticks) == 4);
static_assert(offsetof(PadFrame, mode_word) == 80 && offsetof(PadFrame, counter) == 88);
static_assert(offsetof(PadFrame, info_word) == 96 && offsetof(PadFrame, info_half) == 104);
static_assert(offsetof(PadFrame, info106) == 106 && offsetof(PadFrame, info112) == 112);
static_assert(offsetof(PadFrame, info114) == 114);

// Every vertical blank, under the EE kernel lock.
void pad_update(EeCpu *ctx);
// Port 0 or 1, slot 0 only: remembers the game's 256-byte pad area of that port.
void pad_port_open(uint32_t port, uint32_t slot, uint32_t buffer);
void pad_server(EeCpu *ctx, uint32_t fn, const uint8_t *in, uint32_t in_size, uint8_t *out, uint32_t out_size);
// Closes both ports and restarts the update count (SIF start).
void pad_ports_clear();
