// The "gs" worker: VIF1 and GIF transfers and picture closes run on it in
// posting order, against recording sinks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "dmac_sink.h"
#include "gs/dmac.h"
#include "gs/gs_priv.h"
#include "runtime/kernel/ee_kernel_internal.h"
#include "runtime/memory/ee_memory.h"
#include "runtime/runtime.h"

namespace {

constexpr uint32_t VIF1 = 0x10009000, GIF = 0x1000A000, D_STAT = 0x1000E010;
constexpr uint32_t CHCR = 0x00, TADR = 0x30, STR = 0x100, CHAIN = 0x4;

// A one-tag chain (end, one quadword) at addr, its data word value.
void put_chain(uint32_t addr, uint32_t value)
{
    uint32_t q[8] = {1u | 7u << 28, 0, 0, 0, value, 0, 0, 0};
    memcpy(ee_ram + addr, q, 32);
}

// Waits until cond holds; the minute is only a guard against a hang.
template <typename Cond> bool wait_until(Cond cond)
{
    const auto hang = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!cond() && std::chrono::steady_clock::now() < hang) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return cond();
}

bool wait_idle()
{
    return wait_until([] { return !gs_thread_busy(); });
}

class DmacWorker : public ::testing::Test {
  protected:
    EeCpu ctx{};
    static void SetUpTestSuite()
    {
        ee_ram_alloc();
    }
    void SetUp() override
    {
        ASSERT_EQ(getenv("TOVASK_GSTHREAD"), nullptr);
        dmac_sink.reset();
        put_chain(0x1000, 0x51);
        put_chain(0x2000, 0x52);
        dmac_write(&ctx, VIF1 + TADR, 0x1000);
        dmac_write(&ctx, GIF + TADR, 0x2000);
    }
};

TEST_F(DmacWorker, PictureCloseRunsAfterTheTransfersPostedBeforeIt)
{
    dmac_sink.gate_closed = true;
    gs_priv_write64(0x70, 0x111);
    dmac_write(&ctx, VIF1 + CHCR, STR | CHAIN);
    dmac_write(&ctx, GIF + CHCR, STR | CHAIN);
    gs_picture_flip();
    // The flip after the close was posted must not reach that picture.
    gs_priv_write64(0x70, 0x222);
    EXPECT_EQ(gs_thread_busy(), 1);
    EXPECT_TRUE(dmac_read(VIF1 + CHCR) & STR);
    dmac_sink.open_gate();
    ASSERT_TRUE(dmac_sink.wait_for(3));
    ASSERT_TRUE(wait_idle());
    std::vector<uint32_t> d1 = {0x51, 0, 0, 0}, d2 = {0x52, 0, 0, 0};
    EXPECT_EQ(dmac_sink.take(), (std::vector<SinkEvent>{{'V', 1, d1}, {'G', 2, d2}, {'E', 0, {0x111}}}));
    EXPECT_EQ(dmac_read(VIF1 + CHCR) & STR, 0u);
    EXPECT_EQ(dmac_read(GIF + CHCR) & STR, 0u);
    EXPECT_EQ(dmac_read(D_STAT) & 6, 6u);
    EXPECT_EQ(ee_dmac_pending.load() & 6, 6u);
    std::lock_guard<std::mutex> l(dmac_sink.lock);
    EXPECT_EQ(dmac_sink.recorded_vsync, 1);
}

TEST_F(DmacWorker, FullQueueBlocksThePoster)
{
    dmac_sink.gate_closed = true;
    std::atomic<int> posted{0};
    std::thread poster([&] {
        EeCpu c{};
        for (int i = 0; i < 66; i++) {
            dmac_write(&c, VIF1 + CHCR, STR | CHAIN);
            posted++;
        }
    });
    // The item being run still holds its slot: 64 posts fit, the 65th waits.
    wait_until([&] { return posted >= 64; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(posted.load(), 64);
    EXPECT_EQ(gs_thread_busy(), 1);
    dmac_sink.open_gate();
    poster.join();
    EXPECT_EQ(posted.load(), 66);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(dmac_sink.take().size(), 66u);
}

}  // namespace
