// Auto-mash, the counter choice and revival on the hook harness: a pad
// manager and pad readers in EE memory, the vertical-blank count and the
// game's random function scripted.
#include "game/training.h"
#include "game/training_internal.h"
#include "game/zenthra.h"
#include "runtime/hook_harness.h"
#include "runtime/kernel/ee_kernel.h"

namespace {

// Runs the hooks on a made-up game state and checks the pad words, registers, fighter flags and
// log lines they leave behind. A test calls start for a release, which resets the hooks and the
// options, then fills guest memory and an EeCpu, calls a hook and compares. The options, the
// vertical-blank count and the scripted answers are global, so start comes before a test's own
// settings.
constexpr uint32_t MANAGER = 0x01000000, READER = 0x01010000, FIGHT = 0x01020000, FIGHTER_A = 0x01100000,
                   FIGHTER_B = 0x01200000;

// A reference into guest memory, so a test can set the word and also see what a hook stored. Port
// 0 is at 0x01000044, port 1 at 0x01000128.
uint16_t &pad_word(int port)
{
    return *reinterpret_cast<uint16_t *>(ee_host_ptr(MANAGER + 0x44 + 0xE4 * port));
}

void set_options(int automash, int revival, int counter)
{
    setenv("TOVASK_TRAINING", "0", 1);  // no training file
    training_options_forget();
    training_options_load();
    // The assignments come last so that the load cannot overwrite them.
    training_options[OPT_AUTOMASH] = automash;
    training_options[OPT_REVIVAL] = revival;
    training_options[OPT_ZENTHRA_COUNTER] = counter;
}

void start(int rel, int automash, int revival, int counter)
{
    ht::use_release(rel);
    ht::answers()[2] = [](const ht::GameCall &) { return MANAGER; };  // game_pad_manager
    zenthra_reset();
    set_options(automash, revival, counter);
    vblank_count = 0;
}

// The face button in a pad word: O, S, T, X, or - for none.
char face(uint16_t w)
{
    // Two buttons at once, such as 0x3000, match no case and give a question mark.
    switch (w & 0xF000) {
    case 0: return '-';
    case 0x2000: return 'O';
    case 0x8000: return 'S';
    case 0x1000: return 'T';
    case 0x4000: return 'X';
    }
    return '?';
}

// The hook finds the reader through a0 and the port in its 16-bit field. That field is in shared
// guest memory, so a later call changes the port for earlier register states too.
EeCpu pad_read(uint32_t ra, uint16_t port)
{
    memcpy(ee_host_ptr(READER + 0x18), &port, 2);
    EeCpu c{};
    c.gpr[EE_A0].d[0] = READER;
    c.gpr[EE_RA].d[0] = ra;
    c.gpr[EE_SP].d[0] = 0x01F00000;
    return c;
}

TEST(ZenthraMash, APressInOneVerticalBlankOutOfThreeCyclingTheFaceButtons)
{
    for (int rel = 0; rel < 2; rel++) {
        start(rel, 1, 1, 1);
        uint32_t ra = release_addrs.zenthra_code_begin + 0x40;
        std::string seen;
        testing::internal::CaptureStderr();
        // Thirteen counts cover one full cycle and its restart: the presses fall on 100, 103, 106,
        // 109 and 112.
        for (uint32_t vb = 100; vb < 113; vb++) {
            vblank_count = vb;
            for (int read = 0; read < 2; read++) {  // the event code reads twice per vertical blank
                pad_word(0) = 0x0010;               // UP held by the player
                EeCpu c = pad_read(ra, 0);
                EeCpu before = c;
                zenthra_mash_hook(&c);
                // The hook may change the pad word, but the registers must come back byte for
                // byte.
                EXPECT_EQ(memcmp(&c, &before, offsetof(EeCpu, thread_index)), 0);
                EXPECT_EQ(pad_word(0) & 0x0FFF, 0x0010);
                char f = face(pad_word(0));
                // The first read's answer is recorded, and the second read in the same vertical
                // blank must repeat it.
                if (read == 0) seen += f;
                EXPECT_EQ(f, seen.back()) << "vertical blank " << vb;
            }
        }
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(seen, "O--S--T--X--O");
        // Logged once: the first press came after a long pause.
        char want[80];
        // A MIPS call returns past its delay slot, 8 bytes after the jal, so ra - 8 names the call
        // itself.
        snprintf(want, sizeof want, "port 1: auto-mash for the Zenthra event at %08X", ra - 8);
        EXPECT_NE(log.find(want), std::string::npos) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;

        // Port 2's word; a reader of port 2 or above is left alone.
        vblank_count = 200;
        EeCpu c = pad_read(ra, 1);
        zenthra_mash_hook(&c);
        EXPECT_EQ(pad_word(1), 0x2000);
        // With the record emptied, the hook must give up on port index 2 before it asks for the
        // pad manager.
        ht::calls().clear();
        c = pad_read(ra, 2);
        zenthra_mash_hook(&c);
        EXPECT_TRUE(ht::calls().empty());
    }
}

TEST(ZenthraMash, OnlyTheEventCodeWithTheOptionOnGetsPresses)
{
    for (int rel = 0; rel < 2; rel++) {
        start(rel, 1, 1, 1);
        vblank_count = 100;
        // The instruction before the range, the range's exclusive end, and the counter site.
        for (uint32_t ra :
             {release_addrs.zenthra_code_begin - 4, release_addrs.zenthra_code_end, release_addrs.ra_zenthra_counter}) {
            pad_word(0) = 0xF001;
            EeCpu c = pad_read(ra, 0);
            zenthra_mash_hook(&c);
            EXPECT_EQ(pad_word(0), 0xF001) << std::hex << ra;
        }
        start(rel, 0, 1, 1);
        vblank_count = 100;
        pad_word(0) = 0;
        EeCpu c = pad_read(release_addrs.zenthra_code_begin, 0);
        zenthra_mash_hook(&c);
        EXPECT_EQ(pad_word(0), 0);
        EXPECT_TRUE(ht::calls().empty());
    }
}

TEST(ZenthraCounter, OffTheCounterSiteSeesNoFaceButtonsAndChoosesZero)
{
    for (int rel = 0; rel < 2; rel++) {
        start(rel, 0, 1, 0);
        pad_word(1) = 0xF0F0;
        EeCpu c = pad_read(release_addrs.ra_zenthra_counter, 1);
        EeCpu before = c;
        zenthra_mash_hook(&c);
        // Only the top four bits go; the directions in 0x00F0 stay.
        EXPECT_EQ(pad_word(1), 0x00F0);
        EXPECT_EQ(memcmp(&c, &before, offsetof(EeCpu, thread_index)), 0);

        EeCpu k{};
        k.gpr[EE_RA].d[0] = release_addrs.ra_zenthra_counter;
        // The 9 shows that the hook itself writes the 0, and the empty call record that it drew no
        // random number.
        k.gpr[EE_V0].d[0] = 9;
        ht::calls().clear();
        zenthra_counter_choice(&k);
        EXPECT_EQ(k.gpr[EE_V0].d[0], 0u);
        EXPECT_TRUE(ht::calls().empty());

        // On: the pad is untouched and the choice is the plain random one.
        start(rel, 0, 1, 1);
        pad_word(1) = 0xF0F0;
        c = pad_read(release_addrs.ra_zenthra_counter, 1);
        zenthra_mash_hook(&c);
        EXPECT_EQ(pad_word(1), 0xF0F0);
        ht::answers()[7] = [](const ht::GameCall &) { return 3u; };
        zenthra_counter_choice(&k);
        EXPECT_EQ(k.gpr[EE_V0].d[0], 2u);
    }
}

TEST(ZenthraCounter, TheChoiceSplits6And62And32OverTheRandomValue)
{
    for (int rel = 0; rel < 2; rel++) {
        for (int counter : {0, 1}) {
            start(rel, 0, 1, counter);
            uint32_t next = 0;
            ht::answers()[7] = [&](const ht::GameCall &c) {
                EXPECT_EQ(c.ra, 0u);
                return next;
            };
            int got[3] = {};
            // Any call site but the counter's: the option does not matter there.
            for (uint32_t base : {0u, 100u * 4000000u}) {
                // Both bases are multiples of 100, so each remainder comes up once per base, and
                // 400000099 still fits 32 bits.
                for (uint32_t r = 0; r < 100; r++) {
                    next = base + r;
                    EeCpu c{};
                    c.gpr[EE_RA].d[0] = 0x00200000;
                    zenthra_counter_choice(&c);
                    ASSERT_LT(c.gpr[EE_V0].d[0], 3u);
                    got[c.gpr[EE_V0].d[0]]++;
                    // 5 gives 2, 6 and 67 give 1, 68 gives 0.
                    uint64_t want = r < 6 ? 2 : r < 68 ? 1 : 0;
                    EXPECT_EQ(c.gpr[EE_V0].d[0], want) << r;
                }
            }
            EXPECT_EQ(got[2], 12);
            EXPECT_EQ(got[1], 124);
            EXPECT_EQ(got[0], 64);
            // The random value is unsigned: 0xFFFFFFFF is 95 modulo 100.
            next = 0xFFFFFFFFu;
            EeCpu c{};
            zenthra_counter_choice(&c);
            // Read as signed, the value would be -1 with remainder -1, which is below 6 and would
            // give 2.
            EXPECT_EQ(c.gpr[EE_V0].d[0], 0u);
        }
    }
}

TEST(ZenthraCounter, TheMessageComesOnceForARunOfCalls)
{
    start(0, 0, 1, 1);
    auto call_at = [](uint32_t vb) {
        vblank_count = vb;
        EeCpu c{};
        c.gpr[EE_RA].d[0] = release_addrs.ra_zenthra_counter;
        zenthra_counter_choice(&c);
    };
    testing::internal::CaptureStderr();
    // The wait counts from the last call, not the last message: 250 is 150 after the message at
    // 100 and still quiet.
    for (uint32_t vb : {100u, 130u, 190u, 250u}) call_at(vb);  // each within 60 of the last
    std::string quiet = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    // 61 after the last call, one more than the limit.
    call_at(311);
    std::string again = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(quiet.begin(), quiet.end(), '\n'), 1) << quiet;
    EXPECT_NE(quiet.find("the computer may counter a Zenthra Attack\n"), std::string::npos) << quiet;
    EXPECT_NE(again.find("the computer may counter a Zenthra Attack"), std::string::npos) << again;

    set_options(0, 1, 0);
    testing::internal::CaptureStderr();
    call_at(400);
    std::string off = testing::internal::GetCapturedStderr();
    EXPECT_NE(off.find("Zenthra Attack: no (Zenthra Counter off)"), std::string::npos) << off;
}

TEST(Revival, OffAFighterAtZeroLifeIsMarkedRevived)
{
    for (int rel = 0; rel < 2; rel++) {
        for (int revival : {0, 1}) {
            start(rel, 0, revival, 1);
            // The fight object holds the guest addresses of its two fighters, side by side.
            memcpy(ee_host_ptr(FIGHT + 0x3C8), &FIGHTER_A, 4);
            memcpy(ee_host_ptr(FIGHT + 0x3CC), &FIGHTER_B, 4);
            float zero = 0.0f, some = 0.1f;
            memcpy(ee_host_ptr(FIGHTER_A + 0x87B0), &zero, 4);
            memcpy(ee_host_ptr(FIGHTER_B + 0x87B0), &some, 4);
            EeCpu c{};
            c.gpr[EE_A0].d[0] = FIGHT;
            revival_hook(&c);
            EXPECT_EQ(ee_host_ptr(FIGHTER_A + 0x880C)[0], revival ? 0 : 1);
            EXPECT_EQ(ee_host_ptr(FIGHTER_B + 0x880C)[0], 0);
            // No second fighter, and a fight object outside memory.
            memset(ee_host_ptr(FIGHT + 0x3C8), 0, 8);
            // Both fighter addresses are now 0. This call and the next have no expectation after
            // them: returning without a crash is the test.
            revival_hook(&c);
            c.gpr[EE_A0].d[0] = 0x10000000;
            revival_hook(&c);
        }
    }
}

}  // namespace
