// VU1 programs the benchmarks share, in the assembler's text.
#pragma once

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
