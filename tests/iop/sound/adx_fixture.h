// The stream server driven as the middleware's EE half drives it: RPC calls
// through the SIF command path, areas written in EE memory and sent by SIF
// transfer, samples placed straight into IOP memory.
#pragma once

#include <cstring>
#include <vector>

#include "iop/iop_memory.h"
#include "iop/sif/rpc_server.h"
#include "iop/sif/sif_client.h"
#include "iop/sound/adx_stream.h"

struct AdxClient : SifClient {
    static constexpr uint32_t SID = 0x90000200;
    static constexpr uint32_t ANSWER = 0x70000;
    static constexpr uint32_t AREA_SIZE = 0x1000;
    static constexpr uint32_t EE_AREA = 0x60000;    // area k at EE_AREA + k * AREA_SIZE
    static constexpr uint32_t IOP_AREA = 0x150000;  // and at IOP_AREA + k * AREA_SIZE
    static constexpr uint32_t SAMPLES = 0x160000;

    void SetUp() override
    {
        SifClient::SetUp();
        adx_stream_reset();
        init_cmd();
        bind(SID);
        drain();
    }

    uint32_t rpc(uint32_t fn, uint32_t w0, uint32_t w1 = 0, uint32_t w2 = 0, uint32_t w3 = 0, uint32_t out = 4)
    {
        const uint32_t w[4] = {w0, w1, w2, w3};
        ee_put(STAGE + 0x100, w, sizeof w);
        transfer(STAGE + 0x100, rpc_server_find(SID)->buffer, sizeof w);
        memset(ee_ram + ANSWER, 0xEE, 4);
        call(SID, fn, sizeof w, ANSWER, out);
        drain();
        return ee_word(ANSWER);
    }
    void open_areas(uint32_t size = AREA_SIZE)
    {
        for (uint32_t k = 0; k < 4; k++)
            ASSERT_EQ(rpc(2, k, EE_AREA + k * size, IOP_AREA + k * size, size), 0x170000 + k);
    }
    // Sends area k with commands of four words each (word 0 of a voice
    // command is its 16-bit number) and sequence word seq.
    void send_area(uint32_t k, const std::vector<std::vector<uint32_t>> &cmds, uint32_t seq = 7,
                   uint32_t size = AREA_SIZE)
    {
        std::vector<uint32_t> a(size / 4);
        a[0] = (uint32_t)cmds.size();
        for (size_t i = 0; i < cmds.size() && 4 + 4 * i + 3 < a.size() - 1; i++)
            for (size_t j = 0; j < 4; j++) a[4 + 4 * i + j] = cmds[i][j];
        a.back() = seq;
        ee_put(EE_AREA + k * size, a.data(), size);
        transfer(EE_AREA + k * size, IOP_AREA + k * size, size);
    }
    static void put_samples(uint32_t addr, const std::vector<int16_t> &s)
    {
        memcpy(iop_ram + addr, s.data(), 2 * s.size());
    }
    // Chunk command for ring id.
    static std::vector<uint32_t> chunk(uint32_t ring, uint32_t addr, uint32_t len)
    {
        return {0, ring, addr, len};
    }
    static std::vector<uint32_t> voice_cmd(uint32_t op, uint32_t handle, uint32_t value)
    {
        return {op, handle, value, 0};
    }
    static std::vector<float> mix(uint32_t frames)
    {
        std::vector<float> out(2 * frames);
        std::lock_guard<std::mutex> g(adx_voice_lock);
        adx_mix_voices(out.data(), frames);
        return out;
    }
    // Report records in the EE copy of area 0: {id, address, length}.
    std::vector<std::vector<uint32_t>> report()
    {
        std::vector<std::vector<uint32_t>> r;
        for (uint32_t j = 0; j < ee_word(EE_AREA); j++)
            r.push_back(
                {ee_word(EE_AREA + 20 + 16 * j), ee_word(EE_AREA + 24 + 16 * j), ee_word(EE_AREA + 28 + 16 * j)});
        return r;
    }
};
