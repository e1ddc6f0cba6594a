// The command line of the game program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/log.h"
#include "runtime/options.h"
#include "runtime/program.h"

namespace {

// Puts a program name in slot 0, as in a real argv, and passes "disc/game.iso" as the default
// image. The words are string literals, so a pointer kept in the result stays valid after the
// vector is gone.
StartOptions parse(std::vector<const char *> words)
{
    words.insert(words.begin(), "tovask");
    StartOptions o;
    options_parse((int)words.size(), const_cast<char **>(words.data()), "disc/game.iso", &o);
    return o;
}

TEST(Options, ReplayForms)
{
    StartOptions o = parse({"--gs-replay", "rec.bin", "120"});
    EXPECT_STREQ(o.replay_file, "rec.bin");
    EXPECT_EQ(o.replay_warmup, 120);
    EXPECT_EQ(o.exe_path, nullptr);
    // The word after the file is a warm-up only if it is a number: "game.elf" leaves the warm-up
    // at 30 and becomes the executable path.
    o = parse({"--gs-replay", "rec.bin", "game.elf"});
    EXPECT_EQ(o.replay_warmup, 30);
    EXPECT_STREQ(o.exe_path, "game.elf");
}

TEST(Options, ShotLists)
{
    StartOptions o = parse({"--shot", "10,20", "--shot", "30"});
    ASSERT_EQ(o.shot_count, 3);
    EXPECT_EQ(o.shots[0], 10);
    EXPECT_EQ(o.shots[2], 30);
    // A gap between commas counts as 0, while a trailing comma adds nothing. A semicolon separates
    // too, and signs are read.
    struct Case {
        const char *list;
        std::vector<int32_t> want;
    } cases[] = {
        {"100,250,400", {100, 250, 400}}, {"1,,3", {1, 0, 3}}, {"5,", {5}}, {" -7;+8", {-7, 8}}, {"", {}},
    };
    for (auto &k : cases) {
        int32_t shots[64];
        int n = shot_list_parse(k.list, shots, 0);
        EXPECT_EQ(std::vector<int32_t>(shots, shots + n), k.want) << k.list;
    }
    std::string many;
    // Each number equals its index, so 63 in the last slot shows that the first 64 of the 70 were
    // kept.
    for (int i = 0; i < 70; i++) many += std::to_string(i) + ",";
    int32_t shots[64];
    EXPECT_EQ(shot_list_parse(many.c_str(), shots, 0), 64);  // a 65th is ignored
    EXPECT_EQ(shots[63], 63);
}

TEST(Options, LevelsTraceAndTrailingOptions)
{
    StartOptions o = parse({"-q", "-v"});
    EXPECT_EQ(log_level, 2);
    parse({"-vv"});
    EXPECT_EQ(log_level, 3);
    o = parse({"--trace", "--iso"});  // no argument: the word is the executable path
    EXPECT_EQ(trace_on, 1);
    EXPECT_STREQ(o.image_path, "disc/game.iso");
    EXPECT_STREQ(o.exe_path, "--iso");
    // Options are still read after a bare word, and the last bare word wins.
    o = parse({"a.elf", "--iso", "x.iso", "b.elf", "--compile-vu", "--gen-vu", "out", "--sources", "/src"});
    EXPECT_STREQ(o.exe_path, "b.elf");
    EXPECT_STREQ(o.image_path, "x.iso");
    EXPECT_EQ(o.compile_vu, 1);
    EXPECT_STREQ(o.gen_vu_dir, "out");
    EXPECT_STREQ(o.sources_dir, "/src");
    // Both are globals that outlive this test, so later tests would otherwise run with level 3 and
    // tracing on.
    log_level = 1;
    trace_on = 0;
}

}  // namespace
