# The spinning module's imports and its thread: one jump to itself.
#include "irx.h"
        .set noreorder
        .text
        IRX_IMPORTS("thbase\0\0")
        IRX_IMPORT(CreateThread, 4)
        IRX_IMPORT(StartThread, 6)
        IRX_IMPORTS_END

        .globl spin
spin:   j spin
        nop
