// The wider character select. A side is widened when its piece array was
// allocated while the change was on: the count word 90 before the array marks
// it for every later hook, so with the change off the game runs unchanged.
#include "wide_select.h"

#include <cstdlib>
#include <cstring>

#include "game/game_memory.h"
#include "game/game_switches.h"
#include "game/hooks.h"
#include "runtime/disc/release.h"
#include "runtime/log.h"
#include "runtime/settings.h"

namespace {

constexpr char TAG[] = "csel";
// Allocation sizes of a side's pieces: 16 bytes of header and the array.
constexpr uint32_t GAME_ALLOC = 16 + CSEL_PIECES * CSEL_PIECE_SIZE;
// 16 + 90 * 544 = 48976, against 16 + 70 * 544 = 38096 for the game's own size.
constexpr uint32_t WIDE_ALLOC = 16 + CSEL_WIDE_PIECES * CSEL_PIECE_SIZE;
static_assert(GAME_ALLOC == 38096 && WIDE_ALLOC == 48976);

// Piece numbers: the game's row pieces, its entry pieces (25 + entry, the
// last one also for no entry) and the added lower and upper rows.
constexpr int ROW_FIRST = 1, ROW_LAST = 24, ENTRY_FIRST = 25, ENTRY_LAST = 69, ADDED_LOW = 70, ADDED_HIGH = 80;
// The lower row takes pieces 70 to 79 and the upper row 80 to 89, which ends exactly at
// CSEL_WIDE_PIECES.
constexpr int ADDED_PER_ROW = 10;

// Side object fields.
enum : uint32_t {
    SIDE_START = 2,
    SIDE_ARRAY = 16,
    SIDE_HIDDEN = 40,
    SIDE_DRAW = 60,
    SIDE_RES = 64,
    SIDE_STRIP = 72,
};
// Piece fields, its placement object's and its drawable's.
enum : uint32_t {
    PIECE_DRAWABLE = 0,
    PIECE_PLACE = 4,
    PIECE_RECORD = 16,
    PIECE_RESOURCE = 20,
    PIECE_METHODS = 0x50,
    METHOD_SETUP = 12,
    METHOD_LIST_IN = 20,
    METHOD_LIST_OUT = 24,
    PLACE_FLAGS = 140,
    PLACE_POS = 192,
    PLACE_SCALE = 204,
    DRAWABLE_METHODS = 16,
    METHOD_HIDE = 28,
    DRAW_METHODS = 0xB0,
    METHOD_DRAW_LIST = 0x50,
};

// STRIP_LEFT is six steps of 1.1, so column i of the strip lies at p + 1.1 * (i - 6).
constexpr float STRIP_LEFT = 6.6000004f, STEP = 1.1f, ENTRY_Y = -0.36666685f;
constexpr float ROW_Y[2] = {-0.5500005f, 0.36666685f};
// The strip's visible range and the scroll past which a side shows its edge.
constexpr float FAR = 13.0f, EDGE = 0.5f;

struct SideRecord {
    uint32_t side;
    uint8_t hidden;
};
constexpr int SIDE_RECORDS = 8;

struct State {
    int on = -1;  // -1 until read
    SideRecord sides[SIDE_RECORDS];
};
State st;

// The setting is read once and kept until wide_select_reset. The allocation hook and the count
// hook thus get the same answer; a larger count in an allocation of the old size would build
// pieces past its end.
bool change_on()
{
    if (st.on < 0) {
        st.on = setting_on(SETTING_WIDE_SELECT);
    }
    return st.on;
}

// Finds the side's record or makes one that starts as not hidden. Address 0 marks a free slot, so
// side must not be 0. With all eight slots taken, slot 0 is reused and the state it held is lost.
SideRecord &side_record(uint32_t side)
{
    for (SideRecord &r : st.sides)
        if (r.side == side) return r;
    for (SideRecord &r : st.sides)
        if (!r.side) {
            r = {side, 0};
            return r;
        }
    st.sides[0] = {side, 0};
    return st.sides[0];
}

// The side's piece array when the side is widened, else 0.
uint32_t wide_array(GameMem &g, uint32_t side)
{
    uint32_t array = g.u32(side + SIDE_ARRAY);
    if (!g.ok || !array) return 0;
    // The array follows a 16 byte header, so array - 12 is the header's second word, which holds
    // the piece count.
    return g.u32(array - 12) == CSEL_WIDE_PIECES && g.ok ? array : 0;
}

uint32_t piece(uint32_t array, int n)
{
    return array + (uint32_t)n * CSEL_PIECE_SIZE;
}

float f12(const EeCpu *c)
{
    float p;
    memcpy(&p, &c->fpr[12], sizeof p);
    return p;
}

void set_hidden(GameMem &g, uint32_t p, int hidden)
{
    uint32_t d = g.u32(p + PIECE_DRAWABLE);
    g.method(g.u32(d + DRAWABLE_METHODS), METHOD_HIDE, {d, (uint32_t)hidden});
}

// Position, scale and flag are written before the game's update call, which is handed the same
// placement object.
void place(GameMem &g, uint32_t p, float x, float y, float z)
{
    uint32_t o = g.u32(p + PIECE_PLACE);
    g.put(o + PLACE_POS, x);
    g.put(o + PLACE_POS + 4, y);
    g.put(o + PLACE_POS + 8, z);
    g.put(o + PLACE_SCALE, 1.0f);
    g.put(o + PLACE_FLAGS, g.u32(o + PLACE_FLAGS) | 1u);
    g.call(release_addrs.game_piece_update, {o, 0});
}

uint32_t draw_list(GameMem &g, uint32_t m)
{
    return g.method(g.u32(m + DRAW_METHODS), METHOD_DRAW_LIST, {m, 1});
}

// Puts the added pieces into the side's draw lists or takes them out, each
// lower-row piece with its upper-row twin.
void draw_lists(GameMem &g, uint32_t side, uint32_t array, uint32_t method)
{
    bool in = method == METHOD_LIST_IN;
    log_printf(TAG, "side %08X: %d new strip pieces %s the draw lists", side, 2 * ADDED_PER_ROW,
               in ? "into" : "out of");
    uint32_t m = g.u32(side + SIDE_DRAW);
    for (int j = 0; j < ADDED_PER_ROW && g.ok; j++) {
        uint32_t p = piece(array, ADDED_LOW + j), q = piece(array, ADDED_HIGH + j);
        bool listed = g.call(release_addrs.game_in_draw_list, {g.u32(p + PIECE_DRAWABLE), 0}) == 1;
        // A pair already in the wanted state is skipped, so a repeated show or hide does not list
        // it twice. The lower piece answers for its twin, so the two must be moved together.
        if (listed == in) continue;
        uint32_t list = draw_list(g, m);
        g.method(g.u32(p + PIECE_METHODS), method, {p, list});
        list = draw_list(g, m);
        g.method(g.u32(q + PIECE_METHODS), method, {q, list});
    }
}

// Runs work for a widened side, with the context saved around its game calls.
template <class F> void on_wide_side(EeCpu *c, uint32_t side, F work)
{
    GameMem g(c, TAG);
    uint32_t array = wide_array(g, side);
    // A side that was not widened leaves here, before any game call and with the registers
    // untouched.
    if (!array) return;
    HookSavedContext saved;
    hook_save(c, &saved);
    work(g, array);
    // Puts back the registers, the stack pointer included, so work may change them freely but
    // cannot hand a register result to the game.
    hook_restore(c, &saved);
}

}  // namespace

void wide_select_reset()
{
    st = State{};
}

extern "C" void csel_alloc_size_hook(EeCpu *c)
{
    // The call site, the exact size and the switch must all match, so another allocation that
    // happens to have the same size is left alone.
    if (hook_called_from(c, release_addrs.ra_csel_alloc) && hook_arg(c, 0) == GAME_ALLOC && change_on())
        c->gpr[EE_A0].d[0] = WIDE_ALLOC;
}

extern "C" void csel_array_count_hook(EeCpu *c)
{
    // Goes with csel_alloc_size_hook: that one makes room for 90 pieces, this one has them
    // constructed, which also leaves the count that wide_array looks for.
    if (hook_called_from(c, release_addrs.ra_csel_array) && hook_arg(c, 3) == CSEL_PIECE_SIZE &&
        hook_reg(c, EE_T0) == CSEL_PIECES && change_on())
        c->gpr[EE_T0].d[0] = CSEL_WIDE_PIECES;
}

extern "C" void csel_init_new_pieces(EeCpu *c)
{
    uint32_t side = hook_arg(c, 0);
    on_wide_side(c, side, [&](GameMem &g, uint32_t array) {
        uint32_t sp = hook_reg(c, EE_SP) - 64;
        // The 64 bytes are claimed by lowering the stack pointer itself, so the game functions
        // called below build their frames beneath params. hook_restore in on_wide_side undoes it.
        c->gpr[EE_SP].d[0] = ee_sext32(sp);
        uint32_t params = sp + 16;
        const float record[4] = {1.1f, 0.18333371f, 1.0f, 1.0f};
        for (int i = 0; i < 4; i++) g.put(params + 4 * i, record[i]);
        uint32_t base = g.u32(g.u32(g.u32(side + SIDE_RES) + 24));
        for (int row = 0; row < 2; row++) {
            // The pieces of one row share one resource; the upper row's lies 0x40 after the lower
            // row's.
            uint32_t res = base + (row ? 0x2300 : 0x22C0);
            for (int j = 0; j < ADDED_PER_ROW && g.ok; j++) {
                uint32_t p = piece(array, (row ? ADDED_HIGH : ADDED_LOW) + j);
                g.method(g.u32(p + PIECE_METHODS), METHOD_SETUP, {p, params});
                g.put(p + PIECE_RESOURCE, res);
                g.call(release_addrs.game_resource_setup, {res, 0});
                // Reads the resource after its set-up call and fills the piece's record before
                // game_piece_setup runs; keep this order.
                g.put(g.u32(p + PIECE_RECORD) + 0x20, g.u32(res + 16));
                g.call(release_addrs.game_piece_setup, {p, 0});
            }
        }
    });
}

// Lays out the entry pieces for both kinds of side: 12 columns for the game's own, or 22 with five
// more at either end for a widened one.
extern "C" void csel_layout_replacement(EeCpu *c)
{
    GameMem g(c, TAG);
    uint32_t side = hook_arg(c, 0);
    float p = f12(c);
    uint32_t array = g.u32(side + SIDE_ARRAY);
    if (!array) {
        if (g.ok) log_printf(TAG, "side %08X has no strip pieces to lay out", side);
        return;
    }
    bool wide = g.u32(array - 12) == CSEL_WIDE_PIECES;
    int e = wide ? 5 : 0;
    // Hides all entry pieces first; the loop then shows those it places in view, so an entry that
    // has left the strip does not stay on screen.
    for (int n = ENTRY_FIRST; n <= ENTRY_LAST; n++) set_hidden(g, piece(array, n), 1);
    uint32_t strip = g.u32(side + SIDE_STRIP);
    // A widened strip starts five entries earlier, so its first 12 entry columns keep the entries
    // they have without the change.
    int32_t from = g.u8(side + SIDE_START) ? -4 - e : -7 - e;
    uint32_t idx = g.call(release_addrs.game_strip_index, {strip, (uint32_t)from});
    // With p = 0 and e = 5 the columns run from -12.1 to 11.0, and column 0 lies at -6.6 as it
    // does with e = 0.
    float x = p - STRIP_LEFT - STEP * (float)e;
    for (int i = -e; i < 12 + e && g.ok; i++, x += STEP) {
        int32_t k = (int32_t)g.u32(g.u32(strip + 0x1C) + 12 * idx + 8);
        if (!g.ok) break;
        // Entry 44 uses piece 69, the last one. Entry 45 would land on piece 70, an added row
        // piece, or past the array of a side that is not widened.
        if (k > ENTRY_LAST - ENTRY_FIRST) {
            log_printf(TAG, "side %08X: strip entry %d has no piece: the layout stops here", side, k);
            break;
        }
        uint32_t pc = piece(array, k < 0 ? ENTRY_LAST : ENTRY_FIRST + k);
        place(g, pc, x, ENTRY_Y, 0.0f);
        // The added left columns show while p is above -13 and at most 0.5, the right ones from
        // -0.5 to below 13. At p = 3 the left five are hidden and the other 17 show; at p = 0 all
        // 22 do.
        bool show = i < 0    ? (-FAR < p && p <= EDGE)
                    : i < 12 ? (!wide || (-FAR < p && p < FAR))
                             : (p >= -EDGE && (!wide || p < FAR));
        if (show) set_hidden(g, pc, 0);
        idx = g.call(release_addrs.game_strip_next, {strip, idx});
    }
}

extern "C" void csel_layout_hook(EeCpu *c)
{
    uint32_t side = hook_arg(c, 0);
    float p = f12(c);
    on_wide_side(c, side, [&](GameMem &g, uint32_t array) {
        bool h = side_record(side).hidden;
        bool far = p >= FAR || p <= -FAR;
        // The game's own row pieces follow the same range, so they vanish together with the
        // entries of a widened strip.
        for (int n = ROW_FIRST; n <= ROW_LAST; n++) set_hidden(g, piece(array, n), h || far);
        for (int row = 0; row < 2; row++) {
            for (int j = 0; j < ADDED_PER_ROW; j++) {
                // Column numbers as in the layout: j 0 to 4 gives -5 to -1 and j 5 to 9 gives 12
                // to 16, leaving out 0 to 11, which the game's own pieces cover.
                int o = j < 5 ? j - 5 : j + 7;
                int hidden = 1;
                // The same edges as in csel_layout_replacement: at p = 3 the left columns hide and
                // the right ones show. Change both places together, or frames and entries part.
                if (!h && !far) hidden = o < 0 ? p > EDGE : p < -EDGE;
                uint32_t pc = piece(array, (row ? ADDED_HIGH : ADDED_LOW) + j);
                set_hidden(g, pc, hidden);
                // The depth differs by 0.0001 from column to column, from -0.0105 at column -5 to
                // -0.0084 at column 16, so neighbours do not share one depth.
                place(g, pc, STEP * (float)o + p - STRIP_LEFT, ROW_Y[row], 0.0001f * (float)o - 0.01f);
            }
        }
    });
}

extern "C" void csel_show_hook(EeCpu *c)
{
    uint32_t side = hook_arg(c, 0);
    on_wide_side(c, side, [&](GameMem &g, uint32_t array) { draw_lists(g, side, array, METHOD_LIST_IN); });
}

extern "C" void csel_hide_hook(EeCpu *c)
{
    if (!hook_called_from(c, release_addrs.ra_csel_hide)) return;
    uint32_t side = hook_reg(c, EE_S0), drawable = hook_arg(c, 0);
    on_wide_side(c, side, [&](GameMem &g, uint32_t array) {
        // The hooked test takes one drawable per call; matching the one of piece 1 ties the
        // removal of the whole added set to a single piece.
        if (drawable == g.u32(piece(array, 1) + PIECE_DRAWABLE) && g.ok) draw_lists(g, side, array, METHOD_LIST_OUT);
    });
}

extern "C" void csel_visibility_hook(EeCpu *c)
{
    if ((int32_t)hook_arg(c, 2) >= 0) return;
    uint32_t side = hook_arg(c, 0), state = hook_arg(c, 1);
    on_wide_side(c, side, [&](GameMem &g, uint32_t array) {
        bool h = (state & 0xFF) != 0 || g.u8(g.u32(side + SIDE_HIDDEN)) != 0;
        if (!g.ok) return;
        // Kept for csel_layout_hook, which sets the visibility of the added pieces anew on each
        // strip update and would otherwise show them on a hidden side.
        side_record(side).hidden = h;
        for (int n = ADDED_LOW; n < ADDED_HIGH + ADDED_PER_ROW; n++) set_hidden(g, piece(array, n), h);
    });
}
