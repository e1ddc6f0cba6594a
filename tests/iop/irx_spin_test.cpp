// A module whose thread never blocks keeps the IOP lock for ever: the load
// must still come back after its 200 ms, say so, and leave the thread running.
// A program of its own, as nothing else can take the IOP after it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>

#include "iop/iop_kernel.h"
#include "iop/iop_link.h"
#include "irx_fixture.h"
#include "runtime/disc/disc_image.h"
#include "runtime/log.h"

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

TEST(IrxSpin, LoadReturnsWhileAModuleThreadNeverBlocks)
{
    ASSERT_EQ(disc_open(irx_disc_path().c_str()), 0);
    log_level = 1;
    CaptureStderr();
    std::promise<int> result;
    std::future<int> done = result.get_future();
    std::thread([&result] { result.set_value(iop_load_module("cdrom0:\\SPIN.IRX;1")); }).detach();
    // Only a safety net: the load takes 200 ms and a little.
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        printf("the load of SPIN.IRX never came back\n");
        fflush(stdout);
        _exit(1);
    }
    EXPECT_EQ(done.get(), 0);
    const std::string log = GetCapturedStderr();
    EXPECT_HAS(log, "threads still busy after 200 ms");
    EXPECT_EQ(iop_baton.load(), 0) << "the thread still runs";
}

}  // namespace
