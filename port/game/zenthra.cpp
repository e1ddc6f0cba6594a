// Zenthra auto-mash, counter and revival. The press state lives for the
// process: nothing is reset between fights.
#include "zenthra.h"

#include "game/game_fight.h"
#include "game/game_memory.h"
#include "game/hooks.h"
#include "game/training.h"
#include "runtime/disc/release.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/log.h"

namespace {

enum : uint32_t {
    READER_PORT = 0x18,
    MANAGER_PAD = 0x44,
    MANAGER_PORT_STRIDE = 0xE4,
};
// The four PRESS_CYCLE bits together.
constexpr uint16_t FACE_BUTTONS = 0xF000;
// CROSS, CIRCLE, SQUARE, TRIANGLE.
constexpr uint16_t PRESS_CYCLE[4] = {0x4000, 0x2000, 0x8000, 0x1000};

struct PortPress {
    uint32_t start;  // vertical blank at which the last auto-press began
    // Its low two bits pick the button from PRESS_CYCLE.
    uint32_t count;
};
struct State {
    PortPress ports[2];
    uint32_t last_counter_call;
};
State st;

// Pad 1 or 2's button word in the game's pad manager, or 0 for a reader of
// another port.
uint32_t pad_word(GameMem &g, uint32_t reader)
{
    // Returns the word's address, not its value. For port 1 that is the manager plus 0x44 + 0xE4 =
    // 0x128.
    uint32_t port = g.u16(reader + READER_PORT);
    if (!g.ok || port > 1) return 0;
    HookSavedContext saved;
    // The hooked function has yet to run with its own arguments, so the registers are put back
    // after the call to the game.
    hook_save(g.c, &saved);
    uint32_t manager = g.call(release_addrs.game_pad_manager, {});
    hook_restore(g.c, &saved);
    return manager + MANAGER_PAD + MANAGER_PORT_STRIDE * port;
}

}  // namespace

void zenthra_reset()
{
    st = State{};
}

extern "C" void zenthra_mash_hook(EeCpu *c)
{
    GameMem g(c, "mash");
    uint32_t ra = hook_reg(c, EE_RA), reader = hook_arg(c, 0);
    // Handled before auto-mash and left by a return on both paths, so no press is added at this
    // call site.
    if (ra == release_addrs.ra_zenthra_counter) {
        // No counter: the decision sees no face button.
        if (option_zenthra_counter()) return;
        if (uint32_t w = pad_word(g, reader)) g.put<uint16_t>(w, g.u16(w) & ~FACE_BUTTONS);
        return;
    }
    if (!hook_called_within(c, release_addrs.zenthra_code_begin, release_addrs.zenthra_code_end) || !option_automash())
        return;
    uint32_t port = g.u16(reader + READER_PORT);
    if (!g.ok || port > 1) return;
    PortPress &pp = st.ports[port];
    uint32_t now = vblank_count.load(std::memory_order_relaxed);
    // Unsigned, so the difference stays right when the count wraps. A press at 100 is repeated for
    // further reads at 100, left out at 101 and 102, and the next button follows at 103. The gaps
    // let the game see separate presses.
    uint32_t d = now - pp.start;
    if (d > 2) {
        if (d > 60) log_printf("mash", "port %d: auto-mash for the Zenthra event at %08X", (int)port + 1, ra - 8);
        pp.start = now;
        // Counted before use, so the first press after a reset is entry 1, circle.
        pp.count++;
    } else if (d != 0) {
        return;  // released between presses
    }
    // Adds the button to the word, so whatever the player holds still counts.
    if (uint32_t w = pad_word(g, reader)) g.put<uint16_t>(w, g.u16(w) | PRESS_CYCLE[pp.count & 3]);
}

extern "C" void zenthra_counter_choice(EeCpu *c)
{
    if (hook_called_from(c, release_addrs.ra_zenthra_counter)) {
        bool on = option_zenthra_counter();
        uint32_t now = vblank_count.load(std::memory_order_relaxed);
        if (now - st.last_counter_call > 60)
            log_printf("zctr", "the computer may counter a Zenthra Attack%s", on ? "" : ": no (Zenthra Counter off)");
        // Updated on each call from this site, so calls in close succession give one log line, and
        // a gap of over 60 vertical blanks gives a new one.
        st.last_counter_call = now;
        if (!on) {
            // Answers without drawing a random number; the game's other calls still get the draw
            // below.
            hook_result(c, 0);
            return;
        }
    }
    uint32_t r = hook_call(c, release_addrs.game_random) % 100;
    // Of the 100 remainders, 0 to 5 give 2, 6 to 67 give 1 and 68 to 99 give 0: chances of about
    // 6, 62 and 32 percent.
    hook_result(c, r < 6 ? 2 : r < 68 ? 1 : 0);
}

extern "C" void revival_hook(EeCpu *c)
{
    if (option_revival()) return;
    GameMem g(c, "revive");
    uint32_t fight = hook_arg(c, 0);
    for (uint32_t k = 0; k < 2 && g.ok; k++) {
        uint32_t f = g.u32(fight + FIGHT_FIGHTERS + 4 * k);
        // With the option off, a fighter without life is marked as revived before the check goes
        // on. Null fighters are skipped and the mark is not cleared here.
        if (f && g.f32(f + FIGHTER_LIFE) <= 0.0f) g.put<uint8_t>(f + FIGHTER_REVIVED, 1);
    }
}
