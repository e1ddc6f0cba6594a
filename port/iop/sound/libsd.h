// The libsd replacement: the exports the game's sound driver imports, and what
// the IOP kernel's dispatcher reads of it (the callbacks the driver set and
// the two transfer-done flags).
#pragma once

#include <atomic>
#include <cstdint>

#include "iop/iop_cpu.h"

// Set by a finished voice or block transfer (from the SPU2 mixer on the clock
// thread), taken by the dispatcher.
extern std::atomic<uint32_t> libsd_trans_done[2];
// IOP addresses and arguments; written and read under the IOP lock.
extern uint32_t libsd_trans_handler[2], libsd_trans_arg[2];
extern uint32_t libsd_irq_handler, libsd_irq_arg;

// The exports, each an IOP hook: arguments through iop_arg, result in v0.
void libsd_init(iop_cpu *c);                // 4
void libsd_set_param(iop_cpu *c);           // 5 (word, value)
void libsd_get_param(iop_cpu *c);           // 6 (word)
void libsd_set_switch(iop_cpu *c);          // 7 (word, mask)
void libsd_get_switch(iop_cpu *c);          // 8 (word)
void libsd_set_addr(iop_cpu *c);            // 9 (word, address)
void libsd_get_addr(iop_cpu *c);            // 10 (word)
void libsd_set_core_attr(iop_cpu *c);       // 11 (word, value)
void libsd_get_core_attr(iop_cpu *c);       // 12 (word)
void libsd_voice_trans(iop_cpu *c);         // 17 (channel, mode, IOP address, SPU address, size)
void libsd_block_trans(iop_cpu *c);         // 18 (channel, mode, IOP address, size)
void libsd_voice_trans_status(iop_cpu *c);  // 19: always 1
void libsd_block_trans_status(iop_cpu *c);  // 20 (channel)
void libsd_set_effect_attr(iop_cpu *c);     // 23 (core, attribute block)
void libsd_nothing(iop_cpu *c);             // 24, 25: 0
void libsd_set_trans_handler(iop_cpu *c);   // 26 (channel, handler, argument)
void libsd_set_irq_handler(iop_cpu *c);     // 27 (handler, argument)

// Every export of the library by its number, for the loader's table of
// replacement libraries to bind imports of "libsd" with.
struct LibsdExport {
    int number;
    IopHook fn;
};
constexpr int LIBSD_EXPORT_COUNT = 18;
extern const LibsdExport libsd_exports[LIBSD_EXPORT_COUNT];
