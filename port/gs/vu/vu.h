// The VU0 and VU1 units: their memories, the decoded-pair tables, the
// interpreter and its counters.
#pragma once

#include <cstdint>

#include "gs/vu_internal.h"

// Micro and data memories (VU0 4 KiB each, VU1 16 KiB each), quadword aligned.
extern "C" u8 vu0_code[4096];
extern "C" u8 vu0_mem[4096];
extern "C" u8 vu1_code[16384];

// Index = unit.
extern Vu vu_units[2];

// One instruction pair, decoded on first execution.
struct VuDecoded {
    uint8_t kind;    // VuKind
    uint8_t op;      // VuOp (vu_internal.h), for FMAC
    uint8_t source;  // VuSource, for FMAC
    uint8_t bc;
    uint8_t dest;  // x = bit 3
    uint8_t fs, ft, fd;
    uint8_t acc;    // accumulator form
    uint8_t scale;  // ITOF/FTOI: 0, 4, 12, 15 fraction bits as 0-3
    uint8_t i_bit;
    uint8_t e_bit;
    uint8_t lower_nop;
    uint8_t decoded;
    uint32_t lower;
    uint32_t upper;
};

enum VuKind : uint8_t {
    VU_KIND_NONE,
    VU_KIND_FMAC,
    VU_KIND_OPMSUB,
    VU_KIND_OPMULA,
    VU_KIND_ITOF,
    VU_KIND_FTOI,
    VU_KIND_ABS,
    VU_KIND_CLIP,
};

// Second operand of an FMAC: vf[ft], vf[ft] lane bc, I or Q in every lane.
enum VuSource : uint8_t { VU_SRC_FT, VU_SRC_BC, VU_SRC_I, VU_SRC_Q };

constexpr uint32_t VU_LOWER_NOP = 0x8000033C;
// Fuzz builds lower it so that one input stays quick; the loop is the same.
#ifndef TOVASK_VU_PAIR_BUDGET
#define TOVASK_VU_PAIR_BUDGET 0x400000
#endif
constexpr int VU_PAIR_BUDGET = TOVASK_VU_PAIR_BUDGET;

// Per unit, indexed by pc >> 3 (VU0 uses the first 512).
extern VuDecoded vu_decoded[2][2048];

// Plain counters, reported by the statistics lines.
struct VuStats {
    uint64_t programs;          // started, both units
    uint64_t pairs;             // interpreted
    uint64_t vu1_native;        // VU1 programs finished by compiled code
    uint64_t vu1_interp;        // VU1 programs interpreted in whole or part
    uint32_t vu1_starts[2048];  // interpreted starts per VU1 entry pair
};
extern VuStats vu_stats;

void vu_decode_pair(VuDecoded *out, uint32_t lower, uint32_t upper);

// Runs one program on unit (& 1) from pair start, or from the current pc when
// start is -1, to its end.
void vu_run(int unit, int start, uint32_t itop);

// WAITQ and WAITP: a result in flight becomes visible now.
inline void vu_wait_q(Vu *v)
{
    if (v->q_wait) {
        v->q = v->q_next;
        v->q_wait = 0;
    }
}

inline void vu_wait_p(Vu *v)
{
    if (v->p_wait) {
        v->p = v->p_next;
        v->p_wait = 0;
    }
}

// Lane masks by dest (x = bit 3 selects lane 0), all ones in a selected lane.
struct VuLaneMasks {
    alignas(16) uint32_t m[16][4];
};
extern const VuLaneMasks vu_lane_masks;

// *dst keeps the lanes outside dest and takes value's inside it.
inline void vu_store_masked(float *dst, int dest, __m128 value)
{
    if (dest == 15) {
        _mm_store_ps(dst, value);
        return;
    }
    __m128 m = _mm_load_ps(reinterpret_cast<const float *>(vu_lane_masks.m[dest]));
    _mm_store_ps(dst, _mm_or_ps(_mm_and_ps(m, value), _mm_andnot_ps(m, _mm_load_ps(dst))));
}

// Writes the lanes of vf[reg] in dest; vf0 is never written.
inline void vu_write_vf_masked(Vu *v, int reg, int dest, __m128 value)
{
    if (reg) vu_store_masked(v->vf[reg].f, dest, value);
}
