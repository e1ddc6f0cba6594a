// The ahead-of-time scan over a VU1 code area from the executable: the MPG
// packets, the entries and the reach of every program found. The compile
// service is not started, so nothing is queued or compiled.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gs/vu/vu_scan.h"
#include "runtime/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    log_level = 0;
    // The area is at most 62848 bytes, as the scan reads it.
    std::vector<uint8_t> area(data, data + (size < 62848 ? size : 62848));
    int queued = 0;
    vujit_scan_area(area.data(), (uint32_t)area.size(), 0x3C6F80, &queued);
    return 0;
}
