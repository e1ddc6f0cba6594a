// Recording sinks in place of VIF0, VIF1, the GIF, the recorder and the
// picture close, for the DMA controller's tests.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <ostream>
#include <vector>

#include "gs/gs_frame.h"

struct SinkEvent {
    char kind;                    // 'V' VIF data, 'T' tag words, 'G' GIF data, 'E' picture close
    int unit;                     // VIF unit, or 2 for the GIF
    std::vector<uint32_t> words;  // data as words; the close carries DISPFB1's low word
    bool operator==(const SinkEvent &) const = default;
};
inline std::ostream &operator<<(std::ostream &os, const SinkEvent &e)
{
    os << e.kind << e.unit << "[";
    for (uint32_t w : e.words) os << std::hex << w << " ";
    return os << "]";
}

struct DmacSink {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<SinkEvent> events;
    int recorded_dma = 0;  // gsrec_dma calls
    int recorded_vsync = 0;
    // While closed, VIF1 data waits here (on the worker) until opened.
    bool gate_closed = false;
    std::condition_variable gate;

    void reset();
    std::vector<SinkEvent> take();
    // Waits (up to two seconds) until n events are recorded.
    bool wait_for(size_t n);
    void open_gate();
};
extern DmacSink dmac_sink;

// Quadwords of data whose first word of quadword i is base + i.
std::vector<uint32_t> qw_words(uint32_t base, uint32_t qwc);
