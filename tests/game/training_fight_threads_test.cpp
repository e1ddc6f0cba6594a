// The fight figures cross to the display side while the fight runs: the
// overlay's snapshot is always one whole frame's, and the draw flags and the
// recent-fight test read the fight record as the EE thread writes it.
#include <atomic>
#include <thread>

#include "game/fight_hooks.h"
#include "game/game_fight.h"
#include "game/training.h"
#include "game/training_fight.h"
#include "game/training_internal.h"
#include "iop/sif/pad.h"
#include "runtime/hook_harness.h"
#include "runtime/kernel/ee_kernel.h"

namespace {

constexpr uint32_t FIGHT = 0x01000000, FIGHTER = 0x01100000;

TEST(TrainingFightThreads, TheOverlaySeesWholeFramesWhileTheFightRuns)
{
    ht::use_release(0);
    setenv("TOVASK_TRAINING", "1", 1);
    training_options_forget();
    training_options_load();
    training_fight_reset();
    uint32_t f[2] = {FIGHTER, 0};
    memcpy(ee_host_ptr(FIGHT + FIGHT_FIGHTERS), f, sizeof f);
    std::atomic<bool> done{false};
    std::thread display([&] {
        while (!done.load()) {
            TrainingSnapshot s;
            training_snapshot_get(&s);
            // Each frame's life and history entry come from the same frame.
            if (s.valid) {
                EXPECT_EQ((int)s.life[0], 1000 - (int)s.history[0].buttons);
            }
            (void)fight_active();
            (void)training_fight_recent();
        }
    });
    for (uint16_t i = 1; i <= 2000; i++) {
        float life = 1000.0f - (float)(i % 500);
        memcpy(ee_host_ptr(FIGHTER + FIGHTER_LIFE), &life, 4);
        __atomic_store_n(&pad_buttons[0], (uint16_t)(i % 500), __ATOMIC_RELAXED);
        vblank_count.fetch_add(1);
        EeCpu c{};
        c.gpr[EE_A0].d[0] = FIGHT;
        training_fight_hook(&c);
        if (i % 97 == 0) fight_watch_on_free(FIGHT);
    }
    done = true;
    display.join();
    EXPECT_EQ(fight_active(), 1);
}

}  // namespace
