// Settings read at first use from several threads at once: one value for
// everyone, and F2 flipping widescreen while others read it.
#include <thread>
#include <vector>

#include "game/data_folder.h"
#include "game/game_switches.h"
#include "game/game_switches_internal.h"
#include "game/training.h"
#include "game/training_internal.h"
#include "runtime/program.h"

namespace {

class Settings : public DataFolderTest {
  protected:
    Settings() : DataFolderTest({"TOVASK_POISON_FREE", "TOVASK_WIDESCREEN", "TOVASK_TRAINING"}) {}
    void forget() override
    {
        game_switches_forget();
        training_options_forget();
        gpu_renderer_on = 1;
    }
};

TEST_F(Settings, FirstReadsFromManyThreadsAgreeAndTogglesAreSeenWhole)
{
    write_data("training", "10101010102\n");
    setenv("TOVASK_POISON_FREE", "1", 1);
    constexpr int N = 8;
    std::vector<int> poison(N), block(N), wide(N);
    std::vector<std::thread> readers;
    for (int i = 0; i < N; i++)
        readers.emplace_back([&, i] {
            poison[i] = game_switch(SWITCH_POISON_FREE);
            block[i] = training_option(OPT_BLOCK);
            for (int k = 0; k < 200; k++) wide[i] |= 1 << widescreen_active();
        });
    for (int k = 0; k < 50; k++) widescreen_toggle();
    for (auto &t : readers) t.join();
    for (int i = 0; i < N; i++) {
        EXPECT_EQ(poison[i], 1);
        EXPECT_EQ(block[i], 2);
        EXPECT_NE(wide[i], 0);
    }
    // An even number of flips from the first value (on: no file).
    EXPECT_EQ(widescreen_active(), 1);
    EXPECT_EQ(read_data("widescreen"), "1\n");
}

}  // namespace
