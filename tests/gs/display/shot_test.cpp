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

#include "gs/command_run.h"
#include "gs/display/shot_mode.h"
#include "gs/ppm_read.h"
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
    CommandRun c = run_command(cmd);
    return {c.status, c.out};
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
    EXPECT_EQ(r.out.find("build/shot_0000.ppm ("), std::string::npos) << "no line as for a written shot\n" << r.out;
}

// Shot mode starts its video after the game's threads: it must leave the
// environment as it found it (they read it), also with no display server.
TEST_F(ShotModeDeathTest, WindowlessVideoLeavesTheEnvironmentAloneOrSaysWhyItFails)
{
    auto start_video = [] {
        for (const char *v : {"DISPLAY", "WAYLAND_DISPLAY", "MESA_VK_DEVICE_SELECT", "NODEVICE_SELECT"}) unsetenv(v);
        std::vector<std::string> before;
        for (char **e = environ; *e; e++) before.push_back(*e);
        if (sdl_video_init_windowless() != 0) _exit(2);
        std::vector<std::string> after;
        for (char **e = environ; *e; e++) after.push_back(*e);
        for (const std::string &a : after)
            if (std::find(before.begin(), before.end(), a) == before.end()) fprintf(stderr, "set: %s\n", a.c_str());
        _exit(before == after ? 0 : 1);
    };
    EXPECT_EXIT(start_video(), ::testing::ExitedWithCode(0), "");
    // When it cannot start, the shots fall back to the software renderer
    // with SDL's reason.
    EXPECT_EXIT(
        {
            setenv("SDL_VIDEODRIVER", "nosuch", 1);
            _exit(sdl_video_init_windowless() == -1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "\\[display +0\\] no video for the GPU renderer: [^\n]+\n");
}

using Picture = PpmPicture;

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

// The frame counter the scene draws top left, seven white segments a digit:
// the vertical blank its picture was drawn for, or -1 when none shows.
int shown_counter(const Picture &p)
{
    static const uint8_t segments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
    static const int centre[7][2] = {{8, 2}, {14, 7}, {14, 21}, {8, 26}, {2, 21}, {2, 7}, {8, 14}};
    if (p.w != 640 || p.h != 448 || p.rgb.size() != 640u * 448 * 3) return -1;
    int n = -1;
    for (int k = 0; k < 10; k++) {
        int bits = 0;
        for (int seg = 0; seg < 7; seg++) {
            size_t x = 24 + 22 * k + centre[seg][0], y = 24 + centre[seg][1];
            const uint8_t *q = &p.rgb[(y * 640 + x) * 3];
            if (q[0] > 224 && q[1] > 224 && q[2] > 224) bits |= 1 << seg;
        }
        if (!bits) break;
        const uint8_t *d = std::find(segments, segments + 10, bits);
        if (d == segments + 10) return -1;
        n = (n < 0 ? 0 : n * 10) + (int)(d - segments);
    }
    return n;
}

// Shots of the scene at vertical blank 600 and others before it, in a
// lockstep run: each vertical blank waits until the game is done with the
// one before, so the scene is never behind and a shot at an even vertical
// blank shows the picture of the one before, however busy the machine is.
struct SceneRun {
    std::vector<Picture> at;  // one per shot
    bool on_time = false;
    std::string out;
};

// The vertical blank at which the opening movie began, from the program's
// log line, or -1 when it never did.
int movie_began(const std::string &out)
{
    size_t at = out.find("] playing OPENING.MPG");
    if (at == std::string::npos) return -1;
    size_t open = out.rfind('[', at);
    int v = -1;
    if (open == std::string::npos || sscanf(out.c_str() + open, "[movie %d]", &v) != 1) return -1;
    return v;
}

// movie_by > 0: the movie must begin before that vertical blank (the end of
// the press that skips it, or the first shot that shows it). on_time: every
// scene shot shows the picture of the vertical blank before, and the movie
// began in time.
SceneRun scene_run(const char *folder, const std::string &env, const std::vector<int> &shots,
                   const std::string &presses, int movie_by)
{
    SceneRun s;
    std::string list;
    for (int v : shots) list += (list.empty() ? "" : ",") + std::to_string(v);
    std::string dir = fresh_folder(folder, true);
    ProgramRun r = run_program(dir, "TOVASK_SHOT_LOCKSTEP=1 " + env, "--shot " + list + presses);
    EXPECT_EQ(r.status, 0) << r.out;
    s.on_time = true;
    for (int v : shots) {
        char name[32];
        snprintf(name, sizeof name, "/build/shot_%04d.ppm", v);
        s.at.push_back(read_ppm(dir + name));
        if (s.at.back().w == 640 && shown_counter(s.at.back()) != v - 1) {
            s.on_time = false;
            printf("%s: vertical blank %d shows the picture of %d\n", folder, v, shown_counter(s.at.back()));
        }
    }
    const int began = movie_began(r.out);
    if (movie_by > 0 && began >= movie_by) {
        s.on_time = false;
        printf("%s: the movie began at vertical blank %d, not before %d\n", folder, began, movie_by);
    }
    if (r.out.find("did not settle") != std::string::npos) s.on_time = false;
    s.out = r.out;
    return s;
}

// The VU statistics shot mode logs at its end: programs run and pairs
// interpreted.
bool vu_stats(const std::string &out, unsigned long long *programs, unsigned long long *pairs)
{
    size_t at = out.find(" instruction pairs");
    if (at == std::string::npos) return false;
    size_t line = out.rfind('\n', at);
    size_t close = out.find("] ", line == std::string::npos ? 0 : line);
    return close < at && sscanf(out.c_str() + close + 2, "%llu programs, %llu", programs, pairs) == 2;
}

// At 4:3, as the software renderer draws: widescreen (on in a fresh data
// folder) moves the 2D parts.
const char *gpu_env = "TOVASK_GS=gpu TOVASK_WIDESCREEN=0";
// START skips the opening movie the moment it starts, when the movie begins
// before the press ends.
const char *skip_movie = " --press 1:START:58";
constexpr int skip_movie_end = 59;

// What the software renderer shows at vertical blanks 60 and 600: a picture
// is drawn from its vertical blank's number alone, so these stay put until
// the scene or the software renderer changes.
constexpr uint64_t golden_60 = 0x424b26d923172473ull, golden_600 = 0x09a77519d8a7620eull;

TEST(SampleScene, PicturesMatchTheGoldenHashesAndTheRenderersAgree)
{
    SceneRun sw = scene_run("scene_sw", "TOVASK_GS=sw", {60, 600}, skip_movie, skip_movie_end);
    ASSERT_EQ(sw.at[1].h, 448) << sw.out;
    ASSERT_TRUE(sw.on_time) << sw.out;
    ASSERT_EQ(sw.at[0].w, 640) << sw.out;
    EXPECT_EQ(picture_hash(sw.at[0]), golden_60) << std::hex << picture_hash(sw.at[0]);
    EXPECT_EQ(picture_hash(sw.at[1]), golden_600) << std::hex << picture_hash(sw.at[1]);
    // The object's program and the others ran as built-in compiled code:
    // not one pair was interpreted.
    unsigned long long programs = 0, pairs = 1;
    EXPECT_TRUE(vu_stats(sw.out, &programs, &pairs)) << sw.out;
    EXPECT_GT(programs, 1000u) << sw.out;
    EXPECT_EQ(pairs, 0u) << sw.out;
    // Not one colour: the scene is on show, so the checks before it held.
    Picture flat = sw.at[1];
    for (size_t i = 0; i < flat.rgb.size(); i++) flat.rgb[i] = flat.rgb[i % 3];
    EXPECT_GT(pixels_apart(sw.at[1], flat, 0, 0), 640 * 100);

    // The renderers' agreement needs a Vulkan driver: without one the test
    // cannot make its check and fails.
    ASSERT_NE(getenv("VK_ICD_FILENAMES"), nullptr) << "no Vulkan driver chosen (VK_ICD_FILENAMES)";
    SceneRun g = scene_run("scene_gpu", gpu_env, {60, 600}, skip_movie, skip_movie_end);
    // A GPU that cannot start leaves the shots to the software renderer,
    // which would only agree with itself.
    ASSERT_NE(g.out.find("] read display: "), std::string::npos) << "the GPU renderer took no shot\n" << g.out;
    ASSERT_EQ(g.at[1].rgb.size(), sw.at[1].rgb.size()) << g.out;
    ASSERT_TRUE(g.on_time) << g.out;
    // Both follow the GS's coverage, lines and blending: apart only where
    // float rounding picks the other texel at a texel's edge.
    for (int k = 0; k < 2; k++) {
        long apart = pixels_apart(sw.at[k], g.at[k], 0, 16);
        printf("software and GPU: %ld pixels apart by more than 16, largest difference %d\n", apart,
               largest_difference(sw.at[k], g.at[k]));
        EXPECT_LT(apart, 64);
    }
}

TEST(SampleScene, TheDpadTurnsTheObject)
{
    SceneRun moved =
        scene_run("scene_sw_right", "TOVASK_GS=sw", {60, 600}, std::string(skip_movie) + ",100:RIGHT:60", skip_movie_end);
    ASSERT_EQ(moved.at[1].w, 640) << moved.out;
    ASSERT_TRUE(moved.on_time) << moved.out;
    EXPECT_EQ(picture_hash(moved.at[0]), golden_60) << "turned before RIGHT was held";
    EXPECT_NE(picture_hash(moved.at[1]), golden_600) << "RIGHT did not turn the object";
}

// The European stand-in's opening movie: in place of the scene from its
// start (in the movie's own size) until it ends, then the scene again, as it
// would have been had START skipped the movie.
TEST(SampleMovie, ShowsAtTheStartThenTheSceneComesBack)
{
    SceneRun r = scene_run("movie_sw", "TOVASK_GS=sw", {40, 80, 600}, "", 40);
    const Picture &a = r.at[0], &b = r.at[1], &after = r.at[2];
    ASSERT_GT(movie_began(r.out), 0) << r.out;
    ASSERT_TRUE(r.on_time) << r.out;
    ASSERT_EQ(a.w, 128) << r.out;
    ASSERT_EQ(a.h, 96) << r.out;
    ASSERT_EQ(b.rgb.size(), a.rgb.size()) << r.out;
    EXPECT_GT(pixels_apart(a, b, 0, 8), 0) << "the movie stood still";
    Picture flat = a;
    for (size_t i = 0; i < flat.rgb.size(); i++) flat.rgb[i] = flat.rgb[i % 3];
    EXPECT_GT(pixels_apart(a, flat, 0, 0), 128 * 40);
    ASSERT_EQ(after.w, 640) << r.out;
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
