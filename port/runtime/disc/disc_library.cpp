// The game's disc library, answered from the disc image at once.
#include "disc_library.h"

#include <cstring>

#include "disc_image.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

static uint32_t arg(EeCpu *c, int i)
{
    return (uint32_t)c->gpr[4 + i].d[0];
}

static void result(EeCpu *c, int32_t v)
{
    c->gpr[2].d[0] = (uint64_t)(int64_t)v;
}

extern "C" void disc_cd_init(EeCpu *c)
{
    log_printf("cdvd", "sceCdInit(%u)", arg(c, 0));
    result(c, 1);
}

extern "C" void disc_cd_mmode(EeCpu *c) { result(c, 1); }
extern "C" void disc_cd_answer_2a(EeCpu *c) { result(c, 2); }
extern "C" void disc_cd_answer_2b(EeCpu *c) { result(c, 2); }
extern "C" void disc_cd_answer_14(EeCpu *c) { result(c, 0x14); }
extern "C" void disc_cd_last_error(EeCpu *c) { result(c, disc_image.last_error); }
extern "C" void disc_cd_answer_1(EeCpu *c) { result(c, 1); }
extern "C" void disc_cd_answer_0(EeCpu *c) { result(c, 0); }

// Host room from an EE address to the end of RAM or the scratchpad, 0 when
// the address is neither.
static size_t room_at(uint32_t addr)
{
    uint8_t *p = ee_host_ptr(addr);
    if (!p) return 0;
    if (p >= ee_spr && p < ee_spr + EE_SPR_SIZE) return (size_t)(ee_spr + EE_SPR_SIZE - p);
    return (size_t)(ee_ram + EE_RAM_SIZE - p);
}

extern "C" void disc_cd_read(EeCpu *c)
{
    uint32_t first = arg(c, 0), count = arg(c, 1), dest = arg(c, 2);
    disc_image.last_error = 0;
    for (uint32_t d = 0; d < count; d += 64) {
        uint32_t n = count - d < 64 ? count - d : 64;
        if (disc_read_sectors(first + d, n, disc_image.staging) != 0) {
            log_printf("cdvd", "read error at sector %u", first + d);
            disc_image.last_error = 50;
            break;
        }
        uint32_t at = dest + d * 2048;
        size_t want = (size_t)n * 2048, room = room_at(at);
        if (room) memcpy(ee_host_ptr(at), disc_image.staging, want < room ? want : room);
    }
    if (log_level > 1) log_printf("cdvd", "sceCdRead(%u, %u, %08X)", first, count, dest);
    result(c, 1);
}

extern "C" void disc_cd_search_file(EeCpu *c)
{
    uint32_t record = arg(c, 0), path_addr = arg(c, 1);
    char path[256];
    size_t n = 0;
    for (; n < sizeof path - 1; n++) {
        char ch = (char)ee_load8(c, path_addr + (uint32_t)n);
        if (!ch) break;
        path[n] = ch;
    }
    path[n] = 0;
    uint32_t sector = 0, size = 0;
    uint8_t date[7];
    if (!iso_find_file(path, &sector, &size, date)) {
        log_printf("cdvd", "sceCdSearchFile(\"%s\") -> %s lsn %u size %u", path, "NOT FOUND", 0u, 0u);
        result(c, 0);
        return;
    }
    log_printf("cdvd", "sceCdSearchFile(\"%s\") -> %s lsn %u size %u", path, "found", sector, size);
    uint8_t rec[32] = {};
    memcpy(rec, &sector, 4);
    memcpy(rec + 4, &size, 4);
    const char *name = strrchr(path, '\\');
    name = name ? name + 1 : path;
    size_t name_len = strlen(name);
    memcpy(rec + 8, name, name_len < 16 ? name_len : 16);  // not terminated at 16
    rec[24] = date[5];
    rec[25] = date[4];
    rec[26] = date[3];
    rec[28] = date[2];
    rec[29] = date[1];
    uint16_t year = (uint16_t)(date[0] + 1900);
    memcpy(rec + 30, &year, 2);
    for (int i = 0; i < 32; i++) ee_store8(c, record + (uint32_t)i, rec[i]);
    result(c, 1);
}
