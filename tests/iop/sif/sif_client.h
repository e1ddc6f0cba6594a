// The EE end of the SIF link as the game's libraries drive it: command packets
// written to EE memory and sent with the SIF DMA syscall, replies drained into
// the EE receive buffer, one callback per packet.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "iop/iop_ram.h"
#include "iop/sif/sif.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/log.h"
#include "runtime/memory/ee_memory.h"
#include "runtime/runtime.h"

using Packet = std::vector<uint32_t>;

struct SifClient : ::testing::Test {
    static constexpr uint32_t RECV = 0x80000;    // EE receive buffer
    static constexpr uint32_t STAGE = 0x90000;   // packets and data before they are sent
    static constexpr uint32_t RECORD = 0x9F000;  // SIF DMA transfer records

    EeCpu ctx{};
    static inline std::vector<Packet> seen;

    void SetUp() override
    {
        ee_ram_alloc();
        sif_init();
        vblank_count = 0;
        log_level = 1;
        seen.clear();
    }
    void TearDown() override
    {
        log_level = 1;
    }

    static uint32_t ee_word(uint32_t a)
    {
        uint32_t v;
        memcpy(&v, ee_ram + a, 4);
        return v;
    }
    static void ee_put(uint32_t a, const void *data, size_t n)
    {
        memcpy(ee_ram + a, data, n);
    }

    // One transfer through syscall 119; returns the transfer id.
    int32_t transfer(uint32_t ee_src, uint32_t iop_dst, uint32_t size)
    {
        const uint32_t rec[4] = {ee_src, iop_dst, size, 0};
        ee_put(RECORD, rec, sizeof rec);
        return sif_ee_syscall(&ctx, 119, 0, RECORD, 1, 0);
    }

    // A packet for the IOP command buffer: header words, then the body from +16.
    void send(uint32_t cmd, const Packet &body, uint32_t opt = 0)
    {
        Packet p = {uint32_t(16 + 4 * body.size()), 0, cmd, opt};
        p.insert(p.end(), body.begin(), body.end());
        ee_put(STAGE, p.data(), 4 * p.size());
        transfer(STAGE, SIF_CMD_BUFFER, 4 * p.size());
    }
    void init_cmd(uint32_t opt = 0)
    {
        send(SIF_CMD_INIT_CMD, {RECV}, opt);
    }
    // Requests echo +16..+28 back; these words mark them.
    void bind(uint32_t sid)
    {
        send(SIF_CMD_RPC_BIND, {0x11, 0x22, 0x33, 0x44, sid});
    }
    void call(uint32_t sid, uint32_t fn, uint32_t send_size, uint32_t recv_addr, uint32_t recv_size)
    {
        send(SIF_CMD_RPC_CALL, {0x11, 0x22, 0x33, 0x44, fn, send_size, recv_addr, recv_size, 0, sid});
    }
    void rdata(uint32_t iop_src, uint32_t ee_dst, uint32_t size)
    {
        send(SIF_CMD_RPC_RDATA, {0x11, 0x22, 0x33, 0x44, iop_src, ee_dst, size});
    }
    // The EE's answer to an IOP-to-EE bind or call.
    void rpc_end(uint32_t ended, uint32_t server, uint32_t buffer)
    {
        send(SIF_CMD_RPC_END, {0, 0, 0, 0, ended, server, buffer});
    }

    static void on_packet(EeCpu *)
    {
        uint32_t size = ee_word(RECV) & 0xFF;
        Packet p(size / 4);
        for (uint32_t k = 0; k < p.size(); k++) p[k] = ee_word(RECV + 4 * k);
        seen.push_back(p);
    }
    // The packets delivered since the last call.
    std::vector<Packet> drain()
    {
        seen.clear();
        sif_reply_drain(&ctx, on_packet);
        return seen;
    }
    static Packet rpc_end_answer(uint32_t ended, uint32_t server, uint32_t buffer)
    {
        return {48, 0, SIF_CMD_RPC_END, 0, 0x11, 0x22, 0x33, 0x44, ended, server, buffer, buffer};
    }
};

inline bool has_line(const std::string &log, const std::string &text)
{
    return log.find(text) != std::string::npos;
}
