// The ahead-of-time scan: the game's VU1 code area holds DMA packets of MPG
// commands, the resident code first and then overlays loaded after it. The
// scan rebuilds each micro memory image, finds its programs and queues those
// without native code; --gen-vu writes them out as the built-in programs.
#include "vu_scan.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runtime/disc/release.h"
#include "runtime/log.h"
#include "runtime/runtime.h"
#include "vu_jit_cache.h"
#include "vu_jit_gen.h"
#include "vu_jit_service.h"

// Two entry points share one walk. vujit_scan sets up the service, clips the code area to EE
// memory and calls vujit_scan_area, which parses one packet at a time into the shared image and
// passes it to vujit_queue_image to collect entries, key them and queue compile jobs.
// vujit_gen_builtin runs the same walk with gen_open set, so each new key becomes C text in one of
// sixteen files instead of a job. Everything passes through vu_scan_state and the counters below,
// so scans must not overlap, and vujit_scan_area has to reset them before the first image.
VuScanState vu_scan_state;

namespace {

constexpr u32 AREA_BYTES = 62848;
constexpr u32 E_BIT = 1u << 30;

// The records this scan queued, to tell compiled from failed after the wait,
// and the programs left without native code because nothing can compile them.
VuProgram *queued[VU_SCAN_MAX_KEYS];
int queued_count, uncompilable;

// --gen-vu: the output files while they are open, and the keys written.
FILE *gen_files[16];
// While set, vujit_queue_image writes each new program as text and skips the cache checks and the
// queue.
bool gen_open;
u64 gen_keys[VU_SCAN_MAX_KEYS];
int gen_count;
bool gen_failed;

// The taken mark keeps entries free of duplicates, so the list cannot outgrow its 2048 slots.
// Callers must pass a pair below 2048.
void take(int pair)
{
    VuScanState &s = vu_scan_state;
    if (s.taken[pair]) return;
    s.taken[pair] = 1;
    s.entries[s.entry_count++] = (u16)pair;
}

u32 word_at(const u8 *p)
{
    u32 w;
    memcpy(&w, p, 4);
    return w;
}

// The program's text under its own name; its macros are undefined after it
// so the next program of the same file can define them again.
void gen_write(u64 key, int entry, const u8 *reach)
{
    char *text = vujit_generate(vu_scan_state.image, entry, reach);
    const char *head = "int vu_prog(Vu *v) {";
    const char *at = text ? strstr(text, head) : nullptr;
    if (!at) {
        log_printf("vujit", "no text for the program at %03X", entry * 8);
        gen_failed = true;
        free(text);
        return;
    }
    // Programs are dealt round the sixteen files: with gen_count at 16, the seventeenth goes to
    // file 0 again. A program without text does not advance the count.
    FILE *f = gen_files[gen_count % 16];
    fprintf(f, "/* ---- program %016llx */\n", (unsigned long long)key);
    fwrite(text, 1, (size_t)(at - text), f);
    // The key in the name keeps the functions apart when all files are linked together.
    fprintf(f, "int vu_prog_%016llx(Vu *v) {", (unsigned long long)key);
    fputs(at + strlen(head), f);
    for (const char *line = text; line; line = strchr(line, '\n')) {
        if (*line == '\n') line++;
        if (strncmp(line, "#define ", 8) != 0) continue;
        int n = 0;
        // Measures the macro's name only, since #undef takes no parameters: "#define MAX(a,b)"
        // stops at the parenthesis and gives "#undef MAX". OR with 0x20 folds upper case to lower.
        while (line[8 + n] == '_' || (line[8 + n] >= '0' && line[8 + n] <= '9') ||
               ((line[8 + n] | 0x20) >= 'a' && (line[8 + n] | 0x20) <= 'z'))
            n++;
        fprintf(f, "#undef %.*s\n", n, line + 8);
    }
    gen_keys[gen_count++] = key;
    free(text);
}

// A failed --gen-vu leaves nothing behind.
void gen_remove(const char *folder, int files)
{
    char path[4200];
    for (int i = 0; i < files; i++) {
        snprintf(path, sizeof path, "%s/vu_%02d.c", folder, i);
        remove(path);
    }
}

// Only once the cache is open; while it opens, the worker looks for the
// object. A damaged one is compiled again (its job refuses and removes it).
bool cached(u64 key)
{
    if (vujit_cache_usable.load(std::memory_order_acquire) != 1) return false;
    char path[4200];
    // A return value at or above the buffer size means the path was cut off; the program then
    // counts as not cached.
    if (snprintf(path, sizeof path, "%s/%016llx.so", vujit_cache_folder, (unsigned long long)key) >= (int)sizeof path)
        return false;
    return vujit_check_object(path) == nullptr;
}

}  // namespace

int vu_key_compare(const void *a, const void *b)
{
    // Compared rather than subtracted, because a 64-bit difference does not fit qsort's int
    // result.
    u64 x = *(const u64 *)a, y = *(const u64 *)b;
    return x < y ? -1 : x > y;
}

u32 vujit_parse_mpg_packet(const u8 *packet, u32 avail, u32 base, u32 *size)
{
    if (avail < 16) {  // not even a tag
        *size = 16;
        return 0;
    }
    // The low 16 bits of the tag count the quadwords after it. *size is set before the length
    // check, so a caller can tell a packet that runs past the area from one that holds no code.
    u32 qwc = word_at(packet) & 0xFFFF;
    *size = (qwc + 1) * 16;
    if (avail < *size) return 0;
    // The tag's upper 8 bytes already carry two command words, so the walk starts at byte 8. With
    // qwc = 1 there are 6 words: 8 + 24 = 32 bytes, the packet's size.
    u32 words = qwc * 4 + 2, end = 0;
    const u8 *w = packet + 8;
    for (u32 k = 0; k < words;) {
        u32 code = word_at(w + k * 4), cmd = code >> 24 & 0x7F;
        k++;
        if (cmd == 0x4A) {
            u32 n = code >> 16 & 0xFF;
            // The count field has 8 bits, and 0 stands for 256 instruction pairs.
            if (n == 0) n = 256;
            u32 addr = base + (code & 0xFFFF) * 8;
            // The code must fit both the packet and the 16 KB image. Stopping here keeps what
            // earlier commands loaded, and end still covers it.
            if (k + n * 2 > words || addr + n * 8 > 16384) break;
            memcpy(vu_scan_state.image + addr, w + k * 4, n * 8);
            if (addr + n * 8 > end) end = addr + n * 8;
            // Steps over the instructions so they are not read as commands. The other commands
            // accepted below, NOP and the flushes, are one word long.
            k += n * 2;
        } else if (cmd != 0x00 && cmd != 0x10 && cmd != 0x11 && cmd != 0x13) {
            break;
        }
    }
    return end;
}

int vujit_queue_image(int pairs, int *key_count)
{
    VuScanState &s = vu_scan_state;
    memset(s.taken, 0, sizeof s.taken);
    s.entry_count = 0;
    take(0);
    for (int k = 0; k < pairs; k++) {
        u32 lower = word_at(s.image + k * 8), upper = word_at(s.image + k * 8 + 4), op = lower >> 25;
        // The pair after the one with the E bit still runs, so the next program can begin two
        // pairs on: an end at pair 10 makes pair 12 an entry.
        if ((upper & E_BIT) && k + 2 < pairs) take(k + 2);
        if (op == 0x08) {
            // IADDIU's 15-bit immediate, split over two fields, may be a program address in pairs
            // that is later jumped to. An immediate of 0x120 makes pair 288 an entry; values
            // outside the image are dropped.
            u32 to = ((lower >> 21) & 15) << 11 | (lower & 0x7FF);
            if ((int)to < pairs) take((int)to);
        }
        // JR and JALR have a delay slot, and JALR's return address is the pair after it.
        if ((op == 0x24 || op == 0x25) && k + 2 < pairs) take(k + 2);
    }
    int queued_now = 0;
    static u8 reach[2048];
    for (int i = 0; i < s.entry_count; i++) {
        int e = s.entries[i];
        vujit_reach(s.image, e, reach);
        u64 key = vu_program_key(s.image, e, reach);
        bool known = false;
        // The resident code is part of every overlay's image, so its entries come up again; a key
        // seen earlier in this scan is passed over.
        for (int j = 0; j < s.key_count && !known; j++) known = s.keys[j] == key;
        if (known || s.key_count == VU_SCAN_MAX_KEYS) continue;
        // At most one job or text follows each stored key, so the key limit also bounds queued and
        // gen_keys.
        s.keys[s.key_count++] = key;
        if (gen_open) {
            gen_write(key, e, reach);
            continue;
        }
        if (vu_builtin_find(key) || cached(key) || vujit_find(key)) continue;
        if (vujit_cache_usable.load(std::memory_order_acquire) == 0) {
            uncompilable++;
            continue;
        }
        // The job needs its own copies: the image is overwritten for the next overlay and reach
        // for the next entry.
        u8 *code = (u8 *)malloc(16384), *r = (u8 *)malloc(2048);
        if (!code || !r) {
            free(code);
            free(r);
            log_printf("vujit", "out of memory for an ahead-of-time job");
            continue;
        }
        memcpy(code, s.image, 16384);
        memcpy(r, reach, 2048);
        // The record is filled in completely before vujit_queue_ahead hands it to the worker.
        VuProgram *p = vujit_insert(key, (u32)e * 8);
        p->ahead = 1;
        p->code = code;
        p->reach = r;
        queued[queued_count++] = p;
        vujit_queue_ahead(p);
        queued_now++;
    }
    *key_count = s.key_count;
    return queued_now;
}

int vujit_scan_area(const u8 *area, u32 bytes, u32 address, int *to_compile)
{
    VuScanState &s = vu_scan_state;
    s.key_count = 0;
    queued_count = uncompilable = 0;
    memset(s.image, 0, sizeof s.image);
    // With fewer than 16 bytes the area is not touched, so it may be null.
    u32 size = 0, resident_end = bytes >= 16 ? vujit_parse_mpg_packet(area, bytes, 0, &size) : 0;
    if (resident_end == 0) {
        log_printf("vujit", "no VU1 code at %08X", address);
        return 0;
    }
    memcpy(s.resident, s.image, sizeof s.image);
    int keys = 0, overlays = 0;
    *to_compile += vujit_queue_image((int)(resident_end / 8), &keys);
    for (u32 at = size; at < bytes && bytes - at >= 16; at += size) {
        // Starting again from the resident copy keeps the tail of a longer overlay out of the next
        // image.
        memcpy(s.image, s.resident, sizeof s.image);
        // Overlay addresses count from the end of the resident code: with resident_end 0x1000,
        // address 4 lands at 0x1020.
        u32 end = vujit_parse_mpg_packet(area + at, bytes - at, resident_end, &size);
        if (end == 0 && size > bytes - at) break;  // runs past the area
        // No code in this packet; the loop still moves on by its size.
        if (end <= resident_end) continue;
        overlays++;
        *to_compile += vujit_queue_image((int)(end / 8), &keys);
    }
    log_printf("vujit", "%u VU1 programs (resident code and %d overlays), %d to compile", (unsigned)keys, overlays,
               *to_compile);
    return keys;
}

int vujit_scan(int wait, int *to_compile, int *failed)
{
    *to_compile = 0;
    if (failed) *failed = 0;
    if (!vujit_init()) return 0;
    // --compile-vu waits for gcc anyway; the game's start does not.
    if (wait) vujit_cache_wait();
    // The area lies in EE memory; the part past its end is not read.
    u32 addr = release_addrs.data_vu1_code & 0x0FFFFFFF, bytes = AREA_BYTES;
    // Without EE memory, or with an address outside it, bytes becomes 0 and the scan reports no
    // code.
    if (!ee_ram || addr >= EE_RAM_SIZE) bytes = 0;
    else if (EE_RAM_SIZE - addr < bytes) bytes = EE_RAM_SIZE - addr;
    int keys = vujit_scan_area(bytes ? ee_ram + addr : nullptr, bytes, release_addrs.data_vu1_code, to_compile);
    if (wait && keys) {
        // Polls every 20 ms until no ahead-of-time job is pending; the states read below are final
        // only then.
        timespec ts{0, 20000000};
        while (vujit_ahead_pending.load() > 0) nanosleep(&ts, nullptr);
        int ready = 0;
        for (int i = 0; i < queued_count; i++) ready += queued[i]->state.load(std::memory_order_acquire) == VUJIT_READY;
        // For example, 10 queued, 8 ready and 3 uncompilable give 5 failed.
        if (failed) *failed = queued_count - ready + uncompilable;
        *to_compile = ready;
    }
    return keys;
}

int vujit_gen_builtin(const char *folder)
{
    if (!vujit_init_text_only() || !vujit_sources) {
        fprintf(stderr, "--gen-vu: the sources are needed (--sources <folder>)\n");
        return 1;
    }
    char path[4200];
    const char *comment =
        "/* The game's VU1 programs: generated by build/tovask-stage1 --gen-vu from port/gs/vu_jit. */\n";
    for (int i = 0; i < 16; i++) {
        snprintf(path, sizeof path, "%s/vu_%02d.c", folder, i);
        gen_files[i] = fopen(path, "w");
        if (!gen_files[i]) {
            perror(path);
            // Only the files before i were opened, so only those are closed and removed.
            for (int j = 0; j < i; j++) fclose(gen_files[j]);
            gen_remove(folder, i);
            return 1;
        }
        fputs(comment, gen_files[i]);
    }
    gen_open = true;
    gen_count = 0;
    gen_failed = false;
    int to_compile = 0;
    vujit_scan(0, &to_compile, nullptr);
    gen_open = false;
    bool ok = !gen_failed;
    for (int i = 0; i < 16; i++) {
        // Buffered output may fail as late as fclose, so both results count. &= does not
        // short-circuit, so every file is closed even after an error.
        ok &= !ferror(gen_files[i]);
        ok &= fclose(gen_files[i]) == 0;
    }
    if (!ok || gen_count == 0) {
        // An empty table would only hide a broken area or scan.
        if (ok) fprintf(stderr, "--gen-vu: no VU1 programs found\n");
        else fprintf(stderr, "--gen-vu: writing the programs into %s failed\n", folder);
        gen_remove(folder, 16);
        return 1;
    }
    // Puts the table in ascending key order, whatever order the scan met the programs in.
    qsort(gen_keys, (size_t)gen_count, sizeof gen_keys[0], vu_key_compare);

    snprintf(path, sizeof path, "%s/vu_builtin.c", folder);
    FILE *f = fopen(path, "w");
    if (!f) {
        perror(path);
        gen_remove(folder, 16);
        return 1;
    }
    fputs(comment, f);
    fputs("#include \"vu_internal.h\"\n\n", f);
    for (int i = 0; i < gen_count; i++) fprintf(f, "int vu_prog_%016llx(Vu *v);\n", (unsigned long long)gen_keys[i]);
    fputs("\ntypedef struct { u64 key; int (*fn)(Vu *); } VuBuiltin;\nconst VuBuiltin vu_builtin[] = {\n", f);
    for (int i = 0; i < gen_count; i++)
        fprintf(f, "    {0x%016llxull, vu_prog_%016llx},\n", (unsigned long long)gen_keys[i],
                (unsigned long long)gen_keys[i]);
    fprintf(f, "};\nconst int vu_builtin_count = %u;\nconst u64 vu_builtin_header_hash = 0x%016llxull;\n",
            (unsigned)gen_count, (unsigned long long)vujit_header_hash);
    ok = !ferror(f);
    // The table is closed even after a write error; on failure it goes together with the sixteen
    // program files.
    ok &= fclose(f) == 0;
    if (!ok) {
        fprintf(stderr, "--gen-vu: writing %s failed\n", path);
        remove(path);
        gen_remove(folder, 16);
        return 1;
    }
    printf("%u VU1 programs written into %s\n", (unsigned)gen_count, folder);
    return 0;
}
