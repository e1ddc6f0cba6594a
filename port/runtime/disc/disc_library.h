// Native replacements of the game's disc library functions, bound at build
// time as replaced hooks; each takes the caller's context.
#pragma once

#include "runtime/r5900.h"

extern "C" {
void disc_cd_init(EeCpu *ctx);         // 0x00123250 sceCdInit
void disc_cd_mmode(EeCpu *ctx);        // 0x00123DC8 sceCdMmode
void disc_cd_answer_2a(EeCpu *ctx);    // 0x00123530
void disc_cd_answer_2b(EeCpu *ctx);    // 0x00123728
void disc_cd_answer_14(EeCpu *ctx);    // 0x00123BE0
void disc_cd_last_error(EeCpu *ctx);   // 0x00123C78
void disc_cd_answer_1(EeCpu *ctx);     // 0x00123D10
void disc_cd_answer_0(EeCpu *ctx);     // 0x00122F20
void disc_cd_read(EeCpu *ctx);         // 0x00123930 sceCdRead
void disc_cd_search_file(EeCpu *ctx);  // 0x001229E0 sceCdSearchFile
}
