// A DMA controller that records what the memory map hands it.
#pragma once

#include <cstdint>

struct FakeDmac {
    int flips;            // gs_picture_flip calls
    int busy;             // what gs_thread_busy reports
    int writes;           // dmac_write calls
    uint32_t write_addr;  // of the last one
    uint32_t write_value;
    uint32_t read_addr;  // of the last dmac_read
};
extern FakeDmac fake_dmac;

// dmac_read returns this pattern ORed with the low address bits.
constexpr uint32_t FAKE_DMAC_READ = 0xD3C20000u;
// dmac_write declines 0x1000E100 and above, as the real one declines what it does not map.
constexpr uint32_t FAKE_DMAC_DECLINES = 0x1000E100u;
