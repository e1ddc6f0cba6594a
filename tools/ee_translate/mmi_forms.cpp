/*
 * Turns one multimedia instruction into a block of C text that carries it out on the state behind
 * ctx. A constant table pairs an operation with a body template and flags; mmi_form finds the
 * entry, and mmi_emit fills in register numbers and the shift amount, then wraps the body in code
 * that loads the operands first and stores the results last. The templates are plain strings here,
 * so a slip in one shows only when the generated text is compiled or run. A caller looks up the
 * form and checks it for null before emitting, since mmi_emit takes a reference.
 */
#include "mmi_forms.h"

#include <vector>

using enum Op;

// Builds a loop over n lanes as text: the count is pasted in as written and expr follows the loop
// header directly. Only the first statement of expr belongs to the loop, so a body with several
// statements needs its own braces, as PEXT5 and PPAC5 have.
#define LANES(n, expr) "for (int i = 0; i < " #n "; i++) " expr
// Saturating lane arithmetic in a wider type.
#define SAT(n, field, wide, op, lo, hi)                                                                                \
    "for (int i = 0; i < " #n "; i++) { const " wide " v = (" wide ")s." field "[i] " op " t." field "[i]; "           \
    "d." field "[i] = v > " hi " ? " hi " : v < " lo " ? " lo " : v; }"
// The eight halfword products.
#define HPROD "int32_t p[8]; for (int i = 0; i < 8; i++) p[i] = (int32_t)s.sh[i] * t.sh[i]; "

// Bodies see only the names mmi_emit declares, and the flags must match what a body touches. QFSRV
// shifts the 256-bit value s:t right: for n = 72, q is 1 and r is 8, so d.d[0] is c[1] >> 8 joined
// with c[2] << 56; the test on r avoids an undefined shift by 64. PLZCW counts the bits that
// repeat the sign: 0xFFFF0000 becomes 0x0000FFFF, whose 16 leading zeros less one give 15, and a
// zero v skips __builtin_clz, which is undefined there. PEXT5 widens 0x7FFF to 0x00F8F8F8.
static const MmiForm forms[] = {
    // Word, halfword and byte arithmetic.
    {PADDW, 0, LANES(4, "d.w[i] = s.w[i] + t.w[i];")},
    {PSUBW, 0, LANES(4, "d.w[i] = s.w[i] - t.w[i];")},
    {PADDH, 0, LANES(8, "d.h[i] = (uint16_t)(s.h[i] + t.h[i]);")},
    {PSUBH, 0, LANES(8, "d.h[i] = (uint16_t)(s.h[i] - t.h[i]);")},
    {PADDB, 0, LANES(16, "d.b[i] = (uint8_t)(s.b[i] + t.b[i]);")},
    {PSUBB, 0, LANES(16, "d.b[i] = (uint8_t)(s.b[i] - t.b[i]);")},
    {PADDSW, 0, SAT(4, "sw", "int64_t", "+", "INT32_MIN", "INT32_MAX")},
    {PSUBSW, 0, SAT(4, "sw", "int64_t", "-", "INT32_MIN", "INT32_MAX")},
    {PADDSH, 0, SAT(8, "sh", "int32_t", "+", "-32768", "32767")},
    {PSUBSH, 0, SAT(8, "sh", "int32_t", "-", "-32768", "32767")},
    {PADDSB, 0, SAT(16, "sb", "int32_t", "+", "-128", "127")},
    {PSUBSB, 0, SAT(16, "sb", "int32_t", "-", "-128", "127")},
    {PADDUW, 0, "ee_paddu_w(&d, &s, &t);"},
    {PSUBUW, 0, LANES(4, "d.w[i] = s.w[i] > t.w[i] ? s.w[i] - t.w[i] : 0;")},
    {PADDUH, 0, SAT(8, "h", "int32_t", "+", "0", "0xFFFF")},
    {PSUBUH, 0, SAT(8, "h", "int32_t", "-", "0", "0xFFFF")},
    {PADDUB, 0, SAT(16, "b", "int32_t", "+", "0", "0xFF")},
    {PSUBUB, 0, SAT(16, "b", "int32_t", "-", "0", "0xFF")},
    {PADSBH, 0,
     "for (int i = 0; i < 4; i++) { d.h[i] = (uint16_t)(s.h[i] - t.h[i]); "
     "d.h[i + 4] = (uint16_t)(s.h[i + 4] + t.h[i + 4]); }"},
    {PABSW, 0, LANES(4, "d.w[i] = t.sw[i] == INT32_MIN ? 0x7FFFFFFFu : (uint32_t)(t.sw[i] < 0 ? -t.sw[i] : t.sw[i]);")},
    {PABSH, 0, LANES(8, "d.h[i] = t.sh[i] == -32768 ? 0x7FFF : (uint16_t)(t.sh[i] < 0 ? -t.sh[i] : t.sh[i]);")},
    // Compares, maxima and minima.
    {PCGTW, 0, LANES(4, "d.w[i] = s.sw[i] > t.sw[i] ? 0xFFFFFFFFu : 0;")},
    {PCGTH, 0, LANES(8, "d.h[i] = s.sh[i] > t.sh[i] ? 0xFFFF : 0;")},
    {PCGTB, 0, LANES(16, "d.b[i] = s.sb[i] > t.sb[i] ? 0xFF : 0;")},
    {PCEQW, 0, LANES(4, "d.w[i] = s.w[i] == t.w[i] ? 0xFFFFFFFFu : 0;")},
    {PCEQH, 0, LANES(8, "d.h[i] = s.h[i] == t.h[i] ? 0xFFFF : 0;")},
    {PCEQB, 0, LANES(16, "d.b[i] = s.b[i] == t.b[i] ? 0xFF : 0;")},
    {PMAXW, 0, LANES(4, "d.sw[i] = s.sw[i] > t.sw[i] ? s.sw[i] : t.sw[i];")},
    {PMAXH, 0, LANES(8, "d.sh[i] = s.sh[i] > t.sh[i] ? s.sh[i] : t.sh[i];")},
    {PMINW, 0, LANES(4, "d.sw[i] = s.sw[i] < t.sw[i] ? s.sw[i] : t.sw[i];")},
    {PMINH, 0, LANES(8, "d.sh[i] = s.sh[i] < t.sh[i] ? s.sh[i] : t.sh[i];")},
    // Logic.
    {PAND, 0, "d.d[0] = s.d[0] & t.d[0]; d.d[1] = s.d[1] & t.d[1];"},
    {POR, 0, "d.d[0] = s.d[0] | t.d[0]; d.d[1] = s.d[1] | t.d[1];"},
    {PXOR, 0, "d.d[0] = s.d[0] ^ t.d[0]; d.d[1] = s.d[1] ^ t.d[1];"},
    {PNOR, 0, "d.d[0] = ~(s.d[0] | t.d[0]); d.d[1] = ~(s.d[1] | t.d[1]);"},
    // Shifts.
    {PSLLH, 0, LANES(8, "d.h[i] = (uint16_t)(t.h[i] << ($sa & 15));")},
    {PSRLH, 0, LANES(8, "d.h[i] = (uint16_t)(t.h[i] >> ($sa & 15));")},
    {PSRAH, 0, LANES(8, "d.h[i] = (uint16_t)(t.sh[i] >> ($sa & 15));")},
    {PSLLW, 0, LANES(4, "d.w[i] = t.w[i] << $sa;")},
    {PSRLW, 0, LANES(4, "d.w[i] = t.w[i] >> $sa;")},
    {PSRAW, 0, LANES(4, "d.w[i] = (uint32_t)(t.sw[i] >> $sa);")},
    {PSLLVW, 0, "d.d[0] = ee_sext32(t.w[0] << (s.w[0] & 31)); d.d[1] = ee_sext32(t.w[2] << (s.w[2] & 31));"},
    {PSRLVW, 0, "d.d[0] = ee_sext32(t.w[0] >> (s.w[0] & 31)); d.d[1] = ee_sext32(t.w[2] >> (s.w[2] & 31));"},
    {PSRAVW, 0,
     "d.d[0] = ee_sext32((uint32_t)(t.sw[0] >> (s.w[0] & 31))); "
     "d.d[1] = ee_sext32((uint32_t)(t.sw[2] >> (s.w[2] & 31)));"},
    {QFSRV, 0,
     "{ const uint64_t c[4] = {t.d[0], t.d[1], s.d[0], s.d[1]}; const unsigned n = (unsigned)ctx->sa & 127u, "
     "q = n >> 6, r = n & 63u; for (unsigned i = 0; i < 2; i++) "
     "d.d[i] = (c[i + q] >> r) | (r ? c[i + q + 1] << (64u - r) : 0); }"},
    {PLZCW, MMI_KEEP,
     "for (int i = 0; i < 2; i++) { const uint32_t x = s.w[i], v = x ^ (uint32_t)((int32_t)x >> 31); "
     "d.w[i] = v ? (uint32_t)__builtin_clz(v) - 1u : 31u; }"},
    // Packing, unpacking and rearranging.
    {PEXTLW, 0, "d.w[0] = t.w[0]; d.w[1] = s.w[0]; d.w[2] = t.w[1]; d.w[3] = s.w[1];"},
    {PEXTUW, 0, "d.w[0] = t.w[2]; d.w[1] = s.w[2]; d.w[2] = t.w[3]; d.w[3] = s.w[3];"},
    {PEXTLH, 0, "for (int i = 0; i < 4; i++) { d.h[2 * i] = t.h[i]; d.h[2 * i + 1] = s.h[i]; }"},
    {PEXTUH, 0, "for (int i = 0; i < 4; i++) { d.h[2 * i] = t.h[i + 4]; d.h[2 * i + 1] = s.h[i + 4]; }"},
    {PEXTLB, 0, "for (int i = 0; i < 8; i++) { d.b[2 * i] = t.b[i]; d.b[2 * i + 1] = s.b[i]; }"},
    {PEXTUB, 0, "for (int i = 0; i < 8; i++) { d.b[2 * i] = t.b[i + 8]; d.b[2 * i + 1] = s.b[i + 8]; }"},
    {PPACW, 0, "d.w[0] = t.w[0]; d.w[1] = t.w[2]; d.w[2] = s.w[0]; d.w[3] = s.w[2];"},
    {PPACH, 0, "for (int i = 0; i < 4; i++) { d.h[i] = t.h[2 * i]; d.h[i + 4] = s.h[2 * i]; }"},
    {PPACB, 0, "for (int i = 0; i < 8; i++) { d.b[i] = t.b[2 * i]; d.b[i + 8] = s.b[2 * i]; }"},
    {PEXT5, 0,
     LANES(4, "{ const uint32_t x = t.w[i]; d.w[i] = ((x & 0x1Fu) << 3) | (((x >> 5) & 0x1Fu) << 11) | "
              "(((x >> 10) & 0x1Fu) << 19) | (((x >> 15) & 1u) << 31); }")},
    {PPAC5, 0,
     LANES(4, "{ const uint32_t x = t.w[i]; d.w[i] = ((x >> 3) & 0x1Fu) | (((x >> 11) & 0x1Fu) << 5) | "
              "(((x >> 19) & 0x1Fu) << 10) | ((x >> 31) << 15); }")},
    {PINTH, 0, "for (int i = 0; i < 4; i++) { d.h[2 * i] = t.h[i]; d.h[2 * i + 1] = s.h[i + 4]; }"},
    {PINTEH, 0, "for (int i = 0; i < 4; i++) { d.h[2 * i] = t.h[2 * i]; d.h[2 * i + 1] = s.h[2 * i]; }"},
    {PCPYLD, 0, "d.d[0] = t.d[0]; d.d[1] = s.d[0];"},
    {PCPYUD, 0, "d.d[0] = s.d[1]; d.d[1] = t.d[1];"},
    {PCPYH, 0, "for (int i = 0; i < 4; i++) { d.h[i] = t.h[0]; d.h[i + 4] = t.h[4]; }"},
    {PEXEH, 0,
     "d.h[0] = t.h[2]; d.h[1] = t.h[1]; d.h[2] = t.h[0]; d.h[3] = t.h[3]; "
     "d.h[4] = t.h[6]; d.h[5] = t.h[5]; d.h[6] = t.h[4]; d.h[7] = t.h[7];"},
    {PEXCH, 0,
     "d.h[0] = t.h[0]; d.h[1] = t.h[2]; d.h[2] = t.h[1]; d.h[3] = t.h[3]; "
     "d.h[4] = t.h[4]; d.h[5] = t.h[6]; d.h[6] = t.h[5]; d.h[7] = t.h[7];"},
    {PREVH, 0, "for (int i = 0; i < 4; i++) { d.h[i] = t.h[3 - i]; d.h[i + 4] = t.h[7 - i]; }"},
    {PEXEW, 0, "d.w[0] = t.w[2]; d.w[1] = t.w[1]; d.w[2] = t.w[0]; d.w[3] = t.w[3];"},
    {PEXCW, 0, "d.w[0] = t.w[0]; d.w[1] = t.w[2]; d.w[2] = t.w[1]; d.w[3] = t.w[3];"},
    {PROT3W, 0, "d.w[0] = t.w[1]; d.w[1] = t.w[2]; d.w[2] = t.w[0]; d.w[3] = t.w[3];"},
    // HI and LO.
    {PMFHI, 0, "d.d[0] = ctx->hi[0]; d.d[1] = ctx->hi[1];"},
    {PMFLO, 0, "d.d[0] = ctx->lo[0]; d.d[1] = ctx->lo[1];"},
    {PMTHI, MMI_NO_RD, "ctx->hi[0] = s.d[0]; ctx->hi[1] = s.d[1];"},
    {PMTLO, MMI_NO_RD, "ctx->lo[0] = s.d[0]; ctx->lo[1] = s.d[1];"},
    {PMFHL_LW, MMI_HILO, "d.w[0] = L.w[0]; d.w[1] = H.w[0]; d.w[2] = L.w[2]; d.w[3] = H.w[2];"},
    {PMFHL_UW, MMI_HILO, "d.w[0] = L.w[1]; d.w[1] = H.w[1]; d.w[2] = L.w[3]; d.w[3] = H.w[3];"},
    {PMFHL_SLW, MMI_HILO,
     "for (int i = 0; i < 2; i++) { const int64_t v = (int64_t)(((uint64_t)H.w[2 * i] << 32) | L.w[2 * i]); "
     "d.d[i] = v > INT32_MAX ? 0x7FFFFFFFull : v < INT32_MIN ? 0xFFFFFFFF80000000ull : ee_sext32(L.w[2 * i]); }"},
    {PMFHL_LH, MMI_HILO,
     "for (int i = 0; i < 2; i++) { d.h[4 * i] = L.h[4 * i]; d.h[4 * i + 1] = L.h[4 * i + 2]; "
     "d.h[4 * i + 2] = H.h[4 * i]; d.h[4 * i + 3] = H.h[4 * i + 2]; }"},
    {PMFHL_SH, MMI_HILO,
     "for (int i = 0; i < 4; i++) { const int32_t v = (i & 1 ? H : L).sw[(i >> 1) * 2], "
     "u = (i & 1 ? H : L).sw[(i >> 1) * 2 + 1]; "
     "d.sh[2 * i] = (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v); "
     "d.sh[2 * i + 1] = (int16_t)(u > 32767 ? 32767 : u < -32768 ? -32768 : u); }"},
    {PMTHL_LW, MMI_HILO | MMI_NO_RD, "L.w[0] = s.w[0]; H.w[0] = s.w[1]; L.w[2] = s.w[2]; H.w[2] = s.w[3];"},
    // Parallel multiply and divide.
    {PMULTW, MMI_HILO,
     "for (int i = 0; i < 2; i++) { const uint64_t v = (uint64_t)((int64_t)s.sw[2 * i] * t.sw[2 * i]); "
     "L.d[i] = ee_sext32((uint32_t)v); H.d[i] = ee_sext32((uint32_t)(v >> 32)); d.d[i] = v; }"},
    {PMULTUW, MMI_HILO,
     "for (int i = 0; i < 2; i++) { const uint64_t v = (uint64_t)s.w[2 * i] * t.w[2 * i]; "
     "L.d[i] = ee_sext32((uint32_t)v); H.d[i] = ee_sext32((uint32_t)(v >> 32)); d.d[i] = v; }"},
    {PMADDW, MMI_HILO,
     "for (int i = 0; i < 2; i++) { const uint64_t v = (((uint64_t)H.w[2 * i] << 32) | L.w[2 * i]) + "
     "(uint64_t)((int64_t)s.sw[2 * i] * t.sw[2 * i]); "
     "L.d[i] = ee_sext32((uint32_t)v); H.d[i] = ee_sext32((uint32_t)(v >> 32)); d.d[i] = v; }"},
    {PMSUBW, MMI_HILO,
     "for (int i = 0; i < 2; i++) { const uint64_t v = (((uint64_t)H.w[2 * i] << 32) | L.w[2 * i]) - "
     "(uint64_t)((int64_t)s.sw[2 * i] * t.sw[2 * i]); "
     "L.d[i] = ee_sext32((uint32_t)v); H.d[i] = ee_sext32((uint32_t)(v >> 32)); d.d[i] = v; }"},
    {PMADDUW, MMI_HILO,
     "for (int i = 0; i < 2; i++) { const uint64_t v = (((uint64_t)H.w[2 * i] << 32) | L.w[2 * i]) + "
     "(uint64_t)s.w[2 * i] * t.w[2 * i]; "
     "L.d[i] = ee_sext32((uint32_t)v); H.d[i] = ee_sext32((uint32_t)(v >> 32)); d.d[i] = v; }"},
    {PDIVW, MMI_NO_RD, "ee_div(ctx, 0, s.sw[0], t.sw[0]); ee_div(ctx, 1, s.sw[2], t.sw[2]);"},
    {PDIVUW, MMI_NO_RD, "ee_divu(ctx, 0, s.w[0], t.w[0]); ee_divu(ctx, 1, s.w[2], t.w[2]);"},
    {PDIVBW, MMI_HILO | MMI_NO_RD,
     "for (int i = 0; i < 4; i++) { const int32_t a = s.sw[i], b = t.sh[0]; int32_t q, r; "
     "if (b == 0) { q = a < 0 ? 1 : -1; r = a; } else if (a == INT32_MIN && b == -1) { q = INT32_MIN; r = 0; } "
     "else { q = a / b; r = a % b; } L.sw[i] = q; H.sw[i] = r; }"},
    // Halfword products p0-p7 land in LO.w0, LO.w1, HI.w0, HI.w1, LO.w2, LO.w3, HI.w2, HI.w3.
    {PMULTH, MMI_HILO,
     HPROD "for (int i = 0; i < 2; i++) { L.sw[2 * i] = p[4 * i]; L.sw[2 * i + 1] = p[4 * i + 1]; "
           "H.sw[2 * i] = p[4 * i + 2]; H.sw[2 * i + 1] = p[4 * i + 3]; } "
           "d.sw[0] = p[0]; d.sw[1] = p[2]; d.sw[2] = p[4]; d.sw[3] = p[6];"},
    {PMADDH, MMI_HILO,
     HPROD "for (int i = 0; i < 2; i++) { L.w[2 * i] += (uint32_t)p[4 * i]; L.w[2 * i + 1] += (uint32_t)p[4 * i + 1]; "
           "H.w[2 * i] += (uint32_t)p[4 * i + 2]; H.w[2 * i + 1] += (uint32_t)p[4 * i + 3]; } "
           "d.w[0] = L.w[0]; d.w[1] = H.w[0]; d.w[2] = L.w[2]; d.w[3] = H.w[2];"},
    {PMSUBH, MMI_HILO,
     HPROD "for (int i = 0; i < 2; i++) { L.w[2 * i] -= (uint32_t)p[4 * i]; L.w[2 * i + 1] -= (uint32_t)p[4 * i + 1]; "
           "H.w[2 * i] -= (uint32_t)p[4 * i + 2]; H.w[2 * i + 1] -= (uint32_t)p[4 * i + 3]; } "
           "d.w[0] = L.w[0]; d.w[1] = H.w[0]; d.w[2] = L.w[2]; d.w[3] = H.w[2];"},
    // Horizontal forms: pairs of products summed (or differenced) into the
    // even words; the odd words, left undefined by the processor, get the
    // upper product of the pair.
    {PHMADH, MMI_HILO,
     HPROD "for (int i = 0; i < 2; i++) { L.w[2 * i] = (uint32_t)p[4 * i + 1] + (uint32_t)p[4 * i]; "
           "L.w[2 * i + 1] = (uint32_t)p[4 * i + 1]; H.w[2 * i] = (uint32_t)p[4 * i + 3] + (uint32_t)p[4 * i + 2]; "
           "H.w[2 * i + 1] = (uint32_t)p[4 * i + 3]; } "
           "d.w[0] = L.w[0]; d.w[1] = H.w[0]; d.w[2] = L.w[2]; d.w[3] = H.w[2];"},
    {PHMSBH, MMI_HILO,
     HPROD "for (int i = 0; i < 2; i++) { L.w[2 * i] = (uint32_t)p[4 * i + 1] - (uint32_t)p[4 * i]; "
           "L.w[2 * i + 1] = (uint32_t)p[4 * i + 1]; H.w[2 * i] = (uint32_t)p[4 * i + 3] - (uint32_t)p[4 * i + 2]; "
           "H.w[2 * i + 1] = (uint32_t)p[4 * i + 3]; } "
           "d.w[0] = L.w[0]; d.w[1] = H.w[0]; d.w[2] = L.w[2]; d.w[3] = H.w[2];"},
};

// Returns the table entry for op, or null when the operation has no body here, as with INVALID or
// ADDU. The entry is static, so the pointer stays valid for the whole run and the caller must not
// free it.
const MmiForm *mmi_form(Op op)
{
    // The index is built once, on the first call, and later calls cost a single array access. It
    // also means the rows of the table may stand in any order, whatever the order of the Op
    // values.
    static const std::vector<const MmiForm *> by_op = [] {
        // The size has to stay above the highest Op value that appears in the table, because the
        // loop below writes without a range check. Slots that no row fills remain null, which is
        // how a missing form is reported.
        std::vector<const MmiForm *> v(1024, nullptr);
        // If an operation were listed twice, the later row would win without notice.
        for (const auto &f : forms) v[(unsigned)f.op] = &f;
        return v;
    }();
    // The range check covers values of op beyond the index, which get the same null as an
    // operation without a form.
    return (unsigned)op < by_op.size() ? by_op[(unsigned)op] : nullptr;
}

// Builds the text in the order operands, result, HI/LO, body, write-back. For PADDW with rs 1, rt
// 2 and rd 3 it gives: { ee_u128 s, t; QR(s, 1); QR(t, 2); ee_u128 d; the loop of the body; QW(3,
// d); }. As the body works on local copies and rd is stored last, rd may be the same register as
// rs or rt without spoiling an operand that is still to be read.
std::string mmi_emit(const MmiForm &m, const Insn &in)
{
    // A copy, so that filling in the shift amount leaves the shared template as it is for the next
    // instruction.
    std::string body = m.body;
    // Replaces each occurrence; the search starts over every time and ends because the digits put
    // in cannot form the marker again. With sa = 20, PSLLW shifts by 20 while PSLLH gets (20 &
    // 15), a shift by 4. The decoder keeps sa within 0 to 31, so the word shifts stay below the
    // lane width.
    for (size_t p; (p = body.find("$sa")) != std::string::npos;) body.replace(p, 3, std::to_string(in.sa));
    // Whole registers go through QR and QW (the low half lives in a local);
    // r0 reads zero. Each moves as one 16-byte piece (see QR).
    auto read = [](const char *q, int n) {
        std::string r = std::to_string(n);
        // For q = s, register 5 gives QR(s, 5); and register 0 gives memset(&s, 0, 16); instead.
        // Each piece ends in a space so that the parts can simply be joined.
        return n ? "QR(" + std::string(q) + ", " + r + "); " : "memset(&" + std::string(q) + ", 0, 16); ";
    };
    // Both operands are loaded whether or not the body uses them; PMFHI, for one, reads neither.
    std::string o = "{ ee_u128 s, t; " + read("s", in.rs) + read("t", in.rt);
    // A result aimed at r0 is dropped, since that register must stay zero. The body is still
    // emitted, because it may have another effect: PMULTW with rd 0 must still set HI and LO.
    bool write = !(m.flags & MMI_NO_RD) && in.rd;
    // d is declared even when rd is 0, as the body assigns to it. It starts out uninitialized, so
    // a body has to fill all 16 bytes unless its form carries MMI_KEEP. That flag loads the old rd
    // first: PLZCW sets only words 0 and 1, and the upper half would otherwise be written back as
    // garbage.
    if (!(m.flags & MMI_NO_RD)) o += "ee_u128 d; " + ((m.flags & MMI_KEEP) ? read("d", in.rd) : std::string());
    // H and L are loaded in full even for bodies that only write them, because some change just a
    // part: PMTHL_LW sets words 0 and 2, and words 1 and 3 must survive the copy back. Forms that
    // go to ctx->hi and ctx->lo directly or through ee_div, such as PMTHI and PDIVW, leave the
    // flag out; with it, the copy back would overwrite their results with the old values.
    if (m.flags & MMI_HILO)
        o += "ee_u128 H, L; memcpy(&H, ctx->hi, 16); memcpy(&L, ctx->lo, 16); ";
    // The body goes between the loads and the stores, where s, t and, by flags, d, H and L are in
    // scope. A body that names d under MMI_NO_RD, or H and L without MMI_HILO, would not compile.
    o += body;
    // Both halves are written back even when the body only read them, as the PMFHL forms do; the
    // values are then unchanged.
    if (m.flags & MMI_HILO) o += " memcpy(ctx->hi, &H, 16); memcpy(ctx->lo, &L, 16);";
    if (write) o += " QW(" + std::to_string(in.rd) + ", d);";
    // The enclosing braces give each instruction its own scope, so blocks emitted one after
    // another can declare the same names again.
    return o + " }";
}
