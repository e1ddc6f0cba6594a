// Shot mode: the program on the sample disc writes the listed pictures in the
// order given (software renderer), a shot that cannot be written fails the
// run, and the GPU renderer's shots at GS and presented size.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// The program itself on the sample disc (its scene runs until the shot ends it).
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

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
};

Picture read_ppm(const std::string &path)
{
    Picture p;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return p;
    if (fscanf(f, "P6\n%d %d\n255\n", &p.w, &p.h) == 2 && p.w > 0 && p.h > 0 && p.w <= 4096 && p.h <= 4096) {
        p.rgb.resize((size_t)p.w * p.h * 3);
        if (fread(p.rgb.data(), 1, p.rgb.size(), f) != p.rgb.size()) p.rgb.clear();
    }
    fclose(f);
    return p;
}

// Pixels at or below row y0 whose channels differ by more than tolerance.
long pixels_apart(const Picture &a, const Picture &b, int y0, int tolerance)
{
    long n = 0;
    for (int y = y0; y < a.h; y++)
        for (int x = 0; x < a.w; x++) {
            const uint8_t *p = &a.rgb[((size_t)y * a.w + x) * 3], *q = &b.rgb[((size_t)y * a.w + x) * 3];
            for (int c = 0; c < 3; c++)
                if (abs(p[c] - q[c]) > tolerance) {
                    n++;
                    break;
                }
        }
    return n;
}

// FNV-1a 64 of a picture's pixels.
uint64_t picture_hash(const Picture &p)
{
    uint64_t h = 14695981039346656037ull;
    for (uint8_t c : p.rgb) h = (h ^ c) * 1099511628211ull;
    return h;
}

// The largest difference of one channel between two pictures of one size.
int largest_difference(const Picture &a, const Picture &b)
{
    int most = 0;
    for (size_t i = 0; i < a.rgb.size() && i < b.rgb.size(); i++) most = std::max(most, abs(a.rgb[i] - b.rgb[i]));
    return most;
}

// The sample's scene at vertical blanks 60 and 600 with one renderer.
struct SceneShots {
    Picture at60, at600;
};

SceneShots scene_shots(const char *folder, const std::string &env, const std::string &presses)
{
    std::string dir = fresh_folder(folder, true);
    // START skips the opening movie the moment it starts.
    ProgramRun r = run_program(dir, env, "--shot 60,600 --press 1:START:58" + presses);
    EXPECT_EQ(r.status, 0) << r.out;
    SceneShots s{read_ppm(dir + "/build/shot_0060.ppm"), read_ppm(dir + "/build/shot_0600.ppm")};
    EXPECT_EQ(s.at60.w, 640) << r.out;
    EXPECT_EQ(s.at60.h, 448) << r.out;
    EXPECT_FALSE(s.at60.rgb.empty()) << r.out;
    EXPECT_EQ(s.at600.rgb.size(), s.at60.rgb.size()) << r.out;
    return s;
}

const char *gpu_env = "TOVASK_GS=gpu";

// What the software renderer shows at vertical blanks 60 and 600: a picture
// is drawn from its vertical blank's number alone, so these stay put until
// the scene or the software renderer changes.
constexpr uint64_t golden_60 = 0x0155580149e81dd1ull, golden_600 = 0x64be09cbb481fc3dull;

TEST(SampleScene, PicturesMatchTheGoldenHashesAndTheRenderersAgree)
{
    SceneShots sw = scene_shots("scene_sw", "TOVASK_GS=sw", "");
    if (sw.at60.rgb.empty() || sw.at600.rgb.size() != sw.at60.rgb.size()) return;
    EXPECT_EQ(picture_hash(sw.at60), golden_60) << std::hex << picture_hash(sw.at60);
    EXPECT_EQ(picture_hash(sw.at600), golden_600) << std::hex << picture_hash(sw.at600);
    // Not one colour: the scene is on show, so the checks before it held.
    Picture flat = sw.at600;
    for (size_t i = 0; i < flat.rgb.size(); i++) flat.rgb[i] = flat.rgb[i % 3];
    EXPECT_GT(pixels_apart(sw.at600, flat, 0, 0), 640 * 100);

    if (getenv("VK_ICD_FILENAMES") == nullptr) GTEST_SKIP() << "no Vulkan driver chosen";
    SceneShots g = scene_shots("scene_gpu", gpu_env, "");
    if (g.at60.rgb.size() != sw.at60.rgb.size() || g.at600.rgb.size() != sw.at60.rgb.size()) return;
    // Within a little rounding: sampling and edges at scale 2 shift by a
    // pixel or a texel here and there.
    for (auto [a, b] : {std::pair{&sw.at60, &g.at60}, std::pair{&sw.at600, &g.at600}}) {
        long apart = pixels_apart(*a, *b, 0, 16);
        printf("software and GPU: %ld pixels apart by more than 16, largest difference %d\n", apart,
               largest_difference(*a, *b));
        EXPECT_LT(apart, 640 * 448 / 50);
    }
}

TEST(SampleScene, TheDpadTurnsTheObject)
{
    SceneShots moved = scene_shots("scene_sw_right", "TOVASK_GS=sw", ",100:RIGHT:60");
    if (moved.at60.rgb.empty() || moved.at600.rgb.size() != moved.at60.rgb.size()) return;
    EXPECT_EQ(picture_hash(moved.at60), golden_60) << "turned before RIGHT was held";
    EXPECT_NE(picture_hash(moved.at600), golden_600) << "RIGHT did not turn the object";
}

// The European stand-in's opening movie: in place of the scene from its
// start (in the movie's own size) until it ends, then the scene again, as it
// would have been had START skipped the movie.
TEST(SampleMovie, ShowsAtTheStartThenTheSceneComesBack)
{
    std::string dir = fresh_folder("movie_sw", true);
    ProgramRun r = run_program(dir, "TOVASK_GS=sw", "--shot 40,80,600");
    ASSERT_EQ(r.status, 0) << r.out;
    Picture a = read_ppm(dir + "/build/shot_0040.ppm"), b = read_ppm(dir + "/build/shot_0080.ppm");
    Picture after = read_ppm(dir + "/build/shot_0600.ppm");
    ASSERT_EQ(a.w, 128) << r.out;
    ASSERT_EQ(a.h, 96) << r.out;
    ASSERT_EQ(b.rgb.size(), a.rgb.size()) << r.out;
    EXPECT_GT(pixels_apart(a, b, 0, 8), 0) << "the movie stood still";
    Picture flat = a;
    for (size_t i = 0; i < flat.rgb.size(); i++) flat.rgb[i] = flat.rgb[i % 3];
    EXPECT_GT(pixels_apart(a, flat, 0, 0), 128 * 40);
    EXPECT_EQ(after.w, 640) << r.out;
    EXPECT_EQ(after.h, 448) << r.out;
    EXPECT_EQ(picture_hash(after), golden_600) << std::hex << picture_hash(after);
}

// The Japanese stand-in's shorter variant: the same scene, turning, without
// the libraries and the movie at the game's addresses.
TEST(SampleScene, JapaneseVariant)
{
    std::string dir = fresh_folder("scene_japan", true);
    ProgramRun r = run_program(dir, "TOVASK_GS=sw",
                               "--shot 60,120 '" + std::string(getenv("TOVASK_BINARY_DIR")) + "/disc/ZZJP_678.90'");
    ASSERT_EQ(r.status, 0) << r.out;
    Picture a = read_ppm(dir + "/build/shot_0060.ppm"), b = read_ppm(dir + "/build/shot_0120.ppm");
    ASSERT_EQ(a.w, 640) << r.out;
    ASSERT_EQ(b.rgb.size(), a.rgb.size());
    EXPECT_GT(pixels_apart(a, b, 80, 0), 1000);
    Picture flat = a;
    for (size_t i = 0; i < flat.rgb.size(); i++) flat.rgb[i] = flat.rgb[i % 3];
    EXPECT_GT(pixels_apart(a, flat, 0, 0), 640 * 100);
}

}  // namespace
