// What the IOP kernel's dispatcher reads of the libsd replacement: the
// callbacks the game's driver set and the two transfer-done flags.
#pragma once

#include <atomic>
#include <cstdint>

// Set by a finished voice or block transfer (from the SPU2 mixer on the clock
// thread), taken by the dispatcher.
extern std::atomic<uint32_t> libsd_trans_done[2];
// IOP addresses and arguments; written and read under the IOP lock.
extern uint32_t libsd_trans_handler[2], libsd_trans_arg[2];
extern uint32_t libsd_irq_handler, libsd_irq_arg;
