// The SPU2: two cores of 24 voices that play ADPCM samples from 2 MiB of sound
// RAM with pitch, envelopes and volumes, a reverb worked in that RAM, and the
// streamed block input (ADMA) from IOP memory. There are no hardware
// registers: the libsd replacement sets everything, the clock thread mixes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

constexpr uint32_t SPU2_RAM_SIZE = 0x200000;
constexpr uint32_t SPU2_ADDR_MASK = 0x1FFFFF;
constexpr int SPU2_CORES = 2;
constexpr int SPU2_VOICES = 24;
constexpr uint32_t SPU2_VOICE_MASK = 0xFFFFFF;
constexpr uint32_t SPU2_MIX_MAX = 256;  // frames per core mix
constexpr int SPU2_BLOCK_SAMPLES = 28;
constexpr int SPU2_REVERB_REGS = 32;
constexpr int SPU2_PRESETS = 10;

enum : int32_t { SPU2_OFF, SPU2_ATTACK, SPU2_DECAY, SPU2_SUSTAIN, SPU2_RELEASE };
// Flags byte of an ADPCM block.
enum : uint8_t { SPU2_BLOCK_END = 1, SPU2_BLOCK_REPEAT = 2, SPU2_BLOCK_LOOP_START = 4 };
// Core attribute bits that do something; the others are only stored.
enum : uint32_t { SPU2_ATTR_EFFECT = 1u << 1, SPU2_ATTR_IRQ = 1u << 2 };

// The reverb registers in the order the presets list them: d/m are addresses
// in units of 8 bytes, v are signed coefficients over 32768.
enum : int {
    REV_DAPF1,
    REV_DAPF2,
    REV_VIIR,
    REV_VCOMB1,
    REV_VCOMB2,
    REV_VCOMB3,
    REV_VCOMB4,
    REV_VWALL,
    REV_VAPF1,
    REV_VAPF2,
    REV_MLSAME,
    REV_MRSAME,
    REV_MLCOMB1,
    REV_MRCOMB1,
    REV_MLCOMB2,
    REV_MRCOMB2,
    REV_DLSAME,
    REV_DRSAME,
    REV_MLDIFF,
    REV_MRDIFF,
    REV_MLCOMB3,
    REV_MRCOMB3,
    REV_MLCOMB4,
    REV_MRCOMB4,
    REV_DLDIFF,
    REV_DRDIFF,
    REV_MLAPF1,
    REV_MRAPF1,
    REV_MLAPF2,
    REV_MRAPF2,
    REV_VLIN,
    REV_VRIN,
};

struct Spu2Voice {
    uint16_t voll, volr;  // bit 15: full volume
    uint16_t pitch;       // 4096 = one source sample per output frame
    uint16_t adsr1, adsr2;
    uint32_t ssa, lsax, nax;  // start, loop and current block (byte addresses)
    int32_t envx;             // envelope level 0-0x7FFF
    int32_t phase;
    int32_t env_counter;
    uint32_t pitch_counter;  // 12 fraction bits
    int16_t last, second;    // ADPCM history
    int16_t block[SPU2_BLOCK_SAMPLES];
    uint32_t block_pos;  // 28: the next sample needs a new block
    uint8_t flags;       // of the block being played
    int16_t interp[4];   // oldest first
};

struct Spu2BlockInput {
    uint32_t active, loop, iop_addr, size, pos;
};

struct Spu2Core {
    Spu2Voice voice[SPU2_VOICES];
    uint32_t vmixl, vmixr, vmixel, vmixer;  // dry and reverb voice masks
    uint32_t endx;
    uint32_t pmon, non;  // stored only
    uint16_t mmix;       // stored only
    uint16_t mvoll, mvolr, evoll, evolr, avoll, avolr, bvoll, bvolr;
    uint32_t attr;
    uint32_t irqa, esa, eea, tsa;
    Spu2BlockInput adma;
    uint32_t effect_mode;
    uint16_t rev[SPU2_REVERB_REGS];
    uint32_t rev_pos;  // byte offset in the work area
    float rev_acc[2], rev_prev[2], rev_cur[2];
    uint32_t rev_half;  // half-rate toggle
};

// The SPU2 lock guards spu2_ram and spu2_core. Innermost of the EE kernel
// lock, the IOP lock and this one; the clock thread takes it for mixing only
// after it has released the IOP lock.
extern std::mutex spu2_lock;
extern uint8_t spu2_ram[SPU2_RAM_SIZE];
extern Spu2Core spu2_core[SPU2_CORES];
// Bit n: core n reached its IRQ address. Set with OR while mixing, taken with
// an exchange by the dispatcher.
extern std::atomic<uint32_t> spu2_irq_bits;

// spu2.cpp: state, RAM copies, the IRQ bits, the core and output mix, the block input.
// Clears both cores (not the RAM); block positions 28, EEA 0x1DFFFF / 0x1FFFFF.
void spu2_init();
// Byte copies under the SPU2 lock; SPU addresses wrap at 2 MiB.
void spu2_ram_write(uint32_t spu_addr, const void *src, uint32_t count);
void spu2_ram_read(uint32_t spu_addr, void *dst, uint32_t count);
// Adds n frames of SPU2 output to an interleaved stereo buffer (taken in runs
// of at most 256).
void spu2_mix(float *stereo, uint32_t n);
// One core's n frames (at most 256) into two cleared arrays; SPU2 lock held.
void spu2_core_mix(int core, float *left, float *right, uint32_t n);
// The IRQ bits, atomically cleared.
uint32_t spu2_irq_take();
// Marks the transfer of core (AND 1) done and sets the IOP tick flag.
void spu2_dma_done(int core);
// Volume factor of a VOL register: 1.0 with bit 15, else (value << 1 as a
// signed 16-bit number) / 32768.
float spu2_volume(uint16_t v);

// spu2_regs.cpp: the register operations behind libsd (each takes the lock).
// A register word: bit 0 core, bits 1-5 voice (24-31 name 0-7), bits 8-15 register.
void spu2_set_param(uint32_t word, uint16_t value);
uint16_t spu2_get_param(uint32_t word);
void spu2_set_switch(uint32_t word, uint32_t mask);
uint32_t spu2_get_switch(uint32_t word);
void spu2_set_addr(uint32_t word, uint32_t addr);
uint32_t spu2_get_addr(uint32_t word);
void spu2_set_core_attr(uint32_t word, uint32_t value);
uint32_t spu2_get_core_attr(uint32_t word);
void spu2_set_effect_attr(int core, uint32_t mode, int16_t depth_l, int16_t depth_r, uint32_t delay, uint32_t feedback);
void spu2_block_trans(int core, uint32_t mode, uint32_t iop_addr, uint32_t size);
uint32_t spu2_block_trans_status(int core);
// The ten reverb presets and their work-area sizes in units of 16 bytes.
extern const uint16_t spu2_presets[SPU2_PRESETS][SPU2_REVERB_REGS];
extern const uint16_t spu2_preset_area[SPU2_PRESETS];
