// Shot mode: the program on the sample disc writes the listed pictures in the
// order given (software renderer), a shot that cannot be written fails the
// run, and the GPU renderer's shots at GS and presented size.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "gs/display/shot_mode.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/memory/ee_memory.h"
#include "runtime/program.h"

namespace {

struct ProgramRun {
    int status;
    std::string out;
};

// Runs the program with the sample disc in folder dir.
ProgramRun run_program(const std::string &dir, const std::string &env, const std::string &args)
{
    // A data folder of its own: a memory card left from another run is not read.
    std::string cmd = "cd '" + dir + "' && " + env + " XDG_DATA_HOME='" + dir + "/data' SDL_VIDEODRIVER=dummy '" +
                      getenv("TOVASK_BINARY_DIR") + "/tovask' " + args + " 2>&1";
    ProgramRun r{-1, ""};
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string fresh_folder(const char *name, bool with_build)
{
    std::string dir = std::string(getenv("TOVASK_BINARY_DIR")) + "/tests/gs/display/" + name;
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + (with_build ? "/build'" : "'");
    EXPECT_EQ(system(cmd.c_str()), 0);
    return dir;
}

// The PPM's header and whether its size matches it.
std::string ppm_header(const std::string &path, bool *size_ok)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return "";
    int w = 0, h = 0;
    std::string header;
    if (fscanf(f, "P6\n%d %d\n255\n", &w, &h) == 2) header = "P6 " + std::to_string(w) + "x" + std::to_string(h);
    long start = ftell(f);
    fseek(f, 0, SEEK_END);
    *size_ok = ftell(f) - start == (long)w * h * 3;
    fclose(f);
    return header;
}

// In a child process (the renderer starts once per process): a vertical-blank
// ticker in place of the game, then shot_mode_run; exits with its status.
void shots_in_child(const char *dir, int gpu, const int32_t *list, int count)
{
    if (chdir(dir) != 0) _exit(99);
    ee_ram_alloc();
    gpu_renderer_on = gpu;
    vblank_count.store(0);
    std::thread([] {
        for (;;) {
            vblank_count.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
    }).detach();
    int status = shot_mode_run(list, count);
    fprintf(stderr, "renderer %s\n", gpu_renderer_on ? "GPU" : "software");
    fflush(nullptr);
    _exit(status);
}

struct ShotModeDeathTest : ::testing::Test {
    // Forked, not run again from the start: the test folders stay as they are.
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "fast");
    }
};

TEST_F(ShotModeDeathTest, SoftwareShotsInTheOrderGivenWithDumps)
{
    std::string dir = fresh_folder("shots_sw", true);
    setenv("TOVASK_VRAM", "1", 1);
    setenv("TOVASK_RAM_DUMP", "1", 1);
    int32_t list[] = {12, 5};
    EXPECT_EXIT(shots_in_child(dir.c_str(), 0, list, 2), ::testing::ExitedWithCode(0),
                "shot_0012.ppm \\(640x448\\)(.|\n)*PMODE (.|\n)*shot_0005.ppm \\(640x448\\)(.|\n)*renderer software");
    unsetenv("TOVASK_VRAM");
    unsetenv("TOVASK_RAM_DUMP");
    bool ok = false;
    for (const char *n : {"/build/shot_0012.ppm", "/build/shot_0005.ppm"}) {
        EXPECT_EQ(ppm_header(dir + n, &ok), "P6 640x448") << n;
        EXPECT_TRUE(ok) << n;
    }
    EXPECT_EQ(ppm_header(dir + "/build/vram_0005.ppm", &ok), "P6 1024x1024");
    EXPECT_TRUE(ok);
    struct stat st;
    ASSERT_EQ(stat((dir + "/build/ram_0012.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 32 << 20);
}

TEST_F(ShotModeDeathTest, GpuShotsAtGsAndPresentedSize)
{
    if (!getenv("VK_ICD_FILENAMES")) GTEST_SKIP() << "no Vulkan driver chosen";
    std::string dir = fresh_folder("shots_gpu", true);
    int32_t list[] = {6, 3};
    EXPECT_EXIT(shots_in_child(dir.c_str(), 1, list, 2), ::testing::ExitedWithCode(0),
                "shot_0006.ppm(.|\n)*shot_0003.ppm(.|\n)*renderer GPU");
    setenv("TOVASK_SHOT_PRESENT", "320x200", 1);
    int32_t presented[] = {4};
    EXPECT_EXIT(shots_in_child(dir.c_str(), 1, presented, 1), ::testing::ExitedWithCode(0), "renderer GPU");
    setenv("TOVASK_SHOT_PRESENT", "0x200", 1);
    int32_t ignored[] = {5};
    EXPECT_EXIT(shots_in_child(dir.c_str(), 1, ignored, 1), ::testing::ExitedWithCode(0), "renderer GPU");
    unsetenv("TOVASK_SHOT_PRESENT");
    bool ok = false;
    for (const char *name : {"/build/shot_0006.ppm", "/build/shot_0003.ppm", "/build/shot_0005.ppm"}) {
        EXPECT_EQ(ppm_header(dir + name, &ok).substr(0, 3), "P6 ") << name;
        EXPECT_TRUE(ok) << name;
    }
    EXPECT_NE(ppm_header(dir + "/build/shot_0005.ppm", &ok), "P6 0x200") << "a width of 0 is ignored";
    EXPECT_EQ(ppm_header(dir + "/build/shot_0004.ppm", &ok), "P6 320x200");
    EXPECT_TRUE(ok);
}

// The program itself on the sample disc (which ends itself at vertical blank 2).
TEST(ShotMode, ProgramOnTheSampleDisc)
{
    std::string dir = fresh_folder("shots_program", true);
    ProgramRun r = run_program(dir, "TOVASK_GS=sw", "--shot 0");
    ASSERT_EQ(r.status, 0) << r.out;
    bool ok = false;
    EXPECT_EQ(ppm_header(dir + "/build/shot_0000.ppm", &ok), "P6 640x448") << r.out;
    EXPECT_TRUE(ok);

    // A shot that cannot be written (no build folder) fails the run.
    dir = fresh_folder("shots_nobuild", false);
    r = run_program(dir, "TOVASK_GS=sw", "--shot 0");
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("cannot write build/shot_0000.ppm"), std::string::npos) << r.out;
}

}  // namespace
