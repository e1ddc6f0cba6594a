// The display as the EE side reaches it.
#pragma once

#include <cstddef>
#include <cstdint>

// SetGsCrt from the game.
void display_set_crt(uint32_t interlace, uint32_t mode, uint32_t field);

// The main thread's loop for the rest of the process: window, events, pictures.
int display_main_loop();

// The data folder, "/" and name into buf, as snprintf returns it; -1 without
// a data folder.
int data_file_path(char *buf, size_t size, const char *name);
