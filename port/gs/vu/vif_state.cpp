// The VIF1 and VU1 blocks of GS recordings, the VIF and VU statistics lines,
// and the VU1 runner's debugging aids (TOVASK_VUDUMP, TOVASK_VUSNAP,
// TOVASK_VUREC, TOVASK_VUJIT_MISS). Runs on the thread that runs VIF1 and VU1,
// except the statistics lines, which read the plain counters.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/kernel/ee_kernel.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "vif.h"
#include "vu.h"
#include "vu_debug.h"
#include "vu_jit.h"

// Saves and restores VIF1 and VU1 as raw memory images, logs command and program counters, and
// offers hooks to call around VU1 program starts. A load goes first into a staging object, is
// checked there, and reaches the live unit only when no fault is found. Loading VU1 also replaces
// its code memory, so the load invalidates everything derived from the old code. The recording
// hooks form a pair: vu1_rec_before writes a program's input and vu1_rec_after its result, linked
// by rec_this.
uint8_t vu_code_changed_flags[2];

namespace {

// VU1's data and code masks (bytes) and its unit number: constants of the
// machine, never taken from a file.
constexpr u32 VU1_MASK = 0x3FFF;
// Longest Q and P latencies (RSQRT, EATAN): a loaded record never waits longer.
constexpr s32 Q_WAIT_MAX = 13, P_WAIT_MAX = 54;

// The parts are summed as vu1_state_io writes them, the 8 being TOP and ITOP at four bytes each. A
// change in the size of Vu stops the build here instead of silently changing the block.
static_assert(sizeof(Vu) + 8 + sizeof vu1_mem + sizeof vu1_code == VU1_STATE_SIZE);

// Why a read VIF1 record cannot be used, or null. The parser trusts needed
// and held as sizes within the hold buffer, and the registers as the
// commands that set them leave them.
const char *vif_block_fault(const Vif *v)
{
    if (v->CL > 0xFF || v->WL > 0xFF) return "CL or WL";
    if (v->pending != VIF_NONE) {
        // The size is worked out again from the loaded registers and capped at the hold buffer, so
        // the record's own count must agree with its pending command.
        uint32_t need = std::min(vif_data_words(v, v->pending), VIF_HOLD_WORDS);
        if (need == 0 || v->needed != need) return "words needed";
        if (v->held >= v->needed) return "words held";
    }
    if (v->MODE > 3) return "MODE";
    if (v->BASE > 0x3FF || v->OFST > 0x3FF || v->ITOPS > 0x3FF) return "BASE, OFST or ITOPS";
    // 0x7FE is 0x3FF + 0x3FF, the largest BASE and OFST accepted above added together.
    if (v->TOPS > 0x7FE) return "TOPS";
    if (v->DBF > 1) return "DBF";
    return nullptr;
}

const char *vu1_block_fault(const Vu *v, u32 top, u32 itop)
{
    if (v->fl_pos > 3) return "fl_pos";
    if (v->q_wait < 0 || v->q_wait > Q_WAIT_MAX) return "q_wait";
    if (v->p_wait < 0 || v->p_wait > P_WAIT_MAX) return "p_wait";
    // A byte address within the 16 KB of code and on an 8-byte instruction pair, so 0x3FF8 is the
    // highest accepted.
    if (v->pc > VU1_MASK || (v->pc & 7)) return "pc";
    if (top > 0x7FE) return "TOP";
    if (itop > 0x3FF) return "ITOP";
    return nullptr;
}

// Read targets of a load, applied only when the whole block is sound.
Vif vif_loaded;
struct Vu1Loaded {
    Vu vu;
    u32 top, itop;
    alignas(16) u8 mem[16384];
    alignas(16) u8 code[16384];
} vu1_loaded;

bool read_all(FILE *f, void *to, size_t bytes)
{
    return fread(to, 1, bytes, f) == bytes;
}

}  // namespace

// Returns 1 on success and 0 on failure in both directions. A refused load leaves the live
// registers alone but zeroes the command counters; a good one takes the counters from the record.
size_t vif1_state_io(FILE *file, int write)
{
    Vif *vif = &vif_units[1];
    if (write) return fwrite(vif, sizeof *vif, 1, file);
    const char *why = read_all(file, &vif_loaded, sizeof vif_loaded) ? vif_block_fault(&vif_loaded) : "short block";
    if (why) {
        memset(vif->counters, 0, sizeof vif->counters);
        log_printf("vif", "VIF1 state not loaded: %s", why);
        return 0;
    }
    // The checks above do not look at id, so it is set here whatever the record holds.
    vif_loaded.id = 1;
    memcpy(vif, &vif_loaded, sizeof *vif);
    return 1;
}

int vu1_state_io(FILE *file, int write)
{
    Vu *v = &vu_units[1];
    if (write) {
        bool ok = fwrite(v, sizeof *v, 1, file) == 1;
        ok &= fwrite(&vu1_top, 4, 1, file) == 1;
        ok &= fwrite(&vu1_itop, 4, 1, file) == 1;
        ok &= fwrite(vu1_mem, sizeof vu1_mem, 1, file) == 1;
        ok &= fwrite(vu1_code, sizeof vu1_code, 1, file) == 1;
        return ok;
    }
    Vu1Loaded &in = vu1_loaded;
    // Reads stop at the first short one. Their order must match the writes above.
    bool whole = read_all(file, &in.vu, sizeof in.vu) && read_all(file, &in.top, 4) && read_all(file, &in.itop, 4) &&
                 read_all(file, in.mem, sizeof in.mem) && read_all(file, in.code, sizeof in.code);
    const char *why = whole ? vu1_block_fault(&in.vu, in.top, in.itop) : "short block";
    if (why) {
        log_printf("vu", "VU1 state not loaded: %s", why);
        return 0;
    }
    // The record's mem and code are addresses from the process that wrote it, so the live pointers
    // are kept across the structure copy.
    u8 *mem = v->mem, *code = v->code;
    *v = in.vu;
    v->mem = mem;
    v->code = code;
    v->mem_mask = VU1_MASK;
    v->code_mask = VU1_MASK;
    v->id = 1;
    // VI00 is constant zero on the VU.
    v->vi[0] = 0;
    vu1_top = in.top;
    vu1_itop = in.itop;
    memcpy(vu1_mem, in.mem, sizeof vu1_mem);
    memcpy(vu1_code, in.code, sizeof vu1_code);
    // Makes the next enabled vu1_snap_hook hash the loaded code.
    vu_code_changed_flags[1] = 1;
    vujit_code_changed();
    for (VuDecoded &d : vu_decoded[1]) d.decoded = 0;
    return 1;
}

void vif_log_stats()
{
    for (int u = 0; u < 2; u++) {
        char line[512];
        size_t len = 0;
        line[0] = 0;
        for (int code = 0; code < 128; code++) {
            uint64_t n = vif_units[u].counters[code];
            if (!n) continue;
            int w = snprintf(line + len, sizeof line - len, " %02X:%llu", code, (unsigned long long)n);
            // snprintf returns the length it wanted, without the terminator. With 12 bytes left, a
            // 12-character entry does not fit; len has not moved yet, so the partial text can be
            // cut off there.
            if (w < 0 || (size_t)w >= sizeof line - len) {
                line[len] = 0;  // cut at the last whole entry
                break;
            }
            len += (size_t)w;
        }
        if (len) log_printf("vif", "VIF%d commands:%s", u, line);
    }
}

void vu_log_stats()
{
    log_printf("vu", "%llu programs, %llu instruction pairs", (unsigned long long)vu_stats.programs,
               (unsigned long long)vu_stats.pairs);
}

// Debugging aids. Each variable is read at its first use and kept.
namespace {

// A negative cache means not read yet; later changes to the setting go unnoticed.
bool env_set(int *cached, Setting s)
{
    if (*cached < 0) *cached = setting_on(s);
    return *cached;
}

int dump_on = -1, snap_on = -1, miss_on = -1;
bool dumped;

bool dump_file(const char *path, const u8 *data, size_t bytes)
{
    FILE *f = fopen(path, "wb");
    if (!f) {
        log_printf("vu", "cannot create %s", path);
        return false;
    }
    bool ok = fwrite(data, 1, bytes, f) == bytes;
    // Buffered data may first fail to reach the disk at the close, so its result counts too.
    ok &= fclose(f) == 0;
    if (!ok) log_printf("vu", "cannot write %s", path);
    return ok;
}

constexpr unsigned SNAP_MAX = 4096;
uint64_t snap_hashes[SNAP_MAX];
unsigned snap_count;
uint32_t snap_starts;

// Folds the code in as 2048 words of 8 bytes, XOR before multiply, so the order of the words
// matters as well as their values.
uint64_t code_hash()
{
    uint64_t h = 0x14650FB0739D0383ull;
    for (size_t k = 0; k < sizeof vu1_code; k += 8) {
        uint64_t w;
        memcpy(&w, vu1_code + k, 8);
        h = (h ^ w) * 0x100000001B3ull;
    }
    return h;
}

// The first vu1_rec_before moves unread to on or off. From on, the end of the window or a failed
// write leads to closed; off and closed are final.
enum class Rec { unread, off, on, closed };
Rec rec_state = Rec::unread;
FILE *rec_file;
uint64_t rec_from;
bool rec_this;

// A failure closes the file and clears rec_this. Callers test rec_this before each further write,
// as rec_file is null by then.
void rec_write(const void *data, size_t bytes)
{
    if (fwrite(data, 1, bytes, rec_file) != bytes) {
        log_printf("vu", "VU1 recording: write failed, closed");
        fclose(rec_file);
        rec_file = nullptr;
        rec_state = Rec::closed;
        rec_this = false;
    }
}

}  // namespace

void vu1_dump_hook(int start)
{
    if (!env_set(&dump_on, SETTING_VUDUMP) || dumped || vu_stats.programs <= 200) return;
    // Set before writing, so a failed dump is not tried again at every later start.
    dumped = true;
    bool ok = dump_file("build/vu1_code.bin", vu1_code, sizeof vu1_code);
    ok &= dump_file("build/vu1_mem.bin", vu1_mem, sizeof vu1_mem);
    if (ok) log_printf("vu", "dumped VU1 code and data before starting %03X", (unsigned)start);
}

void vu1_snap_hook()
{
    if (!env_set(&snap_on, SETTING_VUSNAP)) return;
    snap_starts++;
    if (!vu_code_changed_flags[1]) return;
    // Consumes the flag, so unchanged code is not hashed at each start. A hash already listed, or
    // a full table, logs nothing.
    vu_code_changed_flags[1] = 0;
    uint64_t h = code_hash();
    if (std::find(snap_hashes, snap_hashes + snap_count, h) != snap_hashes + snap_count || snap_count >= SNAP_MAX)
        return;
    snap_hashes[snap_count++] = h;
    log_printf("vu", "VU1 code snapshot %u: %016llX (after %u program starts)", snap_count, (unsigned long long)h,
               snap_starts);
}

void vu1_rec_before()
{
    if (rec_state == Rec::unread) {
        const char *path = setting_text(SETTING_VUREC);
        rec_file = path ? fopen(path, "wb") : nullptr;
        rec_state = rec_file ? Rec::on : Rec::off;
        rec_from = setting_unsigned(SETTING_VUREC_FROM);
    }
    rec_this = false;
    if (rec_state != Rec::on) return;
    uint64_t vb = vblank_count.load(std::memory_order_relaxed);
    // The window is 20 vblanks: with rec_from 100, starts at counts 100 to 119 are recorded, and
    // the first start at 120 or later closes the file.
    if (vb >= rec_from + 20) {
        fclose(rec_file);
        rec_file = nullptr;
        rec_state = Rec::closed;
        return;
    }
    if (vb < rec_from) return;
    rec_this = true;
    // A reader of the recording depends on this order: Vu, data, code, TOP, ITOP, then Vu and data
    // again from vu1_rec_after. It differs from vu1_state_io, which puts TOP and ITOP before the
    // memories.
    rec_write(&vu_units[1], sizeof(Vu));
    if (rec_this) rec_write(vu1_mem, sizeof vu1_mem);
    if (rec_this) rec_write(vu1_code, sizeof vu1_code);
    if (rec_this) rec_write(&vu1_top, 4);
    if (rec_this) rec_write(&vu1_itop, 4);
}

void vu1_rec_after()
{
    if (!rec_this) return;
    rec_write(&vu_units[1], sizeof(Vu));
    if (rec_this) rec_write(vu1_mem, sizeof vu1_mem);
    rec_this = false;
}

void vu1_interp_report()
{
    // Reports when the interpreted count is a multiple of 16384, to keep the log short.
    if (!env_set(&miss_on, SETTING_VUJIT_MISS) || vu_stats.vu1_interp % 16384) return;
    // One slot for each 8-byte pair of the 16 KB code memory: slot 0x10 is logged as address 080.
    for (uint32_t k = 0; k < 2048; k++)
        if (vu_stats.vu1_starts[k] > 500)
            log_printf("vu", "interpreted from %03X: %u times", k * 8, vu_stats.vu1_starts[k]);
}
