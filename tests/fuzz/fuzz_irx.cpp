// Fuzz target: the input as an IRX file, checked, placed, relocated and
// bound as the module loader does it, without running its entry. One module
// library is registered first so that imports can bind to it. A refused file
// must leave the heap as it was; a placed one must lie inside the heap.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "iop/iop_kernel.h"
#include "iop/iop_memory.h"
#include "iop/irx_loader.h"
#include "runtime/log.h"

namespace {

constexpr uint32_t LIBRARY = 0x20000;

void reset()
{
    iop_mem_block_count = 0;
    iop_missing_import_count = 0;
    iop_library_count = 1;
    IopLibrary &l = iop_library[0];
    memcpy(l.name, "fuzzlib", 8);
    l.exports = LIBRARY + 20;
    l.count = 3;
    for (uint32_t i = 0; i < 3; i++) iop_write32(l.exports + 4 * i, 0x1000 + 16 * i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    log_level = 0;
    std::lock_guard<std::mutex> lk(iop_lock);
    reset();
    const uint32_t largest = iop_mem_largest_free();
    const int blocks = iop_mem_block_count;
    IrxModule m{};
    if (iop_irx_place(data, size, "fuzz", &m) == 0) {
        if (m.base < IOP_HEAP_START || (uint64_t)m.base + m.size > IOP_HEAP_START + IOP_HEAP_SIZE) abort();
        if (m.entry < m.base || m.entry >= m.base + m.size) abort();
    } else if (iop_mem_block_count != blocks || iop_mem_largest_free() != largest || iop_missing_import_count) {
        abort();
    }
    return 0;
}
