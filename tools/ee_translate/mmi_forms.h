// The multimedia instructions as inline C: one body per instruction over the
// 128-bit operands s (rs), t (rt), the result d (rd) and, where used, the
// 128-bit H and L (HI1:HI and LO1:LO).
#pragma once

#include <string>

#include "r5900_decode.h"

enum : unsigned {
    MMI_HILO = 1,   // reads or writes HI/LO
    MMI_NO_RD = 2,  // writes no general register
    MMI_KEEP = 4,   // writes only part of rd; the rest keeps its value
};

struct MmiForm {
    Op op;
    unsigned flags;
    const char *body;  // "$sa" stands for the shift-amount field
};

const MmiForm *mmi_form(Op op);
std::string mmi_emit(const MmiForm &m, const Insn &in);
