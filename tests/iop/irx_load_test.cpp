// Loading modules from the disc with their threads: the library module
// registers its library and RPC server, the next module binds to it, and the
// loadfile server loads what the game asks for.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "iop/iop_kernel.h"
#include "iop/iop_link.h"
#include "iop/iop_memory.h"
#include "iop/irx_loader.h"
#include "iop/sif/rpc_builtin.h"
#include "iop/sif/rpc_server.h"
#include "iop_kernel_fixture.h"
#include "irx_fixture.h"
#include "runtime/disc/disc_image.h"
#include "runtime/log.h"

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

class IrxLoad : public IopKernel {
  protected:
    void SetUp() override
    {
        IopKernel::SetUp();
        ASSERT_EQ(disc_open(irx_disc_path().c_str()), 0);
        std::lock_guard<std::mutex> lk(iop_lock);
        log_level = 1;
        iop_mem_block_count = 0;
        iop_loader_stack_top = iop_intr_stack_top = 0;
        iop_library_count = 0;
        iop_missing_import_count = 0;
        rpc_tables_clear();
        rpc_servers_register_builtin();
    }
    // An EE call to a module's server as the SIF layer makes it.
    static std::vector<uint32_t> ee_call(const RpcServer &server, uint32_t fn, uint32_t word)
    {
        {
            std::lock_guard<std::mutex> lk(iop_lock);
            iop_write32(server.buffer, word);
            rpc_current_sid = server.sid;
        }
        std::vector<uint8_t> reply(65536);
        server.handler(nullptr, fn, iop_ram + server.buffer, 4, reply.data(), 8);
        std::vector<uint32_t> out(2);
        memcpy(out.data(), reply.data(), 8);
        return out;
    }
    static std::string loadfile(const char *path)
    {
        std::vector<uint8_t> in(8 + strlen(path) + 1);
        memcpy(in.data() + 8, path, strlen(path) + 1);
        std::vector<uint8_t> out(64);
        CaptureStderr();
        loadfile_server(nullptr, 0, in.data(), (uint32_t)in.size(), out.data(), 8);
        return GetCapturedStderr();
    }
};

TEST_F(IrxLoad, ModulesFromTheDiscRegisterBindAndServe)
{
    const auto vxt = irx_symbols("vxt");
    CaptureStderr();
    EXPECT_EQ(iop_load_module("cdrom0:\\VXT.IRX;1"), 0);
    // The module's server thread ran until it waited in its RPC loop.
    ASSERT_TRUE(locked_becomes([] { return rpc_server_find(0x910) != nullptr; }));
    EXPECT_EQ(iop_load_module("cdrom0:\\RVXT.IRX;1"), 0);
    const std::string log = GetCapturedStderr();
    EXPECT_HAS(log, "library vxtlib registered");
    EXPECT_HAS(log, "vxt: library up, server thread ");
    EXPECT_HAS(log, "sid 910");
    EXPECT_HAS(log, "cdrom0:\\VXT.IRX;1 started: 0");
    // rvxt's vxtlib import jumps into vxt; its unknown import is logged.
    EXPECT_HAS(log, "rvxt: sum 1005");
    EXPECT_HAS(log, "thbase 99 (00000001 00000002 00000003) not implemented");
    EXPECT_EQ(log.find("vxtlib 0"), std::string::npos);
    {
        std::lock_guard<std::mutex> lk(iop_lock);
        ASSERT_EQ(iop_library_count, 1);
        const uint32_t base = iop_library[0].exports - 20 - vxt.at("vxt_exports");
        EXPECT_EQ(iop_library[0].count, 2u);
        EXPECT_EQ(iop_read32(iop_library[0].exports), base + vxt.at("vxt_add"));
        // The entry ran on the loader's stack with four zero arguments.
        for (int i = 0; i < 4; i++) EXPECT_EQ(iop_read32(base + vxt.at("start_args") + 4 * (uint32_t)i), 0u) << i;
    }
    const RpcServer server = *rpc_server_find(0x910);
    EXPECT_EQ(ee_call(server, 3, 0x11), (std::vector<uint32_t>{0x311, 0x56585421}));
    EXPECT_EQ(ee_call(server, 1, 0x22), (std::vector<uint32_t>{0x122, 0x56585421}));
}

TEST_F(IrxLoad, LoadfileLoadsTheDriverPathsAndReportsFailures)
{
    int blocks;
    {
        std::lock_guard<std::mutex> lk(iop_lock);
        ASSERT_EQ(iop_stacks_alloc(), 0);
        blocks = iop_mem_block_count;
    }
    std::string log = loadfile("cdrom0:\\CUT\\VXT.IRX;1");
    EXPECT_HAS(log, "cdrom0:\\CUT\\VXT.IRX;1: section headers lie outside the file");
    EXPECT_HAS(log, "cdrom0:\\CUT\\VXT.IRX;1 could not run: the sound effects stay silent");
    {
        std::lock_guard<std::mutex> lk(iop_lock);
        EXPECT_EQ(iop_mem_block_count, blocks) << "nothing placed";
    }
    log = loadfile("cdrom0:\\NONE\\RVXT.IRX;1");
    EXPECT_HAS(log, "cdrom0:\\NONE\\RVXT.IRX;1: not on the disc");
    EXPECT_HAS(log, "could not run");
    // Other modules are not loaded at all.
    log = loadfile("cdrom0:\\MODULES\\SIO2MAN.IRX;1");
    EXPECT_EQ(log.find("not on the disc"), std::string::npos);
    log = loadfile("cdrom0:\\RVXT.IRX;1");
    EXPECT_HAS(log, "cdrom0:\\RVXT.IRX;1 started: 0");
    EXPECT_EQ(log.find("could not run"), std::string::npos);
    // A path without a device is looked up whole.
    EXPECT_EQ(iop_load_module("\\RVXT.IRX;1"), 0);
    EXPECT_EQ(iop_load_module("RVXT.IRX"), 0);
}

// After a load whose threads never went idle, loads are refused (the game's
// loadfile call comes back) until the IOP is idle again.
TEST_F(IrxLoad, LoadsAreRefusedOnlyWhileAnEarlierModuleKeepsTheIop)
{
    {
        std::lock_guard<std::mutex> lk(iop_idle_lock);
        iop_kept_busy = true;
    }
    std::string log = loadfile("cdrom0:\\RVXT.IRX;1");
    EXPECT_HAS(log, "cdrom0:\\RVXT.IRX;1: not loaded: a thread of an earlier module still runs without ever blocking");
    EXPECT_HAS(log, "cdrom0:\\RVXT.IRX;1 could not run: the sound effects stay silent");
    {
        std::lock_guard<std::mutex> lk(iop_lock);
        ASSERT_EQ(iop_baton.load(), IOP_BATON_IDLE);
        iop_baton_pass();  // as when the busy thread at last blocks, and nothing else is ready
    }
    log = loadfile("cdrom0:\\RVXT.IRX;1");
    EXPECT_HAS(log, "cdrom0:\\RVXT.IRX;1 started: 0");
    EXPECT_EQ(log.find("could not run"), std::string::npos);
}

}  // namespace
