// Training fight hooks. All run on the EE thread that holds the baton; the
// display side sees the fight only through the snapshot (under its lock) and
// the three atomics of the fight record.
#include "training_fight.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "game/fight_hooks.h"
#include "game/game_fight.h"
#include "game/game_memory.h"
#include "game/hooks.h"
#include "game/training.h"
#include "iop/sif/pad.h"
#include "runtime/disc/release.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace {

// Applies the training options to a running fight: once per fight frame it settles damage, refills
// life and gauge, holds the timer, records pad input and publishes a snapshot. The damage hook
// only stores a life value; the drop is worked out at that fighter's next damage call or at the
// next frame. The AI hooks quiet the opponent and set its block flag, while the menu hooks add an
// item and turn its choice into training_override. The hooks share st without a lock, and its
// frame counter times combos, refills and blocking.
constexpr char TAG[] = "train";

constexpr uint32_t AI_TYPE = 8;
constexpr float FULL_LIFE = 100.0f, LOW_LIFE = 50.0f, FULL_GAUGE = 1000.0f;
// Counted in fight_frames. REFILL_AFTER exceeds COMBO_WINDOW, so the per-frame refill waits until
// the next hit would start a new combo anyway.
constexpr uint32_t COMBO_WINDOW = 45, REFILL_AFTER = 60, BLOCK_HOLD = 30;
constexpr int HISTORY = 14;
constexpr uint16_t HISTORY_MAX_FRAMES = 999;
constexpr uint32_t RAM_MASK = 0x1FFFFFF;

struct Tracker {
    uint32_t life_addr;  // 0: none
    float prev;          // below 0: nothing pending
    uint32_t hit_frame;
    float hit;
    float combo;
    uint32_t hits;
};

// An end of 0 means that no countdown to the end of blocking has started.
struct BlockRecord {
    uint32_t object, fighter, end, last_call;
    bool blocking;
};

struct State {
    uint32_t fight_frames;
    uint32_t fight;
    Tracker trackers[2];
    TrainingHistoryEntry history[HISTORY];
    int history_count;
    uint32_t held_fight;
    uint16_t held_timer;
    BlockRecord blocks[2];
};
State st;

// Read by the GS draw flags and the overlay without the EE thread's baton.
std::atomic<uint32_t> fight_watch{0};
std::atomic<bool> fight_seen{false};
std::atomic<uint32_t> fight_vblank{0};

// Guards snapshot only; nests under no other lock.
std::mutex snapshot_lock;
TrainingSnapshot snapshot;

// Settles a pending damage call: with prev 80 and life now 68, the hit is 12. A hit 45 frames
// after the last joins its combo; one 46 frames after starts a new one.
void tracker_update(GameMem &g, Tracker &t)
{
    if (t.prev < 0) return;
    float life = g.f32(t.life_addr);
    if (!g.ok) return;
    float d = t.prev - life;
    // Cleared so that one drop counts once; a failed read has returned above and stays pending.
    t.prev = -1.0f;
    if (d <= 0) return;
    if (st.fight_frames - t.hit_frame > COMBO_WINDOW) {
        t.hits = 1;
        t.combo = d;
    } else {
        t.hits++;
        t.combo += d;
    }
    t.hit = d;
    t.hit_frame = st.fight_frames;
}

void fighters_frame(GameMem &g, uint32_t fight, bool active)
{
    for (int k = 0; k < 2 && g.ok; k++) {
        Tracker &t = st.trackers[k];
        uint32_t f = g.u32(fight + FIGHT_FIGHTERS + 4 * k);
        if (!g.ok) return;
        if (!f) {
            // Without an address the damage hook can't match this tracker, but its last figures
            // still reach the snapshot.
            t.life_addr = 0;
            continue;
        }
        if (t.life_addr != f + FIGHTER_LIFE) t = Tracker{f + FIGHTER_LIFE, -1.0f, 0, 0, 0, 0};
        // Has to precede the refill below, which would hide the drop and lose the hit.
        tracker_update(g, t);
        if (!active) continue;
        if (training_option(OPT_INFINITE_LIFE) && st.fight_frames - t.hit_frame >= REFILL_AFTER &&
            g.f32(t.life_addr) < FULL_LIFE)
            g.put(t.life_addr, FULL_LIFE);
        if (training_option(OPT_VIMRA_FULL) && g.u8(f + FIGHTER_GAUGE_LOCK) == 0) {
            g.put(f + FIGHTER_GAUGE, FULL_GAUGE);
            g.put<uint16_t>(f + FIGHTER_STOCK, 3);
        }
    }
}

// With the option on, a timer of 60 is kept in held_timer and the game is given 0; turning it off
// in the same fight writes 60 back to both timer fields.
void timer_frame(GameMem &g, uint32_t fight, bool active)
{
    if (active && training_option(OPT_INFINITE_TIME)) {
        if (st.held_fight != fight) st.held_timer = 0;
        uint16_t t = g.u16(fight + FIGHT_TIMER);
        // Later frames read back the 0 written here, which must not replace the held value.
        if (t) {
            st.held_timer = t;
            st.held_fight = fight;
            g.put<uint16_t>(fight + FIGHT_TIMER, 0);
        }
        return;
    }
    if (st.held_fight == fight && st.held_timer) {
        g.put<uint16_t>(fight + FIGHT_TIMER, st.held_timer);
        g.put(fight + FIGHT_TIMER_FLOAT, (float)st.held_timer);
    }
    if (st.held_fight != fight || st.held_timer) {
        st.held_fight = 0;
        st.held_timer = 0;
    }
}

void history_frame()
{
    uint16_t w = __atomic_load_n(&pad_buttons[0], __ATOMIC_RELAXED);
    TrainingHistoryEntry *h = st.history;
    // The count test matters on the first frame: a zeroed entry would match an idle pad and grow
    // without ever being counted.
    if (st.history_count && h[0].buttons == w) {
        if (h[0].frames < HISTORY_MAX_FRAMES) h[0].frames++;
        return;
    }
    memmove(h + 1, h, sizeof h[0] * (HISTORY - 1));
    h[0] = {w, 1};
    if (st.history_count < HISTORY) st.history_count++;
}

void snapshot_frame(GameMem &g)
{
    TrainingSnapshot s{};
    s.valid = 1;
    for (int k = 0; k < 2; k++) {
        const Tracker &t = st.trackers[k];
        s.life[k] = t.life_addr ? g.f32(t.life_addr) : 0.0f;
        s.last_hit[k] = t.hit;
        s.combo_damage[k] = t.combo;
        s.combo_hits[k] = t.hits;
    }
    // The length comes from the snapshot's array, so HISTORY must not be smaller than that.
    memcpy(s.history, st.history, sizeof s.history);
    s.history_count = st.history_count;
    // After a failed read the display keeps the previous complete snapshot.
    if (!g.ok) return;
    std::lock_guard<std::mutex> lock(snapshot_lock);
    snapshot = s;
}

bool opponent_idle()
{
    return training_active() && training_option(OPT_OPPONENT_IDLE) == 1;
}

// Finds the object's record, else slot 0 if free, else slot 1, whose owner is then displaced. The
// result may still describe another object, so the caller has to compare and reset it.
BlockRecord &block_record(uint32_t object)
{
    BlockRecord *b = st.blocks;
    if (b[0].object == object) return b[0];
    if (b[1].object == object || b[0].object) return b[1];
    return b[0];
}

// The block flag for this frame, by the "Block" setting and the fighter's state.
uint16_t block_flag(GameMem &g, BlockRecord &r)
{
    int mode = training_option(OPT_BLOCK);
    uint32_t now = st.fight_frames;
    if (!r.fighter || mode == 0) {
        r.blocking = false;
        return 0;
    }
    if (mode == 2) return 1;
    uint32_t state = g.u32(r.fighter + FIGHTER_STATE);
    // A first hit gets 0 because blocking isn't set yet; a hit taken while blocking keeps the flag
    // and restarts the countdown.
    if (state == 2) {  // being hit
        r.end = now + BLOCK_HOLD;
        return r.blocking;
    }
    if (state > 1 && state != 26) {
        r.blocking = true;
        r.end = 0;
        return 1;
    }
    // Neutral: keep blocking for a while, then stop.
    if (!r.blocking) return 0;
    // If neutral begins at frame 200 with no countdown, end becomes 230: the flag stays 1 through
    // frame 229 and drops at 230.
    if (!r.end) {
        r.end = now + BLOCK_HOLD;
        return 1;
    }
    if (now >= r.end) {
        r.blocking = false;
        return 0;
    }
    return 1;
}

// The mode menu's new item: the 16 bytes of the game's record, its text
// pointer, a word of it, and the item's text.
void menu_record_fill(GameMem &g, uint32_t rec, uint32_t game_rec)
{
    uint8_t head[16];
    for (int i = 0; i < 16; i++) head[i] = g.u8(game_rec + i);
    uint32_t word = g.u32(game_rec + 16);
    // Everything is read before the first write, so a failed read leaves the new record untouched.
    if (!g.ok) return;
    for (int i = 0; i < 16; i++) g.put(rec + i, head[i]);
    g.put(rec + 16, rec + 28);
    g.put(rec + 20, word);
    g.put<uint32_t>(rec + 24, 0);
    const char text[] = "Training";
    // Nine 16-bit units, terminator included, fill bytes 28 to 45; the 255 after them takes the
    // last two of the 48 allocated.
    for (size_t i = 0; i < sizeof text; i++) g.put<uint16_t>(rec + 28 + 2 * (uint32_t)i, (uint8_t)text[i]);
    g.put<uint16_t>(rec + 46, 255);
}

}  // namespace

void training_fight_reset()
{
    st = State{};
    fight_watch.store(0);
    fight_seen.store(false);
    fight_vblank.store(0);
    std::lock_guard<std::mutex> lock(snapshot_lock);
    snapshot = TrainingSnapshot{};
}

int fight_active()
{
    return fight_watch.load(std::memory_order_relaxed) != 0;
}

// True for fewer than 10 vblanks after the last fight frame. Unlike fight_active, it doesn't
// depend on the fight block being freed.
int training_fight_recent()
{
    return fight_seen.load(std::memory_order_acquire) &&
           vblank_count.load(std::memory_order_relaxed) - fight_vblank.load(std::memory_order_relaxed) < 10;
}

void training_snapshot_get(TrainingSnapshot *out)
{
    std::lock_guard<std::mutex> lock(snapshot_lock);
    *out = snapshot;
}

// Clears the watch when the freed block holds the fight. p must be an offset into ee_ram, like the
// masked address it is compared with.
void fight_watch_on_free(uint32_t p)
{
    uint32_t w = fight_watch.load(std::memory_order_relaxed);
    if (!w || w < p || w - p > 0x10000) return;
    for (uint32_t line = (p + 16) & ~15u; line < w; line += 16)
        if (!memcmp(ee_ram + line, "MEM", 3)) return;  // the fight lies in a later block
    fight_watch.store(0, std::memory_order_relaxed);
}

extern "C" void training_fight_hook(EeCpu *c)
{
    training_options_load();
    uint32_t fight = hook_arg(c, 0);
    st.fight = fight;
    fight_watch.store(fight & RAM_MASK, std::memory_order_relaxed);
    fight_vblank.store(vblank_count.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // Stored after the vblank stamp with release order, so a reader that sees true also sees a
    // valid stamp.
    fight_seen.store(true, std::memory_order_release);
    st.fight_frames++;

    GameMem g(c, TAG);
    bool active = training_active();
    fighters_frame(g, fight, active);
    if (!g.ok) return;
    timer_frame(g, fight, active);
    if (!g.ok) return;
    history_frame();
    snapshot_frame(g);
}

extern "C" void training_damage_hook(EeCpu *c)
{
    uint32_t life = hook_arg(c, 0);
    Tracker *t = nullptr;
    // Unused trackers hold address 0, so a zero argument must not match.
    for (Tracker &k : st.trackers)
        if (life && k.life_addr == life) {
            t = &k;
            break;
        }
    if (!t) return;
    GameMem g(c, TAG);
    // Settles the previous hit before prev is overwritten, so two hits within one frame both
    // count.
    tracker_update(g, *t);
    if (training_active() && training_option(OPT_INFINITE_LIFE) && g.f32(life) < LOW_LIFE) g.put(life, FULL_LIFE);
    // Read after the refill, so the next drop is measured from the refilled life.
    float now = g.f32(life);
    if (g.ok) t->prev = now;
}

extern "C" void training_ai_input_hook(EeCpu *c)
{
    if (!opponent_idle()) return;
    GameMem g(c, TAG);
    uint32_t obj = hook_arg(c, 0);
    if (g.u32(obj + AI_TYPE) != release_addrs.ai_object_type || !g.ok) return;
    uint32_t fighter = g.u32(obj);
    BlockRecord &r = block_record(obj);
    // A gap of more than 2 frames also starts afresh, so an old countdown can't carry over.
    if (r.object != obj || r.fighter != fighter || st.fight_frames - r.last_call > 2)
        r = BlockRecord{obj, fighter, 0, 0, false};
    r.last_call = st.fight_frames;
    uint16_t flag = block_flag(g, r);
    if (!g.ok) return;
    g.put(obj + release_addrs.ai_block_offset, flag);
    for (uint32_t i = 0; i < 3; i++) g.put<uint8_t>(obj + release_addrs.ai_clear_offset + i, 0);
}

// Stands in for the game's routine: an idle opponent gets 0, otherwise the call goes through with
// the first argument moved on by 24.
extern "C" void training_ai_think(EeCpu *c)
{
    if (opponent_idle()) {
        hook_result(c, 0);
        return;
    }
    hook_result(c, hook_call(c, release_addrs.game_ai_think, {hook_arg(c, 0) + 24}));
}

extern "C" void mode_menu_add_training(EeCpu *c)
{
    if (!hook_called_from(c, release_addrs.ra_mode_menu_build) || hook_reg(c, EE_T0 + 1) != 5) return;
    // A new record at every build: what the game did with the last one is
    // its own affair, so it is never written again.
    HookSavedContext saved;
    // The allocation call runs on the same registers, and the interrupted call's arguments are
    // needed afterwards.
    hook_save(c, &saved);
    uint32_t rec = hook_call(c, release_addrs.game_alloc, {48});
    hook_restore(c, &saved);
    if (!rec) return;
    GameMem g(c, TAG);
    menu_record_fill(g, rec, hook_arg(c, 1));
    if (!g.ok) return;
    // Changed only once the record is complete; after any failure the game goes on with its own
    // values.
    c->gpr[EE_A0 + 1].d[0] = ee_sext32(rec);
    c->gpr[EE_T0 + 1].d[0] = 6;
}

extern "C" void mode_menu_count_hook(EeCpu *c)
{
    if (hook_called_from(c, release_addrs.ra_mode_menu_count) && hook_arg(c, 1) == 4) c->gpr[EE_A0 + 1].d[0] = 5;
}

// Item 4 turns the override on and item 5 leaves it alone; any other item clears it, so
// training_active falls back to option 0.
extern "C" void mode_menu_choice_hook(EeCpu *c)
{
    if (!hook_called_from(c, release_addrs.ra_mode_menu_choice)) return;
    GameMem g(c, TAG);
    uint32_t menu = hook_arg(c, 0);
    uint16_t item = g.u16(g.u32(menu + 12) + 184);
    if (!g.ok) return;
    if (item == 4) {
        g.put<uint32_t>(menu + 8, 2);
        training_override.store(1);
        log_printf(TAG, "training chosen in the mode menu");
    } else if (item == 5) {
        g.put<uint32_t>(menu + 8, 0xFFFFFFFFu);
    } else {
        training_override.store(-1);
    }
}
