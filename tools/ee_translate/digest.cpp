/*
 * Computes two digests of a byte vector, with no state kept between calls: FNV-1a in one pass over
 * the bytes, and SHA-1 block by block over a padded copy.
 */
#include "digest.h"

#include <cstdio>

uint64_t fnv1a64(const std::vector<uint8_t> &data)
{
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint8_t b : data) h = (h ^ b) * 0x100000001B3ull;
    return h;
}

static uint32_t rol(uint32_t v, int n)
{
    // Needs n from 1 to 31, as a shift by 32 is undefined; the calls below pass 1, 5 and 30.
    return v << n | v >> (32 - n);
}

std::string sha1_hex(const std::vector<uint8_t> &data)
{
    uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    // The message, the 0x80 marker, zero fill and the bit length fill whole blocks.
    std::vector<uint8_t> m(data);
    uint64_t bits = (uint64_t)data.size() * 8;
    // 55 bytes still fit one block (55 + 1 + 8 = 64), while 56 bytes are padded to 120 and take
    // two.
    m.push_back(0x80);
    while (m.size() % 64 != 56) m.push_back(0);
    for (int i = 7; i >= 0; i--) m.push_back((uint8_t)(bits >> (i * 8)));
    for (size_t blk = 0; blk < m.size(); blk += 64) {
        uint32_t w[80];
        for (int i = 0; i < 16; i++)
            w[i] = (uint32_t)m[blk + 4 * i] << 24 | (uint32_t)m[blk + 4 * i + 1] << 16 |
                   (uint32_t)m[blk + 4 * i + 2] << 8 | m[blk + 4 * i + 3];
        for (int i = 16; i < 80; i++) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; i++) {
            uint32_t f, k;
            if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999u;
            else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1u;
            else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDCu;
            else f = b ^ c ^ d, k = 0xCA62C1D6u;
            uint32_t t = rol(a, 5) + f + e + k + w[i];
            // Runs from e down to a so that each variable takes its neighbour's old value.
            e = d, d = c, c = rol(b, 30), b = a, a = t;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
    }
    char out[41];
    // Each null is overwritten by the next word's digits; the last lands in out[40].
    for (int i = 0; i < 5; i++) snprintf(out + 8 * i, 9, "%08x", h[i]);
    return out;
}
