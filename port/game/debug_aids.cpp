// Freed-memory poisoning with its ring of freed blocks, the fatal report's
// look-up in it, and the game's debug write and middleware printf.
#include "game/debug_aids.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "game/debug_aids_internal.h"
#include "game/fight_hooks.h"
#include "game/game_switches.h"
#include "game/hooks.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/runtime.h"

namespace {

constexpr uint32_t RING_SIZE = 65536;
constexpr uint32_t RAM_MASK = 0x1FFFFFF;
// The game heap's block header starts with these three letters.
constexpr uint8_t heap_magic[3] = {0x4D, 0x45, 0x4D};
constexpr uint32_t SEARCH_LIMIT = 0x3FFFFF;

// Written only by the EE thread that holds the baton; a fatal report on
// another thread reads records up to the published count.
std::unique_ptr<FreedBlock[]> ring;
std::atomic<uint32_t> ring_count{0};

uint32_t ram_word(uint32_t off)
{
    uint32_t w;
    memcpy(&w, ee_ram + off, 4);
    return w;
}

// A return address: the instruction two before it is a JAL or a JALR.
bool is_return_address(uint32_t w)
{
    if (w < 0x100008 || w > RAM_MASK || (w & 3)) return false;
    uint32_t insn = ram_word(w - 8);
    return (insn >> 26) == 3 || (insn & 0xFC00003Fu) == 9;
}

void find_callers(uint32_t sp, uint32_t *callers)
{
    uint32_t s = sp & 0x1FFFFFC;
    uint32_t stop = s + 1024 < EE_RAM_SIZE ? s + 1024 : EE_RAM_SIZE;
    int n = 0;
    for (; s + 4 <= stop && n < 6; s += 4) {
        uint32_t w = ram_word(s);
        if (is_return_address(w)) callers[n++] = w;
    }
}

}  // namespace

uint32_t freed_block_end(uint32_t p)
{
    uint32_t line = (p + 15) & ~15u;
    for (;; line += 16) {
        if (line >= EE_RAM_SIZE) return EE_RAM_SIZE;  // the last block ends with RAM
        if (line - p > SEARCH_LIMIT) return line;     // no header near: the search's bound
        if (!memcmp(ee_ram + line, heap_magic, sizeof heap_magic)) return line;
    }
}

const FreedBlock *freed_block_at(uint32_t count)
{
    if (!ring || count >= ring_count.load(std::memory_order_acquire)) return nullptr;
    return &ring[count % RING_SIZE];
}

uint32_t freed_block_count()
{
    return ring_count.load(std::memory_order_acquire);
}

extern "C" void free_hook(EeCpu *c)
{
    uint32_t p = hook_arg(c, 1) & RAM_MASK;
    if (!p) return;
    fight_watch_on_free(p);
    if (!game_switch(SWITCH_POISON_FREE)) return;
    uint32_t end = freed_block_end(p);
    if (!ring) ring.reset(new FreedBlock[RING_SIZE]);
    uint32_t n = ring_count.load(std::memory_order_relaxed);
    FreedBlock &b = ring[n % RING_SIZE];
    b = FreedBlock{p, end, vblank_count.load(std::memory_order_relaxed), {}};
    find_callers(hook_reg(c, EE_SP), b.callers);
    ring_count.store(n + 1, std::memory_order_release);
    memset(ee_ram + p, 0xA5, end - p);
}

void freed_block_report(const char *reg_name, uint32_t value)
{
    if (!game_switch(SWITCH_POISON_FREE)) return;
    uint32_t v = value & RAM_MASK;
    uint32_t n = freed_block_count();
    uint32_t look = n < RING_SIZE ? n : RING_SIZE;
    for (uint32_t i = 1; i <= look; i++) {
        const FreedBlock &b = ring[(n - i) % RING_SIZE];
        if (b.start > v || v >= b.end) continue;
        fprintf(stderr, "%s=%08X is in a block freed at vertical blank %u (%08X..%08X), by:\n", reg_name, v, b.vblank,
                b.start, b.end);
        for (uint32_t caller : b.callers)
            if (caller) fprintf(stderr, "    %08X in %s\n", caller, ee_func_name(caller));
        return;
    }
}

extern "C" void game_write_hook(EeCpu *c)
{
    uint32_t addr = hook_arg(c, 0), n = hook_arg(c, 1);
    char buf[256];
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; i++) {
        buf[k++] = (char)ee_load8(c, addr + i);
        if (k == sizeof buf) {
            fwrite(buf, 1, k, stderr);
            k = 0;
        }
    }
    fwrite(buf, 1, k, stderr);
    hook_result(c, n);
}

namespace {

// The middleware's arguments in the order its printf takes them.
struct CriArgs {
    EeCpu *c;
    int ints = 0, floats = 0;
    bool next_int(uint32_t *v)
    {
        static const int regs[] = {5, 6, 7, 8, 9, 10, 11};  // a1-a3, t0-t3
        if (ints >= 7) {
            *v = 0;
            return false;
        }
        *v = hook_reg(c, regs[ints++]);
        return true;
    }
    double next_float()
    {
        if (floats >= 8) return 0.0;
        float f;
        memcpy(&f, &c->fpr[12 + floats++], 4);
        return f;
    }
};

constexpr const char *conversion_letters = "diouxXcspfgeEG%";
// Characters of a conversion that are used, from the "%" to its letter.
constexpr size_t SPEC_MAX = 29;
// Width and precision above this could never fit the output.
constexpr int FIELD_MAX = 1023;

// Rebuilds the conversion raw[0..len) ("%" ... letter) from its flags, width,
// precision and letter alone, keeping only what the host's printf defines
// for the letter. False when what is left is not of that form.
bool rebuild_spec(const char *raw, size_t len, char *spec)
{
    char letter = raw[len - 1];
    char kept[SPEC_MAX + 1];
    size_t k = 0;
    bool dot = false;
    for (size_t i = 1; i + 1 < len; i++) {
        char ch = raw[i];
        if (ch == '.') {
            if (dot) continue;
            dot = true;
        } else if (!strchr("-+ #0123456789", ch)) {
            continue;  // length modifiers and anything else
        }
        kept[k++] = ch;
    }
    kept[k] = 0;
    const char *s = kept;
    char flags[8] = {};
    size_t nf = 0;
    bool numeric = !strchr("csp", letter), is_float = strchr("fgeEG", letter) != nullptr;
    bool is_signed = is_float || letter == 'd' || letter == 'i';
    for (; *s && strchr("-+ #0", *s); s++) {
        char f = *s;
        bool defined = f == '-' || (f == '0' && numeric) || ((f == '+' || f == ' ') && is_signed) ||
                       (f == '#' && (is_float || strchr("oxX", letter)));
        if (defined && !strchr(flags, f) && nf < 5) flags[nf++] = f;
    }
    auto field = [&s](int *v) {
        *v = -1;
        if (*s < '0' || *s > '9') return true;
        int n = 0;
        for (; *s >= '0' && *s <= '9'; s++) {
            n = n * 10 + (*s - '0');
            if (n > FIELD_MAX) return false;
        }
        *v = n;
        return true;
    };
    int width, precision = -1;
    if (!field(&width)) return false;
    if (*s == '.') {
        s++;
        if (!field(&precision)) return false;
        if (precision < 0) precision = 0;
    }
    if (*s) return false;  // flags after the width, or a second field
    int n = snprintf(spec, 32, "%%%s", flags);
    if (width >= 0) n += snprintf(spec + n, 32 - n, "%d", width);
    if (precision >= 0 && letter != 'c' && letter != 'p') n += snprintf(spec + n, 32 - n, ".%d", precision);
    snprintf(spec + n, 32 - n, "%c", letter);
    return true;
}

}  // namespace

size_t cri_format(EeCpu *c, char *out, size_t size)
{
    char fmt[2048];
    hook_ee_string(c, hook_arg(c, 0), fmt, sizeof fmt);
    CriArgs args{c};
    size_t n = 0;
    out[0] = 0;
    // Appends text, cut at the end of out; false once cut.
    auto put = [&](const char *text, size_t len) {
        size_t room = size - 1 - n;
        size_t k = len < room ? len : room;
        memcpy(out + n, text, k);
        n += k;
        out[n] = 0;
        return k == len;
    };
    for (const char *f = fmt; *f && n <= 959;) {
        if (*f != '%') {
            if (!put(f++, 1)) break;
            continue;
        }
        size_t len = 1;
        while (f[len] && !strchr(conversion_letters, f[len]) && len < SPEC_MAX) len++;
        char spec[32];
        bool complete = f[len] && strchr(conversion_letters, f[len]) && len < SPEC_MAX;
        if (!complete || !rebuild_spec(f, len + 1, spec)) {
            // Broken or over-long: the characters as they stand.
            if (!put(f, len)) break;
            f += len;
            continue;
        }
        char letter = f[len];
        f += len + 1;
        char piece[FIELD_MAX + 300];
        int k;
        uint32_t v;
        if (letter == '%') {
            k = snprintf(piece, sizeof piece, "%%");
        } else if (strchr("fgeEG", letter)) {
            k = snprintf(piece, sizeof piece, spec, args.next_float());
        } else if (letter == 's') {
            char str[256];
            bool have = args.next_int(&v);
            if (!have || !v) snprintf(str, sizeof str, "(null)");
            else hook_ee_string(c, v, str, sizeof str);
            k = snprintf(piece, sizeof piece, spec, str);
        } else if (letter == 'p') {
            args.next_int(&v);
            k = snprintf(piece, sizeof piece, spec, (void *)(uintptr_t)v);
        } else if (letter == 'd' || letter == 'i' || letter == 'c') {
            args.next_int(&v);
            k = snprintf(piece, sizeof piece, spec, (int)(int32_t)v);
        } else {
            args.next_int(&v);
            k = snprintf(piece, sizeof piece, spec, (unsigned)v);
        }
        if (k < 0) continue;
        size_t plen = (size_t)k < sizeof piece ? (size_t)k : sizeof piece - 1;
        // A %c of 0 adds nothing, so the text stays one C string.
        plen = strnlen(piece, plen);
        if (!put(piece, plen)) break;
    }
    return n;
}

extern "C" void cri_printf_hook(EeCpu *c)
{
    char out[1024];
    size_t n = cri_format(c, out, sizeof out);
    fprintf(stderr, "[cri   ] %s%s", out, n && out[n - 1] == '\n' ? "" : "\n");
}
