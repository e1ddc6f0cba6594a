// Disc image sectors and the ISO 9660 look-up.
#include "disc_image.h"

#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "runtime/log.h"
#include "runtime/platform.h"

// Turns disc image files of several sector layouts into plain 2048-byte sectors and finds files in
// their ISO 9660 directory tree. disc_open recognises the layout by its volume descriptor and
// stores the open file and its geometry in disc_image; disc_read_sectors works from these, and
// iso_find_file reads directories through it. disc_read_sectors takes disc_image.lock itself, so a
// caller must not already hold it. Until an open succeeds, reads return -1 and look-ups return 0.
DiscImage disc_image;

namespace {

// sector_size is the distance between sectors in the file, data_offset is where the 2048 data
// bytes start within one, and note ends the log line.
struct Layout {
    uint32_t sector_size, data_offset;
    const char *note;
};
const Layout layouts[] = {
    {2048, 0, ""}, {2448, 0, " (2448-byte sectors)"}, {2352, 16, " (raw sectors)"}, {2352, 24, " (raw sectors)"}};

// Fills the whole buffer or fails: short reads are continued, and reaching the end of the file
// counts as failure.
bool read_at(int fd, uint64_t offset, void *buf, size_t n)
{
    uint8_t *p = static_cast<uint8_t *>(buf);
    while (n) {
        ssize_t r = pread(fd, p, n, (off_t)offset);
        if (r <= 0) return false;
        p += r;
        offset += (uint64_t)r;
        n -= (size_t)r;
    }
    return true;
}

uint32_t le32(const uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

// Directories larger than this are taken as damage, not read.
constexpr uint32_t MAX_DIRECTORY_BYTES = 4u << 20;

uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Bytes the image must hold for the last sector of the volume the primary
// descriptor `pvd` describes, or 0 when its size fields are not usable (the
// two byte orders disagree, or blocks are not 2048 bytes).
uint64_t volume_bytes(const uint8_t *pvd, uint32_t sector_size, uint32_t data_offset)
{
    uint32_t blocks = le32(pvd + 80);
    bool usable = blocks == be32(pvd + 84) && pvd[128] == 0x00 && pvd[129] == 0x08 && pvd[130] == 0x08 &&
                  pvd[131] == 0x00;
    if (!usable || blocks == 0) return 0;
    // The last block needs only its data, not the rest of its raw sector: 1000 blocks at 2352 with
    // offset 24 need 999 * 2352 + 24 + 2048 = 2351720 bytes.
    return (uint64_t)(blocks - 1) * sector_size + data_offset + 2048;
}

}  // namespace

int disc_open(const char *path)
{
    int fd = open_regular_file(path);
    if (fd < 0) return -1;
    for (const Layout &l : layouts) {
        uint8_t id[6];
        // The primary descriptor is in logical sector 16, at byte 32768 for plain sectors and
        // 37656 for 2352-byte ones with offset 24, so the layout that shows the signature there is
        // the one taken.
        const uint64_t pvd_at = (uint64_t)l.sector_size * 16 + l.data_offset;
        if (!read_at(fd, pvd_at, id, 6)) continue;
        if (id[0] != 1 || memcmp(id + 1, "CD001", 5) != 0) continue;
        // A cut copy would fail far into the game, at its first read past the end.
        uint8_t pvd[2048];
        struct stat st;
        uint64_t need = read_at(fd, pvd_at, pvd, sizeof pvd) ? volume_bytes(pvd, l.sector_size, l.data_offset) : 0;
        // A need of 0 skips this check, so a volume with unusable size fields still opens.
        if (need && fstat(fd, &st) == 0 && (uint64_t)st.st_size < need) {
            log_printf("cdvd", "%s is incomplete: it holds %llu of the %llu bytes of its volume (a cut or unfinished copy)",
                       path, (unsigned long long)st.st_size, (unsigned long long)need);
            close(fd);
            return -1;
        }
        std::lock_guard<std::mutex> g(disc_image.lock);
        // The previous image is closed only once the new one is accepted; from here disc_image
        // owns fd.
        if (disc_image.file >= 0) close(disc_image.file);
        disc_image.file = fd;
        disc_image.sector_size = l.sector_size;
        disc_image.data_offset = l.data_offset;
        log_printf("cdvd", "disc image %s%s", path, l.note);
        return 0;
    }
    log_printf("cdvd", "%s: no ISO 9660 volume in it", path);
    close(fd);
    return -1;
}

int disc_read_sectors(uint32_t first, uint32_t count, void *buf)
{
    std::lock_guard<std::mutex> g(disc_image.lock);
    if (disc_image.file < 0) return -1;
    if (!count) return 0;
    uint8_t *out = static_cast<uint8_t *>(buf);
    if (disc_image.sector_size == 2048)
        return read_at(disc_image.file, (uint64_t)first * 2048, out, (size_t)count * 2048) ? 0 : -1;
    for (uint32_t i = 0; i < count; i++) {
        // Sector 20 at 2352 bytes with offset 24 is read from byte 47064. A failure part way
        // leaves the earlier sectors in buf.
        uint64_t at = (uint64_t)disc_image.sector_size * ((uint64_t)first + i) + disc_image.data_offset;
        if (!read_at(disc_image.file, at, out + (size_t)i * 2048, 2048)) return -1;
    }
    return 0;
}

int disc_read(uint32_t first, uint32_t count, void *buf)
{
    return disc_read_sectors(first, count, buf);
}

int iso_find_file(const char *path, uint32_t *sector, uint32_t *size, uint8_t *date)
{
    uint8_t pvd[2048];
    if (disc_read_sectors(16, 1, pvd) != 0 || memcmp(pvd + 1, "CD001", 5) != 0) return 0;
    // The root directory's record starts at 156 in the descriptor, with its extent at +2 and its
    // length at +10, as in the records read below.
    uint32_t extent = le32(pvd + 158), length = le32(pvd + 166);
    if (date) memcpy(date, pvd + 156 + 18, 7);  // a path without components is the root

    char wanted[256];
    size_t n = 0;
    // Brings the path to the form compared below: "/system.cnf;1" becomes "\SYSTEM.CNF", without
    // its version.
    for (; path[n] && path[n] != ';' && n < sizeof wanted - 1; n++)
        wanted[n] = path[n] == '/' ? '\\' : (char)toupper((unsigned char)path[n]);
    wanted[n] = 0;

    std::vector<uint8_t> dir;
    for (char *comp = wanted; *comp;) {
        char *end = strchr(comp, '\\');
        size_t len = end ? (size_t)(end - comp) : strlen(comp);
        if (len == 0) {
            comp++;
            continue;
        }
        if (length == 0 || length > MAX_DIRECTORY_BYTES) return 0;
        uint32_t sectors = (length + 2047) / 2048;
        dir.resize((size_t)sectors * 2048);
        if (disc_read_sectors(extent, sectors, dir.data()) != 0) return 0;

        bool found = false;
        for (uint32_t off = 0; off < length && !found;) {
            uint32_t rec = dir[off];
            uint32_t sector_end = (off / 2048 + 1) * 2048;
            if (rec == 0) {  // the rest of this sector is padding
                off = sector_end;
                continue;
            }
            // A record must hold its fixed part and its name inside its sector.
            if (rec < 34 || off + rec > sector_end || 33u + dir[off + 32] > rec) return 0;
            const char *name = reinterpret_cast<const char *>(&dir[off + 33]);
            size_t name_len = dir[off + 32];
            size_t cut = 0;
            while (cut < name_len && name[cut] != ';') cut++;
            if (cut == len) {
                size_t i = 0;
                while (i < len && toupper((unsigned char)name[i]) == (unsigned char)comp[i]) i++;
                found = i == len;
            }
            if (found) {
                // The match becomes the directory searched for the next component, or the result
                // if this was the last.
                extent = le32(&dir[off + 2]);
                length = le32(&dir[off + 10]);
                if (date) memcpy(date, &dir[off + 18], 7);
            } else {
                off += rec;
            }
        }
        if (!found) return 0;
        comp += len;
    }
    *sector = extent;
    *size = length;
    return 1;
}

int iso_lookup(const char *path, uint32_t *sector, uint32_t *size)
{
    return iso_find_file(path, sector, size, nullptr);
}
