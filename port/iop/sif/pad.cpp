// Pad server and the pad frames written at every vertical blank.
#include "pad.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rpc_server.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "sif.h"

namespace {

// Answers the game's pad RPC calls and writes controller state into its memory. Opening a port
// through pad_server stores a buffer address in pad_area; from then on pad_update builds a
// PadFrame for that port at each call and copies it there. pad_ports_clear must run first, since
// it also marks the second-pad setting as unread.
uint32_t pad_area[2];  // EE address per port, 0 while closed
uint32_t pad_updates;
int pad2_switch;  // -1 until the first update with an open port reads TOVASK_PAD2

void frame_build(PadFrame *f, int port, bool present)
{
    memset(f, 0, sizeof *f);
    f->counter = pad_updates;
    // An absent pad still gets a frame: the status and the running counter, with everything else
    // zero.
    if (!present) {
        f->status = 0xFF;
        return;
    }
    f->id = 0x73;
    // The input side stores pressed as 1 and the game expects 0, so SELECT alone (0x0001) becomes
    // 0xFFFE.
    f->buttons = (uint16_t)~__atomic_load_n(&pad_buttons[port], __ATOMIC_RELAXED);
    for (int i = 0; i < 4; i++) f->sticks[i] = __atomic_load_n(&pad_sticks[port][i], __ATOMIC_RELAXED);
    f->mode_word = 0x0000000000730041ull;
    f->info_word = 0x0103730100000008ull;
    f->info_half = 0x0102;
    f->info106 = 2;
    f->info112 = 6;
    f->info114 = 1;
}

}  // namespace

void pad_ports_clear()
{
    pad_area[0] = pad_area[1] = 0;
    pad_updates = 0;
    pad2_switch = -1;
}

void pad_port_open(uint32_t port, uint32_t slot, uint32_t buffer)
{
    // Other ports and slots are ignored, which keeps the index within pad_area.
    if (port > 1 || slot != 0) return;
    pad_area[port] = buffer;
    log_printf("pad", "port %u opened, buffer %08X", port, buffer);
}

void pad_server(EeCpu *, uint32_t fn, const uint8_t *in, uint32_t in_size, uint8_t *out, uint32_t out_size)
{
    if (fn == 1 && rpc_in_word(in, in_size, 0) == 1)
        pad_port_open(rpc_in_word(in, in_size, 1), rpc_in_word(in, in_size, 2), rpc_in_word(in, in_size, 4));
    if (out_size >= 16) {
        for (uint32_t k = 0; k < 3; k++) rpc_out_word(out, k, 0);
        rpc_out_word(out, 3, 1);
    }
    char words[12 * 9 + 1] = "";
    uint32_t n = (in_size + 3) / 4;
    // Each word takes 9 characters; the size of 10 leaves room for the terminator, which the next
    // word overwrites.
    for (uint32_t k = 0; k < n && k < 12; k++) snprintf(words + 9 * k, 10, "%08X ", rpc_in_word(in, in_size, k));
    log_printf("iop", "pad fn %u, %u in, %u out: %s", fn, in_size, out_size, words);
}

void pad_update(EeCpu *ctx)
{
    pad_updates++;
    for (int port = 0; port < 2; port++) {
        if (!pad_area[port]) continue;
        if (pad2_switch < 0) {
            pad2_switch = setting_on(SETTING_PAD2);
        }
        // The connection flag is read at every update, so a second gamepad may come and go while
        // the port is open.
        bool present = port == 0 || pad2_switch || __atomic_load_n(&pad2_connected, __ATOMIC_RELAXED);
        PadFrame f;
        frame_build(&f, port, present);
        // Alternates between the halves of the 256-byte area: update 1 writes at +128, update 2 at
        // +0. The previous frame stays intact while the new one is written.
        sif_ee_write(ctx, pad_area[port] + 128 * (pad_updates & 1), reinterpret_cast<const uint8_t *>(&f), sizeof f);
    }
}
