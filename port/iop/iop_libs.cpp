// The replacement library table and the exports no other part of the IOP
// owns. Every row runs as a hook under the IOP lock.
#include "iop_libs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "iop/sif/sif_module.h"
#include "iop/sound/libsd.h"
#include "iop_kernel.h"
#include "iop_memory.h"
#include "irx_loader.h"
#include "runtime/disc/disc_image.h"
#include "runtime/log.h"

// Gives IOP code native functions for its library imports: a lookup by library name and export
// number yields a hook, and the hooks here take arguments through iop_arg and leave a result in
// v0. Open, read, seek and close share iop_fd: open claims a slot, read and seek move its
// position, close frees it. File reads and raw sector reads both go through sectors_to_iop, which
// loads whole sectors into a host buffer first. Printing rebuilds each conversion before the
// host's snprintf sees it and gathers one bounded message for the log.
IopFile iop_fd[IOP_FD_MAX];

namespace {

constexpr uint32_t SECTOR = 2048;
constexpr uint32_t PATH_MAX_CHARS = 255;
constexpr uint32_t FORMAT_MAX_CHARS = 1024;
constexpr size_t OUTPUT_MAX = 448;
constexpr uint32_t STRING_ARG_MAX = 127;
constexpr size_t SPEC_MAX = 11;

void ret0(iop_cpu *c)
{
    c->r[IOP_V0] = 0;
}

void ret1(iop_cpu *c)
{
    c->r[IOP_V0] = 1;
}

// The number alone is not a key: 4 appears under sysmem, stdio, thbase and others, so a lookup
// must match both fields.
struct LibRow {
    const char *library;
    uint32_t number;
    IopHook fn;
};

// libsd's rows come from its own export table.
const LibRow lib_rows[] = {
    {"sysmem", 4, iop_sysmem_alloc},
    {"sysmem", 5, iop_sysmem_free},
    {"sysmem", 7, iop_sysmem_largest},
    {"sysmem", 14, iop_printf},
    {"loadcore", 6, iop_loadcore_register},
    {"stdio", 4, iop_printf},
    {"intrman", 17, iop_suspend_intr},
    {"intrman", 18, iop_resume_intr},
    {"thbase", 4, iop_create_thread},
    {"thbase", 5, iop_delete_thread},
    {"thbase", 6, iop_start_thread},
    {"thbase", 10, iop_terminate_thread},
    {"thbase", 20, iop_get_thread_id},
    {"thbase", 24, iop_sleep_thread},
    {"thbase", 25, iop_wakeup_thread},
    {"thbase", 26, iop_iwakeup_thread},
    {"thbase", 33, iop_delay_thread},
    {"thbase", 39, iop_usec_to_sysclock},
    {"thsemap", 4, iop_create_sema},
    {"thsemap", 5, iop_delete_sema},
    {"thsemap", 6, iop_signal_sema},
    {"thsemap", 7, iop_isignal_sema},
    {"thsemap", 8, iop_wait_sema},
    {"thsemap", 9, iop_poll_sema},
    {"timrman", 4, iop_alloc_hard_timer},
    {"timrman", 6, iop_free_hard_timer},
    {"timrman", 10, iop_get_timer_counter},
    {"timrman", 20, iop_set_timer_handler},
    {"timrman", 22, iop_setup_hard_timer},
    {"timrman", 23, iop_start_hard_timer},
    {"timrman", 24, iop_stop_hard_timer},
    {"vblank", 5, iop_wait_vblank_end},
    {"sifman", 5, ret0},
    {"sifman", 29, ret1},
    {"sifcmd", 14, ret0},
    {"sifcmd", 15, iop_sifcmd_bind},
    {"sifcmd", 16, iop_sifcmd_call},
    {"sifcmd", 17, iop_sifcmd_register},
    {"sifcmd", 18, ret0},
    {"sifcmd", 19, iop_sifcmd_set_queue_thread},
    {"sifcmd", 22, iop_sifcmd_rpc_loop},
    {"sifcmd", 24, ret0},
    {"sifcmd", 25, ret0},
    {"ioman", 4, iop_ioman_open},
    {"ioman", 5, iop_ioman_close},
    {"ioman", 6, iop_ioman_read},
    {"ioman", 8, iop_ioman_seek},
    {"cdvdman", 6, iop_cdvd_read},
    {"cdvdman", 8, ret0},
    {"cdvdman", 11, ret0},
};
// Adding or removing a row, here or in libsd's table, stops the build until this total is changed
// with it.
static_assert(sizeof lib_rows / sizeof lib_rows[0] + LIBSD_EXPORT_COUNT == 68, "68 replacement rows");

// A zero-terminated text from IOP memory, at most max characters.
void read_text(uint32_t addr, char *dst, uint32_t max)
{
    // dst needs max + 1 bytes, since the terminator is written even when the text is cut at max.
    uint32_t i = 0;
    for (; i < max; i++) {
        const char ch = (char)iop_read8(addr + i);
        if (!ch) break;
        dst[i] = ch;
    }
    dst[i] = 0;
}

IopFile *file_of(uint32_t fd)
{
    // Unsigned, so a descriptor below 3 wraps to a huge slot and fails the range test: 2 gives
    // 0xFFFFFFFF.
    const uint32_t slot = fd - IOP_FD_FIRST;
    if (slot >= IOP_FD_MAX || !iop_fd[slot].used) return nullptr;
    return &iop_fd[slot];
}

// n bytes from byte skip of sector first on into IOP memory at dst; false on
// a read error, with nothing copied. n is at most the size of IOP memory.
bool sectors_to_iop(uint32_t first, uint32_t skip, uint32_t n, uint32_t dst)
{
    // Rounds up to whole sectors, counting the skipped bytes: skip 100 and n 2000 give (2100 +
    // 2047) / 2048 = 2. The sum is 64-bit so it cannot wrap.
    const uint32_t count = (uint32_t)(((uint64_t)skip + n + SECTOR - 1) / SECTOR);
    std::vector<uint8_t> buf((size_t)count * SECTOR);
    if (count && disc_read(first, count, buf.data()) != 0) return false;
    iop_copy_in(dst, buf.data() + skip, n);
    return true;
}

struct Output {
    char text[OUTPUT_MAX + 1];
    size_t len;
    bool full() const
    {
        return len >= OUTPUT_MAX;
    }
    void add(const char *s, size_t n)
    {
        n = std::min(n, OUTPUT_MAX - len);
        memcpy(text + len, s, n);
        len += n;
    }
};

// "%" with the flags, width and precision of raw, the numbers held to what the
// output can show; gives its length (the conversion goes after it).
size_t conversion_spec(const char *raw, char *spec)
{
    size_t n = 0;
    spec[n++] = '%';
    // A leading 0 is taken as a flag, so the width test below starts at 1: "-08.3" gives "%-08.3".
    for (; *raw && strchr("-+ #0", *raw); raw++) spec[n++] = *raw;
    // Clamping at every digit keeps v at 448 or less, so a long run of digits cannot overflow and
    // the result has at most three: 99999 becomes 448.
    auto number = [&raw] {
        unsigned long v = 0;
        for (; *raw >= '0' && *raw <= '9'; raw++)
            v = std::min<unsigned long>(v * 10 + (unsigned long)(*raw - '0'), OUTPUT_MAX);
        return v;
    };
    if (*raw >= '1' && *raw <= '9') n += (size_t)snprintf(spec + n, 8, "%lu", number());
    if (*raw == '.') {
        raw++;
        n += (size_t)snprintf(spec + n, 9, ".%lu", number());
    }
    spec[n] = 0;
    return n;
}

}  // namespace

IopHook iop_lib_find(const char *library, uint32_t number)
{
    for (const LibRow &r : lib_rows)
        if (r.number == number && strcmp(r.library, library) == 0) return r.fn;
    if (strcmp(library, "libsd") == 0)
        for (const LibsdExport &e : libsd_exports)
            if ((uint32_t)e.number == number) return e.fn;
    return nullptr;
}

void iop_ioman_open(iop_cpu *c)
{
    char path[PATH_MAX_CHARS + 1];
    read_text(iop_arg(c, 0), path, PATH_MAX_CHARS);
    const char *colon = strchr(path, ':');
    uint32_t lsn, size;
    // Only the first five characters of the device are tested, so cdrom0: passes too. The disc
    // lookup gets the part after the colon, or the whole path when there is none.
    if (strncmp(path, "cdrom", 5) != 0 || !iso_lookup(colon ? colon + 1 : path, &lsn, &size)) {
        log_printf("iop-lle", "open(%s): not found", path);
        c->r[IOP_V0] = (uint32_t)IOP_ENOENT;
        return;
    }
    // The lowest free slot wins; with all eight in use the loop falls through to IOP_EMFILE.
    for (int slot = 0; slot < IOP_FD_MAX; slot++) {
        if (iop_fd[slot].used) continue;
        iop_fd[slot] = {1, lsn, size, 0};
        log_printf("iop-lle", "open(%s) -> %d", path, slot + IOP_FD_FIRST);
        c->r[IOP_V0] = (uint32_t)(slot + IOP_FD_FIRST);
        return;
    }
    c->r[IOP_V0] = (uint32_t)IOP_EMFILE;
}

void iop_ioman_close(iop_cpu *c)
{
    if (IopFile *f = file_of(iop_arg(c, 0))) f->used = 0;
    c->r[IOP_V0] = 0;
}

void iop_ioman_read(iop_cpu *c)
{
    IopFile *f = file_of(iop_arg(c, 0));
    if (!f) {
        c->r[IOP_V0] = (uint32_t)IOP_EBADF;
        return;
    }
    if (f->position >= f->size) {
        c->r[IOP_V0] = 0;
        return;
    }
    // No more than the file holds, nor than IOP memory holds once.
    const uint32_t n = std::min({iop_arg(c, 2), f->size - f->position, IOP_RAM_SIZE});
    // Position 5000 starts at the file's sector 2, 904 bytes in.
    if (!sectors_to_iop(f->lsn + f->position / SECTOR, f->position % SECTOR, n, iop_arg(c, 1))) {
        c->r[IOP_V0] = (uint32_t)IOP_EIO;
        return;
    }
    // Moved only after the copy, so a failed read leaves the position where it was.
    f->position += n;
    c->r[IOP_V0] = n;
}

void iop_ioman_seek(iop_cpu *c)
{
    IopFile *f = file_of(iop_arg(c, 0));
    if (!f) {
        c->r[IOP_V0] = (uint32_t)IOP_EBADF;
        return;
    }
    // Signed and 64-bit, so backward offsets work and the sum cannot overflow.
    const int64_t offset = (int32_t)iop_arg(c, 1);
    const uint32_t origin = iop_arg(c, 2);
    // Any origin other than 0 or 1 counts from the end: size 1000 with offset -100 gives 900.
    const int64_t from = origin == 0 ? 0 : origin == 1 ? (int64_t)f->position : (int64_t)f->size;
    const int64_t to = from + offset;
    // The end itself is allowed; a read there returns 0.
    if (to < 0 || to > (int64_t)f->size) {
        c->r[IOP_V0] = (uint32_t)IOP_EINVAL;
        return;
    }
    f->position = (uint32_t)to;
    c->r[IOP_V0] = f->position;
}

void iop_cdvd_read(iop_cpu *c)
{
    const uint32_t first = iop_arg(c, 0), dst = iop_arg(c, 2);
    // No more than IOP memory holds once.
    const uint32_t count = std::min(iop_arg(c, 1), IOP_RAM_SIZE / SECTOR);
    // The cap of 1024 sectors also keeps this product within 32 bits.
    const bool ok = sectors_to_iop(first, 0, count * SECTOR, dst);
    if (log_level >= 2)
        log_printf("iop-lle", "sceCdRead(%u, %u, %08X)%s", first, iop_arg(c, 1), dst, ok ? "" : ": error");
    c->r[IOP_V0] = 1;
}

void iop_printf(iop_cpu *c)
{
    char format[FORMAT_MAX_CHARS + 1];
    read_text(iop_arg(c, 0), format, FORMAT_MAX_CHARS);
    Output out{};
    int arg = 1;
    for (const char *p = format; *p && !out.full();) {
        if (*p != '%') {
            out.add(p++, 1);
            continue;
        }
        p++;
        char raw[SPEC_MAX + 1];
        size_t nraw = 0;
        // l is dropped because each argument is one 32-bit word, while the host's long may be
        // wider. Characters beyond the 11 that raw holds are consumed but lost.
        for (; *p && strchr("-+ #0123456789.l", *p); p++)
            if (*p != 'l' && nraw < SPEC_MAX) raw[nraw++] = *p;
        raw[nraw] = 0;
        // A format that ends inside a conversion stops here; the text before it is still printed.
        if (!*p) break;
        const char conv = *p++;
        if (conv == '%') {
            out.add("%", 1);
            continue;
        }
        // Taken after the %% case, which uses no argument; an unknown conversion does use one.
        const uint32_t v = iop_arg(c, arg++);
        char spec[32];
        const size_t n = conversion_spec(raw, spec);
        char piece[OUTPUT_MAX + 1];
        int len;
        // Each case below puts its conversion letter at n, so the terminator goes one place
        // beyond.
        spec[n + 1] = 0;
        switch (conv) {
        case 'd':
        case 'i':
            spec[n] = 'd';
            len = snprintf(piece, sizeof piece, spec, (int)(int32_t)v);
            break;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            spec[n] = conv;
            len = snprintf(piece, sizeof piece, spec, (unsigned)v);
            break;
        case 'p':
            spec[n] = 'x';
            len = snprintf(piece, sizeof piece, spec, (unsigned)v);
            break;
        case 'c':
            spec[n] = 'c';
            len = snprintf(piece, sizeof piece, spec, (int)(uint8_t)v);
            break;
        case 's': {
            char str[STRING_ARG_MAX + 1];
            read_text(v, str, STRING_ARG_MAX);
            spec[n] = 's';
            len = snprintf(piece, sizeof piece, spec, str);
            break;
        }
        default:
            // Never handed to the host formatter (%n, floating point, ...):
            // printed as written.
            spec[n] = conv;
            len = (int)(n + 1);
            memcpy(piece, spec, n + 1);
            break;
        }
        // snprintf returns the length it wanted, not what fit, so the count is cut to what piece
        // holds.
        if (len > 0) out.add(piece, std::min<size_t>((size_t)len, sizeof piece - 1));
    }
    while (out.len && (out.text[out.len - 1] == '\n' || out.text[out.len - 1] == '\r')) out.len--;
    out.text[out.len] = 0;
    // Passed as data, not as the format, because IOP text may contain % signs. A message of
    // nothing but line ends logs nothing.
    if (out.len) log_printf("iop-tty", "%s", out.text);
    c->r[IOP_V0] = 0;
}
