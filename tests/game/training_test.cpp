// Training options and front end: the pad filter, the menu's cursor and
// steps, the keys, the "training" file and the environment, and the overlay
// against a golden picture.
#include <SDL2/SDL.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "game/data_folder.h"
#include "game/fight_hooks.h"
#include "game/training.h"
#include "game/training_internal.h"
#include "gs/texcache/texpack_png.h"

namespace fs = std::filesystem;

namespace {

enum : uint16_t {
    SELECT = 0x1,
    START = 0x8,
    UP = 0x10,
    RIGHT = 0x20,
    DOWN = 0x40,
    LEFT = 0x80,
    CIRCLE = 0x2000,
    CROSS = 0x4000,
};

// Indexed as training_option takes them, which is also the order of the file's digits. The menu's
// rows are ordered differently: block is row 2 there but the last value here, and it is the one
// that can reach 2.
constexpr int defaults[TRAINING_OPTION_COUNT] = {0, 1, 1, 1, 1, 0, 1, 1, 0, 1, 0};

// Options and menu state live outside the test object, so forget() drops both. A test that changes
// the file or a variable after options were read has to call training_options_forget(), or the old
// values stay.
class Training : public DataFolderTest {
  protected:
    Training() : DataFolderTest({"TOVASK_TRAINING", "TOVASK_AUTOMASH", "TOVASK_REVIVAL", "TOVASK_ZENTHRACOUNTER"}) {}
    void forget() override
    {
        training_options_forget();
        training_menu_forget();
    }
    void write_file(const std::string &text) const
    {
        write_data("training", text);
    }
    std::string read_file() const
    {
        return read_data("training");
    }
    static std::vector<int> options()
    {
        std::vector<int> v;
        for (int i = 0; i < TRAINING_OPTION_COUNT; i++) v.push_back(training_option(i));
        return v;
    }
    // A press and its release.
    static void tap(uint16_t b)
    {
        // Needs the menu open, since only then is a press kept from the game. The release matters
        // because a held button acts once: without it a second tap of the same button would do
        // nothing.
        EXPECT_EQ(training_menu_pad(b), 0);
        EXPECT_EQ(training_menu_pad(0), 0);
    }
};

// One pad sample: the buttons held, what the filter passes on to the game, and whether the menu is
// open afterwards.
struct PadStep {
    uint16_t in, out;
    bool open;
};

void run_steps(const std::vector<PadStep> &steps)
{
    for (size_t i = 0; i < steps.size(); i++) {
        EXPECT_EQ(training_menu_pad(steps[i].in), steps[i].out) << "step " << i;
        EXPECT_EQ(training_menu_open(), steps[i].open) << "step " << i;
    }
}

TEST_F(Training, SelectStartOpensTheMenuAndHeldButtonsStayHiddenUntilReleased)
{
    // The steps are one sequence, as the filter remembers what is held and hidden. START has to go
    // down while SELECT is held, or in the same sample, to toggle the menu. Holding both does not
    // toggle it again, but releasing START and pressing it again does. The {0, 0, false} rows end
    // the hiding, so later presses reach the game.
    run_steps({
        {SELECT, SELECT, false},
        {SELECT | START, 0, true},  // neither reaches the game
        {START, 0, true},           // SELECT released, START still held
        {START | CROSS | UP, 0, true},
        {START | CIRCLE, 0, false},  // CIRCLE closes
        {START | CIRCLE, 0, false},  // both kept hidden while held
        {START, 0, false},
        {0, 0, false},
        {START | CROSS, START | CROSS, false},
        {START | CROSS | SELECT, SELECT | CROSS, false},  // START held first: no toggle, but hidden
        {0, 0, false},
        {SELECT | START, 0, true},
        {SELECT | START, 0, true},
        {SELECT, 0, true},
        {SELECT | START, 0, false},  // closes; both hidden until released
        {SELECT, 0, false},
        {SELECT | LEFT, LEFT, false},
        {0, 0, false},
        {SELECT, SELECT, false},
    });
}

TEST_F(Training, CursorWrapsAndBlockStepsThreeWays)
{
    EXPECT_EQ(training_menu_key(62), 1);  // F5
    ASSERT_TRUE(training_menu_open());
    tap(UP);
    EXPECT_EQ(training_menu_cursor(), 10);  // "Zenthra Counter"
    tap(DOWN);
    EXPECT_EQ(training_menu_cursor(), 0);
    EXPECT_EQ(training_menu_pad(DOWN), 0);
    EXPECT_EQ(training_menu_pad(DOWN), 0);  // held: one row only
    EXPECT_EQ(training_menu_cursor(), 1);
    EXPECT_EQ(training_menu_pad(0), 0);
    tap(DOWN);
    ASSERT_EQ(training_menu_cursor(), 2);  // "Block"
    std::vector<int> seen;
    // CROSS and RIGHT step forward, LEFT steps back, and both directions wrap: from 0 the values
    // go 1, 2, 0, then 2, 1, 0.
    for (uint16_t b : {CROSS, CROSS, RIGHT}) {
        tap(b);
        seen.push_back(training_option(OPT_BLOCK));
    }
    for (int i = 0; i < 3; i++) {
        tap(LEFT);
        seen.push_back(training_option(OPT_BLOCK));
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 0, 2, 1, 0}));
    // Row 1 is the opponent, a two-state option.
    tap(UP);
    tap(LEFT);
    EXPECT_EQ(training_option(OPT_OPPONENT_IDLE), 0);
    // One sample takes one step: 0 becomes 1, whereas acting on both buttons would bring it back
    // to 0.
    EXPECT_EQ(training_menu_pad(CROSS | LEFT), 0);  // CROSS wins over LEFT
    EXPECT_EQ(training_option(OPT_OPPONENT_IDLE), 1);
}

TEST_F(Training, KeysF5ToggleAndEscapeOnlyCloses)
{
    EXPECT_EQ(training_menu_key(41), 0);  // Escape with the menu closed
    EXPECT_FALSE(training_menu_open());
    EXPECT_EQ(training_menu_key(62), 1);
    EXPECT_TRUE(training_menu_open());
    EXPECT_EQ(training_menu_key(30), 0);
    EXPECT_EQ(training_menu_key(41), 1);
    EXPECT_FALSE(training_menu_open());
    training_menu_key(62);
    training_menu_key(62);
    EXPECT_FALSE(training_menu_open());
}

TEST_F(Training, FileRoundTripAndLinesThatBreakOff)
{
    EXPECT_EQ(options(), std::vector<int>(defaults, defaults + 11));  // no file
    // Block steps back from 0 and wraps to 2, the last digit; the sixth digit is auto-mash, now 1.
    // A step writes the file at once.
    training_option_step(OPT_BLOCK, -1);
    training_option_step(OPT_AUTOMASH, 1);
    EXPECT_EQ(read_file(), "01111111012\n");
    training_options_forget();
    EXPECT_EQ(options(), (std::vector<int>{0, 1, 1, 1, 1, 1, 1, 1, 0, 1, 2}));

    // A character that does not fit its option ends the reading: options before it take the file's
    // values, and from there on the defaults hold. "1012" gives 1, 0, 1 and then defaults, since
    // the fourth option takes only 0 or 1. The last option takes a 2 but not a 3, and digits past
    // the eleventh are ignored.
    const struct {
        const char *line;
        std::vector<int> want;
    } cases[] = {
        {"1012", {1, 0, 1, 1, 1, 0, 1, 1, 0, 1, 0}},  // stops at the "2"
        {"00000000002", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}},
        {"00000000003", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"1111111111199", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"x1", {0, 1, 1, 1, 1, 0, 1, 1, 0, 1, 0}},
        {"", {0, 1, 1, 1, 1, 0, 1, 1, 0, 1, 0}},
    };
    for (const auto &k : cases) {
        write_file(k.line);
        training_options_forget();
        EXPECT_EQ(options(), k.want) << k.line;
    }
    // The Zenthra variables apply on top of the file.
    write_file("11111111111\n");
    // Both "0" and "no" switch an option off; the counter's variable is not set, so the file's 1
    // stands.
    setenv("TOVASK_AUTOMASH", "0", 1);
    setenv("TOVASK_REVIVAL", "no", 1);
    training_options_forget();
    EXPECT_EQ(option_automash(), 0);
    EXPECT_EQ(option_revival(), 0);
    EXPECT_EQ(option_zenthra_counter(), 1);
}

TEST_F(Training, AStepReplacesAFifoInsteadOfWritingIntoIt)
{
    // The reader shows whether anything went into the FIFO. A step that opened the existing name
    // for writing would send its digits there; putting a new regular file in its place leaves the
    // reader with nothing.
    int reader = fifo_data("training");
    ASSERT_GE(reader, 0);
    EXPECT_EQ(options(), std::vector<int>(defaults, defaults + 11));  // a FIFO is not read
    training_option_step(OPT_AUTOMASH, 1);
    EXPECT_EQ(fifo_took(reader), "");
    EXPECT_TRUE(std::filesystem::is_regular_file(data_file("training")));
    EXPECT_EQ(read_file(), "01111111010\n");
    EXPECT_EQ(data_names(), std::vector<std::string>{"training"});  // no temporary file left
}

TEST_F(Training, TheTrainingVariableReplacesTheFileAndStepsAreNotSaved)
{
    write_file("00000000000\n");
    // Set before the first option read, because that read loads the options. The file's zeros do
    // not show through: index 6 and 9 come out as their default 1, so the file is replaced and not
    // merged.
    setenv("TOVASK_TRAINING", "1", 1);
    EXPECT_EQ(options(), (std::vector<int>{1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1}));  // block "after first hit"
    training_option_step(OPT_BLOCK, 1);
    EXPECT_EQ(read_file(), "00000000000\n");
    setenv("TOVASK_TRAINING", "0", 1);
    setenv("TOVASK_ZENTHRACOUNTER", "0", 1);
    training_options_forget();
    EXPECT_EQ(options(), (std::vector<int>{0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_FALSE(training_active());
}

TEST_F(Training, SteppingTrainingModeAfterTheModeMenuClearsTheOverride)
{
    EXPECT_FALSE(training_active());
    training_override = 1;
    EXPECT_TRUE(training_active());
    // The step starts from the value in effect, the override's 1, and so gives 0. Starting from
    // the stored 0 would give 1 and leave training on, the opposite of what the player chose.
    training_option_step(OPT_TRAINING_MODE, 1);
    EXPECT_EQ(training_override.load(), -1);
    EXPECT_EQ(training_option(OPT_TRAINING_MODE), 0);
    EXPECT_FALSE(training_active());
    training_option_step(OPT_TRAINING_MODE, 1);
    EXPECT_TRUE(training_active());
}

// 64-bit FNV-1a, lowest byte of each pixel first. Shifting the bytes out makes the hash
// independent of the host's byte order.
uint64_t fnv1a(const std::vector<uint32_t> &px)
{
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t p : px)
        for (int i = 0; i < 4; i++) h = (h ^ (p >> (8 * i) & 0xFF)) * 0x100000001B3ull;
    return h;
}

// The picture over grey, opaque, where a failed comparison can be looked at.
void write_picture(const std::vector<uint32_t> &px, int w, int h, const std::string &name)
{
    std::vector<uint32_t> out(px.size());
    for (size_t i = 0; i < px.size(); i++) {
        uint32_t a = px[i] >> 24, o = 0;
        for (int c = 0; c < 3; c++) {
            // Alpha is the top byte: with a = 0 the channel becomes 96, with a = 255 it stays v,
            // and v = 255 with a = 128 gives (32640 + 12192) / 255 = 175.
            uint32_t v = px[i] >> (8 * c) & 0xFF;
            o |= ((v * a + 96 * (255 - a)) / 255) << (8 * c);
        }
        out[i] = o | 128u << 24;
    }
    char err[128];
    std::string path = (fs::temp_directory_path() / name).string();
    EXPECT_EQ(texpack_png_write(path.c_str(), out.data(), w, h, err, sizeof err), 0) << err;
    ADD_FAILURE() << "picture written to " << path;
}

TEST_F(Training, OverlayMatchesItsGoldenPicture)
{
    TrainingSnapshot s{};
    s.valid = 1;
    s.life[0] = 70.0f, s.life[1] = 100.0f;
    s.last_hit[0] = 30.0f, s.combo_damage[0] = 42.5f, s.combo_hits[0] = 3;
    s.history_count = 3;
    s.history[0] = {RIGHT | DOWN | CROSS | 0x8000, 12};
    s.history[1] = {UP | LEFT | 0x400 | 0x200, 999};
    s.history[2] = {0, 5};
    training_override = 1;
    const struct {
        int w;
        bool menu;
        const TrainingSnapshot *fight;
        uint64_t hash;
        const char *name;
    } cases[] = {
        {480, true, &s, 0xE2102535EE10F2DCull, "training-overlay-480.png"},
        {640, false, &s, 0x954E8AE9B5FDB924ull, "training-overlay-640.png"},
    };
    for (const auto &k : cases) {
        std::vector<uint32_t> px((size_t)k.w * 360, 0x12345678u);
        ASSERT_EQ(training_overlay_paint(px.data(), k.w, 360, k.menu, 2, k.fight), 1);
        uint64_t h = fnv1a(px);
        EXPECT_EQ(h, k.hash) << std::hex << "0x" << h;
        if (h != k.hash) write_picture(px, k.w, 360, k.name);
    }
    std::vector<uint32_t> px(480 * 360);
    EXPECT_EQ(training_overlay_paint(px.data(), 480, 360, false, 0, nullptr), 0);
}

TEST_F(Training, OverlayDrawsOnlyIntoRgbaSurfacesWithSomethingToShow)
{
    SDL_Surface *rgba = SDL_CreateRGBSurfaceWithFormat(0, 480, 360, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_Surface *other = SDL_CreateRGBSurfaceWithFormat(0, 480, 360, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_TRUE(rgba && other);
    training_override = 1;
    EXPECT_EQ(training_overlay_draw(rgba), 0);  // menu closed, no fight seen
    // With the menu open there is something to show, so the next two zeros come from the surface
    // alone: wrong pixel format, then none.
    training_menu_key(62);
    EXPECT_EQ(training_overlay_draw(other), 0);
    EXPECT_EQ(training_overlay_draw(nullptr), 0);
    ASSERT_EQ(training_overlay_draw(rgba), 1);
    // Drawing has to equal painting with the menu open at row 0 and no fight. One memcmp is enough
    // because a row is 480 * 4 = 1920 bytes, with no padding between rows.
    std::vector<uint32_t> want(480 * 360);
    training_overlay_paint(want.data(), 480, 360, true, 0, nullptr);
    EXPECT_EQ(memcmp(rgba->pixels, want.data(), want.size() * 4), 0);
    SDL_FreeSurface(rgba);
    SDL_FreeSurface(other);
}

}  // namespace
