// The game switches: their values from the environment, the 50 Hz, 30 fps
// and unlock-all hooks, the scene timer, and the widescreen setting with its
// file, F2 and the projection factor.
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "game/data_folder.h"
#include "game/game_switches.h"
#include "game/game_switches_internal.h"
#include "runtime/hook_harness.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/program.h"

namespace fs = std::filesystem;

namespace {

// Every switch unset and read afresh, the GPU renderer on.
class Switches : public DataFolderTest {
  protected:
    Switches()
        : DataFolderTest(
              {"TOVASK_50HZ", "TOVASK_30FPS_SCENES", "TOVASK_UNLOCK_ALL", "TOVASK_POISON_FREE", "TOVASK_WIDESCREEN"})
    {
    }
    void forget() override
    {
        game_switches_forget();
        gpu_renderer_on = 1;
    }
    fs::path flag_file() const
    {
        return data_file("widescreen");
    }
    void write_flag(const char *text) const
    {
        write_data("widescreen", text);
    }
    std::string read_flag() const
    {
        return read_data("widescreen");
    }
};

TEST_F(Switches, TextsConvertAsBaseTenNumbersAndAreReadOnce)
{
    const struct {
        const char *text;  // null: unset
        bool on;
    } cases[] = {{nullptr, false}, {"1", true}, {"0", false}, {"yes", false}, {"12abc", true},
                 {"-3", true},     {"", false}, {" 7", true}, {"0x5", false}};
    for (const auto &k : cases) {
        if (k.text) setenv("TOVASK_UNLOCK_ALL", k.text, 1);
        else unsetenv("TOVASK_UNLOCK_ALL");
        game_switches_forget();
        EXPECT_EQ(game_switch(SWITCH_UNLOCK_ALL), k.on) << (k.text ? k.text : "unset");
        // Kept for the process: a later change of the variable is not seen.
        setenv("TOVASK_UNLOCK_ALL", k.on ? "0" : "1", 1);
        EXPECT_EQ(game_switch(SWITCH_UNLOCK_ALL), k.on);
    }
}

TEST_F(Switches, FiftyHertzAndThirtyFpsScenesWriteTheGameWordsInBothReleases)
{
    for (int rel = 0; rel < 2; rel++)
        for (int on = 0; on < 2; on++) {
            ht::use_release(rel);
            if (on) setenv("TOVASK_50HZ", "1", 1), setenv("TOVASK_30FPS_SCENES", "1", 1);
            else unsetenv("TOVASK_50HZ"), unsetenv("TOVASK_30FPS_SCENES");
            game_switches_forget();
            EeCpu c{};
            c.gpr[EE_V0].d[0] = 77;
            video_50hz_setting(&c);
            uint32_t mode;
            memcpy(&mode, ee_ram + release_addrs.data_video_mode, 4);
            EXPECT_EQ(mode, on ? 2u : 1u);
            uint32_t flags_obj = 0x40000;
            memcpy(ee_ram + release_addrs.data_scene_flags, &flags_obj, 4);
            ee_ram[flags_obj + 32] = 0x33;
            c.gpr[EE_A0].d[0] = 0x101;  // the low byte is the request
            scene_30fps_setting(&c);
            EXPECT_EQ(ee_ram[flags_obj + 32], on ? 1 : 0);
            EXPECT_EQ(c.gpr[EE_V0].d[0], 77u);  // v0 left as it was
        }
}

TEST_F(Switches, UnlockAllSetsOnlyTheClearFlagsAndSaysSo)
{
    ht::use_release(1);
    EeCpu c{};
    uint8_t *flags = ee_ram + release_addrs.data_unlock_flags;
    for (int i = 0; i < 212; i++) flags[i] = (uint8_t)(i % 3 == 0 ? 0x41 : 0x40);
    flags[212] = 0x40;    // past the 212 flags
    unlock_all_tick(&c);  // off by default
    EXPECT_EQ(flags[1], 0x40);

    setenv("TOVASK_UNLOCK_ALL", "1", 1);
    game_switches_forget();
    testing::internal::CaptureStderr();
    unlock_all_tick(&c);
    std::string log = testing::internal::GetCapturedStderr();
    for (int i = 0; i < 212; i++) EXPECT_EQ(flags[i], 0x41) << i;
    EXPECT_EQ(flags[212], 0x40);
    EXPECT_NE(log.find("unlock-all set 141 of 212 unlock flags"), std::string::npos) << log;
    // Nothing left to set: no write and no line.
    testing::internal::CaptureStderr();
    unlock_all_tick(&c);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Switches, SceneTimerCountsLinesFromTheFirstCallOfEachScene)
{
    // 0xFFFF lines take about 4.17 s at 60 Hz and 4.19 s at 50 Hz.
    EXPECT_EQ(scene_lines(0, true), 0u);
    EXPECT_EQ(scene_lines(1000000000, true), 15734u);
    EXPECT_EQ(scene_lines(1000000000, false), 15625u);
    EXPECT_LT(scene_lines(4160000000ull, true), 0xFFFFu);
    EXPECT_EQ(scene_lines(4170000000ull, true), 0xFFFFu);
    EXPECT_LT(scene_lines(4190000000ull, false), 0xFFFFu);
    EXPECT_EQ(scene_lines(4200000000ull, false), 0xFFFFu);
    EXPECT_EQ(scene_lines(~0ull, false), 0xFFFFu);

    ht::use_release(0);
    EeCpu c{};
    uint32_t none = 0;
    memcpy(ee_ram + release_addrs.data_scene, &none, 4);
    c.gpr[EE_V0].d[0] = 5;
    scene_timer_lines(&c);
    EXPECT_EQ(c.gpr[EE_V0].d[0], 0u);

    uint32_t scene = 0x50000;
    memcpy(ee_ram + release_addrs.data_scene, &scene, 4);
    vblank_is_60hz = 1;
    for (uint16_t id : {7, 8}) {
        memcpy(ee_ram + scene + 376, &id, 2);
        scene_timer_lines(&c);
        EXPECT_EQ(c.gpr[EE_V0].d[0], 0u);  // a new scene starts at 0
        usleep(20000);
        scene_timer_lines(&c);
        uint64_t lines = c.gpr[EE_V0].d[0];
        EXPECT_GE(lines, 20 * 15734 / 1000u);  // at least the 20 ms slept
        EXPECT_LT(lines, 0xFFFFu);
    }
}

TEST_F(Switches, WidescreenComesFromTheVariableElseTheFileElseOn)
{
    const struct {
        const char *env;   // null: unset
        const char *file;  // null: no file
        int setting;
    } cases[] = {
        {nullptr, nullptr, 1}, {nullptr, "0\n", 0}, {nullptr, "1\n", 1},  {nullptr, "", 1},
        {nullptr, "off", 0},   {"0", "1\n", 0},     {"word", nullptr, 0}, {"1", "0\n", 1},
    };
    for (const auto &k : cases) {
        fs::remove(flag_file());
        if (k.file) write_flag(k.file);
        if (k.env) setenv("TOVASK_WIDESCREEN", k.env, 1);
        else unsetenv("TOVASK_WIDESCREEN");
        game_switches_forget();
        gpu_renderer_on = 1;
        EXPECT_EQ(widescreen_active(), k.setting) << (k.env ? k.env : "-") << " " << (k.file ? k.file : "-");
        // With the software renderer widescreen is never active.
        gpu_renderer_on = 0;
        EXPECT_EQ(widescreen_active(), 0);
    }
    // A FIFO in its place counts as no file, and reading never blocks on it.
    fs::remove(flag_file());
    unsetenv("TOVASK_WIDESCREEN");
    ASSERT_EQ(mkfifo(flag_file().c_str(), 0600), 0);
    game_switches_forget();
    gpu_renderer_on = 1;
    EXPECT_EQ(widescreen_active(), 1);
    EXPECT_EQ(data_names(), std::vector<std::string>{"widescreen"});
    fs::remove(flag_file());
}

TEST_F(Switches, F2FlipsTheSettingWritesTheFileAndLogsIt)
{
    write_flag("0\n");
    EXPECT_EQ(widescreen_active(), 0);
    testing::internal::CaptureStderr();
    widescreen_toggle();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(widescreen_active(), 1);
    EXPECT_EQ(read_flag(), "1\n");
    EXPECT_NE(log.find("[display"), std::string::npos);
    EXPECT_NE(log.find("widescreen on"), std::string::npos) << log;

    // The variable decides the first read only; F2 still writes the file.
    setenv("TOVASK_WIDESCREEN", "1", 1);
    game_switches_forget();
    EXPECT_EQ(widescreen_active(), 1);
    testing::internal::CaptureStderr();
    widescreen_toggle();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("widescreen off"), std::string::npos);
    EXPECT_EQ(widescreen_active(), 0);
    EXPECT_EQ(read_flag(), "0\n");

    // A file that cannot be written still flips the running setting.
    fs::remove(flag_file());
    fs::create_directory(flag_file());
    testing::internal::CaptureStderr();
    widescreen_toggle();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(widescreen_active(), 1);
    EXPECT_EQ(data_names(), std::vector<std::string>{"widescreen"});
    fs::remove(flag_file());
}

TEST_F(Switches, F2ReplacesAFifoInsteadOfWritingIntoIt)
{
    int reader = fifo_data("widescreen");
    ASSERT_GE(reader, 0);
    EXPECT_EQ(widescreen_active(), 1);  // a FIFO is not read: the default
    testing::internal::CaptureStderr();
    widescreen_toggle();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(fifo_took(reader), "");
    EXPECT_TRUE(fs::is_regular_file(flag_file()));
    EXPECT_EQ(read_flag(), "0\n");
    EXPECT_EQ(data_names(), std::vector<std::string>{"widescreen"});  // no temporary file left
}

TEST_F(Switches, ProjectionIsWidenedOnlyWhileWidescreenIsActive)
{
    const float f13 = 2.0f, f12 = 3.0f;
    for (int gpu = 0; gpu < 2; gpu++) {
        gpu_renderer_on = gpu;
        for (const char *env : {"0", "1"}) {
            setenv("TOVASK_WIDESCREEN", env, 1);
            game_switches_forget();
            EeCpu c{};
            memcpy(&c.fpr[13], &f13, 4);
            memcpy(&c.fpr[12], &f12, 4);
            widescreen_scale_hook(&c);
            float out, other;
            memcpy(&out, &c.fpr[13], 4);
            memcpy(&other, &c.fpr[12], 4);
            EXPECT_EQ(out, gpu && env[0] == '1' ? 1.5f : 2.0f) << gpu << env;
            EXPECT_EQ(other, 3.0f);
        }
    }
}

}  // namespace
