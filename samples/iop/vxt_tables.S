# The library module's imports and its own library "vxtlib".
#include "irx.h"
        .set noreorder
        .text
        IRX_IMPORTS("stdio\0\0\0")
        IRX_IMPORT(printf, 4)
        IRX_IMPORTS_END
        IRX_IMPORTS("loadcore")
        IRX_IMPORT(RegisterLibraryEntries, 6)
        IRX_IMPORTS_END
        IRX_IMPORTS("thbase\0\0")
        IRX_IMPORT(CreateThread, 4)
        IRX_IMPORT(StartThread, 6)
        IRX_IMPORT(GetThreadId, 20)
        IRX_IMPORTS_END
        IRX_IMPORTS("sifcmd\0\0")
        IRX_IMPORT(SifRegisterRpc, 17)
        IRX_IMPORT(SifSetRpcQueue, 19)
        IRX_IMPORT(SifRpcLoop, 22)
        IRX_IMPORTS_END
        IRX_IMPORTS("libsd\0\0\0")
        IRX_IMPORT(sd_init, 4)
        IRX_IMPORT(sd_set_param, 5)
        IRX_IMPORT(sd_set_switch, 7)
        IRX_IMPORT(sd_set_addr, 9)
        IRX_IMPORT(sd_voice_trans, 17)
        IRX_IMPORTS_END

        .data
        .globl vxt_exports
vxt_exports:
        .word 0x41C00000, 0, 0x0101
        .ascii "vxtlib\0\0"
        .word vxt_add
        .word vxt_mul
        .word 0
