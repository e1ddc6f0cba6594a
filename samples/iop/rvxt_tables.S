# The client module's imports: one from "vxtlib", one that nothing provides,
# and a word far enough in that its address's low half carries.
#include "irx.h"
        .set noreorder
        .text
        IRX_IMPORTS("vxtlib\0\0")
        IRX_IMPORT(vxt_add, 0)
        IRX_IMPORTS_END
        IRX_IMPORTS("thbase\0\0")
        IRX_IMPORT(NotThere, 99)
        IRX_IMPORTS_END
        IRX_IMPORTS("stdio\0\0\0")
        IRX_IMPORT(printf, 4)
        IRX_IMPORTS_END

        .bss
        .globl far_word
        .space 0x8000
far_word:
        .space 4
