// Decoder for the EE (R5900) instruction set: MIPS III without the 64-bit
// multiply/divide and LL/SC, plus the R5900 pipelines, MMI, COP0, the EE FPU
// and VU0 macro mode (COP2).
#pragma once

#include <cstdint>
#include <string>

#define R5900_OPS(X)                                                                                                   \
    /* SPECIAL */                                                                                                      \
    X(SLL)                                                                                                             \
    X(SRL) X(SRA) X(SLLV) X(SRLV) X(SRAV) X(JR) X(JALR) X(MOVZ) X(MOVN) X(SYSCALL) X(BREAK) X(SYNC) X(MFHI) X(MTHI)    \
        X(MFLO) X(MTLO) X(DSLLV) X(DSRLV) X(DSRAV) X(MULT) X(MULTU) X(DIV) X(DIVU) X(ADD) X(ADDU) X(SUB) X(SUBU)       \
            X(AND) X(OR) X(XOR) X(NOR) X(MFSA) X(MTSA) X(SLT) X(SLTU) X(DADD) X(DADDU) X(DSUB) X(DSUBU) X(TGE) X(TGEU) \
                X(TLT) X(TLTU) X(TEQ) X(TNE) X(DSLL) X(DSRL) X(DSRA) X(DSLL32) X(DSRL32) X(DSRA32) /* REGIMM */        \
        X(BLTZ) X(BGEZ) X(BLTZL) X(BGEZL) X(TGEI) X(TGEIU) X(TLTI) X(TLTIU) X(TEQI) X(TNEI) X(BLTZAL) X(BGEZAL)        \
            X(BLTZALL) X(BGEZALL) X(MTSAB) X(MTSAH) /* primary */                                                      \
        X(J) X(JAL) X(BEQ) X(BNE) X(BLEZ) X(BGTZ) X(ADDI) X(ADDIU) X(SLTI) X(SLTIU) X(ANDI) X(ORI) X(XORI) X(LUI)      \
            X(BEQL) X(BNEL) X(BLEZL) X(BGTZL) X(DADDI) X(DADDIU) X(LDL) X(LDR) X(LQ) X(SQ) X(LB) X(LH) X(LWL) X(LW)    \
                X(LBU) X(LHU) X(LWR) X(LWU) X(SB) X(SH) X(SWL) X(SW) X(SDL) X(SDR) X(SWR) X(CACHE) X(LWC1) X(PREF)     \
                    X(LQC2) X(LD) X(SWC1) X(SQC2) X(SD) /* MMI */                                                      \
        X(MADD) X(MADDU) X(PLZCW) X(MFHI1) X(MTHI1) X(MFLO1) X(MTLO1) X(MULT1) X(MULTU1) X(DIV1) X(DIVU1) X(MADD1)     \
            X(MADDU1) X(PMFHL_LW) X(PMFHL_UW) X(PMFHL_SLW) X(PMFHL_LH) X(PMFHL_SH) X(PMTHL_LW) X(PSLLH) X(PSRLH)       \
                X(PSRAH) X(PSLLW) X(PSRLW) X(PSRAW) /* MMI0 */                                                         \
        X(PADDW) X(PSUBW) X(PCGTW) X(PMAXW) X(PADDH) X(PSUBH) X(PCGTH) X(PMAXH) X(PADDB) X(PSUBB) X(PCGTB) X(PADDSW)   \
            X(PSUBSW) X(PEXTLW) X(PPACW) X(PADDSH) X(PSUBSH) X(PEXTLH) X(PPACH) X(PADDSB) X(PSUBSB) X(PEXTLB) X(PPACB) \
                X(PEXT5) X(PPAC5) /* MMI1 */                                                                           \
        X(PABSW) X(PCEQW) X(PMINW) X(PADSBH) X(PABSH) X(PCEQH) X(PMINH) X(PCEQB) X(PADDUW) X(PSUBUW) X(PEXTUW)         \
            X(PADDUH) X(PSUBUH) X(PEXTUH) X(PADDUB) X(PSUBUB) X(PEXTUB) X(QFSRV) /* MMI2 */                            \
        X(PMADDW) X(PSLLVW) X(PSRLVW) X(PMSUBW) X(PMFHI) X(PMFLO) X(PINTH) X(PMULTW) X(PDIVW) X(PCPYLD) X(PMADDH)      \
            X(PHMADH) X(PAND) X(PXOR) X(PMSUBH) X(PHMSBH) X(PEXEH) X(PREVH) X(PMULTH) X(PDIVBW) X(PEXEW)               \
                X(PROT3W) /* MMI3 */                                                                                   \
        X(PMADDUW) X(PSRAVW) X(PMTHI) X(PMTLO) X(PINTEH) X(PMULTUW) X(PDIVUW) X(PCPYUD) X(POR) X(PNOR) X(PEXCH)        \
            X(PCPYH) X(PEXCW) /* COP0 */                                                                               \
        X(MFC0) X(MTC0) X(BC0F) X(BC0T) X(BC0FL) X(BC0TL) X(TLBR) X(TLBWI) X(TLBWR) X(TLBP) X(ERET) X(EI)              \
            X(DI) /* COP1 */                                                                                           \
        X(MFC1) X(CFC1) X(MTC1) X(CTC1) X(BC1F) X(BC1T) X(BC1FL) X(BC1TL) X(ADD_S) X(SUB_S) X(MUL_S) X(DIV_S)          \
            X(SQRT_S) X(ABS_S) X(MOV_S) X(NEG_S) X(RSQRT_S) X(ADDA_S) X(SUBA_S) X(MULA_S) X(MADD_S) X(MSUB_S)          \
                X(MADDA_S) X(MSUBA_S) X(CVT_W_S) X(MAX_S) X(MIN_S) X(C_F_S) X(C_EQ_S) X(C_LT_S) X(C_LE_S)              \
                    X(CVT_S_W) /* COP2 */                                                                              \
        X(QMFC2) X(CFC2) X(QMTC2) X(CTC2) X(BC2F) X(BC2T) X(BC2FL) X(BC2TL) X(VU0_MACRO)

enum class Op : uint16_t {
    INVALID,
#define R5900_ENUM(n) n,
    R5900_OPS(R5900_ENUM)
#undef R5900_ENUM
};

// How an instruction changes the flow of control. Every kind except None
// has a delay slot.
enum class Flow : uint8_t {
    None,
    Branch,        // conditional or unconditional PC-relative branch
    BranchLikely,  // delay slot runs only when taken
    Jump,          // J
    Call,          // JAL, and BLTZAL/BGEZAL (conditional)
    CallLikely,    // BLTZALL/BGEZALL
    JumpReg,       // JR
    CallReg,       // JALR
};

struct Insn {
    uint32_t addr = 0, word = 0;
    Op op = Op::INVALID;
    uint8_t rs = 0, rt = 0, rd = 0, sa = 0;
    int32_t simm = 0;   // sign-extended immediate
    uint32_t uimm = 0;  // zero-extended immediate
};

// Decodes one word; op is INVALID when the word is no EE instruction.
Insn r5900_decode(uint32_t addr, uint32_t word);
Flow r5900_flow(Op op);
const char *r5900_name(Op op);
// Static target of a branch, J or JAL (not meaningful for the register forms).
uint32_t r5900_target(const Insn &in);
// True for a branch whose condition always holds (B, BAL, BEQ r,r and the like).
bool r5900_always_taken(const Insn &in);
