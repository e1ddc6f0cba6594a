// Random VIF1 command streams, fed in quadword-aligned pieces and two-word tag
// calls as the DMA controller feeds them, through UNPACK, MPG, DIRECT, the
// VU1 interpreter and the GIF.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_gs.h"
#include "gs/gif.h"
#include "gs/vu/vif.h"
#include "gs/vu/vu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    fuzz_vif1_reset();
    // First byte: how the stream is cut. The rest, padded to quadwords, is the stream.
    uint32_t cut = data[0];
    std::vector<uint32_t> words((size - 1 + 15) / 16 * 4, 0);
    memcpy(words.data(), data + 1, size - 1);
    size_t qn = words.size() / 4, q = 0;
    while (q < qn) {
        cut = cut * 1103515245u + 12345u;
        if ((cut >> 16) % 8 == 0) {
            // A tag: its upper two words only.
            vif_write_tag_words(1, &words[4 * q + 2]);
            q++;
            continue;
        }
        size_t n = 1 + (cut >> 20) % 64;
        if (n > qn - q) n = qn - q;
        vif1_write_qwords(&words[4 * q], (int)n);
        q += n;
    }
    fuzz_gs_end();
    return 0;
}
