// SPU2 register operations as the libsd replacement reaches them: voice and
// core parameters, voice switches (key on and off among them), addresses,
// core attributes, the reverb presets and the block input's start and stop.
#include <cstring>

#include "runtime/log.h"
#include "spu2.h"

// spu2_set_effect_attr places ESA by counting this size back from EEA, so a larger entry only
// moves the start of the area down. Entry 1, 0x026C, stands for 0x26C0 bytes.
const uint16_t spu2_preset_area[SPU2_PRESETS] = {
    0x0001, 0x026C, 0x01F4, 0x0484, 0x06FE, 0x0ADE, 0x0F6C, 0x1804, 0x1804, 0x03C0,
};

// A row is copied whole into the core's rev array, so its columns must keep the order of the REV_
// names. Coefficients are read back as signed numbers: 0x8000 in the last two columns means -1.0.
const uint16_t spu2_presets[SPU2_PRESETS][SPU2_REVERB_REGS] = {
    {0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0001,
     0x0001, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0001, 0x0001, 0x0000, 0x0000,
     0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000},
    {0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300, 0x04D6,
     0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF, 0x0336, 0x01B7, 0x0335, 0x01B6, 0x0334, 0x01B5,
     0x0334, 0x01B5, 0x0334, 0x01B5, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000},
    {0x0033, 0x0025, 0x70F0, 0x4FA8, 0xBCE0, 0x4410, 0xC0F0, 0x9C00, 0x5280, 0x4EC0, 0x03E4,
     0x031B, 0x03A4, 0x02AF, 0x0372, 0x0266, 0x031C, 0x025D, 0x025C, 0x018E, 0x022F, 0x0135,
     0x01D2, 0x00B7, 0x018F, 0x00B5, 0x00B4, 0x0080, 0x004C, 0x0026, 0x8000, 0x8000},
    {0x00B1, 0x007F, 0x70F0, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0, 0x5280, 0x4EC0, 0x0904,
     0x076B, 0x0824, 0x065F, 0x07A2, 0x0616, 0x076C, 0x05ED, 0x05EC, 0x042E, 0x050F, 0x0305,
     0x0462, 0x02B7, 0x042F, 0x0265, 0x0264, 0x01B2, 0x0100, 0x0080, 0x8000, 0x8000},
    {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xA680, 0x5680, 0x52C0, 0x0DFB,
     0x0B58, 0x0D09, 0x0A3C, 0x0BD9, 0x0973, 0x0B59, 0x08DA, 0x08D9, 0x05E9, 0x07EC, 0x04B0,
     0x06EF, 0x03D2, 0x05EA, 0x031D, 0x031C, 0x0238, 0x0154, 0x00AA, 0x8000, 0x8000},
    {0x01A5, 0x0139, 0x6000, 0x5000, 0x4C00, 0xB800, 0xBC00, 0xC000, 0x6000, 0x5C00, 0x15BA,
     0x11BB, 0x14C2, 0x10BD, 0x11BC, 0x0DC1, 0x11C0, 0x0DC3, 0x0DC0, 0x09C1, 0x0BC4, 0x07C1,
     0x0A00, 0x06CD, 0x09C2, 0x05C1, 0x05C0, 0x041A, 0x0274, 0x013A, 0x8000, 0x8000},
    {0x033D, 0x0231, 0x7E00, 0x5000, 0xB400, 0xB000, 0x4C00, 0xB000, 0x6000, 0x5400, 0x1ED6,
     0x1A31, 0x1D14, 0x183B, 0x1BC2, 0x16B2, 0x1A32, 0x15EF, 0x15EE, 0x1055, 0x1334, 0x0F2D,
     0x11F6, 0x0C5D, 0x1056, 0x0AE1, 0x0AE0, 0x07A2, 0x0464, 0x0232, 0x8000, 0x8000},
    {0x0003, 0x0003, 0x7FFF, 0x7FFF, 0x0000, 0x0000, 0x0000, 0x8100, 0x0000, 0x0000, 0x1FFD,
     0x0FFD, 0x1009, 0x0009, 0x0000, 0x0000, 0x1009, 0x0009, 0x1FFF, 0x1FFF, 0x1FFE, 0x1FFE,
     0x1FFE, 0x1FFE, 0x1FFE, 0x1FFE, 0x1008, 0x1004, 0x0008, 0x0004, 0x8000, 0x8000},
    {0x0003, 0x0003, 0x7FFF, 0x7FFF, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x1FFD,
     0x0FFD, 0x1009, 0x0009, 0x0000, 0x0000, 0x1009, 0x0009, 0x1FFF, 0x1FFF, 0x1FFE, 0x1FFE,
     0x1FFE, 0x1FFE, 0x1FFE, 0x1FFE, 0x1008, 0x1004, 0x0008, 0x0004, 0x8000, 0x8000},
    {0x0017, 0x0013, 0x70F0, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0x8500, 0x5F80, 0x54C0, 0x0371,
     0x02AF, 0x02E5, 0x01DF, 0x02B0, 0x01D7, 0x0358, 0x026A, 0x01D6, 0x011E, 0x012D, 0x00B1,
     0x011F, 0x0059, 0x01A0, 0x00E3, 0x0058, 0x0040, 0x0028, 0x0014, 0x8000, 0x8000},
};

namespace {

// The position in the list is the register number, so inserting a name would renumber all that
// follow. P_EVOLL, for example, is 11 and matches words 0x0B00 to 0x0BFF.
enum : uint32_t {
    P_VOLL,
    P_VOLR,
    P_PITCH,
    P_ADSR1,
    P_ADSR2,
    P_ENVX,
    P_VOLXL,
    P_VOLXR,
    P_MMIX,
    P_MVOLL,
    P_MVOLR,
    P_EVOLL,
    P_EVOLR,
    P_AVOLL,
    P_AVOLR,
    P_BVOLL,
    P_BVOLR,
};
// The limit falls on P_EVOLL (11 is 0x0B), so the effect, A and B volumes can be written but read
// back as 0.
constexpr uint32_t GET_PARAM_LIMIT = 0x0B00;  // no readable parameter at or above

enum : uint32_t { S_PMON = 19, S_NON, S_KON, S_KOFF, S_ENDX, S_VMIXL, S_VMIXEL, S_VMIXR, S_VMIXER };
enum : uint32_t { A_ESA = 28, A_EEA, A_TSA, A_IRQA, A_SSA, A_LSAX, A_NAX };
// ORed into EEA on a write: 0x1C0000 becomes 0x1DFFFF, the last byte of its block.
constexpr uint32_t EEA_LOW_BITS = 0x1FFFF;   // EEA always ends a 128 KiB block
constexpr uint32_t CLEAR_WORK_AREA = 0x100;  // effect mode flag

// The references point straight into spu2_core, so a Word may be used only while the SPU2 lock it
// was decoded under is still held.
struct Word {
    Spu2Core &core;
    Spu2Voice &voice;
    int core_no, voice_no;
    uint32_t reg;
};

// Every word gives a valid core and voice, since the modulo folds voices 24-31 onto 0-7. Word
// 0x2007 is register 0x20 (A_SSA), core 1, voice 3.
Word decode(uint32_t w)
{
    const int core = (int)(w & 1), voice = (int)((w >> 1) & 31) % SPU2_VOICES;
    return {spu2_core[core], spu2_core[core].voice[voice], core, voice, (w >> 8) & 0xFF};
}

// Restarts each voice in the mask from its start address, even one that is still playing. The
// caller holds the SPU2 lock. LSAX is left alone, so it keeps its old value until a block with the
// loop start flag or a register write changes it.
void key_on(Spu2Core &c, int core, uint32_t mask)
{
    for (int i = 0; i < SPU2_VOICES; i++) {
        if (!(mask >> i & 1)) continue;
        Spu2Voice &v = c.voice[i];
        if (log_level >= 3)
            log_printf("spu2", "key on %d:%02d at %06X pitch %04X adsr %04X %04X vol %04X %04X mix %d%d", core, i,
                       v.ssa, v.pitch, v.adsr1, v.adsr2, v.voll, v.volr, (int)(c.vmixl >> i & 1),
                       (int)(c.vmixr >> i & 1));
        // SSA is used only here. Writing it during playback has no effect on the voice until the
        // next key on.
        v.nax = v.ssa;
        v.envx = 0;
        v.phase = SPU2_ATTACK;
        v.env_counter = 0;
        v.pitch_counter = 0;
        v.last = v.second = 0;
        memset(v.interp, 0, sizeof v.interp);
        // A position of 28 marks the block as used up, so the renderer decodes the one at NAX
        // before it takes the first sample. That decode also sets the block flags, which is why
        // they need no reset here.
        v.block_pos = SPU2_BLOCK_SAMPLES;
        c.endx &= ~(1u << i);
    }
}

// The level is kept, so the release falls from wherever the envelope stands. The caller holds the
// SPU2 lock.
void key_off(Spu2Core &c, uint32_t mask)
{
    for (int i = 0; i < SPU2_VOICES; i++) {
        Spu2Voice &v = c.voice[i];
        // A voice that is off must stay off: setting SPU2_RELEASE would make it count as playing
        // again.
        if (!(mask >> i & 1) || v.phase == SPU2_OFF) continue;
        v.phase = SPU2_RELEASE;
        v.env_counter = 0;
    }
}

// A 16-bit register where the parameter number names one, else nullptr.
uint16_t *param_reg(const Word &w)
{
    // ENVX, VOLXL and VOLXR are left out because the first is a 32-bit field and the other two are
    // computed on reading. The callers handle them.
    switch (w.reg) {
    case P_VOLL: return &w.voice.voll;
    case P_VOLR: return &w.voice.volr;
    case P_PITCH: return &w.voice.pitch;
    case P_ADSR1: return &w.voice.adsr1;
    case P_ADSR2: return &w.voice.adsr2;
    case P_MMIX: return &w.core.mmix;
    case P_MVOLL: return &w.core.mvoll;
    case P_MVOLR: return &w.core.mvolr;
    case P_EVOLL: return &w.core.evoll;
    case P_EVOLR: return &w.core.evolr;
    case P_AVOLL: return &w.core.avoll;
    case P_AVOLR: return &w.core.avolr;
    case P_BVOLL: return &w.core.bvoll;
    case P_BVOLR: return &w.core.bvolr;
    default: return nullptr;
    }
}

uint32_t *switch_reg(const Word &w)
{
    // Key on and key off are actions without a stored mask, so they get nullptr here and read back
    // as 0.
    switch (w.reg) {
    case S_PMON: return &w.core.pmon;
    case S_NON: return &w.core.non;
    case S_ENDX: return &w.core.endx;
    case S_VMIXL: return &w.core.vmixl;
    case S_VMIXEL: return &w.core.vmixel;
    case S_VMIXR: return &w.core.vmixr;
    case S_VMIXER: return &w.core.vmixer;
    default: return nullptr;
    }
}

uint32_t *addr_reg(const Word &w)
{
    switch (w.reg) {
    case A_ESA: return &w.core.esa;
    case A_EEA: return &w.core.eea;
    case A_TSA: return &w.core.tsa;
    case A_IRQA: return &w.core.irqa;
    case A_SSA: return &w.voice.ssa;
    case A_LSAX: return &w.voice.lsax;
    case A_NAX: return &w.voice.nax;
    default: return nullptr;
    }
}

}  // namespace

// The inner block ends before the log call, so an unknown register is logged with the lock already
// released.
void spu2_set_param(uint32_t word, uint16_t value)
{
    {
        std::lock_guard<std::mutex> lk(spu2_lock);
        const Word w = decode(word);
        if (w.reg == P_ENVX) {
            w.voice.envx = value;
            return;
        }
        // The current volumes are computed from the envelope, so a write to them stores nothing
        // and ends in the log.
        if (uint16_t *r = w.reg < P_VOLXL || w.reg > P_VOLXR ? param_reg(w) : nullptr) {
            *r = value;
            return;
        }
    }
    log_printf("spu2", "SetParam %04X = %04X", word, value);
}

uint16_t spu2_get_param(uint32_t word)
{
    if ((word & 0xFFFF) >= GET_PARAM_LIMIT) return 0;
    std::lock_guard<std::mutex> lk(spu2_lock);
    const Word w = decode(word);
    switch (w.reg) {
    case P_ENVX: return (uint16_t)w.voice.envx;
    // The envelope level scaled by the signed volume: level 0x4000 with VOLL 0x2000 (0.5) gives
    // 0x2000, and with VOLL 0x6000 (-0.5) gives 0xE000. The step through int32_t is needed because
    // converting a negative float straight to an unsigned type is undefined.
    case P_VOLXL: return (uint16_t)(int32_t)((float)w.voice.envx * spu2_volume(w.voice.voll));
    case P_VOLXR: return (uint16_t)(int32_t)((float)w.voice.envx * spu2_volume(w.voice.volr));
    default: {
        const uint16_t *r = param_reg(w);
        return r ? *r : 0;
    }
    }
}

void spu2_set_switch(uint32_t word, uint32_t mask)
{
    mask &= SPU2_VOICE_MASK;
    {
        std::lock_guard<std::mutex> lk(spu2_lock);
        const Word w = decode(word);
        switch (w.reg) {
        case S_KON: return key_on(w.core, w.core_no, mask);
        case S_KOFF: return key_off(w.core, mask);
        // Any write clears the end flags of all 24 voices, whatever the mask says.
        case S_ENDX: w.core.endx = 0; return;
        default:
            // The mask replaces the whole register, so bits that are absent from it are switched
            // off.
            if (uint32_t *r = switch_reg(w)) {
                *r = mask;
                if (w.reg == S_VMIXEL && log_level >= 3) log_printf("spu2", "core %u VMIXEL %06X", w.core_no, mask);
                return;
            }
        }
    }
    log_printf("spu2", "SetSwitch %04X = %06X", word, mask);
}

uint32_t spu2_get_switch(uint32_t word)
{
    std::lock_guard<std::mutex> lk(spu2_lock);
    const uint32_t *r = switch_reg(decode(word));
    return r ? *r : 0;
}

// Addresses wrap at 2 MiB, and a word that names no address register is ignored without a log
// line.
void spu2_set_addr(uint32_t word, uint32_t addr)
{
    std::lock_guard<std::mutex> lk(spu2_lock);
    const Word w = decode(word);
    addr &= SPU2_ADDR_MASK;
    if (w.reg == A_EEA) addr |= EEA_LOW_BITS;
    if (uint32_t *r = addr_reg(w)) *r = addr;
}

uint32_t spu2_get_addr(uint32_t word)
{
    std::lock_guard<std::mutex> lk(spu2_lock);
    const uint32_t *r = addr_reg(decode(word));
    return r ? *r : 0;
}

void spu2_set_core_attr(uint32_t word, uint32_t value)
{
    // Bits 1-3 of the word number the attribute, and bits 8-15 play no part. Word 5 is bit 2
    // (SPU2_ATTR_IRQ) of core 1.
    const uint32_t core = word & 1, bit = 1u << ((word >> 1) & 7);
    {
        std::lock_guard<std::mutex> lk(spu2_lock);
        if (value) spu2_core[core].attr |= bit;
        else spu2_core[core].attr &= ~bit;
    }
    if (log_level >= 3) log_printf("spu2", "core %u attr %X = %u", core, word & ~1u, value);
}

uint32_t spu2_get_core_attr(uint32_t word)
{
    std::lock_guard<std::mutex> lk(spu2_lock);
    return spu2_core[word & 1].attr >> ((word >> 1) & 7) & 1;
}

// Loads a preset, adapts it to delay and feedback where it uses them, and places the work area
// below the current EEA. EEA must therefore be set first, as a later write to it does not move
// ESA. A preset number of 10 or more changes nothing.
void spu2_set_effect_attr(int core, uint32_t mode, int16_t depth_l, int16_t depth_r, uint32_t delay, uint32_t feedback)
{
    const uint32_t preset = mode & 0xFF;
    if (preset >= SPU2_PRESETS) return;
    std::lock_guard<std::mutex> lk(spu2_lock);
    Spu2Core &c = spu2_core[core & 1];
    uint16_t *r = c.rev;
    memcpy(r, spu2_presets[preset], sizeof c.rev);
    // Only these two presets use delay and feedback. The lines below build on values just copied
    // from the table, so the copy must come first.
    if (preset == 7 || preset == 8) {
        // The delay in register units of 8 bytes. A delay of 127 gives 0x1000, and the formulas
        // then yield the table's own addresses, such as MLSAME = 0x2000 - 3 = 0x1FFD.
        const uint16_t f = (uint16_t)((delay + 1) * 32);
        // Scales feedback to a coefficient over 32768: 64 gives 16512, about 0.5.
        r[REV_VWALL] = (uint16_t)(feedback * 258);
        r[REV_MLSAME] = (uint16_t)(2 * f - r[REV_DAPF1]);
        r[REV_MRSAME] = (uint16_t)(f - r[REV_DAPF2]);
        r[REV_DLSAME] = (uint16_t)(r[REV_DRSAME] + f);
        r[REV_MLCOMB1] = (uint16_t)(r[REV_MRCOMB1] + f);
        r[REV_MLAPF1] = (uint16_t)(r[REV_MLAPF2] + f);
        r[REV_MRAPF1] = (uint16_t)(r[REV_MRAPF2] + f);
    }
    // The clear flag is dropped here. Mode 0 keeps the reverb off, as spu2_reverb_on tests for it.
    c.effect_mode = preset;
    // The cast keeps the bits, and the reverb reads them as signed again, so negative depths
    // survive.
    c.evoll = (uint16_t)depth_l;
    c.evolr = (uint16_t)depth_r;
    c.rev_pos = 0;
    // With EEA 0x1DFFFF and preset 1 this is 0x1E0001 - 0x26C0 = 0x1DD941. The result is odd, so
    // the reverb drops the low bit on each access.
    c.esa = (c.eea + 2 - 16u * spu2_preset_area[preset]) & SPU2_ADDR_MASK;
    // Whole words from ESA to EEA; nothing when the area is empty.
    if ((mode & CLEAR_WORK_AREA) && c.esa <= c.eea) {
        // For that example the range is 0x1DD940 to 0x1DFFFF, exactly the 0x26C0 bytes of the
        // preset.
        const uint32_t from = c.esa & ~1u, to = (c.eea & SPU2_ADDR_MASK) | 1u;
        memset(spu2_ram + from, 0, to - from + 1);
    }
}

void spu2_block_trans(int core, uint32_t mode, uint32_t iop_addr, uint32_t size)
{
    core &= 1;
    {
        std::lock_guard<std::mutex> lk(spu2_lock);
        Spu2BlockInput &in = spu2_core[core].adma;
        // 0 starts the input from position 0, replacing one that is running, and 2 stops it. Other
        // values change nothing and are only logged.
        switch (mode & 3) {
        case 0:
            in = {1, (mode & 0x10) ? 1u : 0u, iop_addr, 0, 0};
            // Rounds down to whole 1024-byte units: 0x1234 becomes 0x1000.
            in.size = size & ~0x3FFu;
            break;
        case 2: in.active = 0; break;
        default: break;
        }
    }
    log_printf("spu2", "BlockTrans core %d mode %X iop %08X size %X", core, mode, iop_addr, size);
}

uint32_t spu2_block_trans_status(int core)
{
    std::lock_guard<std::mutex> lk(spu2_lock);
    const Spu2BlockInput &in = spu2_core[core & 1].adma;
    if (!in.active) return 0;
    // Bit 24 tells that the second half is being read, and the low 24 bits are the current IOP
    // address. Address 0x100000, size 0x2000 and position 0x1400 give 0x1101400.
    return (in.pos >= in.size / 2 ? 1u << 24 : 0u) | ((in.iop_addr + in.pos) & 0xFFFFFF);
}
