// Log lines, the fatal report, the entry trace with call counting, and the memory watch.
#include "log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "exit_actions.h"
#include "runtime.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/settings.h"

// Writes diagnostics to stderr: tagged log lines, a fatal report that ends the process, a trace of
// function entries and a memory watch. ee_trace prints an address in its range when it is first
// entered and, if a setting asks for it, counts entries over a window of vblanks. ee_watch_vblank
// prints one guest word per call during its own window. Both read their setting on the first call,
// so a later change has no effect.
int log_level = 1;

// Written at start-up, before any thread that may stop the program.
static LogServices log_services;

extern "C" void log_services_set(const LogServices *s)
{
    // Copied, so the caller's structure need not outlive the call.
    log_services = *s;
}

extern "C" void log_printf(const char *tag, const char *fmt, ...)
{
    if (!log_level) return;
    fprintf(stderr, "[%-6s %5u] ", tag, (unsigned)vblank_count.load(std::memory_order_relaxed));
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
}

static const char *const reg_names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                          "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                          "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

static uint32_t ram_word(uint32_t a)
{
    uint32_t v;
    memcpy(&v, ee_ram + a, 4);
    return v;
}

static void stack_scan(uint32_t sp)
{
    fprintf(stderr, "stack (return addresses from sp up):\n");
    if (!ee_ram) return;
    // Reduces the address to a word-aligned offset in the 32 MB RAM: 0x81FF0012 becomes 0x1FF0010.
    uint32_t start = sp & 0x1FFFFFCu;
    int lines = 0;
    for (uint32_t s = start; s < start + 0x2000 && s + 4 <= EE_RAM_SIZE && lines < 24; s += 4) {
        uint32_t c = ram_word(s);
        // The lower bound keeps c - 8, read next, at or above 0x100000.
        if (c < 0x100008u || c > 0x1FFFFFFu || (c & 3u)) continue;
        uint32_t w = ram_word(c - 8);
        // A MIPS call returns 8 bytes past itself, behind the delay slot: a jal at 0x100200 leaves
        // 0x100208. So the word at c - 8 must be a jal (opcode 3) or a jalr (opcode 0, function
        // 9). Values left by finished calls pass this test too, so the list is not an exact call
        // chain.
        if ((w >> 26) != 3 && (w & 0xFC00003Fu) != 9) continue;
        fprintf(stderr, "  sp+%04X: %08X in %s\n", s - start, c, ee_func_name(c));
        lines++;
    }
}

extern "C" void ee_fatal(EeCpu *ctx, const char *fmt, ...)
{
    fprintf(stderr, "\n*** FATAL (thread %d): ", ee_cur_thread.load(std::memory_order_relaxed));
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    if (ctx) {
        for (int i = 0; i < 32; i++)
            fprintf(stderr, "%4s=%016llX%c", reg_names[i], (unsigned long long)ctx->gpr[i].d[0],
                    (i & 3) == 3 ? '\n' : ' ');
        uint32_t ra = (uint32_t)ctx->gpr[31].d[0];
        fprintf(stderr, "ra is in %s\n", ee_func_name(ra));
        if (log_services.freed_block_report)
            for (int i = 1; i < 32; i++) log_services.freed_block_report(reg_names[i], (uint32_t)ctx->gpr[i].d[0]);
        stack_scan((uint32_t)ctx->gpr[29].d[0]);
    }
    fflush(stderr);
    exit_actions_run();
    // Ends the process without static destructors, which could pull objects away from threads
    // still running.
    _exit(1);
}

// Entry trace and call counting over the EE range 0x100000-0x4FFFFF.
enum : uint32_t { TRACE_BASE = 0x100000, TRACE_END = 0x500000, TRACE_WORDS = (TRACE_END - TRACE_BASE) / 4 };
// One bit per instruction word: 0x100000 words take 128 KB.
static uint8_t trace_bits[TRACE_WORDS / 8];
static uint32_t *call_counts;
static uint32_t count_from, count_to;
static bool trace_started;

static const char *exact_name(uint32_t addr)
{
    const EeFuncEntry *e = ee_func_find(addr);
    return e ? e->name : "?";
}

static void count_report()
{
    std::vector<uint32_t> hits;
    for (uint32_t i = 0; i < TRACE_WORDS; i++)
        if (call_counts[i]) hits.push_back(i);
    std::sort(hits.begin(), hits.end(), [](uint32_t a, uint32_t b) { return call_counts[a] > call_counts[b]; });
    for (uint32_t i : hits) {
        uint32_t addr = TRACE_BASE + i * 4;
        fprintf(stderr, "[count] %08X %9u %s\n", addr, call_counts[i], exact_name(addr));
    }
}

extern "C" void ee_trace(EeCpu *ctx, uint32_t addr)
{
    if (!trace_started) {
        trace_started = true;
        const char *s = setting_text(SETTING_TRACE_COUNT);
        unsigned a, b;
        // Both numbers are needed; otherwise, or if calloc fails, call_counts stays null and
        // counting is off.
        if (s && sscanf(s, "%u,%u", &a, &b) == 2) {
            count_from = a;
            count_to = b;
            call_counts = static_cast<uint32_t *>(calloc(TRACE_WORDS, sizeof(uint32_t)));
        }
    }
    bool in_range = addr >= TRACE_BASE && addr < TRACE_END;
    if (call_counts) {
        uint32_t v = vblank_count.load(std::memory_order_relaxed);
        // The end is exclusive: "100,200" counts during vblanks 100 to 199. The first entry from
        // vblank 200 on prints the report and frees the table, so it is printed once.
        if (v >= count_to) {
            count_report();
            free(call_counts);
            call_counts = nullptr;
        } else if (v >= count_from && in_range) {
            call_counts[(addr - TRACE_BASE) >> 2]++;
        }
    }
    if (!in_range) return;
    uint32_t a = addr - TRACE_BASE;
    // Eight words share a byte: 0x100024 is word 9, so byte 1, bit 1.
    uint8_t bit = 1u << ((a >> 2) & 7);
    if (trace_bits[a >> 5] & bit) return;
    trace_bits[a >> 5] |= bit;
    fprintf(stderr, "[trace %5u] t%d %08X %s\n", (unsigned)vblank_count.load(std::memory_order_relaxed),
            ctx ? ctx->thread_index : -1, addr, exact_name(addr));
}

// Memory watch: 1 means not read yet, 0 off.
static uint32_t watch_addr = 1, watch_first = 0, watch_offset = 0xFFFFFFFFu;

static uint32_t watch_read(EeCpu *ctx, uint32_t a)
{
    return ee_load32(ctx, a);
}

extern "C" void ee_watch_vblank(EeCpu *irq_ctx)
{
    if (watch_addr == 1) {
        // Cleared before the setting is read, so without a valid address the watch stays off and
        // the setting is not read again.
        watch_addr = 0;
        if (const char *s = setting_text(SETTING_WATCH)) {
            unsigned a = 0, f = 0, o = 0xFFFFFFFFu;
            int n = sscanf(s, "%x,%u,%x", &a, &f, &o);
            if (n >= 1) {
                watch_addr = a;
                if (n >= 2) watch_first = f;
                if (n >= 3) watch_offset = o;
            }
        }
    }
    if (!watch_addr) return;
    uint32_t v = vblank_count.load(std::memory_order_relaxed);
    // Forty vblanks are shown: a first value of 600 covers 600 to 639.
    if (v < watch_first || v >= watch_first + 40) return;
    uint32_t shown = watch_addr;
    // With an offset, the watched word is taken as a pointer and read anew each time: if 0x300000
    // holds 0x450000, offset 0x10 shows the word at 0x450010.
    if (watch_offset != 0xFFFFFFFFu) shown = watch_read(irq_ctx, watch_addr) + watch_offset;
    fprintf(stderr, "[watch %5u] %08X = %08X\n", v, shown, watch_read(irq_ctx, shown));
}
