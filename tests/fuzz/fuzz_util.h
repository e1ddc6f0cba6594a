// Shared pieces of the fuzz targets: reading fields off the input, and files
// in memory for loaders that take a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

// Fields taken off the front of the input; past its end they read as zero.
struct FuzzInput {
    const uint8_t *p;
    size_t n;

    uint8_t u8()
    {
        if (!n) return 0;
        n--;
        return *p++;
    }
    uint16_t u16()
    {
        uint16_t lo = u8();
        return (uint16_t)(lo | u8() << 8);
    }
    uint32_t u32()
    {
        uint32_t lo = u16();
        return lo | (uint32_t)u16() << 16;
    }
    bool empty() const
    {
        return n == 0;
    }
    // The next bytes (at most 4) as one little-endian number.
    uint32_t take(int bytes)
    {
        uint32_t v = 0;
        for (int i = 0; i < bytes && n; i++, n--) v |= (uint32_t)*p++ << (8 * i);
        return v;
    }
    // Up to want bytes; *got says how many there were.
    const uint8_t *take(size_t want, size_t *got)
    {
        size_t k = want < n ? want : n;
        const uint8_t *at = p;
        p += k;
        n -= k;
        *got = k;
        return at;
    }
};

// A file in memory reached by a path, for loaders that open what they load.
struct MemFile {
    int fd = -1;
    char path[32];

    bool open(const char *name)
    {
        fd = memfd_create(name, MFD_CLOEXEC);
        if (fd < 0) return false;
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        return true;
    }
    // Replaces the contents; the path then names exactly these bytes.
    bool fill(const uint8_t *data, size_t size)
    {
        if (ftruncate(fd, 0) != 0) return false;
        size_t done = 0;
        while (done < size) {
            ssize_t w = pwrite(fd, data + done, size - done, (off_t)done);
            if (w <= 0) return false;
            done += (size_t)w;
        }
        return true;
    }
};
