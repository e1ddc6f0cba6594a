// The wider character select on a synthetic select screen: a side with its
// pieces, drawables, placement objects, method tables, draw manager and
// strip list in EE memory, the game's methods as recording stubs.
#include <cmath>
#include <map>

#include "game/wide_select.h"
#include "runtime/hook_harness.h"

namespace {

// Method stubs (slot 100 + id).
enum : uint32_t {
    M_SETUP = 0xF00010,
    M_LIST_IN = 0xF00020,
    M_LIST_OUT = 0xF00030,
    M_HIDE = 0xF00040,
    M_DRAW_LIST = 0xF00050
};
// build() binds the M_ addresses to stub ids 0 to 4, and a call is recorded under 100 + id, so
// this list has to keep the same order as the ids there.
enum { S_SETUP = 100, S_LIST_IN, S_LIST_OUT, S_HIDE, S_DRAW_LIST };

// The objects must not overlap: 90 pieces of 544 bytes take 48960 bytes, so the array ends at
// 0x0101BF50, below DRAWABLES. The 16 bytes in front of ARRAY leave room for the piece count,
// which is read at ARRAY - 12.
constexpr uint32_t SIDE = 0x01000000, ARRAY = 0x01010010, DRAWABLES = 0x01100000, PLACES = 0x01200000,
                   RECORDS = 0x01300000, PIECE_METHODS = 0x01400000, DRAWABLE_METHODS = 0x01400100,
                   MANAGER = 0x01400200, MANAGER_METHODS = 0x01400300, STRIP = 0x01400400, STRIP_ENTRIES = 0x01400500,
                   RES_HOLDER = 0x01400600, RES_PTR = 0x01400700, HIDDEN_BYTE = 0x01400800, RES_BASE = 0x01500000,
                   STACK = 0x01F00000;
constexpr int STRIP_LEN = 40;

void put32(uint32_t a, uint32_t v)
{
    memcpy(ee_host_ptr(a), &v, 4);
}
uint32_t get32(uint32_t a)
{
    uint32_t v;
    memcpy(&v, ee_host_ptr(a), 4);
    return v;
}
float getf(uint32_t a)
{
    float v;
    memcpy(&v, ee_host_ptr(a), 4);
    return v;
}
uint32_t piece(int n)
{
    return ARRAY + 544u * n;
}
uint32_t drawable(int n)
{
    return DRAWABLES + 0x40u * n;
}
uint32_t place_obj(int n)
{
    return PLACES + 0x100u * n;
}

// What the stubs saw: the last hide state of a drawable and the placements in call order. The
// stubs hold a pointer to this object, so it has to outlive the calls. Tests clear both fields
// when they want the effect of one hook alone.
struct Screen {
    int count;
    // Last hide-or-show state by piece number (-1: never set).
    std::map<uint32_t, int> by_drawable;
    struct Placed {
        int piece;
        float x, y, z, scale;
        uint32_t flags;
    };
    std::vector<Placed> placed;

    // Returns 1 for hidden, 0 for shown, -1 for never told. The map is keyed by the drawable's
    // address, which the hide method gets in a0, so the piece number is turned into that first.
    int hidden(int n) const
    {
        auto it = by_drawable.find(drawable(n));
        return it == by_drawable.end() ? -1 : it->second;
    }
};

// Builds the screen for release rel with the given piece count; entry i of
// the strip shows entry number k = i - 3 (so entries 0-2 are "none").
void build(int rel, Screen &s, int count)
{
    ht::use_release(rel, {ht::method_at<0>(M_SETUP), ht::method_at<1>(M_LIST_IN), ht::method_at<2>(M_LIST_OUT),
                          ht::method_at<3>(M_HIDE), ht::method_at<4>(M_DRAW_LIST)});
    s = Screen{};
    s.count = count;
    // SIDE has the same address in every build, so without this a hidden state from an earlier
    // screen would carry over.
    wide_select_reset();
    put32(SIDE + 16, ARRAY);
    put32(SIDE + 40, HIDDEN_BYTE);
    put32(SIDE + 60, MANAGER);
    put32(SIDE + 64, RES_HOLDER);
    put32(SIDE + 72, STRIP);
    put32(ARRAY - 12, (uint32_t)count);
    for (int n = 0; n < count; n++) {
        put32(piece(n), drawable(n));
        put32(piece(n) + 4, place_obj(n));
        put32(piece(n) + 16, RECORDS + 0x40u * n);
        put32(piece(n) + 0x50, PIECE_METHODS);
        put32(drawable(n) + 16, DRAWABLE_METHODS);
    }
    put32(PIECE_METHODS + 12, M_SETUP);
    put32(PIECE_METHODS + 20, M_LIST_IN);
    put32(PIECE_METHODS + 24, M_LIST_OUT);
    put32(DRAWABLE_METHODS + 28, M_HIDE);
    put32(MANAGER + 0xB0, MANAGER_METHODS);
    put32(MANAGER_METHODS + 0x50, M_DRAW_LIST);
    put32(STRIP + 0x1C, STRIP_ENTRIES);
    for (int i = 0; i < STRIP_LEN; i++) put32(STRIP_ENTRIES + 12 * i + 8, (uint32_t)(i - 3));
    // Two steps lead to the resources: the word at RES_HOLDER + 24 gives RES_PTR, and the word
    // there gives RES_BASE. The different marks at + 16 of the two resources let the setup test
    // tell which one a piece got.
    put32(RES_HOLDER + 24, RES_PTR);
    put32(RES_PTR, RES_BASE);
    put32(RES_BASE + 0x22C0 + 16, 0xAAAA0001);
    put32(RES_BASE + 0x2300 + 16, 0xAAAA0002);

    Screen *sp = &s;
    ht::answers()[S_HIDE] = [sp](const ht::GameCall &c) {
        sp->by_drawable[c.a0] = (int)c.a1;
        return 0u;
    };
    ht::answers()[8] = [sp](const ht::GameCall &c) {  // game_piece_update
        int n = (int)((c.a0 - PLACES) / 0x100);
        sp->placed.push_back(
            {n, getf(c.a0 + 192), getf(c.a0 + 196), getf(c.a0 + 200), getf(c.a0 + 204), get32(c.a0 + 140)});
        return 0u;
    };
    // The strip starts at entry 10 and runs on by one.
    ht::answers()[10] = [](const ht::GameCall &) { return 10u; };
    ht::answers()[11] = [](const ht::GameCall &c) { return (c.a1 + 1) % STRIP_LEN; };
}

void set_f12(EeCpu &c, float p)
{
    memcpy(&c.fpr[12], &p, 4);
}

// Registers for a call on the side: its address in a0, the strip position in f12, and a stack
// pointer with RAM below it, where csel_init_new_pieces puts its parameters.
EeCpu side_call(float p)
{
    EeCpu c{};
    c.gpr[EE_A0].d[0] = SIDE;
    c.gpr[EE_SP].d[0] = STACK;
    set_f12(c, p);
    return c;
}

TEST(WideSelect, SwitchedOffTheGameKeepsItsSizesAndTwelveEntriesAllShown)
{
    for (int rel = 0; rel < 2; rel++) {
        Screen s;
        build(rel, s, 70);
        setenv("TOVASK_WIDE_SELECT", "0", 1);
        EeCpu c{};
        c.gpr[EE_RA].d[0] = release_addrs.ra_csel_alloc;
        c.gpr[EE_A0].d[0] = 38096;
        csel_alloc_size_hook(&c);
        EXPECT_EQ(c.gpr[EE_A0].d[0], 38096u);
        c.gpr[EE_RA].d[0] = release_addrs.ra_csel_array;
        c.gpr[EE_A0 + 3].d[0] = 544;
        c.gpr[EE_T0].d[0] = 70;
        csel_array_count_hook(&c);
        EXPECT_EQ(c.gpr[EE_T0].d[0], 70u);

        // The side is not widened: the other hooks leave it alone.
        EeCpu h = side_call(0.0f);
        // A negative a2 is what csel_visibility_hook acts on, so its silence here comes from the
        // side not being widened.
        h.gpr[EE_A0 + 2].d[0] = ~0ull;
        csel_layout_hook(&h);
        csel_show_hook(&h);
        csel_visibility_hook(&h);
        csel_init_new_pieces(&h);
        EXPECT_TRUE(ht::calls().empty());

        EeCpu l = side_call(0.0f);
        csel_layout_replacement(&l);
        ASSERT_EQ(s.placed.size(), 12u);
        for (int i = 0; i < 12; i++) {
            // Entry 10 + i shows number 7 + i, on piece 32 + i.
            EXPECT_EQ(s.placed[i].piece, 32 + i);
            EXPECT_NEAR(s.placed[i].x, -6.6000004f + 1.1f * i, 1e-5);
            EXPECT_FLOAT_EQ(s.placed[i].y, -0.36666685f);
            EXPECT_EQ(s.placed[i].z, 0.0f);
            EXPECT_EQ(s.placed[i].scale, 1.0f);
            EXPECT_EQ(s.placed[i].flags & 1u, 1u);
            EXPECT_EQ(s.hidden(32 + i), 0);
        }
        // The layout first hides the 45 entry pieces, 25 to 69, and then shows the ones it places.
        // Those hides are calls 0 to 44, so the request for the starting strip entry is call 45.
        EXPECT_EQ(s.hidden(25), 1);
        EXPECT_EQ(s.hidden(69), 1);
        // Starting offset: -7 with the byte at +2 clear.
        EXPECT_EQ(ht::calls()[45].slot, 10);
        EXPECT_EQ((int32_t)ht::calls()[45].a1, -7);
        unsetenv("TOVASK_WIDE_SELECT");
    }
}

TEST(WideSelect, TheGameAllocatesAndBuildsNinetyPiecesOnlyAtItsOwnCalls)
{
    for (int rel = 0; rel < 2; rel++) {
        Screen s;
        build(rel, s, 70);
        EeCpu c{};
        c.gpr[EE_RA].d[0] = release_addrs.ra_csel_alloc;
        c.gpr[EE_A0].d[0] = 38096;
        csel_alloc_size_hook(&c);
        // The block holds 16 bytes plus 544 for each piece: 70 pieces make 38096 and 90 make
        // 48976. Both the old size and the return address have to match, and the next two checks
        // break one of them each.
        EXPECT_EQ(c.gpr[EE_A0].d[0], 48976u);
        c.gpr[EE_A0].d[0] = 38100;
        csel_alloc_size_hook(&c);
        EXPECT_EQ(c.gpr[EE_A0].d[0], 38100u);
        c.gpr[EE_RA].d[0] = release_addrs.ra_csel_array;
        c.gpr[EE_A0].d[0] = 38096;
        csel_alloc_size_hook(&c);
        EXPECT_EQ(c.gpr[EE_A0].d[0], 38096u);

        // Here a3 is the element size and t0 the count. The count grows only for 544-byte elements
        // at the array's own call site. It has to agree with the enlarged block: 90 pieces built
        // in a block for 70 would run past its end.
        c.gpr[EE_A0 + 3].d[0] = 544;
        c.gpr[EE_T0].d[0] = 70;
        csel_array_count_hook(&c);
        EXPECT_EQ(c.gpr[EE_T0].d[0], 90u);
        c.gpr[EE_T0].d[0] = 70;
        c.gpr[EE_A0 + 3].d[0] = 540;
        csel_array_count_hook(&c);
        EXPECT_EQ(c.gpr[EE_T0].d[0], 70u);
        c.gpr[EE_A0 + 3].d[0] = 544;
        c.gpr[EE_RA].d[0] = release_addrs.ra_csel_alloc;
        csel_array_count_hook(&c);
        EXPECT_EQ(c.gpr[EE_T0].d[0], 70u);
    }
}

TEST(WideSelect, TwentyTwoEntriesAndTheAddedPiecesFollowTheStripPosition)
{
    // The 22 entries are 5 on the left, the usual 12 in the middle and 5 on the right. At 0.5
    // either way all three parts show. At 1.0 and 12.9 the left part is hidden, at -1.0 and -12.9
    // the right part, and at 13 either way everything.
    struct Case {
        float p;
        bool left, middle, right;  // which part of the strip shows
    } cases[] = {
        {0.0f, true, true, true},     {0.5f, true, true, true},      {1.0f, false, true, true},
        {-0.5f, true, true, true},    {-1.0f, true, true, false},    {12.9f, false, true, true},
        {13.0f, false, false, false}, {-13.0f, false, false, false}, {-12.9f, true, true, false},
    };
    for (int rel = 0; rel < 2; rel++) {
        for (const Case &k : cases) {
            SCOPED_TRACE(testing::Message() << "release " << rel << " p " << k.p);
            Screen s;
            build(rel, s, 90);
            put32(SIDE, 0x00010000);  // the byte at +2 set: starting offset -9
            EeCpu l = side_call(k.p);
            csel_layout_replacement(&l);
            ASSERT_EQ(s.placed.size(), 22u);
            EXPECT_EQ((int32_t)ht::calls()[45].a1, -9);
            for (int i = 0; i < 22; i++) {
                // Entry 10 + i shows number 7 + i.
                EXPECT_EQ(s.placed[i].piece, 32 + i);
                // Five more entries on the left move the start by 5 * 1.1 = 5.5: with p = 0 the
                // first stands at -12.1 and the last, i = 21, at 11.0.
                EXPECT_NEAR(s.placed[i].x, k.p - 6.6000004f - 5.5f + 1.1f * i, 1e-4);
                bool shown = i < 5 ? k.left : i < 17 ? k.middle : k.right;
                EXPECT_EQ(s.hidden(32 + i), shown ? 0 : 1) << "entry " << i;
            }
            EXPECT_EQ(ht::calls().back().slot, 11);
            EXPECT_EQ(l.gpr[EE_V0].d[0], (10u + 22u) % STRIP_LEN);

            s.by_drawable.clear();
            s.placed.clear();
            EeCpu h = side_call(k.p);
            EeCpu before = h;
            csel_layout_hook(&h);
            // The hook calls game methods, which take arguments in registers, yet it has to hand
            // the context back as it got it. Fields from thread_index on are not compared.
            EXPECT_EQ(memcmp(&h, &before, offsetof(EeCpu, thread_index)), 0);
            bool far = k.p >= 13 || k.p <= -13;
            // The 24 usual pieces are only hidden or shown by this hook. The 20 added ones are
            // placed as well, even while hidden, so the count of placements stays 20 at any of
            // these positions.
            for (int n = 1; n <= 24; n++) EXPECT_EQ(s.hidden(n), far ? 1 : 0) << n;
            ASSERT_EQ(s.placed.size(), 20u);
            for (int j = 0; j < 20; j++) {
                // The added pieces form two rows of ten. Columns 0 to 4 go left of the usual
                // twelve (o = -5 to -1) and 5 to 9 go right of them (o = 12 to 16), in line with
                // the strip's outer entries. Piece 75 has column 5 and o = 12, so with p = 0 its x
                // is 13.2 - 6.6 = 6.6.
                int n = 70 + j, col = j % 10, o = col < 5 ? col - 5 : col + 7;
                bool shown = o < 0 ? k.left : k.right;
                EXPECT_EQ(s.hidden(n), shown ? 0 : 1) << n;
                EXPECT_EQ(s.placed[j].piece, n);
                EXPECT_NEAR(s.placed[j].x, 1.1f * o + k.p - 6.6000004f, 1e-4);
                EXPECT_FLOAT_EQ(s.placed[j].y, j < 10 ? -0.5500005f : 0.36666685f);
                EXPECT_NEAR(s.placed[j].z, 0.0001f * o - 0.01f, 1e-7);
            }
        }
    }
}

TEST(WideSelect, NegativeEntryNumbersUsePiece69)
{
    Screen s;
    build(0, s, 90);
    ht::answers()[10] = [](const ht::GameCall &) { return 0u; };  // entries 0-2 are "none"
    EeCpu l = side_call(0.0f);
    csel_layout_replacement(&l);
    for (int i = 0; i < 3; i++) EXPECT_EQ(s.placed[i].piece, 69);
    // Entry 3 holds number 0, and a piece is 25 plus the number, so number 44 is the last that
    // fits, on piece 69.
    EXPECT_EQ(s.placed[3].piece, 25);
    // An entry number past the entry pieces (45 would be an added row piece)
    // ends the layout there.
    put32(STRIP_ENTRIES + 12 * 5 + 8, 45);
    s.placed.clear();
    l = side_call(0.0f);
    testing::internal::CaptureStderr();
    csel_layout_replacement(&l);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("strip entry 45 has no piece"), std::string::npos);
    // Entries 0 to 4 were placed before the bad one at 5, and nothing after it is.
    EXPECT_EQ(s.placed.size(), 5u);
}

TEST(WideSelect, AHiddenSideStaysHiddenUntilTheGameShowsItAgain)
{
    for (int rel = 0; rel < 2; rel++) {
        Screen s;
        build(rel, s, 90);
        EeCpu v = side_call(0.0f);
        v.gpr[EE_A0 + 1].d[0] = 1;
        v.gpr[EE_A0 + 2].d[0] = 0;  // a2 not negative: not ours
        csel_visibility_hook(&v);
        EXPECT_TRUE(ht::calls().empty());
        v.gpr[EE_A0 + 2].d[0] = ~0ull;
        EeCpu before = v;
        csel_visibility_hook(&v);
        EXPECT_EQ(memcmp(&v, &before, offsetof(EeCpu, thread_index)), 0);
        for (int n = 70; n < 90; n++) EXPECT_EQ(s.hidden(n), 1);
        EXPECT_EQ(s.hidden(1), -1);

        // The hidden state is remembered for the side: at position 0, which would show everything,
        // the layout hook still hides the added pieces and the usual 24, and does so again on the
        // second round.
        for (int round = 0; round < 2; round++) {
            s.by_drawable.clear();
            EeCpu h = side_call(0.0f);
            csel_layout_hook(&h);
            for (int n = 1; n <= 24; n++) EXPECT_EQ(s.hidden(n), 1);
            for (int n = 70; n < 90; n++) EXPECT_EQ(s.hidden(n), 1);
        }
        // State 0 but the game's byte set: still hidden.
        ee_host_ptr(HIDDEN_BYTE)[0] = 1;
        v.gpr[EE_A0 + 1].d[0] = 0x100;  // only the low byte counts
        csel_visibility_hook(&v);
        s.by_drawable.clear();
        EeCpu h = side_call(0.0f);
        csel_layout_hook(&h);
        EXPECT_EQ(s.hidden(70), 1);
        ee_host_ptr(HIDDEN_BYTE)[0] = 0;
        // The pieces come back only now, with the low byte of a1 zero and the game's own byte
        // clear; either one set keeps them hidden.
        csel_visibility_hook(&v);
        for (int n = 70; n < 90; n++) EXPECT_EQ(s.hidden(n), 0);
        s.by_drawable.clear();
        csel_layout_hook(&h);
        EXPECT_EQ(s.hidden(1), 0);
        EXPECT_EQ(s.hidden(70), 0);
    }
}

TEST(WideSelect, SideRecordsAreReusedAndANinthSideTakesTheFirst)
{
    Screen s;
    build(0, s, 90);
    // Eight other sides claim the records through their strip updates.
    for (uint32_t k = 1; k <= 8; k++) {
        // The copied 80 bytes take in the last pointer used, at + 72, so these sides share SIDE's
        // pieces and only their own address tells them apart.
        uint32_t other = SIDE + 0x1000 * k;
        memcpy(ee_host_ptr(other), ee_host_ptr(SIDE), 80);
        EeCpu h = side_call(0.0f);
        h.gpr[EE_A0].d[0] = other;
        if (k == 1) {
            h.gpr[EE_A0 + 1].d[0] = 1;
            h.gpr[EE_A0 + 2].d[0] = ~0ull;
            csel_visibility_hook(&h);  // the first one is hidden
        } else {
            csel_layout_hook(&h);
        }
    }
    // A ninth side overwrites record 0 (not hidden), so the first is new again.
    EeCpu h = side_call(0.0f);
    csel_layout_hook(&h);
    s.by_drawable.clear();
    h = side_call(0.0f);
    h.gpr[EE_A0].d[0] = SIDE + 0x1000;
    csel_layout_hook(&h);
    // Had the first side's record survived, its hidden state would hide piece 70 here.
    EXPECT_EQ(s.hidden(70), 0);
}

TEST(WideSelect, TheAddedPiecesAreSetUpLikeTheGamesOwnWithTheContextKept)
{
    for (int rel = 0; rel < 2; rel++) {
        Screen s;
        build(rel, s, 90);
        std::vector<float> params;
        ht::answers()[S_SETUP] = [&](const ht::GameCall &c) {
            // Read during the call, because the 20 pieces pass their parameters through the same
            // stack buffer at STACK - 48; afterwards only the last set would be left.
            for (int i = 0; i < 4; i++) params.push_back(getf(c.a1 + 4 * i));
            return 0u;
        };
        EeCpu c = side_call(0.0f);
        EeCpu before = c;
        csel_init_new_pieces(&c);
        EXPECT_EQ(memcmp(&c, &before, offsetof(EeCpu, thread_index)), 0);
        auto &calls = ht::calls();
        ASSERT_EQ(calls.size(), 60u);
        for (int j = 0; j < 20; j++) {
            uint32_t p = piece(70 + j), res = RES_BASE + (j < 10 ? 0x22C0 : 0x2300);
            const ht::GameCall *k = &calls[3 * j];
            EXPECT_EQ(k[0].slot, S_SETUP);
            EXPECT_EQ(k[0].a0, p);
            EXPECT_EQ(k[0].a1, STACK - 48);
            EXPECT_EQ(k[0].ra, 0u);
            EXPECT_EQ(k[1].slot, 6);
            EXPECT_EQ(k[1].a0, res);
            EXPECT_EQ(k[1].a1, 0u);
            EXPECT_EQ(k[2].slot, 9);
            EXPECT_EQ(k[2].a0, p);
            // The first row takes the resource at 0x22C0 and the second the one at 0x2300. The
            // piece keeps the resource's address at + 20, and its record gets the resource's word
            // from + 16.
            EXPECT_EQ(get32(p + 20), res);
            EXPECT_EQ(get32(RECORDS + 0x40u * (70 + j) + 0x20), j < 10 ? 0xAAAA0001u : 0xAAAA0002u);
        }
        ASSERT_EQ(params.size(), 80u);
        EXPECT_FLOAT_EQ(params[0], 1.1f);
        EXPECT_FLOAT_EQ(params[1], 0.18333371f);
        EXPECT_FLOAT_EQ(params[2], 1.0f);
        EXPECT_FLOAT_EQ(params[3], 1.0f);
    }
}

TEST(WideSelect, DrawListsTakeOnlyThePairsThatNeedIt)
{
    for (int rel = 0; rel < 2; rel++) {
        Screen s;
        build(rel, s, 90);
        // Pieces 70 and 72 are already in the lists.
        ht::answers()[5] = [](const ht::GameCall &c) { return c.a0 == drawable(70) || c.a0 == drawable(72) ? 1u : 0u; };
        ht::answers()[S_DRAW_LIST] = [](const ht::GameCall &) { return 0x777000u; };
        EeCpu c = side_call(0.0f);
        EeCpu before = c;
        csel_show_hook(&c);
        EXPECT_EQ(memcmp(&c, &before, offsetof(EeCpu, thread_index)), 0);
        std::vector<uint32_t> put_in;
        for (auto &k : ht::calls()) {
            if (k.slot == S_LIST_IN) {
                put_in.push_back(k.a0);
                EXPECT_EQ(k.a1, 0x777000u);
            }
            if (k.slot == S_DRAW_LIST) {
                EXPECT_TRUE(k.a0 == MANAGER && k.a1 == 1u);
            }
        }
        // Pieces 70 + n and 80 + n form a pair, and the first one's answer decides for both. With
        // 70 and 72 already in, 80 and 82 are passed over too, which leaves 8 pairs or 16 pieces.
        ASSERT_EQ(put_in.size(), 16u);
        EXPECT_EQ(put_in[0], piece(71));
        EXPECT_EQ(put_in[1], piece(81));

        // Out of the lists: only at the hide call site, for piece 1's drawable.
        ht::calls().clear();
        EeCpu h{};
        // The side is taken from s0, since a0 holds the drawable being hidden. The first call
        // below has the wrong return address and the second the wrong drawable, so neither takes
        // anything out.
        h.gpr[EE_S0].d[0] = SIDE;
        h.gpr[EE_A0].d[0] = drawable(1);
        h.gpr[EE_RA].d[0] = release_addrs.ra_csel_hide + 8;
        csel_hide_hook(&h);
        h.gpr[EE_RA].d[0] = release_addrs.ra_csel_hide;
        h.gpr[EE_A0].d[0] = drawable(2);
        csel_hide_hook(&h);
        EXPECT_TRUE(ht::calls().empty());
        h.gpr[EE_A0].d[0] = drawable(1);
        csel_hide_hook(&h);
        std::vector<uint32_t> taken;
        for (auto &k : ht::calls())
            if (k.slot == S_LIST_OUT) taken.push_back(k.a0);
        // Taking out uses the same pair rule the other way round: only pairs whose first piece is
        // in the lists are removed.
        EXPECT_EQ(taken, (std::vector<uint32_t>{piece(70), piece(80), piece(72), piece(82)}));
    }
}

TEST(WideSelect, ABadGamePointerEndsTheHooksWorkWithoutAStop)
{
    Screen s;
    build(0, s, 90);
    put32(SIDE + 72, 0x10000000);  // the strip list points at I/O registers
    EeCpu l = side_call(0.0f);
    csel_layout_replacement(&l);
    EXPECT_TRUE(s.placed.empty());
    put32(SIDE + 72, STRIP);
    put32(DRAWABLE_METHODS + 28, 0x00F0DEAD);  // no function there
    ht::calls().clear();
    EeCpu h = side_call(0.0f);
    EeCpu before = h;
    csel_layout_hook(&h);
    EXPECT_TRUE(ht::calls().empty());
    EXPECT_EQ(memcmp(&h, &before, offsetof(EeCpu, thread_index)), 0);
    put32(ARRAY - 12, 90);
    put32(SIDE + 16, 0x1FFFFF8);  // a count word in RAM, the pieces past its end
    // The count word at 0x1FFFFEC lies inside the 32 MB of EE RAM, which ends at 0x2000000, but
    // piece 70 would start 38080 bytes past the array's start, beyond that end. A plausible count
    // is therefore not enough, and the piece addresses have to be checked too.
    put32(0x1FFFFF8 - 12, 90);
    // The working method is put back so that only the piece addresses can stop the hook.
    put32(DRAWABLE_METHODS + 28, M_HIDE);
    ht::calls().clear();
    h.gpr[EE_A0 + 1].d[0] = 1;
    h.gpr[EE_A0 + 2].d[0] = ~0ull;
    csel_visibility_hook(&h);
    EXPECT_TRUE(ht::calls().empty());
}

}  // namespace
