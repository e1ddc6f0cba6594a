// The game's disc library, answered from the disc image at once.
#include "disc_library.h"

#include <cstring>

#include "disc_image.h"
#include "runtime/hook_call.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

// Answers the game's disc library calls straight from the open disc image, taking arguments from
// the caller's context and leaving the result there. Reads pass through disc_image.staging into EE
// memory, and file searches go to iso_find_file. disc_cd_read leaves its outcome in last_error,
// which disc_cd_last_error hands back; the other small functions return fixed values.
extern "C" void disc_cd_init(EeCpu *c)
{
    log_printf("cdvd", "sceCdInit(%u)", hook_arg(c, 0));
    hook_result(c, 1);
}

extern "C" void disc_cd_mmode(EeCpu *c)
{
    hook_result(c, 1);
}
extern "C" void disc_cd_answer_2a(EeCpu *c)
{
    hook_result(c, 2);
}
extern "C" void disc_cd_answer_2b(EeCpu *c)
{
    hook_result(c, 2);
}
extern "C" void disc_cd_answer_14(EeCpu *c)
{
    hook_result(c, 0x14);
}
extern "C" void disc_cd_last_error(EeCpu *c)
{
    hook_result(c, disc_image.last_error);
}
extern "C" void disc_cd_answer_1(EeCpu *c)
{
    hook_result(c, 1);
}
extern "C" void disc_cd_answer_0(EeCpu *c)
{
    hook_result(c, 0);
}

extern "C" void disc_cd_read(EeCpu *c)
{
    uint32_t first = hook_arg(c, 0), count = hook_arg(c, 1), dest = hook_arg(c, 2);
    disc_image.last_error = 0;
    // staging holds 64 sectors, so a count of 150 goes in pieces of 64, 64 and 22.
    for (uint32_t d = 0; d < count; d += 64) {
        uint32_t n = count - d < 64 ? count - d : 64;
        if (disc_read_sectors(first + d, n, disc_image.staging) != 0) {
            log_printf("cdvd", "read error at sector %u", first + d);
            disc_image.last_error = 50;
            break;
        }
        uint32_t at = dest + d * 2048;
        size_t want = (size_t)n * 2048, room = hook_ee_span(at);
        if (room) memcpy(ee_host_ptr(at), disc_image.staging, want < room ? want : room);
    }
    if (log_level > 1) log_printf("cdvd", "sceCdRead(%u, %u, %08X)", first, count, dest);
    // The result is 1 even after a read error; the failure shows only in last_error.
    hook_result(c, 1);
}

extern "C" void disc_cd_search_file(EeCpu *c)
{
    uint32_t record = hook_arg(c, 0), path_addr = hook_arg(c, 1);
    char path[256];
    hook_ee_string(c, path_addr, path, sizeof path);  // a longer path is cut
    uint32_t sector = 0, size = 0;
    uint8_t date[7];
    if (!iso_find_file(path, &sector, &size, date)) {
        log_printf("cdvd", "sceCdSearchFile(\"%s\") -> %s lsn %u size %u", path, "NOT FOUND", 0u, 0u);
        hook_result(c, 0);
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
    // The ISO date runs from year down to second and the record the other way, from second at 24
    // up to year at 30; byte 27 stays zero.
    rec[24] = date[5];
    rec[25] = date[4];
    rec[26] = date[3];
    rec[28] = date[2];
    rec[29] = date[1];
    // The ISO year counts from 1900, so 104 is stored as 2004.
    uint16_t year = (uint16_t)(date[0] + 1900);
    memcpy(rec + 30, &year, 2);
    for (int i = 0; i < 32; i++) ee_store8(c, record + (uint32_t)i, rec[i]);
    hook_result(c, 1);
}
