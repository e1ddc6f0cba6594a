// Minimal definitions of operations whose owners have not landed yet. Each one
// goes when its owner does.
#include "game/debug_aids.h"
#include "game/game_switches.h"
#include "gs/display.h"
#include "gs/dmac.h"
#include "log.h"
#include "runtime.h"

// Display (GS and display).
void display_set_crt(uint32_t, uint32_t, uint32_t) {}

// Game switches (game hooks): unlock-all is off.
void unlock_all_tick(EeCpu *) {}

// DMA controller and GS worker: these go when the DMA controller lands. Weak,
// so tests of the memory map can put counting fakes in their place.
__attribute__((weak)) uint32_t dmac_read(uint32_t)
{
    return 0;
}
__attribute__((weak)) int dmac_write(EeCpu *, uint32_t, uint32_t)
{
    return 0;
}
__attribute__((weak)) int gs_thread_busy()
{
    return 0;
}
__attribute__((weak)) void gs_picture_flip() {}

// Game debugging aids: freed-memory poisoning is off.
void freed_block_report(const char *, uint32_t) {}

// Scripted presses: owned by the window and input code.
#include "gs/press.h"
void press_list_parse(const char *) {}
