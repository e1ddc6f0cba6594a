// Register stores of the memory map: registers nothing emulates keep what was
// written; each word is logged once per direction so an unknown register shows
// up without flooding the log.
#pragma once

#include <cstdint>

struct RegStore {
    uint8_t *data;
    uint8_t *logged;  // one byte per word: read and write logged
    uint32_t base;    // physical address of data[0]
    uint32_t size;
};

// addr is the address the program used (for the log), p its physical form
// inside the store; an access near the end is cut there.
uint32_t store_read(RegStore &s, uint32_t addr, uint32_t p, int size);
void store_write(RegStore &s, uint32_t addr, uint32_t p, int size, uint64_t value);
