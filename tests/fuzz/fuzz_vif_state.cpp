// The VIF1 and VU1 state blocks of GS recordings as replay reads them: a
// sound pair of blocks with fields changed or cut short by the input, or the
// input itself as the file. A loaded state is then used: the held command
// completed, an UNPACK, and a program continued from the loaded pc.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gs/gif.h"
#include "gs/vu/vif.h"
#include "gs/vu/vu.h"

namespace {

constexpr size_t VIF_SIZE = sizeof(Vif), TOTAL = VIF_SIZE + VU1_STATE_SIZE;

// A recorder's blocks: VIF1 holding part of an UNPACK, every VU1 pair
// "NOP [E] | NOP".
const std::vector<uint8_t> &sound_blocks()
{
    static std::vector<uint8_t> blocks;
    if (!blocks.empty()) return blocks;
    const uint32_t pair[2] = {VU_LOWER_NOP, 0x400002FF};
    for (size_t at = 0; at < sizeof vu1_code; at += 8) memcpy(vu1_code + at, pair, 8);
    const uint32_t stream[8] = {0x01000404, 0x20000000, 0x00000000, 0x7C104010, 1, 2, 3, 4};
    vif_write(&vif_units[1], stream, 5);
    blocks.resize(TOTAL);
    FILE *f = fmemopen(blocks.data(), blocks.size(), "wb");
    vif1_state_io(f, 1);
    vu1_state_io(f, 1);
    fclose(f);
    return blocks;
}

// Offsets aimed at the fields: VIF1's header, VIF1's registers, the Vu
// record, TOP and ITOP, or anywhere.
size_t aim(uint32_t x)
{
    uint32_t k = x >> 3;
    switch (x & 7) {
    case 0: return k % 16;
    case 1: return 262160 + k % (VIF_SIZE - 262160);
    case 2: return VIF_SIZE + k % 704;
    case 3: return VIF_SIZE + 704 + k % 8;
    default: return k % TOTAL;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    // Every input starts from the recorder's state.
    std::vector<uint8_t> start = sound_blocks();
    FILE *s = fmemopen(start.data(), start.size(), "rb");
    vif1_state_io(s, 0);
    vu1_state_io(s, 0);
    fclose(s);
    std::vector<uint8_t> file;
    if (data[0] & 1) {
        file.assign(data + 1, data + size);
    } else {
        // Records of 8 bytes: where (aimed) and the 32-bit value; a record
        // whose value has all top 8 bits set cuts the file there instead.
        file = sound_blocks();
        for (size_t at = 1; at + 8 <= size; at += 8) {
            uint32_t where, value;
            memcpy(&where, data + at, 4);
            memcpy(&value, data + at + 4, 4);
            size_t off = aim(where);
            if ((value >> 24) == 0xFF) {
                if (off < file.size()) file.resize(off);
                continue;
            }
            for (size_t b = 0; b < 4 && off + b < file.size(); b++) file[off + b] = (uint8_t)(value >> (8 * b));
        }
    }
    FILE *f = file.empty() ? tmpfile() : fmemopen(file.data(), file.size(), "rb");
    if (!f) return 0;
    size_t vif_ok = vif1_state_io(f, 0);
    int vu_ok = vu1_state_io(f, 0);
    fclose(f);

    memset(gif_paths, 0, sizeof gif_paths);
    // Complete whatever is held, then an UNPACK with the loaded registers and,
    // when VU1 loaded, a program from its pc.
    static uint32_t words[4096];
    for (size_t k = 0; k < 4096; k++) words[k] = (uint32_t)(k * 0x9E3779B9u) & 0x00FFFFFF;
    if (vif_ok) vif1_write_qwords(words, 1024);
    const uint32_t tail[8] = {0x6C01C3FF, 1, 2, 3, 4, vu_ok ? 0x17000000u : 0u, 0, 0};
    vif1_write_qwords(tail, 2);
    return 0;
}
