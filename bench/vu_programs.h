// VU1 programs the benchmarks share, in the assembler's text.
#pragma once

#include <cstring>

#include "gs/vu/vu.h"

// The start state the transform loop runs on: a matrix in vf4-vf7, 48
// vertices from quadword 16, vi3 the output address.
inline void transform_start_state()
{
    Vu *v = &vu_units[1];
    float m[4][4] = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {1, 1, 1, 1}};
    memcpy(v->vf[4].f, m, sizeof m);
    for (int k = 0; k < 48; k++) {
        float p[4] = {(float)k - 20.0f, (float)(k * 2) - 40.0f, 3.0f, 1.0f};
        memcpy(vu1_mem + (16 + k) * 16, p, 16);
    }
    v->vi[3] = 200;
}

// A transform loop over 48 vertices: matrix, perspective divide, XGKICK.
inline constexpr char transform_loop[] = "         NOP | IADDIU vi1, vi0, 48\n"
                                         "         NOP | IADDIU vi2, vi0, 16\n"
                                         "vertex:  NOP | LQI.xyzw vf1, (vi2++)\n"
                                         "         MULAx.xyzw ACC, vf4, vf1 | NOP\n"
                                         "         MADDAy.xyzw ACC, vf5, vf1 | NOP\n"
                                         "         MADDAz.xyzw ACC, vf6, vf1 | NOP\n"
                                         "         MADDw.xyzw vf2, vf7, vf1 | NOP\n"
                                         "         NOP | DIV Q, vf0w, vf2w\n"
                                         "         NOP | ISUBIU vi1, vi1, 1\n"
                                         "         NOP | WAITQ\n"
                                         "         MULq.xyz vf2, vf2, Q | NOP\n"
                                         "         FTOI4.xyzw vf3, vf2 | NOP\n"
                                         "         NOP | SQ.xyzw vf3, 100(vi2)\n"
                                         "         NOP | IBNE vi1, vi0, vertex\n"
                                         "         NOP | NOP\n"
                                         "         NOP | XGKICK vi3\n"
                                         "         NOP [E] | NOP\n"
                                         "         NOP | NOP\n";
