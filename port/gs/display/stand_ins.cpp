// Minimal definitions of the display's operations until the window, input and
// shot mode land. Each goes when its owner does; all are weak, so a test or
// the owner's code takes their place.
#include <cstdint>
#include <cstdio>

#include "gs/display/display.h"
#include "gs/display/press.h"
#include "gs/display/shot_mode.h"
#include "iop/sif/pad.h"
#include "runtime/platform.h"

__attribute__((weak)) void display_set_crt(uint32_t, uint32_t, uint32_t) {}

__attribute__((weak)) int data_file_path(char *buf, size_t size, const char *name)
{
    char dir[4096];
    if (data_dir(dir, sizeof dir) != 0) {
        if (size) buf[0] = 0;
        return -1;
    }
    return snprintf(buf, size, "%s/%s", dir, name);
}

__attribute__((weak)) void press_list_parse(const char *) {}

// No window yet: the main thread waits while the game runs.
__attribute__((weak)) int display_main_loop()
{
    pause_forever();
}

__attribute__((weak)) int shot_mode_run(const int32_t *, int)
{
    pause_forever();
}

// Gamepads and scripted presses: no buttons, sticks centred.
__attribute__((weak)) uint16_t pad_buttons[2];
__attribute__((weak)) uint8_t pad_sticks[2][4] = {{0x80, 0x80, 0x80, 0x80}, {0x80, 0x80, 0x80, 0x80}};
__attribute__((weak)) int pad2_connected;
