// VIF0 and VIF1: the stream parser that holds a command until its data has
// arrived, the command table, starting VU programs with VIF1's double
// buffering, MPG and DIRECT. Everything is synchronous: a started program runs
// to its end before the next word is decoded.
#include <algorithm>
#include <cstring>

#include "gs/gif.h"
#include "runtime/log.h"
#include "vif.h"
#include "vu.h"
#include "vu_jit.h"

alignas(16) u8 vu0_code[4096];
// Data memories on 64 bytes, so UNPACK's 256-bit stores start aligned.
alignas(64) u8 vu0_mem[4096];
alignas(16) u8 vu1_code[16384];
alignas(64) u8 vu1_mem[16384];
u32 vu1_top;
u32 vu1_itop;

static constexpr Vif make_vif(int id)
{
    Vif v{};
    v.id = id;
    v.pending = VIF_NONE;
    return v;
}

constinit Vif vif_units[2] = {make_vif(0), make_vif(1)};

namespace {

// A DIRECT larger than the hold buffer goes to PATH2 in pieces of this many
// quadwords, so its data is never parsed as commands.
constexpr uint32_t DIRECT_PIECE_QW = VIF_HOLD_WORDS / 4;

constexpr uint32_t code_of(uint32_t cmd)
{
    return (cmd >> 24) & 0x7F;
}

constexpr uint32_t imm_of(uint32_t cmd)
{
    return cmd & 0xFFFF;
}

constexpr uint32_t num_of(uint32_t cmd)
{
    return (cmd >> 16) & 0xFF;
}

bool is_direct(uint32_t code)
{
    return code == 0x50 || code == 0x51;
}

uint32_t direct_qwords(uint32_t cmd)
{
    return imm_of(cmd) ? imm_of(cmd) : 65536;
}

uint32_t unpack_words(const Vif *vif, uint32_t cmd)
{
    uint32_t code = code_of(cmd), vl = code & 3, vn = (code >> 2) & 3;
    uint32_t bits = vl == 3 ? 16 : (32 >> vl) * (vn + 1);
    uint32_t n = num_of(cmd) ? num_of(cmd) : 256;
    uint32_t qwords = n;
    if (vif->CL < vif->WL && vif->CL != 0) qwords = vif->CL * (n / vif->WL) + std::min(n % vif->WL, vif->CL);
    return (qwords * bits + 31) >> 5;
}

// Plain counters, one per code shared by both units: the message is printed
// at the first occurrence and every 256th after.
uint8_t unknown_seen[128];
unsigned mscal_logged, unpack_logged;

using CommandFn = void (*)(Vif *vif, uint32_t cmd, const uint32_t *data);

void cmd_nothing(Vif *, uint32_t, const uint32_t *) {}

void cmd_unknown(Vif *vif, uint32_t cmd, const uint32_t *)
{
    if (unknown_seen[code_of(cmd)]++ == 0) log_printf("vif", "VIF%d: unknown command %02X", vif->id, code_of(cmd));
}

void cmd_stcycl(Vif *vif, uint32_t cmd, const uint32_t *)
{
    vif->CL = imm_of(cmd) & 0xFF;
    vif->WL = (imm_of(cmd) >> 8) & 0xFF;
}

void cmd_offset(Vif *vif, uint32_t cmd, const uint32_t *)
{
    vif->OFST = imm_of(cmd) & 0x3FF;
    vif->DBF = 0;
    vif->TOPS = vif->BASE;
}

void cmd_base(Vif *vif, uint32_t cmd, const uint32_t *)
{
    vif->BASE = imm_of(cmd) & 0x3FF;
    vif->DBF = 0;
    vif->TOPS = vif->BASE;
}

void cmd_itop(Vif *vif, uint32_t cmd, const uint32_t *)
{
    vif->ITOPS = imm_of(cmd) & 0x3FF;
}

void cmd_stmod(Vif *vif, uint32_t cmd, const uint32_t *)
{
    vif->MODE = imm_of(cmd) & 3;
}

// MSCAL, MSCALF, MSCNT. VIF1 swaps its input buffers first.
void cmd_mscal(Vif *vif, uint32_t cmd, const uint32_t *)
{
    if (vif->id == 1) {
        vu1_top = vif->TOPS;
        vif->TOPS = vif->DBF ? vif->BASE : vif->BASE + vif->OFST;
        vif->DBF ^= 1;
        if (log_level >= 2 && mscal_logged < 30) {
            mscal_logged++;
            log_printf("vif", "MSCAL %03X top %03X itop %03X base %03X ofst %03X", imm_of(cmd), vu1_top, vif->ITOPS,
                       vif->BASE, vif->OFST);
        }
    }
    vu_run(vif->id, code_of(cmd) == 0x17 ? -1 : (int)imm_of(cmd), vif->ITOPS);
}

void cmd_stmask(Vif *vif, uint32_t, const uint32_t *data)
{
    vif->MASK = data[0];
}

void cmd_strow(Vif *vif, uint32_t, const uint32_t *data)
{
    memcpy(vif->ROW, data, 16);
}

void cmd_stcol(Vif *vif, uint32_t, const uint32_t *data)
{
    memcpy(vif->COL, data, 16);
}

void cmd_mpg(Vif *vif, uint32_t cmd, const uint32_t *data)
{
    vu_mpg_write(vif->id, imm_of(cmd) * 8, data, num_of(cmd) ? num_of(cmd) * 2 : 512);
}

void cmd_direct(Vif *vif, uint32_t cmd, const uint32_t *data)
{
    if (vif->id == 1) gif_path2(reinterpret_cast<const uint8_t *>(data), imm_of(cmd));
}

void cmd_unpack(Vif *vif, uint32_t cmd, const uint32_t *data)
{
    uint32_t imm = imm_of(cmd);
    bool flg = (imm >> 15) & 1;
    VifUnpack ctx = {cmd,       vif->CL,  vif->WL,  vif->MODE,
                     vif->MASK, vif->ROW, vif->COL, vif->id == 1 && flg ? vif->TOPS : 0};
    if (vif->id == 1 && log_level >= 2 && unpack_logged < 30) {
        unpack_logged++;
        log_printf("vif", "UNPACK %02X addr %03X num %u flg %u usn %u tops %03X cl %u wl %u mode %u", code_of(cmd),
                   imm & 0x3FF, num_of(cmd), (unsigned)flg, (imm >> 14) & 1, vif->TOPS, vif->CL, vif->WL, vif->MODE);
    }
    vif_unpack(vif->id, &ctx, data);
}

struct CommandTable {
    CommandFn fn[128];
};

constexpr CommandTable make_commands()
{
    CommandTable t{};
    for (auto &f : t.fn) f = cmd_unknown;
    t.fn[0x00] = cmd_nothing;  // NOP
    t.fn[0x01] = cmd_stcycl;
    t.fn[0x02] = cmd_offset;
    t.fn[0x03] = cmd_base;
    t.fn[0x04] = cmd_itop;
    t.fn[0x05] = cmd_stmod;
    t.fn[0x06] = cmd_nothing;  // MSKPATH3
    t.fn[0x07] = cmd_nothing;  // MARK
    t.fn[0x10] = cmd_nothing;  // FLUSHE: nothing runs in the background
    t.fn[0x11] = cmd_nothing;  // FLUSH
    t.fn[0x13] = cmd_nothing;  // FLUSHA
    t.fn[0x14] = cmd_mscal;
    t.fn[0x15] = cmd_mscal;  // MSCALF
    t.fn[0x17] = cmd_mscal;  // MSCNT
    t.fn[0x20] = cmd_stmask;
    t.fn[0x30] = cmd_strow;
    t.fn[0x31] = cmd_stcol;
    t.fn[0x4A] = cmd_mpg;
    t.fn[0x50] = cmd_direct;
    t.fn[0x51] = cmd_direct;  // DIRECTHL
    for (int c = 0x60; c < 0x80; c++) t.fn[c] = cmd_unpack;
    return t;
}

constexpr CommandTable commands = make_commands();

// Index of the command's first data word, counted from the call's first word.
unsigned data_start(uint32_t cmd, unsigned i)
{
    return is_direct(code_of(cmd)) ? (i + 1 + 3) & ~3u : i + 1;
}

// The words the parser collects for cmd: a DIRECT too large for the hold
// buffer is collected one piece at a time.
uint32_t held_words(const Vif *vif, uint32_t cmd)
{
    return std::min(vif_data_words(vif, cmd), VIF_HOLD_WORDS);
}

// A command whose collected data is complete. A piece of a large DIRECT that
// is not its last goes to PATH2 and the rest becomes the pending command.
void complete(Vif *vif, uint32_t cmd, const uint32_t *data)
{
    if (is_direct(code_of(cmd)) && direct_qwords(cmd) > DIRECT_PIECE_QW) {
        if (vif->id == 1) gif_path2(reinterpret_cast<const uint8_t *>(data), DIRECT_PIECE_QW);
        vif->pending = (cmd & 0xFFFF0000u) | (direct_qwords(cmd) - DIRECT_PIECE_QW);
        vif->needed = held_words(vif, vif->pending);
        vif->held = 0;
        return;
    }
    vif_command(vif, cmd, data);
}

}  // namespace

uint32_t vif_data_words(const Vif *vif, uint32_t cmd)
{
    uint32_t code = code_of(cmd);
    if (code >= 0x60) return unpack_words(vif, cmd);
    switch (code) {
    case 0x20: return 1;
    case 0x30:
    case 0x31: return 4;
    case 0x4A: return num_of(cmd) ? num_of(cmd) * 2 : 512;
    case 0x50:
    case 0x51: return direct_qwords(cmd) * 4;
    default: return 0;
    }
}

void vif_command(Vif *vif, uint32_t cmd, const uint32_t *data)
{
    uint32_t code = code_of(cmd);
    vif->counters[code]++;
    commands.fn[code](vif, cmd, data);
}

void vif_write(Vif *vif, const uint32_t *words, unsigned count)
{
    unsigned i = 0;
    while (i < count) {
        if (vif->pending != VIF_NONE) {
            unsigned take = std::min(vif->needed - vif->held, count - i);
            memcpy(vif->buffer + vif->held, words + i, 4 * (size_t)take);
            vif->held += take;
            i += take;
            if (vif->held == vif->needed) {
                uint32_t cmd = vif->pending;
                vif->pending = VIF_NONE;
                complete(vif, cmd, vif->buffer);
            }
            continue;
        }
        uint32_t cmd = words[i];
        uint32_t need = held_words(vif, cmd);
        if (need == 0) {
            vif_command(vif, cmd, nullptr);
            i++;
            continue;
        }
        unsigned start = data_start(cmd, i);
        if (start >= count || count - start < need) {
            vif->pending = cmd;
            vif->needed = need;
            vif->held = 0;
            i = std::min(start, count);
            continue;
        }
        complete(vif, cmd, words + start);
        i = start + need;
    }
}

void vif0_write_qwords(const void *data, int quadwords)
{
    if (quadwords > 0) vif_write(&vif_units[0], static_cast<const uint32_t *>(data), 4 * (unsigned)quadwords);
}

void vif1_write_qwords(const void *data, int quadwords)
{
    if (quadwords > 0) vif_write(&vif_units[1], static_cast<const uint32_t *>(data), 4 * (unsigned)quadwords);
}

void vif_write_tag_words(int unit, const uint32_t *words)
{
    vif_write(&vif_units[unit & 1], words, 2);
}

// Words equal to those in memory change nothing, so rewriting a program with
// its own words keeps compiled code and decoded pairs.
void vu_mpg_write(int unit, uint32_t byte_address, const uint32_t *words, unsigned count)
{
    u8 *code = unit ? vu1_code : vu0_code;
    uint32_t mask = unit ? 0x3FFF : 0xFFF;
    bool changed = false;
    for (unsigned k = 0; k < count; k++) {
        u8 *at = code + ((byte_address + 4 * k) & mask);
        if (memcmp(at, words + k, 4) != 0) {
            memcpy(at, words + k, 4);
            changed = true;
        }
    }
    if (changed) vu_code_changed(unit, byte_address & mask, 4 * count);
}

void vu_code_changed(int unit, uint32_t byte_start, uint32_t byte_length)
{
    unit &= 1;
    vu_code_changed_flags[unit] = 1;
    if (unit == 1) vujit_code_changed();
    if (byte_length == 0) return;
    uint32_t entries = unit ? 2048 : 512;
    uint32_t first = byte_start >> 3, last = (byte_start + byte_length - 1) >> 3;
    uint32_t n = std::min(last - first + 1, entries);
    for (uint32_t k = 0; k < n; k++) vu_decoded[unit][(first + k) % entries].decoded = 0;
}
