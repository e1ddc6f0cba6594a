// VIF0 and VIF1: the command streams that the DMA controller and GS replay
// feed, UNPACK into VU data memory, MPG into micro memory, and the state
// blocks, statistics and debugging aids around them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// State of one VIF unit. GS recordings hold VIF1's record byte for byte, so
// the layout is fixed (little-endian, 263,256 bytes).
struct Vif {
    int32_t id;              // 0 or 1
    uint32_t pending;        // command whose data is being collected; VIF_NONE = none
    uint32_t needed;         // data words the pending command needs
    uint32_t held;           // data words collected so far
    uint32_t buffer[65536];  // the collected data words
    uint32_t CL, WL;         // STCYCL
    uint32_t MODE;           // STMOD, 0-3
    uint32_t MASK;           // STMASK
    uint32_t ROW[4];         // STROW
    uint32_t COL[4];         // STCOL
    uint32_t BASE, OFST;     // 10 bits each
    uint32_t TOPS;           // address of the current input buffer
    uint32_t ITOPS;          // VU1's ITOP for the next program
    uint32_t reserved;       // kept so that the recorded layout holds
    uint32_t DBF;            // double-buffer flag, 0 or 1
    uint64_t counters[128];  // commands carried out, by command code
};

constexpr uint32_t VIF_NONE = 0xFFFFFFFFu;
constexpr uint32_t VIF_HOLD_WORDS = 65536;

static_assert(offsetof(Vif, buffer) == 16);
static_assert(offsetof(Vif, CL) == 262160);
static_assert(offsetof(Vif, MASK) == 262172);
static_assert(offsetof(Vif, ROW) == 262176);
static_assert(offsetof(Vif, COL) == 262192);
static_assert(offsetof(Vif, BASE) == 262208);
static_assert(offsetof(Vif, TOPS) == 262216);
static_assert(offsetof(Vif, ITOPS) == 262220);
static_assert(offsetof(Vif, reserved) == 262224);
static_assert(offsetof(Vif, DBF) == 262228);
static_assert(offsetof(Vif, counters) == 262232);
static_assert(sizeof(Vif) == 263256);

// VIF0, VIF1.
extern Vif vif_units[2];

// What the unpacker needs of one UNPACK command.
struct VifUnpack {
    uint32_t command;
    uint32_t CL, WL, MODE, MASK;
    uint32_t *row;  // the unit's ROW, updated by MODE 2
    const uint32_t *col;
    uint32_t base;  // TOPS for VIF1 with FLG set, else 0
};

// vif.cpp: the stream parser, the commands, MPG and code changes.
// Feeds 4 x quadwords words of a channel's data into VIF0 or VIF1.
void vif0_write_qwords(const void *data, int quadwords);
void vif1_write_qwords(const void *data, int quadwords);
// The two words of a DMA tag's upper half (tag transfer); unit 0 or 1.
void vif_write_tag_words(int unit, const uint32_t *words);
void vif_write(Vif *vif, const uint32_t *words, unsigned count);
// One complete command; data is null for commands without data.
void vif_command(Vif *vif, uint32_t command, const uint32_t *data);
// Data words the command needs (0: none); DIRECT can need more than the hold buffer.
uint32_t vif_data_words(const Vif *vif, uint32_t command);
void vu_mpg_write(int unit, uint32_t byte_address, const uint32_t *words, unsigned count);
void vu_code_changed(int unit, uint32_t byte_start, uint32_t byte_length);

// vif_unpack.cpp: UNPACK into vu0_mem or vu1_mem; data holds what
// vif_data_words asked for.
void vif_unpack(int unit, const VifUnpack *ctx, const void *data);
// The same with a choice of fast forms, for tests and benchmarks:
// VIF_UNPACK_FAST_SSE leaves out the 256-bit ones, which VIF_UNPACK_FAST
// (and the call above) takes where the processor has them.
enum VifUnpackPath { VIF_UNPACK_FAST, VIF_UNPACK_FAST_SSE };
void vif_unpack(int unit, const VifUnpack *ctx, const void *data, VifUnpackPath path);
// The fast form of masked UNPACK (MODE 0, CL >= WL, not V4-5).
void vif_unpack_masked(int unit, const VifUnpack *ctx, const void *data);

// vif_state.cpp: state blocks of GS recordings, statistics, debugging aids.
// Set by code changes; the VU1 snapshot aid clears VU1's.
extern uint8_t vu_code_changed_flags[2];
constexpr size_t VU1_STATE_SIZE = 33480;
// write != 0: writes VIF1's record, returns the item count (1 on success).
// write == 0: reads and checks a record; 1 when it was loaded, 0 when it was
// short or damaged (VIF1 is then left as it was, its counters cleared).
size_t vif1_state_io(FILE *file, int write);
// The same for VU1's record, TOP, ITOP and memories; 1 on success.
int vu1_state_io(FILE *file, int write);
void vif_log_stats();
void vu_log_stats();
