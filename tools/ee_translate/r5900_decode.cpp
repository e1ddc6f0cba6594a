/*
 * Splits an instruction word into its fields, finds the operation and answers questions about
 * control flow. r5900_decode takes the fields apart and calls decode_op, which picks a table by
 * the top six bits and indexes it with whichever field tells the operations of that group apart.
 * The flow, target and always-taken queries then work from the decoded Insn or its Op alone,
 * without looking at the word's encoding class again. The tables are constant and there is no
 * other state, so calls may come in any order.
 */
#include "r5900_decode.h"

using enum Op;

// Tables indexed by the function field; INVALID marks an unused code.
static const Op special_ops[64] = {
    SLL,  INVALID, SRL,  SRA,  SLLV,    INVALID, SRLV,    SRAV,     // 00
    JR,   JALR,    MOVZ, MOVN, SYSCALL, BREAK,   INVALID, SYNC,     // 08
    MFHI, MTHI,    MFLO, MTLO, DSLLV,   INVALID, DSRLV,   DSRAV,    // 10
    MULT, MULTU,   DIV,  DIVU, INVALID, INVALID, INVALID, INVALID,  // 18
    ADD,  ADDU,    SUB,  SUBU, AND,     OR,      XOR,     NOR,      // 20
    MFSA, MTSA,    SLT,  SLTU, DADD,    DADDU,   DSUB,    DSUBU,    // 28
    TGE,  TGEU,    TLT,  TLTU, TEQ,     INVALID, TNE,     INVALID,  // 30
    DSLL, INVALID, DSRL, DSRA, DSLL32,  INVALID, DSRL32,  DSRA32,   // 38
};

// Indexed by rt, because in this group rs holds the register under test and rt is free to select
// the operation.
static const Op regimm_ops[32] = {
    BLTZ,   BGEZ,   BLTZL,   BGEZL,   INVALID, INVALID, INVALID, INVALID,  //
    TGEI,   TGEIU,  TLTI,    TLTIU,   TEQI,    INVALID, TNEI,    INVALID,  //
    BLTZAL, BGEZAL, BLTZALL, BGEZALL, INVALID, INVALID, INVALID, INVALID,  //
    MTSAB,  MTSAH,  INVALID, INVALID, INVALID, INVALID, INVALID, INVALID,  //
};

// Indexed by the top six bits. The slots 0x00, 0x01, 0x10, 0x11, 0x12 and 0x1C are placeholders:
// decode_op handles those codes before it gets here.
static const Op primary_ops[64] = {
    INVALID, INVALID, J,       JAL,     BEQ,     BNE,     BLEZ,  BGTZ,   // 00
    ADDI,    ADDIU,   SLTI,    SLTIU,   ANDI,    ORI,     XORI,  LUI,    // 08
    INVALID, INVALID, INVALID, INVALID, BEQL,    BNEL,    BLEZL, BGTZL,  // 10
    DADDI,   DADDIU,  LDL,     LDR,     INVALID, INVALID, LQ,    SQ,     // 18
    LB,      LH,      LWL,     LW,      LBU,     LHU,     LWR,   LWU,    // 20
    SB,      SH,      SWL,     SW,      SDL,     SDR,     SWR,   CACHE,  // 28
    INVALID, LWC1,    INVALID, PREF,    INVALID, INVALID, LQC2,  LD,     // 30
    INVALID, SWC1,    INVALID, INVALID, INVALID, INVALID, SQC2,  SD,     // 38
};

// Reached only for function codes that the MMI switch in decode_op does not take, so the slots
// named in brackets at the row ends are not consulted for those groups.
static const Op mmi_ops[64] = {
    MADD,    MADDU,   INVALID, INVALID, PLZCW,   INVALID, INVALID, INVALID,  // 00
    INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID,  // 08 (MMI0, MMI2)
    MFHI1,   MTHI1,   MFLO1,   MTLO1,   INVALID, INVALID, INVALID, INVALID,  // 10
    MULT1,   MULTU1,  DIV1,    DIVU1,   INVALID, INVALID, INVALID, INVALID,  // 18
    MADD1,   MADDU1,  INVALID, INVALID, INVALID, INVALID, INVALID, INVALID,  // 20
    INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID,  // 28 (MMI1, MMI3)
    INVALID, INVALID, INVALID, INVALID, PSLLH,   INVALID, PSRLH,   PSRAH,    // 30 (PMFHL, PMTHL)
    INVALID, INVALID, INVALID, INVALID, PSLLW,   INVALID, PSRLW,   PSRAW,    // 38
};

// This table and the next three are indexed by the sa field and have eleven entries to a row, so
// the rows start at 0, 11 and 22. PADDSW, sixth in the second row, is therefore index 16. Keep all
// 32 positions when editing, or every later operation shifts.
static const Op mmi0_ops[32] = {
    PADDW,   PSUBW,   PCGTW,   PMAXW,   PADDH,   PSUBH,  PCGTH,   PMAXH,   PADDB, PSUBB,  PCGTB,
    INVALID, INVALID, INVALID, INVALID, INVALID, PADDSW, PSUBSW,  PEXTLW,  PPACW, PADDSH, PSUBSH,
    PEXTLH,  PPACH,   PADDSB,  PSUBSB,  PEXTLB,  PPACB,  INVALID, INVALID, PEXT5, PPAC5,
};

static const Op mmi1_ops[32] = {
    INVALID, PABSW,   PCEQW,   PMINW,   PADSBH,  PABSH,  PCEQH,   PMINH,   INVALID, INVALID, PCEQB,
    INVALID, INVALID, INVALID, INVALID, INVALID, PADDUW, PSUBUW,  PEXTUW,  INVALID, PADDUH,  PSUBUH,
    PEXTUH,  INVALID, PADDUB,  PSUBUB,  PEXTUB,  QFSRV,  INVALID, INVALID, INVALID, INVALID,
};

static const Op mmi2_ops[32] = {
    PMADDW,  INVALID, PSLLVW,  PSRLVW,  PMSUBW,  INVALID, INVALID, INVALID, PMFHI, PMFLO,  PINTH,
    INVALID, PMULTW,  PDIVW,   PCPYLD,  INVALID, PMADDH,  PHMADH,  PAND,    PXOR,  PMSUBH, PHMSBH,
    INVALID, INVALID, INVALID, INVALID, PEXEH,   PREVH,   PMULTH,  PDIVBW,  PEXEW, PROT3W,
};

static const Op mmi3_ops[32] = {
    PMADDUW, INVALID, INVALID, PSRAVW,  INVALID, INVALID, INVALID, INVALID, PMTHI, PMTLO,   PINTEH,
    INVALID, PMULTUW, PDIVUW,  PCPYUD,  INVALID, INVALID, INVALID, POR,     PNOR,  INVALID, INVALID,
    INVALID, INVALID, INVALID, INVALID, PEXCH,   PCPYH,   INVALID, INVALID, PEXCW, INVALID,
};

// Used when rs is 0x10; the other format, 0x14, has a single operation and needs no table.
static const Op fpu_s_ops[64] = {
    ADD_S,   SUB_S,   MUL_S,   DIV_S,   SQRT_S,  ABS_S,   MOV_S,   NEG_S,    // 00
    INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID,  // 08
    INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, RSQRT_S, INVALID,  // 10
    ADDA_S,  SUBA_S,  MULA_S,  INVALID, MADD_S,  MSUB_S,  MADDA_S, MSUBA_S,  // 18
    INVALID, INVALID, INVALID, INVALID, CVT_W_S, INVALID, INVALID, INVALID,  // 20
    MAX_S,   MIN_S,   INVALID, INVALID, INVALID, INVALID, INVALID, INVALID,  // 28
    C_F_S,   INVALID, C_EQ_S,  INVALID, C_LT_S,  INVALID, C_LE_S,  INVALID,  // 30
    INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID,  // 38
};

// Maps a word to its operation. For 0x70641008 the top six bits are 0x1C, fn is 8 and sa is 0, so
// mmi0_ops[0] gives PADDW. A word of zero yields SLL with r0 as its target, the usual no-op.
static Op decode_op(uint32_t w)
{
    uint32_t rs = (w >> 21) & 31, rt = (w >> 16) & 31, sa = (w >> 6) & 31, fn = w & 63;
    switch (w >> 26) {
    case 0x00: return special_ops[fn];
    case 0x01: return regimm_ops[rt];
    case 0x10:  // COP0
        switch (rs) {
        case 0x00: return MFC0;
        case 0x04: return MTC0;
        case 0x08: {
            static const Op bc0[4] = {BC0F, BC0T, BC0FL, BC0TL};
            // rt is five bits wide but only four conditions exist; the test keeps the index inside
            // the array.
            return rt < 4 ? bc0[rt] : INVALID;
        }
        case 0x10:
            switch (fn) {
            case 0x01: return TLBR;
            case 0x02: return TLBWI;
            case 0x06: return TLBWR;
            case 0x08: return TLBP;
            case 0x18: return ERET;
            case 0x38: return EI;
            case 0x39: return DI;
            }
            return INVALID;
        }
        return INVALID;
    case 0x11:  // COP1
        switch (rs) {
        case 0x00: return MFC1;
        case 0x02: return CFC1;
        case 0x04: return MTC1;
        case 0x06: return CTC1;
        case 0x08: {
            static const Op bc1[4] = {BC1F, BC1T, BC1FL, BC1TL};
            return rt < 4 ? bc1[rt] : INVALID;
        }
        case 0x10: return fpu_s_ops[fn];
        case 0x14: return fn == 0x20 ? CVT_S_W : INVALID;
        }
        return INVALID;
    case 0x12:  // COP2
        // Half of the rs codes belong to macro instructions. They all come back as one Op, so
        // telling them apart is left to whoever reads the word.
        if (rs & 0x10) return VU0_MACRO;
        switch (rs) {
        case 0x01: return QMFC2;
        case 0x02: return CFC2;
        case 0x05: return QMTC2;
        case 0x06: return CTC2;
        case 0x08: {
            static const Op bc2[4] = {BC2F, BC2T, BC2FL, BC2TL};
            return rt < 4 ? bc2[rt] : INVALID;
        }
        }
        return INVALID;
    case 0x1C:  // MMI
        switch (fn) {
        case 0x08: return mmi0_ops[sa];
        case 0x28: return mmi1_ops[sa];
        case 0x09: return mmi2_ops[sa];
        case 0x29: return mmi3_ops[sa];
        case 0x30: {
            static const Op pmfhl[5] = {PMFHL_LW, PMFHL_UW, PMFHL_SLW, PMFHL_LH, PMFHL_SH};
            return sa < 5 ? pmfhl[sa] : INVALID;
        }
        case 0x31: return sa == 0 ? PMTHL_LW : INVALID;
        }
        return mmi_ops[fn];
    }
    return primary_ops[w >> 26];
}

Insn r5900_decode(uint32_t addr, uint32_t word)
{
    // All fields are filled in whatever the operation is, though they overlap: rd and sa are also
    // bits of the immediate. The caller uses those that suit op.
    Insn in;
    in.addr = addr;
    in.word = word;
    in.rs = (word >> 21) & 31;
    in.rt = (word >> 16) & 31;
    in.rd = (word >> 11) & 31;
    in.sa = (word >> 6) & 31;
    in.uimm = word & 0xFFFF;
    // The cast to int16_t extends the sign: 0xFFFC gives -4 here and 65532 in uimm.
    in.simm = (int16_t)(word & 0xFFFF);
    in.op = decode_op(word);
    return in;
}

// Sorts an operation by its effect on the program counter. The conditional linking branches count
// as calls, so Flow::Call alone does not mean that the jump is certain; r5900_always_taken settles
// that.
Flow r5900_flow(Op op)
{
    switch (op) {
    case BEQ:
    case BNE:
    case BLEZ:
    case BGTZ:
    case BLTZ:
    case BGEZ:
    case BC1F:
    case BC1T:
    case BC2F:
    case BC2T: return Flow::Branch;
    case BEQL:
    case BNEL:
    case BLEZL:
    case BGTZL:
    case BLTZL:
    case BGEZL:
    case BC1FL:
    case BC1TL:
    case BC2FL:
    case BC2TL: return Flow::BranchLikely;
    case J: return Flow::Jump;
    case JAL:
    case BLTZAL:
    case BGEZAL: return Flow::Call;
    case BLTZALL:
    case BGEZALL: return Flow::CallLikely;
    case JR: return Flow::JumpReg;
    case JALR: return Flow::CallReg;
    default: return Flow::None;
    }
}

const char *r5900_name(Op op)
{
    // Built from the same list as the enum and in the same order, with the extra first entry
    // matching INVALID, so the value of op is the index.
    static const char *const names[] = {"invalid",
#define R5900_NAME(n) #n,
                                        R5900_OPS(R5900_NAME)
#undef R5900_NAME
    };
    return names[(unsigned)op];
}

uint32_t r5900_target(const Insn &in)
{
    // The upper four bits come from the delay slot, not the jump itself. At 0x00100000 the word
    // 0x0C040010 is a JAL with field 0x40010, which shifted left by two gives 0x00100040.
    if (in.op == J || in.op == JAL) return ((in.addr + 4) & 0xF0000000u) | ((in.word & 0x03FFFFFFu) << 2);
    // The offset counts words from the delay slot: -1 leads back to the branch itself. Casting
    // before the shift makes negative offsets wrap as intended.
    return in.addr + 4 + ((uint32_t)in.simm << 2);
}

// Decides from the encoding alone, without register values. False therefore means only that the
// jump is not known to be certain, and it is also the answer for instructions that do not branch.
bool r5900_always_taken(const Insn &in)
{
    switch (in.op) {
    case BEQ:
    // Comparing a register with itself always holds; the plain unconditional branch is this form
    // with r0 twice.
    case BEQL: return in.rs == in.rt;
    case BGEZ:
    case BGEZL:
    case BGEZAL:
    case BGEZALL:
    case BLEZ:
    // r0 is zero, which satisfies both at least zero and at most zero. BGTZ and BLTZ are absent
    // because zero satisfies neither.
    case BLEZL: return in.rs == 0;
    case BC2F:
    case BC2FL: return true;  // VU0 never runs a micro program in the background
    case J:
    case JAL:
    case JR:
    case JALR: return true;
    default: return false;
    }
}
