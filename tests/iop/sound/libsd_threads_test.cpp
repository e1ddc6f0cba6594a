// The sound driver's threads against a running clock: an IOP thread that
// plays a voice and waits for its end, and one that streams the block input
// and is woken by the transfer handler at each half, while a clock thread
// ticks IOP time and mixes as the "iop-clock" thread does.
#include <atomic>
#include <thread>

#include "iop/iop_kernel.h"
#include "iop/iop_memory.h"
#include "iop/sound/spu2.h"
#include "sound_fixture.h"

namespace {

constexpr int MAX_STEPS = 400;

TEST_F(SoundDriver, ThreadsPlayAndStreamWhileTheClockMixes)
{
    {
        std::lock_guard<std::mutex> lk(iop_lock);
        // Three blocks of 4096s, the last one ending the sample.
        const uint32_t sample = sym("sample");
        for (uint32_t b = 0; b < 3; b++) {
            iop_write8(sample + 16 * b, 0x00);
            iop_write8(sample + 16 * b + 1, b == 2 ? 0x01 : 0x00);
            for (uint32_t i = 2; i < 16; i++) iop_write8(sample + 16 * b + i, 0x11);
        }
        call("start_clock_threads");
    }
    std::atomic<int> steps{0};
    std::thread clock([&] {
        float out[2 * IOP_CLOCK_STEP_FRAMES];
        for (; steps < MAX_STEPS; steps++) {
            {
                // One step at a time: the woken threads finish first, as they
                // would on a device that waits for nobody but takes its time.
                std::unique_lock<std::mutex> lk(iop_lock);
                iop_cond.wait(lk, [] { return iop_baton == IOP_BATON_IDLE; });
                if (sound_trace.size() == 4) break;
            }
            iop_clock_tick();
            std::fill_n(out, 2 * IOP_CLOCK_STEP_FRAMES, 0.0f);
            spu2_mix(out, IOP_CLOCK_STEP_FRAMES);
        }
    });
    clock.join();
    auto t = traced();
    std::sort(t.begin(), t.end());
    // t_play: 11 (it waited); t_stream: 31 after the half, 30 after the end
    // (back at 0), 40 once stopped.
    EXPECT_EQ(t, (std::vector<int>{11, 30, 31, 40}));
    EXPECT_GE(steps.load(), 32);  // two halves of 1024 frames
    EXPECT_LT(steps.load(), MAX_STEPS);
}

}  // namespace
