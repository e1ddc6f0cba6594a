// The disc image: 2048-byte logical sectors whatever the physical layout, and
// file look-up in its ISO 9660 tree.
#pragma once

#include <cstdint>
#include <mutex>

struct DiscImage {
    int file = -1;  // open image, -1 until disc_open succeeds
    uint32_t sector_size = 2048;
    uint32_t data_offset = 0;
    std::mutex lock;     // innermost: around every read of the image
    int last_error = 0;  // of the disc library replacements, 0 or 50
    uint8_t staging[64 * 2048];
};

extern DiscImage disc_image;

int disc_open(const char *path);
int disc_read_sectors(uint32_t first, uint32_t count, void *buf);
int disc_read(uint32_t first, uint32_t count, void *buf);
// 1 found, 0 not found; date (7 bytes) may be null.
int iso_find_file(const char *path, uint32_t *sector, uint32_t *size, uint8_t *date);
int iso_lookup(const char *path, uint32_t *sector, uint32_t *size);
