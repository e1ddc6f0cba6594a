/*
 * Runs a compiled IOP sample against the libsd and kernel replacements and leaves nothing behind
 * for the next test. Set-up loads the program, hooks its stubs by name and only then calls into
 * it, since sd_init is itself one of those stubs. IOP code reports through sound_trace, which is
 * guarded by iop_lock. Tear-down ends the IOP threads under that lock, then waits for their host
 * threads.
 */
#include "sound_fixture.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "iop/iop_kernel.h"
#include "iop/iop_memory.h"
#include "iop/sound/libsd.h"
#include "iop/sound/spu2.h"

std::vector<int> sound_trace;

namespace {

constexpr auto TIMEOUT = std::chrono::seconds(20);

const struct {
    const char *name;
    IopHook fn;
} bindings[] = {
    {"sd_init", libsd_init},
    {"sd_set_param", libsd_set_param},
    {"sd_get_param", libsd_get_param},
    {"sd_set_switch", libsd_set_switch},
    {"sd_get_switch", libsd_get_switch},
    {"sd_set_addr", libsd_set_addr},
    {"sd_get_addr", libsd_get_addr},
    {"sd_set_core_attr", libsd_set_core_attr},
    {"sd_get_core_attr", libsd_get_core_attr},
    {"sd_voice_trans", libsd_voice_trans},
    {"sd_block_trans", libsd_block_trans},
    {"sd_voice_trans_status", libsd_voice_trans_status},
    {"sd_block_trans_status", libsd_block_trans_status},
    {"sd_set_effect_attr", libsd_set_effect_attr},
    {"sd_set_trans_handler", libsd_set_trans_handler},
    {"sd_set_irq_handler", libsd_set_irq_handler},
    {"CreateThread", iop_create_thread},
    {"StartThread", iop_start_thread},
    {"GetThreadId", iop_get_thread_id},
    {"SleepThread", iop_sleep_thread},
    {"iWakeupThread", iop_iwakeup_thread},
    {"DelayThread", iop_delay_thread},
    {"trace", [](iop_cpu *c) { sound_trace.push_back((int)iop_arg(c, 0)); }},
};

}  // namespace

void SoundDriver::SetUp()
{
    std::lock_guard<std::mutex> lk(iop_lock);
    ASSERT_TRUE(iop_sample_load("iop_sound", &prog));
    for (const auto &b : bindings) iop_hle_hook_set(prog.at(b.name), b.fn);
    sound_trace.clear();
    ctx = {};
    ctx.r[IOP_SP] = 0x2FF00;
    call("sd_init");
    // Taken inside iop_lock, and only after sd_init has returned. RAM, interrupt bits and done
    // flags then start from zero.
    std::lock_guard<std::mutex> sk(spu2_lock);
    memset(spu2_ram, 0, SPU2_RAM_SIZE);
    spu2_irq_bits.store(0);
    libsd_trans_done[0].store(0);
    libsd_trans_done[1].store(0);
}

void SoundDriver::TearDown()
{
    {
        std::lock_guard<std::mutex> lk(iop_lock);
        for (int i = 0; i < IOP_THREAD_MAX; i++) {
            if (iop_thread[i].state == IOP_TH_FREE) continue;
            iop_cpu c{};
            // Thread ids are the slot number plus one.
            c.r[IOP_A0] = (uint32_t)i + 1;
            iop_terminate_thread(&c);
            iop_delete_thread(&c);
        }
        // Empty slots matter to the next test: installing a handler gives back the one before it,
        // expected to be 0 at first.
        libsd_trans_handler[0] = libsd_trans_handler[1] = libsd_irq_handler = 0;
        libsd_trans_arg[0] = libsd_trans_arg[1] = libsd_irq_arg = 0;
    }
    // iop_lock has been released by now, so a host thread that needs it to finish can take it. The
    // deadline turns a stuck thread into a failed check instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + TIMEOUT;
    while (iop_host_threads.load() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(iop_host_threads.load(), 0);
}

uint32_t SoundDriver::call(const char *name, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3)
{
    return iop_call(&ctx, prog.at(name), a0, a1, a2, a3);
}

std::vector<int> SoundDriver::traced()
{
    std::unique_lock<std::mutex> lk(iop_lock);
    // The wait gives up iop_lock while it sleeps, which lets IOP threads run. On a timeout the
    // check fails but the trace so far is still returned.
    EXPECT_TRUE(iop_cond.wait_for(lk, TIMEOUT, [] { return iop_baton == IOP_BATON_IDLE; })) << "IOP still busy";
    return sound_trace;
}
