// A fresh SPU2 for each test, and helpers that write ADPCM blocks and run the
// core mix as the clock thread would.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "iop/sound/libsd.h"
#include "iop/sound/spu2.h"

class Spu2Test : public ::testing::Test {
  protected:
    void SetUp() override
    {
        spu2_init();
        std::lock_guard<std::mutex> lk(spu2_lock);
        memset(spu2_ram, 0, SPU2_RAM_SIZE);
        spu2_irq_bits.store(0);
        libsd_trans_done[0].store(0);
        libsd_trans_done[1].store(0);
    }

    static Spu2Core &core(int c)
    {
        return spu2_core[c];
    }
    static Spu2Voice &voice(int c, int v)
    {
        return spu2_core[c].voice[v];
    }
    static uint32_t word(int c, int v, uint32_t reg)
    {
        return (uint32_t)c | (uint32_t)v << 1 | reg << 8;
    }

    // One 16-byte block: header (shift, filter << 4), flags, 28 nibbles low first.
    static void put_block(uint32_t addr, uint8_t header, uint8_t flags, const uint8_t *nibbles)
    {
        uint8_t b[16] = {header, flags};
        for (int i = 0; i < 28; i++) b[2 + i / 2] |= (uint8_t)((nibbles[i] & 0xF) << (i & 1) * 4);
        memcpy(spu2_ram + (addr & SPU2_ADDR_MASK), b, 16);
    }
    // A block whose 28 samples are all the nibble n (filter 0, shift 12: n itself).
    static void put_flat_block(uint32_t addr, uint8_t flags, uint8_t n = 1)
    {
        uint8_t nib[28];
        memset(nib, n, sizeof nib);
        put_block(addr, 12, flags, nib);
    }

    // Voice v of core c keyed on at ssa with the given pitch; full volume to
    // the left and right dry mix.
    static void key_on(int c, int v, uint32_t ssa, uint16_t pitch = 0x1000)
    {
        spu2_set_addr(word(c, v, 32), ssa);
        spu2_set_param(word(c, v, 2), pitch);
        spu2_set_param(word(c, v, 0), 0x8000);
        spu2_set_param(word(c, v, 1), 0x8000);
        spu2_set_switch(word(c, 0, 24), spu2_get_switch(word(c, 0, 24)) | 1u << v);
        spu2_set_switch(word(c, 0, 26), spu2_get_switch(word(c, 0, 26)) | 1u << v);
        spu2_set_switch(word(c, 0, 21), 1u << v);
    }

    // n frames of core c, one mix call per 256 frames; returns left then right.
    static void mix_core(int c, uint32_t n, std::vector<float> *l = nullptr, std::vector<float> *r = nullptr)
    {
        while (n) {
            const uint32_t m = n < SPU2_MIX_MAX ? n : SPU2_MIX_MAX;
            float bl[SPU2_MIX_MAX] = {}, br[SPU2_MIX_MAX] = {};
            {
                std::lock_guard<std::mutex> lk(spu2_lock);
                spu2_core_mix(c, bl, br, m);
            }
            if (l) l->insert(l->end(), bl, bl + m);
            if (r) r->insert(r->end(), br, br + m);
            n -= m;
        }
    }
};
