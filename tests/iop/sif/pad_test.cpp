// Pad ports opened through the pad server and the frames written every vertical blank.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "iop/sif/pad.h"
#include "iop/sif/rpc_server.h"
#include "iop/sif/sif.h"
#include "runtime/log.h"
#include "runtime/memory/ee_memory.h"
#include "runtime/runtime.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

constexpr uint32_t AREA1 = 0x00400000, AREA2 = 0x20400200;  // port 2 through the uncached segment

struct Pads : ::testing::Test {
    EeCpu ctx{};
    void SetUp() override
    {
        ee_ram_alloc();
        unsetenv("TOVASK_PAD2");
        sif_init();
        pad_buttons[0] = pad_buttons[1] = 0;
        memset(pad_sticks, 0x80, sizeof pad_sticks);
        pad2_connected = 0;
    }
    // The pad server's open request as the game sends it.
    void open(uint32_t port, uint32_t slot, uint32_t area, uint32_t out_size = 16)
    {
        uint32_t in[6] = {1, port, slot, 0, area, 0};
        memset(out, 0xEE, sizeof out);
        pad_server(&ctx, 1, reinterpret_cast<const uint8_t *>(in), sizeof in, out, out_size);
    }
    static const uint8_t *at(uint32_t a)
    {
        return ee_ram + (a & 0x1FFFFFF);
    }
    uint8_t out[64];
};

// The frame as the game expects it, written out byte by byte.
std::vector<uint8_t> expected_frame(uint16_t buttons, const uint8_t sticks[4], uint32_t counter)
{
    std::vector<uint8_t> f(128, 0);
    auto put = [&f](size_t off, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; i++) f[off + i] = uint8_t(v >> (8 * i));
    };
    f[1] = 0x73;
    put(2, uint16_t(~buttons), 2);
    memcpy(&f[4], sticks, 4);
    put(80, 0x0000000000730041ull, 8);
    put(88, counter, 4);
    put(96, 0x0103730100000008ull, 8);
    put(104, 0x0102, 2);
    f[106] = 2;
    f[112] = 6;
    f[114] = 1;
    return f;
}

std::vector<uint8_t> absent_frame(uint32_t counter)
{
    std::vector<uint8_t> f(128, 0);
    f[0] = 0xFF;
    memcpy(&f[88], &counter, 4);
    return f;
}

std::vector<uint8_t> bytes(const uint8_t *p)
{
    return std::vector<uint8_t>(p, p + 128);
}

TEST_F(Pads, FramesAlternateBetweenTheHalvesOfThePadArea)
{
    CaptureStderr();
    open(0, 0, AREA1);
    EXPECT_NE(GetCapturedStderr().find("port 0 opened, buffer 00400000"), std::string::npos);
    pad_buttons[0] = 0x4000 | 0x0010;  // CROSS and UP
    const uint8_t sticks[4] = {0x10, 0x20, 0x30, 0x40};
    memcpy(pad_sticks[0], sticks, 4);

    pad_update(&ctx);
    EXPECT_EQ(bytes(at(AREA1 + 128)), expected_frame(0x4010, sticks, 1));
    EXPECT_EQ(bytes(at(AREA1)), std::vector<uint8_t>(128, 0));
    pad_buttons[0] = 0;
    pad_update(&ctx);
    EXPECT_EQ(bytes(at(AREA1)), expected_frame(0, sticks, 2));
    EXPECT_EQ(bytes(at(AREA1 + 128)), expected_frame(0x4010, sticks, 1));  // the older half stays
}

TEST_F(Pads, SecondPortIsAbsentUnlessAGamepadOrTheSwitchSaysSo)
{
    const uint8_t centred[4] = {0x80, 0x80, 0x80, 0x80};
    struct Case {
        const char *what;
        const char *env;
        int connected;
        bool present;
    } cases[] = {
        {"nothing", nullptr, 0, false},
        {"switch 0", "0", 0, false},
        {"gamepad", nullptr, 1, true},
        {"switch", "1", 0, true},
    };
    for (const Case &c : cases) {
        if (c.env) setenv("TOVASK_PAD2", c.env, 1);
        sif_init();
        pad2_connected = c.connected;
        pad_buttons[1] = 0x8;
        open(1, 0, AREA2);
        pad_update(&ctx);
        auto want = c.present ? expected_frame(0x8, centred, 1) : absent_frame(1);
        EXPECT_EQ(bytes(at(AREA2 + 128)), want) << c.what;
        unsetenv("TOVASK_PAD2");
    }
}

TEST_F(Pads, OnlyPortsZeroAndOneInSlotZeroOpen)
{
    open(0, 1, AREA1);
    open(2, 0, AREA1);
    pad_update(&ctx);
    EXPECT_EQ(bytes(at(AREA1 + 128)), std::vector<uint8_t>(128, 0));
    EXPECT_EQ(bytes(at(AREA1)), std::vector<uint8_t>(128, 0));
}

TEST_F(Pads, ServerAnswersAndLogsTheInputWords)
{
    CaptureStderr();
    open(1, 0, AREA2, 16);
    std::string log = GetCapturedStderr();
    EXPECT_NE(log.find("pad fn 1, 24 in, 16 out: 00000001 00000001 00000000 00000000 20400200 00000000 "),
              std::string::npos)
        << log;
    uint32_t w[4];
    memcpy(w, out, 16);
    EXPECT_EQ(w[0], 0u);
    EXPECT_EQ(w[2], 0u);
    EXPECT_EQ(w[3], 1u);
    open(1, 0, AREA2, 8);
    EXPECT_EQ(out[0], 0xEE);  // too small for an answer

    // Short input: only its 3 bytes count, the missing ones read as zero, so
    // no port opens although a whole request to open port 0 lies beyond them.
    const uint32_t beyond[6] = {1, 0, 0, 0, AREA1, 0};
    pad_server(&ctx, 1, reinterpret_cast<const uint8_t *>(beyond), 3, out, 16);
    pad_update(&ctx);
    EXPECT_EQ(bytes(at(AREA1)), std::vector<uint8_t>(128, 0));
    EXPECT_EQ(bytes(at(AREA1 + 128)), std::vector<uint8_t>(128, 0));
    open(0, 0, AREA1);  // the same request whole does open it
    pad_update(&ctx);
    pad_update(&ctx);
    EXPECT_EQ(at(AREA1)[1], 0x73);
    EXPECT_EQ(at(AREA1 + 128)[1], 0x73);
}

TEST_F(Pads, FramesStopAtTheEndOfRam)
{
    CaptureStderr();
    open(0, 0, 0x1FFFF40);  // the second half runs past the end
    pad_update(&ctx);
    EXPECT_NE(GetCapturedStderr().find("EE write of 128 bytes at 01FFFFC0 cut to 64"), std::string::npos);
    EXPECT_EQ(at(0x1FFFFC0)[1], 0x73);
    EXPECT_EQ(ee_ram[EE_RAM_SIZE], 0);  // the slack past RAM is not written
    pad_update(&ctx);
    EXPECT_EQ(at(0x1FFFF40)[88], 2);
}

}  // namespace
