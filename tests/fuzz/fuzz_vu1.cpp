// The VU1 interpreter over any micro code, within its pair budget: a flags
// byte (the renderer XGKICK reaches), the start pair, ITOP, the code length,
// the code, then data memory.
#include "fuzz_gs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in{data, size};
    fuzz_gs_begin(in.u8());
    int start = in.u16() & 0x7FF;
    uint32_t itop = in.u16();
    size_t code_len = in.u16(), got;
    fuzz_vu1_reset();
    vu1_top = vu1_itop = 0;
    memset(vu1_code, 0, sizeof vu1_code);
    const uint8_t *bytes = in.take(code_len < sizeof vu1_code ? code_len : sizeof vu1_code, &got);
    memcpy(vu1_code, bytes, got);
    bytes = in.take(sizeof vu1_mem, &got);
    memcpy(vu1_mem, bytes, got);
    vu_run(1, start, itop);
    fuzz_gs_end();
    return 0;
}
