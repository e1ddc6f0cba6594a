// A module whose thread never blocks keeps the IOP lock for ever: the load
// must still come back after its 200 ms, say so, and leave the thread running;
// a later load must then fail at once with a line, not wait for the lock.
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

// The load's result, or the end of the program when it never comes back.
int load_or_exit(const char *path)
{
    std::promise<int> result;
    std::future<int> done = result.get_future();
    std::thread([&result, path] { result.set_value(iop_load_module(path)); }).detach();
    // Only a safety net: a load takes 200 ms and a little at most.
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        printf("the load of %s never came back\n", path);
        fflush(stdout);
        _exit(1);
    }
    return done.get();
}

TEST(IrxSpin, LoadReturnsWhileAModuleThreadNeverBlocks)
{
    ASSERT_EQ(disc_open(irx_disc_path().c_str()), 0);
    log_level = 1;
    CaptureStderr();
    EXPECT_EQ(load_or_exit("cdrom0:\\SPIN.IRX;1"), 0);
    std::string log = GetCapturedStderr();
    EXPECT_HAS(log, "threads still busy after 200 ms");
    EXPECT_EQ(iop_baton.load(), 0) << "the thread still runs";

    CaptureStderr();
    EXPECT_EQ(load_or_exit("cdrom0:\\VXT.IRX;1"), -1);
    log = GetCapturedStderr();
    EXPECT_HAS(log, "cdrom0:\\VXT.IRX;1: not loaded: a thread of an earlier module still runs without ever blocking");
    EXPECT_EQ(log.find("VXT.IRX;1 at "), std::string::npos) << "nothing was placed: " << log;
    EXPECT_EQ(iop_baton.load(), 0) << "the spinning thread keeps running";
}

}  // namespace
