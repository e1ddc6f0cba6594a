// The check a cached VU1 program's shared object passes before it is loaded:
// ELF header, program headers, segments and section table against the size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gs/vu/vu_jit_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly the input's size, so a read past it is caught.
    std::vector<uint8_t> bytes(data, data + size);
    const char *fault = vujit_object_fault(bytes.data(), bytes.size());
    if (fault && !*fault) __builtin_trap();  // a reason is always given
    return 0;
}
