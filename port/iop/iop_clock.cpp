// The "iop-clock" thread: IOP time advances in steps of 64 output frames, as
// fast as the audio device takes them, or with the wall clock when it does not.
#include <pthread.h>
#include <sched.h>

#include "iop/sound/audio.h"
#include "iop/sound/spu2.h"
#include "iop_kernel.h"
#include "runtime/log.h"
#include "runtime/platform.h"

namespace {

constexpr uint64_t OUTPUT_RATE = 48000;
constexpr uint64_t NS_PER_S = 1000000000;
constexpr uint64_t IDLE_NS = 1000000;
// Longest wait of a tick for the IOP lock: well inside what the ring holds ahead.
constexpr uint64_t BRIEF_HOLD_NS = 8000000;

std::atomic<int> clock_started;
// A tick found the lock kept past BRIEF_HOLD_NS, and it has not been free since.
std::atomic<bool> lock_kept;

void mix_step()
{
    float stereo[IOP_CLOCK_STEP_FRAMES * 2] = {};
    spu2_mix(stereo, IOP_CLOCK_STEP_FRAMES);
    spu2_ring_produce(stereo, IOP_CLOCK_STEP_FRAMES);
}

void *clock_body(void *)
{
    thread_set_name(pthread_self(), "iop-clock");
    // Wall-clock pace counts from the last time the device stopped pulling,
    // so that a stalled device resumes the wall clock without a burst.
    uint64_t start = monotonic_ns();
    uint64_t produced = 0;
    int was_pulling = 0;
    for (;;) {
        for (;;) {
            const int pulling = spu2_ring_pulling();
            if (was_pulling && !pulling) {
                start = monotonic_ns();
                produced = 0;
            }
            was_pulling = pulling;
            if (!iop_clock_due(produced, monotonic_ns() - start, pulling, spu2_ring_waiting())) break;
            iop_clock_tick();
            mix_step();
            produced += IOP_CLOCK_STEP_FRAMES;
        }
        sleep_until(monotonic_ns() + IDLE_NS);
    }
    return nullptr;
}

}  // namespace

bool iop_clock_due(uint64_t produced, uint64_t elapsed_ns, int pulling, uint64_t waiting)
{
    if (pulling) return waiting < spu2_ring_target();
    // Whole seconds apart so the product cannot overflow in any run time.
    const uint64_t owed = elapsed_ns / NS_PER_S * OUTPUT_RATE + elapsed_ns % NS_PER_S * OUTPUT_RATE / NS_PER_S;
    return produced < owed;
}

void iop_clock_tick()
{
    iop_time.fetch_add(IOP_CLOCK_STEP_FRAMES * IOP_CYCLES_PER_FRAME, std::memory_order_acq_rel);
    iop_intr_tick.store(1, std::memory_order_release);
    // A running IOP thread holds the lock and sees the tick flag itself, and
    // the loader holds the IOP on purpose: the flag waits for them. Any other
    // holder (a waiter checking its turn, the EE side) is usually brief, and
    // a tick left to it would be a step late, so the tick waits for it; but
    // never long, and not again until the lock has been free, so that time
    // and the mixing go on behind a holder that keeps it.
    std::unique_lock<std::mutex> lk(iop_lock, std::try_to_lock);
    if (!lk.owns_lock()) {
        if (iop_baton.load(std::memory_order_relaxed) != IOP_BATON_IDLE || lock_kept.load(std::memory_order_relaxed))
            return;
        const uint64_t until = monotonic_ns() + BRIEF_HOLD_NS;
        while (!lk.try_lock()) {
            if (iop_baton.load(std::memory_order_relaxed) != IOP_BATON_IDLE) return;
            if (monotonic_ns() >= until) {
                lock_kept.store(true, std::memory_order_relaxed);
                return;
            }
            sched_yield();
        }
    }
    lock_kept.store(false, std::memory_order_relaxed);
    if (iop_baton == IOP_BATON_IDLE) {
        iop_baton = IOP_BATON_HELD;
        if (!iop_intr_dispatching && iop_intr_enabled) iop_intr_dispatch();
        iop_baton_pass();
    }
}

void iop_clock_start()
{
    if (clock_started.exchange(1)) return;
    pthread_t th;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&th, &attr, clock_body, nullptr))
        log_printf("iop-lle", "no clock thread: IOP time stands still");
    pthread_attr_destroy(&attr);
}
