// Training fight hooks on the hook harness: a synthetic fight driven frame
// by frame, the computer opponent's block states, the think replacement and
// the mode menu's Training entry, in both releases.
#include "game/fight_hooks.h"
#include "game/game_fight.h"
#include "game/training.h"
#include "game/training_fight.h"
#include "game/training_internal.h"
#include "iop/sif/pad.h"
#include "runtime/hook_harness.h"
#include "runtime/kernel/ee_kernel.h"

namespace {

// Drives the training and fight hooks without the game: a test places fields in EE memory and
// registers in an EeCpu, calls a hook, then checks memory, registers, the snapshot or the recorded
// game calls. start() comes before any hook, since it picks the release whose addresses the
// helpers use and puts options, trackers, clock, pad and both fighters in a known state. frame()
// then stands for one fight frame and life_update() for one damage step; damage shows up in the
// snapshot after the next frame(). The computer opponent tests add the AI hook after each frame,
// while the menu tests build the registers of a call site and need no fight.
constexpr uint32_t FIGHT = 0x01000000, FIGHTER[2] = {0x01100000, 0x01200000}, AI = 0x01300000, MENU = 0x01400000,
                   MENU_ITEM = 0x01400100, MENU_REC = 0x01400200, BLOCK = 0x01500000;

// T decides how many bytes are written, so the argument's type matters: 100.0f fills a four-byte
// life, while the two-byte timer needs put<uint16_t>. A plain int there would also overwrite the
// two bytes after it. The copy through memcpy works for any alignment.
template <class T> void put(uint32_t a, T v)
{
    memcpy(ee_host_ptr(a), &v, sizeof v);
}
template <class T> T get(uint32_t a)
{
    T v;
    memcpy(&v, ee_host_ptr(a), sizeof v);
    return v;
}

// Options with training on (by option 0) unless told otherwise.
void start(int rel)
{
    // The release has to be set first, because release_addrs is read by the tests that follow. The
    // environment variable must likewise be in place before training_options_load(), and the
    // forget call before it makes the load start afresh rather than keep what an earlier test
    // changed.
    ht::use_release(rel);
    setenv("TOVASK_TRAINING", "1", 1);  // no training file
    training_options_forget();
    training_options_load();
    training_options[OPT_BLOCK] = 0;
    training_fight_reset();
    vblank_count = 1000;
    pad_buttons[0] = 0;
    // The fight holds two consecutive 32-bit fighter pointers, so side 1 sits four bytes after
    // side 0.
    put(FIGHT + FIGHT_FIGHTERS, FIGHTER[0]);
    put(FIGHT + FIGHT_FIGHTERS + 4, FIGHTER[1]);
    for (uint32_t f : FIGHTER) put(f + FIGHTER_LIFE, 100.0f);
}

// The game's fight and fighter fields, value by value: the hook tests place
// their figures through the same names, so a wrong offset fails nothing else.
TEST(GameFight, FieldOffsetsAreTheGames)
{
    const struct {
        const char *name;
        uint32_t have, want;
    } fields[] = {
        {"FIGHT_TIMER", FIGHT_TIMER, 846},
        {"FIGHT_TIMER_FLOAT", FIGHT_TIMER_FLOAT, 1884},
        {"FIGHT_FIGHTERS", FIGHT_FIGHTERS, 0x3C8},
        {"FIGHTER_STATE", FIGHTER_STATE, 0x8790},
        {"FIGHTER_LIFE", FIGHTER_LIFE, 0x87B0},
        {"FIGHTER_GAUGE", FIGHTER_GAUGE, 0x87B4},
        {"FIGHTER_STOCK", FIGHTER_STOCK, 0x87B8},
        {"FIGHTER_GAUGE_LOCK", FIGHTER_GAUGE_LOCK, 0x87BA},
        {"FIGHTER_REVIVED", FIGHTER_REVIVED, 0x880C},
    };
    for (const auto &f : fields) EXPECT_EQ(f.have, f.want) << std::hex << f.name;
}

// Passes the fight pointer in A0. It does not advance vblank_count, so the 60-frame refill, the
// 45-frame combo window and the input history are counted in calls of this hook. Tests that need
// the clock to move set it themselves.
void frame(uint32_t fight = FIGHT)
{
    EeCpu c{};
    c.gpr[EE_A0].d[0] = fight;
    training_fight_hook(&c);
}

// The game's life update: the hook runs, then the game takes the damage.
void life_update(int side, float damage)
{
    EeCpu c{};
    c.gpr[EE_A0].d[0] = FIGHTER[side] + FIGHTER_LIFE;
    training_damage_hook(&c);
    put(FIGHTER[side] + FIGHTER_LIFE, get<float>(FIGHTER[side] + FIGHTER_LIFE) - damage);
}

float life(int side)
{
    return get<float>(FIGHTER[side] + FIGHTER_LIFE);
}

TrainingSnapshot snap()
{
    TrainingSnapshot s;
    training_snapshot_get(&s);
    return s;
}

TEST(TrainingFight, HitsAreMeasuredAndLifeRefilledAfter60FramesOrAtOnceBelow50)
{
    for (int rel = 0; rel < 2; rel++) {
        start(rel);
        frame();
        life_update(1, 30.0f);
        frame();
        TrainingSnapshot s = snap();
        EXPECT_EQ(s.valid, 1);
        EXPECT_FLOAT_EQ(s.last_hit[1], 30.0f);
        EXPECT_FLOAT_EQ(s.combo_damage[1], 30.0f);
        EXPECT_EQ(s.combo_hits[1], 1u);
        EXPECT_FLOAT_EQ(s.life[1], 70.0f);
        EXPECT_FLOAT_EQ(s.last_hit[0], 0.0f);
        // 59 more frames keep the life; the 60th after the hit refills it.
        for (int i = 0; i < 59; i++) frame();
        // The hit was seen in frame 2. The loop ends at frame 61, which is 59 frames later, so the
        // life is still 70; the next call is the 60th and refills it.
        EXPECT_FLOAT_EQ(life(1), 70.0f);
        frame();
        EXPECT_FLOAT_EQ(life(1), 100.0f);

        // A hit that leaves less than 50 is refilled at the next life update.
        life_update(0, 60.0f);
        EXPECT_FLOAT_EQ(life(0), 40.0f);
        // Zero damage makes this a bare run of the hook, which finds 40, below the limit of 50,
        // and refills to 100. The 60 points must be recorded at that moment: by the next frame()
        // the life is full again and the drop could no longer be seen.
        life_update(0, 0.0f);
        EXPECT_FLOAT_EQ(life(0), 100.0f);
        frame();
        EXPECT_FLOAT_EQ(snap().last_hit[0], 60.0f);

        // Infinite life off: the damage is still measured, nothing refilled.
        training_options[OPT_INFINITE_LIFE] = 0;
        life_update(0, 70.0f);
        life_update(0, 0.0f);
        EXPECT_FLOAT_EQ(life(0), 30.0f);
        for (int i = 0; i < 70; i++) frame();
        EXPECT_FLOAT_EQ(life(0), 30.0f);
        EXPECT_FLOAT_EQ(snap().last_hit[0], 70.0f);
    }
}

TEST(TrainingFight, CombosJoinHitsUpTo45FramesApart)
{
    for (int rel = 0; rel < 2; rel++) {
        start(rel);
        // Without this the refill would put the life back between hits, and the low-life refill
        // could step in too. Here the life simply falls from 100 to 90, 85 and 78.
        training_options[OPT_INFINITE_LIFE] = 0;
        frame();
        life_update(1, 10.0f);
        frame();  // hit at frame 2
        for (int i = 0; i < 44; i++) frame();
        life_update(1, 5.0f);
        frame();  // 45 frames later: the same combo
        TrainingSnapshot s = snap();
        EXPECT_EQ(s.combo_hits[1], 2u);
        EXPECT_FLOAT_EQ(s.combo_damage[1], 15.0f);
        EXPECT_FLOAT_EQ(s.last_hit[1], 5.0f);
        // The window runs from the latest hit, not from the start of the combo. That hit was seen
        // in frame 47; 45 more calls reach frame 92, so the next one is seen in frame 93, one
        // frame past the window.
        for (int i = 0; i < 45; i++) frame();
        life_update(1, 7.0f);
        frame();  // 46 frames later: a new one
        s = snap();
        EXPECT_EQ(s.combo_hits[1], 1u);
        EXPECT_FLOAT_EQ(s.combo_damage[1], 7.0f);
        // A heal is no hit.
        life_update(1, -20.0f);
        frame();
        EXPECT_EQ(snap().combo_hits[1], 1u);
    }
}

TEST(TrainingFight, NewFightersResetTheirTrackerAndAbsentOnesAreSkipped)
{
    start(0);
    frame();
    life_update(0, 10.0f);
    frame();
    EXPECT_FLOAT_EQ(snap().last_hit[0], 10.0f);
    // A new pointer in the same slot stands for a new fighter. If the tracker kept the old life of
    // 90, the 55 found here would be counted as a hit of 35.
    put(FIGHT + FIGHT_FIGHTERS, FIGHTER[0] + 0x10000);
    put(FIGHTER[0] + 0x10000 + FIGHTER_LIFE, 55.0f);
    frame();
    TrainingSnapshot s = snap();
    EXPECT_FLOAT_EQ(s.last_hit[0], 0.0f);
    EXPECT_FLOAT_EQ(s.life[0], 55.0f);
    put<uint32_t>(FIGHT + FIGHT_FIGHTERS, 0);
    frame();
    EXPECT_FLOAT_EQ(snap().life[0], 0.0f);
    // The damage hook for a life no tracker holds does nothing.
    put(FIGHTER[0] + FIGHTER_LIFE, 10.0f);
    life_update(0, 0.0f);
    EXPECT_FLOAT_EQ(life(0), 10.0f);
}

TEST(TrainingFight, GaugeAndTimerAreHeldWhileTrainingAndTheTimerComesBack)
{
    for (int rel = 0; rel < 2; rel++) {
        start(rel);
        training_options[OPT_VIMRA_FULL] = 1;
        // The lock on side 1 must keep its gauge at 0 while side 0 is filled to 1000 with a stock
        // of 3.
        put<uint8_t>(FIGHTER[1] + FIGHTER_GAUGE_LOCK, 1);
        put<uint16_t>(FIGHT + FIGHT_TIMER, 80);
        frame();
        EXPECT_FLOAT_EQ(get<float>(FIGHTER[0] + FIGHTER_GAUGE), 1000.0f);
        EXPECT_EQ(get<uint16_t>(FIGHTER[0] + FIGHTER_STOCK), 3);
        EXPECT_FLOAT_EQ(get<float>(FIGHTER[1] + FIGHTER_GAUGE), 0.0f);
        EXPECT_EQ(get<uint16_t>(FIGHT + FIGHT_TIMER), 0);
        // The second held frame finds the timer already at 0. It must not save that 0 over the
        // remembered 80, or there would be no time to give back below.
        frame();
        EXPECT_EQ(get<uint16_t>(FIGHT + FIGHT_TIMER), 0);
        // Turning the option off gives the fight its time back, once.
        training_options[OPT_INFINITE_TIME] = 0;
        frame();
        EXPECT_EQ(get<uint16_t>(FIGHT + FIGHT_TIMER), 80);
        EXPECT_FLOAT_EQ(get<float>(FIGHT + FIGHT_TIMER_FLOAT), 80.0f);
        // A changed value tells a single restore from a repeated one: if the hook still wrote the
        // saved time, this would go back to 80.
        put<uint16_t>(FIGHT + FIGHT_TIMER, 50);
        frame();
        EXPECT_EQ(get<uint16_t>(FIGHT + FIGHT_TIMER), 50);

        // Training off: nothing is held or filled.
        training_options[OPT_INFINITE_TIME] = 1;
        training_options[OPT_TRAINING_MODE] = 0;
        put(FIGHTER[0] + FIGHTER_GAUGE, 5.0f);
        frame();
        EXPECT_EQ(get<uint16_t>(FIGHT + FIGHT_TIMER), 50);
        EXPECT_FLOAT_EQ(get<float>(FIGHTER[0] + FIGHTER_GAUGE), 5.0f);
        // The mode menu's choice makes it active again.
        training_override = 1;
        frame();
        EXPECT_EQ(get<uint16_t>(FIGHT + FIGHT_TIMER), 0);
    }
}

TEST(TrainingFight, InputHistoryKeeps14EntriesNewestFirstAndCountsTo999)
{
    start(1);
    // More frames than the counter can show: 1200 frames without a button must stop at 999 instead
    // of growing on or wrapping.
    for (int i = 0; i < 1200; i++) frame();
    pad_buttons[0] = 0x4000;
    frame();
    TrainingSnapshot s = snap();
    ASSERT_EQ(s.history_count, 2);
    EXPECT_EQ(s.history[0].buttons, 0x4000);
    EXPECT_EQ(s.history[0].frames, 1);
    EXPECT_EQ(s.history[1].buttons, 0);
    EXPECT_EQ(s.history[1].frames, 999);
    // Each value is held for two frames, so it gives one entry with a count of 2. With 14 entries
    // kept and the newest, 20, at index 0, index 13 holds 20 - 13 = 7; the older entries have
    // dropped out.
    for (uint16_t b = 1; b <= 20; b++) {
        pad_buttons[0] = b;
        frame();
        frame();
    }
    s = snap();
    EXPECT_EQ(s.history_count, 14);
    EXPECT_EQ(s.history[0].buttons, 20);
    EXPECT_EQ(s.history[0].frames, 2);
    EXPECT_EQ(s.history[13].buttons, 7);
}

TEST(TrainingFight, TheWatchEndsWhenTheGameFreesTheFightsBlock)
{
    start(0);
    EXPECT_EQ(fight_active(), 0);
    EXPECT_EQ(training_fight_recent(), 0);
    vblank_count = 500;
    frame(0x81000000 | (BLOCK + 0x40));  // through another segment: the RAM offset is watched
    EXPECT_EQ(fight_active(), 1);
    // The fight counts as recent for fewer than 10 vblanks after its last frame: at 509 the
    // distance is 9, at 510 it is 10. fight_active() does not depend on this and stays 1 until a
    // free ends the watch.
    vblank_count = 509;
    EXPECT_EQ(training_fight_recent(), 1);
    vblank_count = 510;
    EXPECT_EQ(training_fight_recent(), 0);

    // A freed block can hold the fight only if it starts at or below it and near enough. These two
    // pointers lie 0x10 above and 0x10010 below, so neither may end the watch.
    fight_watch_on_free(BLOCK + 0x50);            // above the fight
    fight_watch_on_free(BLOCK + 0x40 - 0x10010);  // too far below
    EXPECT_EQ(fight_active(), 1);
    // A heap header between the freed pointer and the fight: another block.
    memcpy(ee_host_ptr(BLOCK + 0x20), "MEM", 3);
    fight_watch_on_free(BLOCK);
    EXPECT_EQ(fight_active(), 1);
    // A header on the freed pointer's own line is not looked at.
    memset(ee_host_ptr(BLOCK + 0x20), 0, 3);
    memcpy(ee_host_ptr(BLOCK + 0x10), "MEM", 3);
    fight_watch_on_free(BLOCK + 0x10);
    EXPECT_EQ(fight_active(), 0);
}

TEST(TrainingFight, FreeingTheBlockHoldingTheFightDropsTheWatch)
{
    start(0);
    frame(BLOCK + 0x40);
    memcpy(ee_host_ptr(BLOCK + 0x10), "MEM", 3);  // the freed block's own header
    // The pointer is not aligned to 16 bytes, but it shares the line at BLOCK + 0x10 with the
    // header, so that header belongs to the freed block and does not separate it from the fight.
    fight_watch_on_free(BLOCK + 0x18);
    EXPECT_EQ(fight_active(), 0);
    frame(BLOCK + 0x40);
    // Distance zero counts as well: the fight may start exactly at the freed pointer.
    fight_watch_on_free(BLOCK + 0x40);
    EXPECT_EQ(fight_active(), 0);
}

TEST(TrainingFight, ABadFightPointerEndsTheHookWithALogLine)
{
    start(0);
    testing::internal::CaptureStderr();
    // The first field read is at the pointer plus FIGHT_FIGHTERS, 0x10000000 + 0x3C8, which is the
    // address looked for in the log. The hook must return after logging, because the test goes on
    // to a valid fight with a bad fighter pointer.
    frame(0x10000000);
    put(FIGHT + FIGHT_FIGHTERS, 0x0FF00000u);  // a fighter outside memory
    frame();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("100003C8"), std::string::npos) << log;
    EXPECT_NE(log.find("outside EE memory"), std::string::npos) << log;
    EXPECT_EQ(snap().valid, 0);
}

// The computer opponent's block flag over a scripted run of fighter states.
struct BlockRun {
    EeCpu c{};
    // Plays one whole frame, the fight hook first and the AI hook second, with the state that
    // run() placed. The AI object is filled in again each time, so the clearing is proved on each
    // call: the low 24 bits of the word become 0 and the top byte keeps its FF.
    uint16_t flag()
    {
        frame();
        put<uint32_t>(AI + 0, FIGHTER[1]);
        put<uint32_t>(AI + 8, release_addrs.ai_object_type);
        put<uint32_t>(AI + release_addrs.ai_clear_offset, 0xFFFFFFFFu);
        c.gpr[EE_A0].d[0] = AI;
        training_ai_input_hook(&c);
        EXPECT_EQ(get<uint32_t>(AI + release_addrs.ai_clear_offset), 0xFF000000u);
        return get<uint16_t>(AI + release_addrs.ai_block_offset);
    }
    // Plays each state for its number of frames and writes B or a dot for each frame, with a space
    // after each step, so a failed comparison shows the frame at which the flag changed.
    std::string run(const std::vector<std::pair<uint32_t, int>> &states)
    {
        std::string s;
        for (auto [state, n] : states) {
            put(FIGHTER[1] + FIGHTER_STATE, state);
            for (int i = 0; i < n; i++) s += flag() ? 'B' : '.';
            s += ' ';
        }
        return s;
    }
};

TEST(TrainingAi, BlockAfterTheFirstHitHoldsFor30NeutralFrames)
{
    for (int rel = 0; rel < 2; rel++) {
        start(rel);
        training_options[OPT_BLOCK] = 1;
        BlockRun b;
        // State 2 alone does not raise the flag; the state 7 after it does. State 0 then keeps it
        // for 30 frames and the 31st drops it.
        std::string got = b.run({{0, 3}, {2, 2}, {7, 2}, {0, 31}, {26, 1}});
        EXPECT_EQ(got, "... .. BB " + std::string(30, 'B') + ". . ");
        // A hit while blocking: the flag stays, and the countdown starts at the hit.
        got = b.run({{7, 1}, {2, 1}, {1, 29}, {0, 1}});
        EXPECT_EQ(got, "B B " + std::string(29, 'B') + " . ");

        training_options[OPT_BLOCK] = 2;
        EXPECT_EQ(b.run({{0, 2}, {2, 1}}), "BB B ");
        training_options[OPT_BLOCK] = 0;
        EXPECT_EQ(b.run({{7, 2}}), ".. ");
    }
}

TEST(TrainingAi, OnlyTheIdleComputerOfTrainingIsTouched)
{
    for (int rel = 0; rel < 2; rel++) {
        start(rel);
        training_options[OPT_BLOCK] = 2;
        // Plants a marker in the flag field and reports whether the hook replaced it. The first
        // call below must find it replaced; otherwise the later checks for an untouched field
        // would prove nothing.
        auto touched = [] {
            put<uint16_t>(AI + release_addrs.ai_block_offset, 0x7777);
            EeCpu c{};
            c.gpr[EE_A0].d[0] = AI;
            training_ai_input_hook(&c);
            return get<uint16_t>(AI + release_addrs.ai_block_offset) != 0x7777;
        };
        put<uint32_t>(AI + 8, release_addrs.ai_object_type);
        EXPECT_TRUE(touched());
        put<uint32_t>(AI + 8, release_addrs.ai_object_type + 1);
        EXPECT_FALSE(touched());
        put<uint32_t>(AI + 8, release_addrs.ai_object_type);
        training_options[OPT_OPPONENT_IDLE] = 0;
        EXPECT_FALSE(touched());
        training_options[OPT_OPPONENT_IDLE] = 1;
        training_options[OPT_TRAINING_MODE] = 0;
        EXPECT_FALSE(touched());
    }
}

// While the opponent idles, the replacement returns 0 in V0 and makes no game call. With the
// option off it calls slot 12 with the object's address plus 24 and must pass that call's result
// on in V0.
TEST(TrainingAi, TheEuropeanThinkReplacementIdlesOrCallsTheGame)
{
    start(0);
    EeCpu c{};
    c.gpr[EE_A0].d[0] = AI;
    training_ai_think(&c);
    EXPECT_EQ(c.gpr[EE_V0].d[0], 0u);
    EXPECT_TRUE(ht::calls().empty());
    training_options[OPT_OPPONENT_IDLE] = 0;
    training_ai_think(&c);
    ASSERT_EQ(ht::calls().size(), 1u);
    EXPECT_EQ(ht::calls()[0].slot, 12);
    EXPECT_EQ(ht::calls()[0].a0, AI + 24);
    EXPECT_EQ(ht::calls()[0].ra, 0u);
    EXPECT_EQ(c.gpr[EE_V0].d[0], 0x5A0C0000u);
}

// Registers as they stand at the mode menu's build site: A1 points to the entry record and T1
// holds the entry number. RA comes from release_addrs, so start() must run first.
EeCpu menu_build(uint32_t t1)
{
    EeCpu c{};
    c.gpr[EE_RA].d[0] = release_addrs.ra_mode_menu_build;
    c.gpr[EE_A0 + 1].d[0] = MENU_REC;
    c.gpr[EE_T0 + 1].d[0] = t1;
    c.gpr[EE_SP].d[0] = 0x01F00000;
    return c;
}

TEST(ModeMenu, EveryBuildAllocatesItsOwnTrainingEntry)
{
    for (int rel = 0; rel < 2; rel++) {
        start(rel);
        uint32_t next = 0x01600000;
        // The answer captures next by reference, so assigning next later changes where the
        // following allocation lands, and 0 makes it fail.
        ht::answers()[0] = [&](const ht::GameCall &k) {
            EXPECT_EQ(k.a0, 48u);
            return next;
        };
        for (int i = 0; i < 16; i++) put<uint8_t>(MENU_REC + i, (uint8_t)(0xA0 + i));
        put<uint32_t>(MENU_REC + 16, 0x12345678);

        EeCpu c = menu_build(5);
        EeCpu want = c;
        mode_menu_add_training(&c);
        // A1 and T1 are the two registers the hook may change. The comparison stops at
        // thread_index, so the fields from there on are not checked.
        want.gpr[EE_A0 + 1].d[0] = next;
        want.gpr[EE_T0 + 1].d[0] = 6;
        EXPECT_EQ(memcmp(&c, &want, offsetof(EeCpu, thread_index)), 0);
        ASSERT_EQ(ht::calls().size(), 1u);
        EXPECT_EQ(memcmp(ee_host_ptr(next), ee_host_ptr(MENU_REC), 16), 0);
        // The 48 bytes are laid out as 16 copied from the record, three words at 16, 20 and 24,
        // the text at 28 and a 16-bit 255 at 46. The text takes 18 bytes, eight UTF-16 characters
        // and the terminator, which ends exactly at 46. The word at 16 points to the text inside
        // the same allocation.
        EXPECT_EQ(get<uint32_t>(next + 16), next + 28);
        EXPECT_EQ(get<uint32_t>(next + 20), 0x12345678u);
        EXPECT_EQ(get<uint32_t>(next + 24), 0u);
        const char16_t text[] = u"Training";
        EXPECT_EQ(memcmp(ee_host_ptr(next + 28), text, 18), 0);
        EXPECT_EQ(get<uint16_t>(next + 46), 255);

        // The game reuses the first record's memory for its own data, with no
        // free the hooks see; the next build allocates again and never writes
        // the old place.
        uint32_t old = next;
        memset(ee_host_ptr(old), 0x5C, 48);
        next = 0x01700000;
        c = menu_build(5);
        mode_menu_add_training(&c);
        EXPECT_EQ(ht::calls().size(), 2u);
        EXPECT_EQ(c.gpr[EE_A0 + 1].d[0], next);
        EXPECT_EQ(get<uint32_t>(next + 16), next + 28);
        for (uint32_t i = 0; i < 48; i++) EXPECT_EQ(get<uint8_t>(old + i), 0x5C) << i;

        // Other builds, and a failed allocation, leave the menu unchanged.
        c = menu_build(4);
        want = c;
        mode_menu_add_training(&c);
        c.gpr[EE_RA].d[0] += 8;
        mode_menu_add_training(&c);
        // RA was changed on purpose, so the whole context cannot be compared. Five registers of 16
        // bytes each cover A1 to T1, including both that the hook writes on success.
        EXPECT_EQ(memcmp(&c.gpr[EE_A0 + 1], &want.gpr[EE_A0 + 1], 16 * 5), 0);
        EXPECT_EQ(ht::calls().size(), 2u);
        next = 0;
        c = menu_build(5);
        want = c;
        mode_menu_add_training(&c);
        // The allocation was tried, unlike in the builds above, but its 0 must leave all compared
        // registers as they were, so the menu goes on without the extra entry.
        EXPECT_EQ(ht::calls().size(), 3u);
        EXPECT_EQ(memcmp(&c, &want, offsetof(EeCpu, thread_index)), 0);
    }
}

TEST(ModeMenu, TheCountGrowsToFiveAndTheChoiceSetsTheOverride)
{
    for (int rel = 0; rel < 2; rel++) {
        start(rel);
        EeCpu c{};
        c.gpr[EE_RA].d[0] = release_addrs.ra_mode_menu_count;
        c.gpr[EE_A0 + 1].d[0] = 4;
        mode_menu_count_hook(&c);
        EXPECT_EQ(c.gpr[EE_A0 + 1].d[0], 5u);
        // A count that is already 5 must not grow to 6, so running the hook twice does no harm. At
        // another return address even a 4 is left alone.
        mode_menu_count_hook(&c);
        EXPECT_EQ(c.gpr[EE_A0 + 1].d[0], 5u);
        c.gpr[EE_A0 + 1].d[0] = 4;
        c.gpr[EE_RA].d[0] = release_addrs.ra_mode_menu_choice;
        mode_menu_count_hook(&c);
        EXPECT_EQ(c.gpr[EE_A0 + 1].d[0], 4u);

        // The menu points at its item through offset 12, the item holds the chosen index at 184,
        // and the result is at MENU + 8. The 7 placed there beforehand shows whether the hook
        // wrote a result at all.
        auto choose = [](uint16_t item) {
            put<uint32_t>(MENU + 12, MENU_ITEM);
            put<uint16_t>(MENU_ITEM + 184, item);
            put<uint32_t>(MENU + 8, 7);
            EeCpu k{};
            k.gpr[EE_RA].d[0] = release_addrs.ra_mode_menu_choice;
            k.gpr[EE_A0].d[0] = MENU;
            mode_menu_choice_hook(&k);
            return (int32_t)get<uint32_t>(MENU + 8);
        };
        testing::internal::CaptureStderr();
        // Index 4 is the added entry: the result becomes 2 and the override turns training on.
        // Index 5 gives -1 and keeps the override. Index 2 keeps its result of 7 but sets the
        // override back to -1, so an earlier training choice does not carry over into another
        // mode.
        EXPECT_EQ(choose(4), 2);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("training chosen in the mode menu"), std::string::npos);
        EXPECT_EQ(training_override.load(), 1);
        EXPECT_EQ(choose(5), -1);
        EXPECT_EQ(training_override.load(), 1);
        EXPECT_EQ(choose(2), 7);
        EXPECT_EQ(training_override.load(), -1);
    }
}

}  // namespace
