// The module side of SIF RPC: an interpreted RPC loop answering EE calls
// through the bridge, and a module's call to an EE server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "iop/iop_kernel.h"
#include "iop/iop_kernel_fixture.h"
#include "iop/iop_memory.h"
#include "iop/sif/rpc_server.h"
#include "iop/sif/sif.h"
#include "iop/sif/sif_module.h"

namespace {

// Runs IOP modules on the kernel fixture and checks SIF RPC against them in both directions. For
// calls into a module, the module registers a server, run_until_idle lets its thread reach the RPC
// wait, and the test then invokes the registered handler the way the SIF layer would. For calls
// out of a module, the test reads the queue of calls waiting for the EE. IOP memory is shared with
// the module's threads, so direct reads and writes of it are made under iop_lock.
class ModuleRpc : public IopKernel {
  protected:
    void SetUp() override
    {
        // The base fixture comes first; the tables are cleared after it so that no server from an
        // earlier test can be found.
        IopKernel::SetUp();
        std::lock_guard<std::mutex> lk(iop_lock);
        rpc_tables_clear();
    }
    // An EE call as the SIF layer makes it: sid stored, input in the server's buffer.
    std::vector<uint32_t> ee_call(const RpcServer &server, uint32_t fn, std::vector<uint32_t> in, uint32_t out_words)
    {
        {
            // Held only for the input and the sid: the block ends before the handler is called, so
            // the call runs without this thread owning the lock.
            std::lock_guard<std::mutex> lk(iop_lock);
            iop_copy_in(server.buffer, in.data(), (uint32_t)in.size() * 4);
            rpc_current_sid = server.sid;
        }
        // The size is fixed whatever out_words is, so the copy below stays inside it for at most
        // 16384 words.
        std::vector<uint8_t> reply(65536);
        server.handler(nullptr, fn, iop_ram + server.buffer, (uint32_t)in.size() * 4, reply.data(), out_words * 4);
        std::vector<uint32_t> out(out_words);
        memcpy(out.data(), reply.data(), out_words * 4);
        return out;
    }
};

TEST_F(ModuleRpc, InterpretedRpcLoopAnswersEeCalls)
{
    const int id = create("t_rpc_server", 20);
    start(id, 0x1234);
    run_until_idle();
    const RpcServer *found = rpc_server_find(0x1234);
    ASSERT_NE(found, nullptr);
    const RpcServer server = *found;
    EXPECT_STREQ(server.name, "iop-module");
    EXPECT_EQ(server.handler, &iop_rpc_server_bridge);
    EXPECT_EQ(server.buffer, sym("rpc_buf"));
    {
        std::lock_guard<std::mutex> lk(iop_lock);
        EXPECT_EQ(iop_read32(sym("rpc_qd")), (uint32_t)id);  // the queue's thread
        // Thread ids count from 1 and iop_thread from 0.
        EXPECT_EQ(iop_thread[id - 1].wait_type, IOP_WAIT_RPC);
    }
    // The module adds fn to each word: with fn 5, 1 becomes 6 and 4 becomes 9.
    EXPECT_EQ(ee_call(server, 5, {1, 2, 3, 4}, 4), (std::vector<uint32_t>{6, 7, 8, 9}));
    EXPECT_EQ(ee_call(server, 10, {1, 2}, 3), (std::vector<uint32_t>{11, 12, 8}));  // the loop goes on
}

TEST_F(ModuleRpc, ConcurrentEeCallersEachGetTheirOwnAnswer)
{
    start(create("t_rpc_server", 20), 0x77);
    run_until_idle();
    const RpcServer *found = rpc_server_find(0x77);
    ASSERT_NE(found, nullptr);
    const RpcServer server = *found;
    // Both callers serve the same buffer, so each writes its input under the
    // bridge's own serialisation: input words equal, answers differ by fn.
    {
        std::lock_guard<std::mutex> lk(iop_lock);
        const uint32_t in[2] = {100, 200};
        iop_copy_in(server.buffer, in, sizeof in);
        rpc_current_sid = server.sid;
    }
    // One reply area per caller, so neither thread can overwrite the other's answer.
    std::vector<uint8_t> reply_a(65536), reply_b(65536);
    std::thread a([&] { server.handler(nullptr, 1, iop_ram + server.buffer, 8, reply_a.data(), 8); });
    std::thread b([&] { server.handler(nullptr, 2, iop_ram + server.buffer, 8, reply_b.data(), 8); });
    // Both joins must come before the replies are read, and before the vectors captured by
    // reference go away.
    a.join();
    b.join();
    uint32_t out_a[2], out_b[2];
    memcpy(out_a, reply_a.data(), 8);
    memcpy(out_b, reply_b.data(), 8);
    EXPECT_EQ(out_a[0], 101u);
    EXPECT_EQ(out_a[1], 201u);
    // 100 + 2. A 103 would mean this call had worked on the other caller's result, 100 + 1,
    // instead of the input.
    EXPECT_EQ(out_b[0], 102u);
    EXPECT_EQ(out_b[1], 202u);
}

TEST_F(ModuleRpc, ModuleCallToAnEeServerQueuesItAndRunsItsEndFunction)
{
    start(create("t_rpc_client", 20), 0);
    EXPECT_EQ(run_until_idle(), (std::vector<int>{7, 8}));  // end function first
    uint32_t waiting = 0;
    const SifEeCall *call = sif_ee_call_head(&waiting);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(waiting, 1u);
    EXPECT_EQ(call->sid, 0x80000900u);
    EXPECT_EQ(call->fn, 5u);
    EXPECT_EQ(call->len, 16u);
    const uint32_t want[4] = {0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(memcmp(call->data, want, 16), 0);
    std::lock_guard<std::mutex> lk(iop_lock);
    EXPECT_EQ(iop_read32(sym("rpc_client") + 36), 0x1F00u);
}

TEST_F(ModuleRpc, ChainedEndFunctionsAreCutWithALine)
{
    ::testing::internal::CaptureStderr();
    start(create("t_rpc_chain", 20), 0);
    // Eight end functions run, each having made a further call; the ninth call's is skipped, and
    // the trace still goes on to 1000.
    EXPECT_EQ(run_until_idle(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 1000}));
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The log line is matched in two pieces, leaving out the text between them.
    EXPECT_NE(log.find("end function "), std::string::npos) << log;
    EXPECT_NE(log.find(" of the call to 80000900 fn 6 not run: 8 end functions deep"), std::string::npos) << log;
    uint32_t waiting = 0;
    ASSERT_NE(sif_ee_call_head(&waiting), nullptr);
    EXPECT_EQ(waiting, 9u);  // every call made was queued
}

}  // namespace
