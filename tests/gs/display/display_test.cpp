// The display side's pure parts and the input without a window: window sizes
// and the window file, F1's cycle, the --press lists, the interval smoothing,
// the key map, virtual gamepads, the overlay lines and its 8x8 text.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "gs/display/display.h"
#include "gs/display/display_internal.h"
#include "gs/display/press.h"
#include "gs/gs_draw.h"
#include "gs/gs_frame.h"
#include "gs/perf.h"
#include "iop/sif/pad.h"
#include "key_event.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/program.h"

namespace {

// Drives the display and input code through plain calls and checks what it returns or leaves in
// global state. Tables of cases feed the parsers and the size choices; the picture test passes
// recording callbacks in place of the real queue and pool; the gamepad tests put events into SDL's
// queue, pump them to pad_event and then read the ports. The window size, press list,
// vertical-blank count, services and overlay flags are shared by the whole process, so a test sets
// what it needs first and several put it back at the end. XDG_DATA_HOME must be set, since a
// std::string cannot be built from null.
std::string data_folder()
{
    return std::string(getenv("XDG_DATA_HOME")) + "/tovask";
}

// Replaces what the file held. fputs stops at the first NUL, so the content ends there. A failed
// open ends this helper with a recorded failure, but the calling test goes on.
void write_text(const std::string &path, const char *text)
{
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    fputs(text, f);
    fclose(f);
}

TEST(WindowSize, Parse)
{
    // A size needs a width from 320 and a height from 240, with 16384 still accepted for both.
    // Full screen is stored as 0 x 0, a trailing newline is allowed, and the word is
    // case-sensitive.
    struct {
        const char *text;
        int ok, w, h;
    } cases[] = {
        {"1280x720", 1, 1280, 720},
        {"full", 1, 0, 0},
        {"fullscreen\n", 1, 0, 0},
        {"320x240", 1, 320, 240},
        {"16384x16384\n", 1, 16384, 16384},
        {"300x200", 0, 0, 0},
        {"319x240", 0, 0, 0},
        {"320x239", 0, 0, 0},
        {"16385x900", 0, 0, 0},
        {"1280", 0, 0, 0},
        {"x720", 0, 0, 0},
        {"-1280x720", 0, 0, 0},
        {"99999999999x720", 0, 0, 0},
        {"", 0, 0, 0},
        {"1280*720", 0, 0, 0},
        {"Full", 0, 0, 0},
    };
    for (const auto &c : cases) {
        // A size that differs from the expected ones, so a refused text that still wrote to
        // window_size would show.
        window_size = {1600, 900};
        EXPECT_EQ(window_size_parse(c.text), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(window_size.width, c.w) << c.text;
            EXPECT_EQ(window_size.height, c.h) << c.text;
        } else {
            EXPECT_EQ(window_size.width, 1600) << "unchanged by " << c.text;
        }
    }
}

TEST(WindowSize, LoadFromEnvironmentAndFile)
{
    std::string file = data_folder() + "/window";
    char buf[4200];
    // The folder built here must agree with the path the program builds, or the cases below would
    // write a file that is never read.
    ASSERT_GT(data_file_path(buf, sizeof buf, "window"), 0);
    EXPECT_EQ(file, buf);
    // The environment goes before the file, so a value left in it would hide the file cases.
    unsetenv("TOVASK_WINDOW");
    struct {
        const char *content;  // null: no file
        int w, h;
    } cases[] = {
        {"2560x1440\n", 2560, 1440},
        {"full\n", 0, 0},
        {nullptr, 1920, 1080},
        {"", 1920, 1080},
        {"garbage\n", 1920, 1080},
        {"100x100\n", 1920, 1080},
        {"\xff\xfe\x00junk", 1920, 1080},
        // Only the first 31 characters of the first line are read.
        {"1280x720                                  junk\n2560x1440\n", 1280, 720},
        {"                                1280x720\n", 1920, 1080},
    };
    for (const auto &c : cases) {
        remove(file.c_str());
        if (c.content) write_text(file, c.content);
        // The load leaves window_size as it is when the file gives no valid size. The 1920 x 1080
        // expected for absent, empty and garbage files is this preset, not something read.
        window_size = {1920, 1080};
        window_size_load();
        EXPECT_EQ(window_size.width, c.w) << (c.content ? c.content : "(absent)");
        EXPECT_EQ(window_size.height, c.h) << (c.content ? c.content : "(absent)");
    }
    // A FIFO in its place is no window file: the start does not wait for a
    // writer. One that shows up is given a size to fail the test with.
    remove(file.c_str());
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    // If the reader closes the FIFO between the writer's open and its write, SIGPIPE would
    // otherwise end the whole test process.
    signal(SIGPIPE, SIG_IGN);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!done) {
            // A non-blocking open for writing fails while nobody has the FIFO open for reading.
            // The thread therefore tries every 2 ms and gets through only if the load opens the
            // FIFO.
            int fd = open(file.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                (void)!write(fd, "1280x720\n", 9);
                close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    window_size = {1920, 1080};
    window_size_load();
    // Has to be set before the join: when the load never opens the FIFO, this flag is the one
    // thing that ends the writer's loop.
    done = true;
    writer.join();
    // A load that waited for the writer would have read 1280 here.
    EXPECT_EQ(window_size.width, 1920);
    remove(file.c_str());
    // The environment comes first when valid, and is ignored when not.
    write_text(file, "1600x900\n");
    setenv("TOVASK_WINDOW", "full", 1);
    window_size_load();
    EXPECT_EQ(window_size.width, 0);
    // 300 is below the smallest width, so this value is passed over and the 1600 x 900 in the file
    // counts.
    setenv("TOVASK_WINDOW", "300x200", 1);
    window_size_load();
    EXPECT_EQ(window_size.width, 1600);
    unsetenv("TOVASK_WINDOW");
    remove(file.c_str());
}

TEST(WindowSize, F1Cycle)
{
    // Each row gives the current size, the desktop and the expected next size. A desktop of 0 x 0
    // is unknown and sets no limit; a next size of 0 x 0 is full screen. The step goes to the next
    // larger size by area: 2000 x 1100 is 2200000 pixels against 2073600 for 1920 x 1080, so 2560
    // x 1440 follows. If that next size does not fit, full screen comes at once.
    struct {
        WindowSize cur, desk, next;
    } cases[] = {
        {{1280, 720}, {0, 0}, {1600, 900}},
        {{1600, 900}, {0, 0}, {1920, 1080}},
        {{1920, 1080}, {0, 0}, {2560, 1440}},
        {{3840, 2160}, {0, 0}, {0, 0}},
        {{0, 0}, {0, 0}, {1280, 720}},
        {{800, 600}, {0, 0}, {1280, 720}},
        {{2000, 1100}, {0, 0}, {2560, 1440}},  // a larger area than 1920 x 1080
        {{5000, 3000}, {0, 0}, {0, 0}},
        {{1920, 1080}, {1920, 1080}, {0, 0}},  // 2560 x 1440 does not fit the desktop
        {{1280, 720}, {1920, 1080}, {1600, 900}},
        {{0, 0}, {1024, 600}, {0, 0}},  // 1280 x 720 is larger than the desktop
        // Too large in one dimension only is too large.
        {{1600, 900}, {1920, 1000}, {0, 0}},
        {{1280, 720}, {1500, 1200}, {0, 0}},
        {{1280, 720}, {1600, 900}, {1600, 900}},  // exactly the desktop fits
    };
    for (const auto &c : cases) {
        WindowSize n = window_size_next(c.cur, c.desk);
        EXPECT_EQ(n.width, c.next.width) << c.cur.width << "x" << c.cur.height;
        EXPECT_EQ(n.height, c.next.height) << c.cur.width << "x" << c.cur.height;
    }
}

TEST(WindowSize, TheFirstFitsTheDesktop)
{
    // The largest of 1280 x 720, 1600 x 900 and 1920 x 1080 that fits in both dimensions. A bigger
    // desktop does not raise it: 3840 x 2160 still starts at 1920 x 1080.
    struct {
        WindowSize desk, first;
    } cases[] = {
        {{0, 0}, {1920, 1080}},  // the desktop unknown
        {{1920, 1080}, {1920, 1080}},
        {{3840, 2160}, {1920, 1080}},
        {{1280, 720}, {1280, 720}},
        {{1366, 768}, {1280, 720}},
        {{1600, 900}, {1600, 900}},
        {{1920, 1000}, {1600, 900}},  // too low for 1920 x 1080
        {{1800, 1200}, {1600, 900}},  // too narrow
        {{1024, 768}, {0, 0}},        // none fits: full screen
    };
    for (const auto &c : cases) {
        WindowSize f = window_size_first(c.desk);
        EXPECT_EQ(f.width, c.first.width) << c.desk.width << "x" << c.desk.height;
        EXPECT_EQ(f.height, c.first.height) << c.desk.width << "x" << c.desk.height;
    }
}

// The widescreen setting and the menu's keys as the test registers them.
int test_wide;
// Counts the presses handed on to the menu's key function, so a test can tell whether a key got
// past the display code.
int test_keys;
int test_wide_active()
{
    return test_wide;
}
void test_wide_toggle()
{
    test_wide = !test_wide;
}
// Ignores which key it was. The result is the running count, so it is nonzero from the first call
// after a reset.
int test_menu_key(int)
{
    return ++test_keys;
}

// F2 flips widescreen once per press: a held key's repeats leave it. The
// game sees every other press once; the software loop passes neither on.
TEST(DisplayKeys, F2TogglesWidescreenOncePerPress)
{
    // The members go by position: the menu's key function first, the widescreen toggle fourth. The
    // rest stay null, so this test must not use a key that needs them.
    const DisplayServices display{test_menu_key, nullptr, nullptr, test_wide_toggle, nullptr, nullptr};
    display_services_set(&display);
    const GsDrawServices draw{nullptr, test_wide_active};
    gs_draw_services_set(&draw);
    test_wide = test_keys = 0;
    // The last argument tells the two loops apart: true here, false for the software loop below.
    // The number given to key_down is the repeat flag.
    display_key(nullptr, key_down(SDL_SCANCODE_F2, 0), true);
    EXPECT_EQ(gs_draw_services.widescreen_active(), 1);
    for (int i = 0; i < 2; i++) {
        display_key(nullptr, key_down(SDL_SCANCODE_F2, 1), true);
        EXPECT_EQ(gs_draw_services.widescreen_active(), 1) << "a held F2 toggles once";
    }
    display_key(nullptr, key_down(SDL_SCANCODE_F2, 0), true);
    EXPECT_EQ(gs_draw_services.widescreen_active(), 0);
    EXPECT_EQ(test_keys, 2) << "repeats are not the game's";
    display_key(nullptr, key_down(SDL_SCANCODE_F2, 0), false);
    EXPECT_EQ(gs_draw_services.widescreen_active(), 0) << "the software loop has no F2";
    EXPECT_EQ(test_keys, 2);
    // Nothing registered: keys change nothing and the picture stays 4:3.
    const DisplayServices no_display{};
    // Empty services also take this test's functions out again for the tests that follow. The
    // widescreen query must still be callable afterwards and answer 0.
    display_services_set(&no_display);
    const GsDrawServices no_draw{};
    gs_draw_services_set(&no_draw);
    display_key(nullptr, key_down(SDL_SCANCODE_F2, 0), true);
    EXPECT_EQ(test_wide, 0);
    EXPECT_EQ(test_keys, 2);
    EXPECT_EQ(gs_draw_services.widescreen_active(), 0);
}

TEST(Press, ParserTable)
{
    // An entry is the first vertical blank, the number of frames and the button mask; without a
    // count it lasts 6 frames. A bad button or shape drops the item, while a bad number keeps it
    // with the digits that could be read: "abc" gives 0, and "1O", with a letter O, gives 1.
    struct {
        const char *text;
        std::vector<PressEntry> entries;
        const char *logged;  // what a mistyped item logs, once
    } cases[] = {
        {"100:CROSS", {{100, 6, 0x4000}}, ""},
        {"100:CROSS:1", {{100, 1, 0x4000}}, ""},
        {"5:START:2,7:LEFT,9:SQUARE:30", {{5, 2, 0x8}, {7, 6, 0x80}, {9, 30, 0x8000}}, ""},
        {"100:cross",
         {},
         "--press item \"100:cross\" ignored: no button \"cross\" (SELECT START UP RIGHT DOWN LEFT L2 R2 L1 R1 "
         "TRIANGLE CIRCLE CROSS SQUARE)\n"},
        {"100", {}, "--press item \"100\" ignored: not vblank:BUTTON or vblank:BUTTON:frames\n"},
        {"100:", {}, "--press item \"100:\" ignored: no button \"\" ("},
        {"100:L3", {}, "--press item \"100:L3\" ignored: no button \"L3\" ("},
        {"abc:UP", {{0, 6, 0x10}}, "--press item \"abc:UP\": vertical blank \"abc\" read as 0\n"},
        {"7:UP:1O", {{7, 1, 0x10}}, "--press item \"7:UP:1O\": frame count \"1O\" read as 1\n"},
        {",,1:R1,,", {{1, 6, 0x800}}, ""},
        {"1:SELECT,2:DOWN,3:L2,4:R2,5:L1,6:TRIANGLE,7:CIRCLE,8:RIGHT",
         {{1, 6, 0x1},
          {2, 6, 0x40},
          {3, 6, 0x100},
          {4, 6, 0x200},
          {5, 6, 0x400},
          {6, 6, 0x1000},
          {7, 6, 0x2000},
          {8, 6, 0x20}},
         ""},
    };
    for (const auto &c : cases) {
        // Parsing adds to the list, so without this the entries of the previous case would be
        // counted again.
        press_list_clear();
        testing::internal::CaptureStderr();
        press_list_parse(c.text);
        const std::string log = testing::internal::GetCapturedStderr();
        if (!*c.logged) {
            EXPECT_EQ(log, "") << c.text;
        } else {
            // Searched for as a part of the log, since some rows give only the beginning of the
            // line.
            EXPECT_NE(log.find(c.logged), std::string::npos) << c.text << ": " << log;
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << "one line: " << log;
        }
        int n;
        const PressEntry *e = press_entries(&n);
        // Ends the test on a wrong count, because the loop below indexes both lists with n.
        ASSERT_EQ(n, (int)c.entries.size()) << c.text;
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(e[i].start, c.entries[i].start) << c.text << " #" << i;
            EXPECT_EQ(e[i].frames, c.entries[i].frames) << c.text << " #" << i;
            EXPECT_EQ(e[i].mask, c.entries[i].mask) << c.text << " #" << i;
        }
    }
    press_list_clear();
}

TEST(Press, MaskWindowsAndLimits)
{
    press_list_clear();
    press_list_parse("100:CROSS");
    // A second parse adds to the first. CROSS covers 100 to 105, and UP covers 103 alone. The
    // START window begins at the largest int, so its end, start plus 5, would overflow a signed
    // sum.
    press_list_parse("103:UP:1,2147483647:START:5");
    EXPECT_EQ(press_mask(99), 0);
    EXPECT_EQ(press_mask(100), 0x4000);
    EXPECT_EQ(press_mask(103), 0x4010) << "overlapping entries press both";
    EXPECT_EQ(press_mask(104), 0x4000);
    EXPECT_EQ(press_mask(105), 0x4000);
    EXPECT_EQ(press_mask(106), 0);
    EXPECT_EQ(press_mask(2147483647u), 0x8) << "a window reaching past the end of int";
    // The list stops at 4096 entries, over several options.
    press_list_clear();
    std::string many;
    // The text is about 23000 characters, well under the 64 KiB cut, so only the entry limit can
    // stop it: twice 3000 would be 6000.
    for (int i = 0; i < 3000; i++) many += std::to_string(i) + ":UP,";
    press_list_parse(many.c_str());
    press_list_parse(many.c_str());
    int n;
    press_entries(&n);
    EXPECT_EQ(n, 4096);
    // Text beyond 64 KiB is cut, not read past.
    press_list_clear();
    // 70000 commas are past the 65536 mark and make no entries themselves, so the one real item
    // lies wholly in the part cut off.
    std::string big(70000, ',');
    big += "1:UP";
    press_list_parse(big.c_str());
    press_entries(&n);
    EXPECT_EQ(n, 0);
    press_list_clear();
}

TEST(Display, IntervalSmoothing)
{
    // Three parts old and one part new: (3 x 20 ms + 16 ms) / 4 is 19 ms. The new value is first
    // clamped to between 5 and 100 ms, so one second counts as 100 ms and gives 40 ms.
    EXPECT_EQ(interval_smooth(20000000, 16000000), 19000000u);
    EXPECT_EQ(interval_smooth(20000000, 1000), (3 * 20000000u + 5000000) / 4) << "clamped to 5 ms";
    EXPECT_EQ(interval_smooth(20000000, 1000000000), (3 * 20000000u + 100000000) / 4) << "clamped to 100 ms";
    EXPECT_EQ(interval_smooth(20000000, 5000000), 16250000u) << "a second picture in one turn";
}

// A ready queue and a pool standing in for the GS side's.
std::vector<GsFrame *> ready, uploaded, recycled;
// Takes the oldest picture first, and null ends the intake's loop.
GsFrame *pop_ready()
{
    if (ready.empty()) return nullptr;
    GsFrame *f = ready.front();
    ready.erase(ready.begin());
    return f;
}
// The cast lets the list be compared with the plain frame pointers the test expects.
void note_uploads(const GsFrame *f)
{
    uploaded.push_back(const_cast<GsFrame *>(f));
}
// Null is not recorded, so the list holds real frames only, even when there was no previous
// picture to give back.
void note_recycle(GsFrame *f)
{
    if (f) recycled.push_back(f);
}

TEST(Display, PictureIntakeAndDrawDecision)
{
    GsFrame a{}, b{}, c{}, d{};
    PictureSlots s;
    float t = -1;
    ready.clear(), uploaded.clear(), recycled.clear();
    // The result is the number of pictures taken in this turn, here none.
    EXPECT_EQ(picture_intake(s, 1000, false, pop_ready, note_uploads, note_recycle), 0);
    EXPECT_EQ(draw_decision(s, 1000, true, &t), DrawChoice::wait) << "no picture yet";

    ready = {&a};
    EXPECT_EQ(picture_intake(s, 1000, false, pop_ready, note_uploads, note_recycle), 1);
    EXPECT_EQ(s.interval, 20000000u) << "the first picture has nothing to measure against";
    EXPECT_EQ(draw_decision(s, 1000, true, &t), DrawChoice::own) << "no previous picture";
    s.drawn_once = true;
    EXPECT_EQ(draw_decision(s, 2000, true, &t), DrawChoice::wait) << "drawn once";

    // Two pictures in one turn: both uploaded, the older never becomes newest
    // while it is drawn, the interval moves towards 16 ms then 5 ms.
    ready = {&b, &c};
    uint64_t now = 1000 + 16000000;
    EXPECT_EQ(picture_intake(s, now, false, pop_ready, note_uploads, note_recycle), 2);
    EXPECT_EQ(uploaded, (std::vector<GsFrame *>{&a, &b, &c}));
    EXPECT_EQ(recycled, (std::vector<GsFrame *>{&a}));
    EXPECT_EQ(s.newest, &c);
    EXPECT_EQ(s.previous, &b);
    EXPECT_EQ(s.interval, (3 * 19000000u + 5000000) / 4);
    EXPECT_FALSE(s.drawn_once);
    EXPECT_EQ(draw_decision(s, now, true, &t), DrawChoice::interpolated);
    EXPECT_EQ(t, 0.0f) << "the arrival turn shows the previous positions";
    // t is the time since the arrival divided by the interval, so half an interval gives 0.5. At 1
    // the newest picture is drawn as it is.
    EXPECT_EQ(draw_decision(s, now + s.interval / 2, true, &t), DrawChoice::interpolated);
    EXPECT_NEAR(t, 0.5f, 1e-3);
    EXPECT_EQ(draw_decision(s, now + s.interval, true, &t), DrawChoice::own) << "t reached 1";
    EXPECT_EQ(draw_decision(s, now, false, &t), DrawChoice::own) << "TOVASK_INTERP=0: drawn once as it is";
    s.drawn_once = true;
    EXPECT_EQ(draw_decision(s, now + s.interval, true, &t), DrawChoice::wait);

    // A new movie frame alone leads to one more draw.
    EXPECT_EQ(picture_intake(s, now + 1, true, pop_ready, note_uploads, note_recycle), 0);
    EXPECT_FALSE(s.drawn_once);
    EXPECT_EQ(s.arrival, now) << "no picture arrived";
    ready = {&d};
    picture_intake(s, now + 200000000, false, pop_ready, note_uploads, note_recycle);
    // d pushes c to previous, so b is the one given back.
    EXPECT_EQ(recycled, (std::vector<GsFrame *>{&a, &b}));
    EXPECT_EQ(s.newest, &d);
}

TEST(Input, KeyboardMap)
{
    struct {
        SDL_Scancode key;
        uint16_t bit;
    } cases[] = {
        {SDL_SCANCODE_BACKSPACE, 0x1}, {SDL_SCANCODE_RETURN, 0x8}, {SDL_SCANCODE_UP, 0x10},  {SDL_SCANCODE_RIGHT, 0x20},
        {SDL_SCANCODE_DOWN, 0x40},     {SDL_SCANCODE_LEFT, 0x80},  {SDL_SCANCODE_E, 0x100},  {SDL_SCANCODE_R, 0x200},
        {SDL_SCANCODE_Q, 0x400},       {SDL_SCANCODE_W, 0x800},    {SDL_SCANCODE_S, 0x1000}, {SDL_SCANCODE_X, 0x2000},
        {SDL_SCANCODE_Z, 0x4000},      {SDL_SCANCODE_A, 0x8000},   {SDL_SCANCODE_B, 0},
    };
    std::vector<uint8_t> state(SDL_NUM_SCANCODES);
    for (const auto &c : cases) {
        std::fill(state.begin(), state.end(), 0);
        state[c.key] = 1;
        EXPECT_EQ(keyboard_bits(state.data(), (int)state.size()), c.bit) << SDL_GetScancodeName(c.key);
    }
    // B is still set from the last case but has no bit, so the two keys give 0x10 and 0x4000
    // alone.
    state[SDL_SCANCODE_Z] = state[SDL_SCANCODE_UP] = 1;
    EXPECT_EQ(keyboard_bits(state.data(), (int)state.size()), 0x4010);
    // The length ends just before the first letter's scancode. Z and UP are set in the array but
    // lie beyond it, so nothing is found.
    EXPECT_EQ(keyboard_bits(state.data(), SDL_SCANCODE_A), 0) << "a short state array is not read past";
}

// Virtual gamepads through SDL's game controller API.
struct Pads : ::testing::Test {
    void SetUp() override
    {
        // Buttons go by position and not by label. The hint is set before SDL starts so that it
        // holds when the pads are opened.
        SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    }
    void TearDown() override
    {
        // The slots let go of their controllers before the devices disappear. The loop then runs
        // backwards because each removal shifts the device indexes above it.
        pad_slots_close();
        for (int i = SDL_NumJoysticks() - 1; i >= 0; i--)
            if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
        SDL_Quit();
    }
    // Returns SDL's device index, or a negative number on failure. The index is not the lasting
    // instance id and can change when another pad is removed.
    int attach()
    {
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.name = "virtual pad";
        return SDL_JoystickAttachVirtualEx(&d);
    }
    // Feeds the pending events to pad_event.
    void pump()
    {
        // Attaching or detaching only queues an event. The slots change once pad_event has seen
        // it, so a test pumps after both.
        SDL_Event e;
        while (SDL_PollEvent(&e)) pad_event(&e);
    }
    // The raw axis value that the controller reports as want for a trigger.
    void set_trigger(SDL_Joystick *j, SDL_GameControllerAxis axis, int want)
    {
        // Finds only a controller that is already open, so the events must have been pumped first.
        SDL_GameController *c = SDL_GameControllerFromInstanceID(SDL_JoystickInstanceID(j));
        ASSERT_TRUE(c);
        // Goes up through the raw values until the controller reports at least the wanted one, so
        // the test need not know how SDL scales a trigger. The check after the loop catches a
        // wanted value that was stepped over.
        for (int raw = -32768; raw <= 32767; raw++) {
            SDL_JoystickSetVirtualAxis(j, axis, (Sint16)raw);
            SDL_JoystickUpdate();
            if (SDL_GameControllerGetAxis(c, axis) >= want) break;
        }
        ASSERT_EQ(SDL_GameControllerGetAxis(c, axis), want);
    }
    SDL_Joystick *joystick(int slot_index)
    {
        // The argument is a device index, turned into an instance id first. The result is null
        // unless that pad is already open.
        return SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(slot_index));
    }
};

TEST_F(Pads, ButtonsTriggersAndSticks)
{
    int dev = attach();
    ASSERT_GE(dev, 0) << SDL_GetError();
    pump();
    // SDL announces the pad once at start-up and may again: still one slot.
    SDL_Event again{};
    again.type = SDL_CONTROLLERDEVICEADDED;
    again.cdevice.which = dev;
    pad_event(&again);
    EXPECT_EQ(pad2_connected, 0) << "an open pad is not opened into a second slot";
    SDL_Joystick *j = joystick(dev);
    ASSERT_TRUE(j);
    struct {
        SDL_GameControllerButton button;
        uint16_t bit;
    } buttons[] = {
        {SDL_CONTROLLER_BUTTON_A, 0x4000},           {SDL_CONTROLLER_BUTTON_B, 0x2000},
        {SDL_CONTROLLER_BUTTON_X, 0x8000},           {SDL_CONTROLLER_BUTTON_Y, 0x1000},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0x400}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0x800},
        {SDL_CONTROLLER_BUTTON_START, 0x8},          {SDL_CONTROLLER_BUTTON_BACK, 0x1},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, 0x10},       {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x40},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x80},     {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0x20},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, 0x2},      {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 0x4},
    };
    // One button at a time: each is released before the next is pressed, so the word must equal a
    // single bit.
    for (const auto &b : buttons) {
        SDL_JoystickSetVirtualButton(j, b.button, 1);
        SDL_JoystickUpdate();
        SDL_GameControllerUpdate();
        EXPECT_EQ(pad_read(1), b.bit) << SDL_GameControllerGetStringForButton(b.button);
        SDL_JoystickSetVirtualButton(j, b.button, 0);
    }
    // One step apart around the threshold: L2 at 16000 stays off and R2 at 16001 is on, which
    // leaves 0x200 alone in the word.
    set_trigger(j, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 16000);
    set_trigger(j, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 16001);
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTX, 0);
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTY, 0x1000);
    SDL_JoystickUpdate();
    SDL_GameControllerUpdate();
    EXPECT_EQ(pad_read(1), 0x200) << "16000 exactly does not press L2";
    // The order is right X, right Y, left X, left Y. An axis maps from signed to 0 to 255 with its
    // centre at 0x80, so 0x1000 gives 0x80 + 0x10 = 0x90.
    EXPECT_EQ(pad_sticks[0][0], 0xFF);
    EXPECT_EQ(pad_sticks[0][1], 0x00);
    EXPECT_EQ(pad_sticks[0][2], 0x80);
    EXPECT_EQ(pad_sticks[0][3], 0x90);
    EXPECT_EQ(pad_read(2), 0) << "empty slot";

    // Keyboard, gamepad 1 and presses share port 1.
    SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickUpdate();
    SDL_GameControllerUpdate();
    press_list_clear();
    press_list_parse("0:START:100000");
    vblank_count.store(5);
    input_poll();
    // A from the pad, R2 still held from the trigger check above, and START from the press list,
    // whose window includes vertical blank 5.
    EXPECT_EQ(pad_buttons[0], 0x4000 | 0x200 | 0x8);
    EXPECT_EQ(pad_buttons[1], 0);
    press_list_clear();
    vblank_count.store(0);
}

TEST_F(Pads, KeyPressesBetweenPollsReachTheGame)
{
    // Pressed and released between two polls: the state shows neither, the
    // game must still see the press, for the two vertical blanks after it.
    for (SDL_Scancode k : {SDL_SCANCODE_RETURN, SDL_SCANCODE_Z}) {
        // SDL copies a pushed event, so the same object can serve for the press and then for the
        // release.
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = k;
        SDL_PushEvent(&e);
        e.type = SDL_KEYUP;
        SDL_PushEvent(&e);
    }
    SDL_Event other{};  // not one of the pad's keys
    other.type = SDL_KEYDOWN;
    other.key.keysym.scancode = SDL_SCANCODE_B;
    SDL_PushEvent(&other);
    pump();
    // The first poll starts the window at 10. A second poll in the same vertical blank does not
    // use it up, 11 still shows both keys, and 12 is past the end.
    const struct {
        uint32_t vblank;
        uint16_t port1;
    } polls[] = {{10, 0x4008}, {10, 0x4008}, {11, 0x4008}, {12, 0}, {13, 0}};
    for (const auto &p : polls) {
        vblank_count.store(p.vblank);
        input_poll();
        EXPECT_EQ(pad_buttons[0], p.port1) << "at vertical blank " << p.vblank;
    }
    // A key repeat is no new press.
    SDL_Event repeat{};
    repeat.type = SDL_KEYDOWN;
    repeat.key.keysym.scancode = SDL_SCANCODE_RETURN;
    repeat.key.repeat = 1;
    SDL_PushEvent(&repeat);
    pump();
    input_poll();
    EXPECT_EQ(pad_buttons[0], 0);
    vblank_count.store(0);
}

TEST_F(Pads, SecondAndThirdPadsAndRemoval)
{
    int a = attach(), b = attach(), c = attach();
    ASSERT_GE(c, 0) << SDL_GetError();
    pump();
    EXPECT_EQ(pad2_connected, 1);
    // Opened by the test itself, since the two slots are taken and a button can be set only
    // through an open joystick.
    SDL_Joystick *third = SDL_JoystickOpen(c);
    ASSERT_TRUE(third);
    SDL_JoystickSetVirtualButton(joystick(b), SDL_CONTROLLER_BUTTON_Y, 1);
    SDL_JoystickSetVirtualButton(third, SDL_CONTROLLER_BUTTON_X, 1);
    SDL_JoystickUpdate();
    SDL_GameControllerUpdate();
    EXPECT_EQ(pad_read(2), 0x1000) << "the second pad feeds port 2; the third is not opened";
    EXPECT_EQ(pad_read(1), 0);
    // Removing pad 1 leaves pad 2 feeding port 2.
    SDL_JoystickDetachVirtual(a);
    pump();
    EXPECT_EQ(pad_read(1), 0);
    EXPECT_EQ(pad_read(2), 0x1000);
    EXPECT_EQ(pad2_connected, 1);
    SDL_JoystickClose(third);
}

TEST(Font, GlyphsAndClipping)
{
    const uint8_t *blank = font8x8_glyph(' ');
    for (int r = 0; r < 8; r++) EXPECT_EQ(blank[r], 0);
    // The same pointer, not just equal rows: a character outside the printable range shares the
    // space's glyph.
    EXPECT_EQ(font8x8_glyph(200), blank);
    EXPECT_EQ(font8x8_glyph(10), blank);
    // Every printable glyph but the space has ink, and distinct characters differ.
    for (int c = 33; c < 127; c++) {
        const uint8_t *g = font8x8_glyph((unsigned char)c);
        int ink = 0;
        for (int r = 0; r < 8; r++) ink |= g[r];
        EXPECT_NE(ink, 0) << (char)c;
        // 0x81 is the two outermost columns.
        EXPECT_EQ(ink & 0x81, 0) << "one blank column each side: " << (char)c;
        // Compares with each earlier character, so each pair is checked once.
        for (int d = 33; d < c; d++) EXPECT_NE(memcmp(g, font8x8_glyph((unsigned char)d), 8), 0) << (char)c << (char)d;
    }
    // 'T': full top bar, stem in the middle.
    const uint8_t *t = font8x8_glyph('T');
    EXPECT_EQ(t[0], 0x3E);
    EXPECT_EQ(t[3], 0x08);
    std::vector<uint32_t> px(10 * 6, 0);
    // The lowest bit is the leftmost column, so the stem's 0x08 lands on x 5 + 3 = 8. With y -2
    // the top two rows are cut off and the stem shows on rows 0 to 4. The second letter would
    // start at x 13, outside the 10 pixels.
    font8x8_draw(px.data(), 10, 6, 5, -2, "TT", 0xFFu);
    // Only the second row of 'T' (the stem) from x 5 is visible; nothing wraps.
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 10; x++) EXPECT_EQ(px[y * 10 + x], (x == 8 && y < 5) ? 0xFFu : 0u) << x << "," << y;
}

TEST(PerfOverlay, LinesAndBox)
{
    perf_overlay_visible = 1;
    perf_overlay_update();
    EXPECT_EQ(perf_timing_on.load(), 1);
    // The figures are measured over time, so each expected set of lines follows a wait of just
    // over a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    perf_add(perf_counters.prims_overlay, 100);
    perf_add(perf_counters.uploads, 10);
    perf_add(perf_counters.uploads_skipped, 5);
    perf_add(perf_counters.gs_ns, 50000000000ull);  // more than the CPU time
    window_size = {1280, 720};
    perf_overlay_update();
    EXPECT_STREQ(perf_lines[3], "F1: 1280x720  F2: 4:3  F3: hide  F4: vsync off");
    // The software loop answers F1 and F3 only: the line offers no other key.
    gpu_renderer_on = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    perf_overlay_update();
    // Put back at once, because the flag is global and the later checks only read the finished
    // lines.
    gpu_renderer_on = 1;
    EXPECT_STREQ(perf_lines[3], "F1: 1280x720  F3: hide");
    EXPECT_TRUE(strstr(perf_lines[0], "logic ")) << perf_lines[0];
    EXPECT_TRUE(strstr(perf_lines[1], "game   0%")) << "never negative: " << perf_lines[1];
    EXPECT_TRUE(strstr(perf_lines[2], "primitives/s  uploads ")) << perf_lines[2];
    EXPECT_TRUE(strstr(perf_lines[2], " skipped)")) << perf_lines[2];
    // F3's hidden overlay stops timing.
    perf_overlay_visible = 0;
    perf_overlay_update();
    EXPECT_EQ(perf_timing_on.load(), 0);
    perf_overlay_visible = 1;

    std::vector<uint32_t> box(perf_box_w * perf_box_h);
    perf_overlay_render(box.data());
    EXPECT_EQ(box[0], 0xAA000000u) << "black at alpha 170";
    // The first line's 'F' of "F1" on the last line at x 4, y 34: top row ink.
    int yellow = 0;
    for (uint32_t p : box) yellow += p == 0xFF00FFFFu;
    // A loose lower limit that shows text was drawn without depending on the measured figures.
    EXPECT_GT(yellow, 200);
    EXPECT_EQ(box[34 * perf_box_w + 5], 0xFF00FFFFu) << "'F' top bar of the fourth line";
    EXPECT_EQ(box[34 * perf_box_w + 4], 0xAA000000u) << "the cell's blank column";
}

}  // namespace

namespace {

// TOVASK_PERF_LOG is read once per process: in a child of its own. The first
// figures count from the first call (no picture closed since: logic 0.0).
TEST(PerfOverlayDeathTest, LogLineAndTimingWhileHidden)
{
    // In this style the child starts the test program afresh, so a variable already read by this
    // process does not carry over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only if timing is on while the overlay is hidden, and the pattern is
    // matched against what it wrote to stderr.
    EXPECT_EXIT(
        {
            setenv("TOVASK_PERF_LOG", "1", 1);
            perf_overlay_visible = 0;
            perf_overlay_update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1050));
            perf_overlay_update();
            exit(perf_timing_on.load() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "\\[perf +[0-9]+\\] logic +0\\.0 fps [^|]* Hz \\| CPU [^|]*% \\| [0-9]+ primitives/s  uploads [0-9]+/s \\(0 "
        "skipped\\) \\| "
        "heap [0-9]+ MB mmap [0-9]+ MB");
}

}  // namespace
