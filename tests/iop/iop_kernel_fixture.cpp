/*
 * Runs the sample IOP program against the native kernel calls and gives tests the means to drive
 * and watch it. SetUp binds the program's labels to kernel functions and to two test hooks; tests
 * then create and start threads, and read back the trace the IOP code leaves. IOP threads run on
 * host threads, so kernel state is touched under iop_lock and waiting is done by polling with a
 * time limit. TearDown ends the threads first and then resets the kernel tables they used.
 */
#include "iop_kernel_fixture.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "iop/iop_kernel.h"
#include "iop/iop_memory.h"
#include "iop/sif/sif_module.h"
#include "iop/sound/libsd.h"

std::vector<int> trace_log;
int nest_finished;

namespace {

// One block serves all parameter lists, so iop_lock must be held from filling it until the kernel
// call has read it.
constexpr uint32_t PARAM_BLOCK = 0x28000;
constexpr auto TIMEOUT = std::chrono::seconds(20);

// The nest hook captures nothing and finds its target here.
uint32_t nested_body_addr;

// Each name must be a label of the sample program, as SetUp looks it up with prog.at.
const struct {
    const char *name;
    IopHook fn;
} bindings[] = {
    {"CreateThread", iop_create_thread},
    {"DeleteThread", iop_delete_thread},
    {"StartThread", iop_start_thread},
    {"TerminateThread", iop_terminate_thread},
    {"GetThreadId", iop_get_thread_id},
    {"SleepThread", iop_sleep_thread},
    {"WakeupThread", iop_wakeup_thread},
    {"iWakeupThread", iop_iwakeup_thread},
    {"DelayThread", iop_delay_thread},
    {"USec2SysClock", iop_usec_to_sysclock},
    {"CreateSema", iop_create_sema},
    {"DeleteSema", iop_delete_sema},
    {"SignalSema", iop_signal_sema},
    {"iSignalSema", iop_isignal_sema},
    {"WaitSema", iop_wait_sema},
    {"PollSema", iop_poll_sema},
    {"WaitVblankEnd", iop_wait_vblank_end},
    {"CpuSuspendIntr", iop_suspend_intr},
    {"CpuResumeIntr", iop_resume_intr},
    {"SifBindRpc", iop_sifcmd_bind},
    {"SifCallRpc", iop_sifcmd_call},
    {"SifRegisterRpc", iop_sifcmd_register},
    {"SifSetRpcQueue", iop_sifcmd_set_queue_thread},
    {"SifRpcLoop", iop_sifcmd_rpc_loop},
    {"trace", [](iop_cpu *c) { trace_log.push_back((int)iop_arg(c, 0)); }},
    {"nest",
     [](iop_cpu *c) {
         iop_call(c, nested_body_addr, 0, 0, 0, 0);
         // The nested call also returns when its host thread is being shut down; nest_finished
         // must then stay 0, as the body did not run to its end.
         if (iop_host_exiting()) return;
         nest_finished = 1;
     }},
};

}  // namespace

void IopKernel::SetUp()
{
    std::lock_guard<std::mutex> lk(iop_lock);
    ASSERT_TRUE(iop_sample_load("iop_kernel", &prog));
    for (const auto &b : bindings) iop_hle_hook_set(prog.at(b.name), b.fn);
    nested_body_addr = prog.at("nested_body");
    trace_log.clear();
    nest_finished = 0;
}

void IopKernel::TearDown()
{
    // Takes iop_lock itself, so it has to come before the lock below: std::mutex is not recursive.
    cleanup_threads();
    std::lock_guard<std::mutex> lk(iop_lock);
    for (IopSema &s : iop_sema) s = {};
    for (int i = 0; i < IOP_TIMER_MAX; i++) iop_timer[i] = {};
    libsd_trans_handler[0] = libsd_trans_handler[1] = 0;
    iop_intr_enabled = 1;
}

// Calls a kernel function directly on a throwaway context, as if from IOP code. It takes no lock,
// so the caller holds iop_lock. The stack pointer lies just below PARAM_BLOCK.
int IopKernel::native(IopHook fn, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3)
{
    iop_cpu c{};
    c.r[IOP_A0] = a0;
    c.r[IOP_A0 + 1] = a1;
    c.r[IOP_A0 + 2] = a2;
    c.r[IOP_A0 + 3] = a3;
    c.r[IOP_SP] = 0x27F00;
    fn(&c);
    return (int)c.r[IOP_V0];
}

int IopKernel::create(const char *entry, int priority)
{
    std::lock_guard<std::mutex> lk(iop_lock);
    // The entry point, a 2 KiB stack and the priority.
    const uint32_t p[5] = {0, 0, prog.at(entry), 0x800, (uint32_t)priority};
    iop_copy_in(PARAM_BLOCK, p, sizeof p);
    const int id = native(iop_create_thread, PARAM_BLOCK);
    EXPECT_GE(id, 1) << entry;
    return id;
}

void IopKernel::start(int id, uint32_t arg)
{
    std::lock_guard<std::mutex> lk(iop_lock);
    EXPECT_EQ(native(iop_start_thread, (uint32_t)id, arg), 0) << id;
}

// The result goes back unchecked, so a test can also look at an error code.
int IopKernel::create_sema(int count, int max)
{
    std::lock_guard<std::mutex> lk(iop_lock);
    const uint32_t p[4] = {0, 0, (uint32_t)count, (uint32_t)max};
    iop_copy_in(PARAM_BLOCK, p, sizeof p);
    return native(iop_create_sema, PARAM_BLOCK);
}

void IopKernel::set_word(const char *symbol, uint32_t value)
{
    std::lock_guard<std::mutex> lk(iop_lock);
    iop_write32(prog.at(symbol), value);
}

// Calls pred without iop_lock, so pred must read atomics or lock for itself.
bool IopKernel::becomes(const std::function<bool()> &pred)
{
    const auto deadline = std::chrono::steady_clock::now() + TIMEOUT;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

bool IopKernel::locked_becomes(const std::function<bool()> &pred)
{
    const auto deadline = std::chrono::steady_clock::now() + TIMEOUT;
    for (;;) {
        {
            // Only tries the lock: a blocking lock could wait forever on a stuck holder and the
            // time limit would never be checked.
            std::unique_lock<std::mutex> lk(iop_lock, std::try_to_lock);
            if (lk.owns_lock() && pred()) return true;
            // Two kinds of timeout. With the lock in hand the condition merely stayed false, and
            // the test can fail normally. Without it the process has to end, since TearDown would
            // block on the same lock.
            if (std::chrono::steady_clock::now() > deadline) {
                if (lk.owns_lock()) return false;
                fprintf(stderr, "%s: the IOP lock is still held after the time limit\n",
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
                fflush(stderr);
                _exit(1);
            }
        }
        // The inner scope has released the lock by now, so IOP threads can make progress during
        // the sleep.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// On a timeout the trace is still returned, so the failure also shows how far the program got.
std::vector<int> IopKernel::run_until_idle()
{
    EXPECT_TRUE(locked_becomes([] { return iop_baton == IOP_BATON_IDLE; })) << "IOP still busy";
    return traced();
}

std::vector<int> IopKernel::traced()
{
    std::lock_guard<std::mutex> lk(iop_lock);
    return trace_log;
}

bool IopKernel::host_threads_become(int n)
{
    const auto deadline = std::chrono::steady_clock::now() + TIMEOUT;
    while (iop_host_threads.load() != n) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool IopKernel::state_becomes(int id, int state)
{
    // Thread ids count from 1 and table slots from 0: id 1 is iop_thread[0].
    return locked_becomes([&] { return iop_thread[id - 1].state == state; });
}

void IopKernel::cleanup_threads()
{
    {
        std::lock_guard<std::mutex> lk(iop_lock);
        for (int i = 0; i < IOP_THREAD_MAX; i++) {
            if (iop_thread[i].state == IOP_TH_FREE) continue;
            // Terminate comes first because only a dormant thread can be deleted.
            native(iop_terminate_thread, (uint32_t)i + 1);
            native(iop_delete_thread, (uint32_t)i + 1);
        }
    }
    // Waits with the lock released, as a host thread may need it on its way out.
    EXPECT_TRUE(host_threads_become(0));
}
