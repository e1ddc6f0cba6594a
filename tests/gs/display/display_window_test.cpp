// The display in a window of an X server of its own: F1 resizes and rewrites
// the window file, F3 toggles the overlay also on key repeat, and both loops
// open the window and end the process with status 0 when it is closed.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "gs/display/display.h"
#include "gs/display/display_internal.h"
#include "key_event.h"
#include "runtime/program.h"

namespace {

std::string read_window_file()
{
    char path[4200];
    data_file_path(path, sizeof path, "window");
    FILE *f = fopen(path, "r");
    if (!f) return "";
    char line[64] = {};
    if (!fgets(line, sizeof line, f)) line[0] = 0;
    fclose(f);
    return line;
}

TEST(DisplayWindow, F1AndF3)
{
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server (the test runs under xvfb-run)";
    ASSERT_EQ(display_sdl_init(), 0);
    setenv("TOVASK_WINDOW", "1280x720", 1);
    SDL_Window *w = window_create(0);
    unsetenv("TOVASK_WINDOW");
    ASSERT_TRUE(w) << SDL_GetError();
    int ww, wh;
    SDL_GetWindowSize(w, &ww, &wh);
    EXPECT_EQ(ww, 1280);
    EXPECT_EQ(wh, 720);
    EXPECT_STREQ(SDL_GetWindowTitle(w), "Arvendel: The Vorhune");

    // The X server's screen is 1280 x 720: 1600 x 900 does not fit, so F1
    // goes to full screen, and from there back to 1280 x 720.
    SDL_DisplayMode mode;
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &mode), 0) << SDL_GetError();
    ASSERT_EQ(mode.w, 1280) << "with_xvfb.sh's screen";
    display_key(w, key_down(SDL_SCANCODE_F1, 0), false);
    EXPECT_EQ(read_window_file(), "full\n");
    EXPECT_EQ(window_size.width, 0);
    EXPECT_TRUE(SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN_DESKTOP);
    display_key(w, key_down(SDL_SCANCODE_F1, 1), false);
    EXPECT_EQ(window_size.width, 0) << "a held F1 cycles once";
    display_key(w, key_down(SDL_SCANCODE_F1, 0), false);
    EXPECT_EQ(read_window_file(), "1280x720\n");
    EXPECT_FALSE(SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN_DESKTOP);
    // The next start reads the file.
    window_size = {1920, 1080};
    window_size_load();
    EXPECT_EQ(window_size.width, 1280);

    perf_overlay_visible = 1;
    display_key(w, key_down(SDL_SCANCODE_F3, 0), false);
    EXPECT_EQ(perf_overlay_visible, 0);
    display_key(w, key_down(SDL_SCANCODE_F3, 1), false);
    display_key(w, key_down(SDL_SCANCODE_F3, 1), false);
    EXPECT_EQ(perf_overlay_visible, 0) << "toggled on every repeat";
    display_key(w, key_down(SDL_SCANCODE_F3, 1), false);
    EXPECT_EQ(perf_overlay_visible, 1);
    SDL_DestroyWindow(w);
    SDL_Quit();
}

TEST(DisplayWindow, TheFirstWindowFitsTheDesktop)
{
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server (the test runs under xvfb-run)";
    ASSERT_EQ(display_sdl_init(), 0);
    // No size chosen: neither the variable nor the window file.
    unsetenv("TOVASK_WINDOW");
    char path[4200];
    data_file_path(path, sizeof path, "window");
    remove(path);
    window_size = {1920, 1080};
    SDL_Window *w = window_create(0);
    ASSERT_TRUE(w) << SDL_GetError();
    int ww, wh;
    SDL_GetWindowSize(w, &ww, &wh);
    EXPECT_EQ(ww, 1280) << "the X server's screen is 1280 x 720";
    EXPECT_EQ(wh, 720);
    EXPECT_FALSE(SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN_DESKTOP);
    SDL_DestroyWindow(w);
    SDL_Quit();
}

// In the child: once the loop's window is up, says so, presses F3 and closes it.
void close_window_soon()
{
    std::thread([] {
        for (int i = 0; i < 600; i++) {
            SDL_Delay(50);
            if (!SDL_WasInit(SDL_INIT_VIDEO)) continue;
            SDL_Window *w = nullptr;
            for (Uint32 id = 1; id < 64 && !w; id++) w = SDL_GetWindowFromID(id);
            if (!w) continue;
            SDL_Delay(500);
            fprintf(stderr, "window \"%s\" open, renderer %s\n", SDL_GetWindowTitle(w),
                    gpu_renderer_on ? "GPU" : "software");
            SDL_Event e{};
            e.type = SDL_KEYDOWN;
            e.key.keysym.scancode = SDL_SCANCODE_F3;
            SDL_PushEvent(&e);
            e = {};
            e.type = SDL_QUIT;
            SDL_PushEvent(&e);
            return;
        }
    }).detach();
}

TEST(DisplayWindowDeathTest, LoopsOpenAWindowAndEndOnClose)
{
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server (the test runs under xvfb-run)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            gpu_renderer_on = 0;
            close_window_soon();
            display_main_loop();
        },
        ::testing::ExitedWithCode(0), "window \"Arvendel: The Vorhune\" open, renderer software");
    if (!getenv("VK_ICD_FILENAMES")) GTEST_SKIP() << "no Vulkan driver chosen";
    EXPECT_EXIT(
        {
            gpu_renderer_on = 1;
            close_window_soon();
            display_main_loop();
        },
        ::testing::ExitedWithCode(0), "window \"Arvendel: The Vorhune\" open, renderer GPU");
}

// A Vulkan window that cannot be made says why before the software loop.
TEST(DisplayWindowDeathTest, NoVulkanWindowSaysWhy)
{
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server (the test runs under xvfb-run)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("SDL_VULKAN_LIBRARY", "/nonexistent/libvulkan.so.1", 1);
            gpu_renderer_on = 1;
            close_window_soon();
            display_main_loop();
        },
        ::testing::ExitedWithCode(0),
        "\\[display +0\\] no window for the GPU renderer: [^\n]*[a-z][^\n]*\nGPU renderer unavailable, using the "
        "software one\n(.|\n)*renderer software");
}

}  // namespace
