// The texture cache: which level answers, invalidation through the page
// generations, CLUTs, colour targets, eviction and the font hand-off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "gs/gs_state.h"
#include "gs/gs_texel.h"
#include "gs/texcache/texcache.h"
#include "texcache_util.h"

namespace {

// The text redraw the test registers, answering while font_on is set.
int font_on;
// The two values below live at file scope and outlast a test, so SetUp clears the count before
// each one. The first texel is worth reading only after the count has gone up.
int font_calls;
uint8_t font_seen_first;

int font_enabled()
{
    return font_on;
}

// Reports a picture four times the source on each side but returns just two pixels, enough for the
// 2 x 1 box at (4, 8). The background is palette entry 0, which lets a test check that the decoded
// CLUT reached the redraw.
uint32_t *font_render_texture(const uint8_t *texels, uint32_t w, uint32_t h, const uint32_t *palette, uint32_t *ow,
                              uint32_t *oh, FontBox *box, uint32_t *background)
{
    font_calls++;
    font_seen_first = texels[0];
    *ow = 4 * w;
    *oh = 4 * h;
    *box = FontBox{4, 8, 2, 1};
    *background = palette[0];
    uint32_t *p = static_cast<uint32_t *>(malloc(8));
    p[0] = p[1] = 0xFF00FF00;
    return p;
}

// Packs bytes into 32-bit words in host order, so uploaded data can be compared with decoded
// PSMCT32 pixels. Up to three trailing bytes are dropped; memcpy avoids reading the byte buffer
// through a uint32_t pointer.
std::vector<uint32_t> words(const std::vector<uint8_t> &b)
{
    std::vector<uint32_t> w(b.size() / 4);
    memcpy(w.data(), b.data(), w.size() * 4);
    return w;
}

// Copies the pixels out, so the result can be compared as a whole. The cast widens the product
// before the multiplication.
std::vector<uint32_t> upload_pixels(const TexUpload &u)
{
    return std::vector<uint32_t>(u.pixels, u.pixels + (size_t)u.width * u.height);
}

class TexCache : public ::testing::Test {
  protected:
    // The cache is emptied before the redraw is registered. font_on starts at 0, so a test has to
    // ask for the redraw.
    void SetUp() override
    {
        texcache_fresh();
        const TexcacheServices text{font_enabled, font_render_texture};
        texcache_services_set(&text);
        font_on = 0;
        font_calls = 0;
    }
};

// Walks one texture through the levels in turn: insertion, direct entry, page generations, then
// contents. The counters matter as much as the ids, because the same id could come from any of the
// levels that hit.
TEST_F(TexCache, RepeatedMovedAndRewrittenTexturesHitTheirLevels)
{
    // 64 x 64 PSMCT32 at page 2.
    auto data = pattern_bytes(64 * 64 * 4, 1);
    tex_upload(64, 1, PSMCT32, 0, 0, 64, 64, data);
    uint64_t t = tex0_word(64, 1, PSMCT32, 6, 6);
    int32_t id = tex_look(t);
    ASSERT_GE(id, 1);
    EXPECT_EQ(texcache_counts.inserted, 1u);
    EXPECT_EQ(last_upload().tex_id, id);
    EXPECT_EQ(last_upload().width, 64u);
    EXPECT_EQ(upload_pixels(last_upload()), words(data));

    // Nothing was written since the last look-up, so the direct entry answers.
    EXPECT_EQ(tex_look(t), id);
    EXPECT_EQ(texcache_counts.direct, 1u);

    // A write elsewhere ends the direct entry; the generations still match.
    tex_upload(100 * 32, 1, PSMCT32, 0, 0, 8, 8, pattern_bytes(256, 2));
    EXPECT_EQ(tex_look(t), id);
    EXPECT_EQ(texcache_counts.content, 1u);

    // Rewritten: a new slot. Written back as it was: the old one by contents.
    tex_upload(64, 1, PSMCT32, 0, 0, 64, 64, pattern_bytes(64 * 64 * 4, 3));
    // The generations moved and the bytes are new, so neither earlier level nor the contents may
    // answer.
    int32_t other = tex_look(t);
    EXPECT_NE(other, id);
    EXPECT_EQ(texcache_counts.inserted, 2u);
    tex_upload(64, 1, PSMCT32, 0, 0, 64, 64, data);
    // The rewrite moved the generations again, so they cannot match; equal bytes at the same
    // address lead back to the first slot, and the insert count stays at 2.
    EXPECT_EQ(tex_look(t), id);
    EXPECT_EQ(texcache_counts.by_contents, 1u);
    EXPECT_EQ(texcache_counts.inserted, 2u);

    // The same bytes at another address are another texture.
    tex_upload(64 + 32 * 8, 1, PSMCT32, 0, 0, 64, 64, data);
    // Block 64 + 32 * 8 = 320 is page 10, clear of pages 2 and 3 that hold the first copy.
    int32_t moved = tex_look(tex0_word(64 + 32 * 8, 1, PSMCT32, 6, 6));
    EXPECT_NE(moved, id);
    EXPECT_NE(moved, other);
    EXPECT_EQ(upload_pixels(last_upload()), words(data));
    EXPECT_EQ(texcache_counts.inserted, 3u);
}

// Buffers of odd width: the rows of pages below the first must be noticed
// when only they are rewritten.
TEST_F(TexCache, RewritesBelowTheFirstPageRowOfOddWidthBuffersAreSeen)
{
    // Each texture is exactly two page rows high, for example PSMT8 with 1 << 7 = 128 rows and 64
    // per page. A buffer width of 3 is 192 pixels, one and a half of the 128-pixel pages of PSMT8
    // and PSMT4, so the second page row does not start at a whole multiple of the texture's width
    // in pages.
    struct Case {
        uint32_t psm, tw, th, page_rows;  // rows per page
    } cases[] = {{PSMT8, 7, 7, 64}, {PSMT4, 7, 8, 128}, {PSMCT16, 6, 7, 64}, {PSMCT32, 6, 6, 32}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.psm);
        // Also restarts the counters, which is why the same totals hold for each case.
        texcache_fresh();
        uint32_t w = 1u << c.tw, h = 1u << c.th, bits = gs_psm_bits(c.psm);
        tex_upload(0, 3, c.psm, 0, 0, w, h, pattern_bytes(w * h * bits / 8, 4));
        // The CLUT address lies far from the texture, so the second upload cannot be noticed
        // through the palette's pages.
        uint64_t t = tex0_word(0, 3, c.psm, c.tw, c.th, 0x3000, PSMCT32);
        int32_t id = tex_look(t);
        ASSERT_GE(id, 1);
        // For PSMT4 this is 256 - 128 = 128 rows, leaving the first page row untouched.
        uint32_t rows = h - c.page_rows;
        tex_upload(0, 3, c.psm, 0, c.page_rows, w, rows, pattern_bytes(w * rows * bits / 8, 5));
        int32_t again = tex_look(t);
        EXPECT_NE(again, id);
        EXPECT_EQ(texcache_counts.inserted, 2u);
        // A hit by generations here would mean that the lower page row was left out of the pages
        // compared.
        EXPECT_EQ(texcache_counts.content, 0u);
    }
}

// CLUT entry i of 256 lies at ((i & 7) + 8 * ((i >> 4) & 1), 2 * (i >> 5) +
// ((i >> 3) & 1)); of 16, n = 16 * CSA + i at (n & 7, n >> 3).
TEST_F(TexCache, ClutsOfBothSizesWithCsa)
{
    // CSA 19 checks that the upper bit is ignored for a PSMCT32 palette: 19 & 15 = 3, so entry 0
    // is n = 48, at (0, 6).
    struct Case {
        uint32_t psm, cpsm, csa;
    } cases[] = {{PSMT8, PSMCT32, 0}, {PSMT8, PSMCT16, 0},  {PSMT4, PSMCT32, 0},  {PSMT4, PSMCT32, 5},
                 {PSMT4, PSMCT16, 9}, {PSMT4, PSMCT32, 19}, {PSMT8H, PSMCT32, 0}, {PSMT4HH, PSMCT16S, 2}};
    const uint32_t cbp = 0x2000;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "psm " << c.psm << " cpsm " << c.cpsm << " csa " << c.csa);
        texcache_fresh();
        // TA0 = 0x40 and TA1 = 0x80 become the alpha of 16-bit entries with bit 15 clear or set.
        // AEM stays 0, so an all-zero entry gets 0x40 as well.
        gs_regs.texa = 0x40 | (uint64_t)0x80 << 32;
        // Entry values and their expected colours.
        uint32_t colour[256];
        bool wide = c.cpsm == PSMCT32;
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t x, y;
            if (c.psm == PSMT8 || c.psm == PSMT8H) {
                x = (i & 7) + 8 * ((i >> 4) & 1);
                y = 2 * (i >> 5) + ((i >> 3) & 1);
            } else {
                if (i >= 16) break;
                uint32_t n = 16 * (c.csa & 15) + i;
                x = n & 7;
                y = n >> 3;
            }
            // For i = 3 the wide value is 0x04030609. The 16-bit one is 111 with bit 15 set,
            // 0x806F: red 15, green 3, blue 0, which expands to 0x80001878.
            uint32_t v = wide ? 0x01000000u * (i + 1) + i * 0x10203 : ((i * 37) & 0x7FFF) | (i & 1) << 15;
            gs_write_pixel(cbp, 1, c.cpsm, x, y, v);
            colour[i] = wide ? v
                             : ((v & 31) << 3) | ((v >> 5) & 31) << 11 | ((v >> 10) & 31) << 19 |
                                   (uint32_t)((v & 0x8000) ? 0x80 : 0x40) << 24;
        }
        // The pixels are written one by one, so the pages are marked by hand for the generations
        // to show the change.
        vram_mark_written(cbp, 2);
        // 16 x 16 indices.
        uint32_t mask = (c.psm == PSMT8 || c.psm == PSMT8H) ? 255 : 15;
        // As 7 is odd, x * 7 takes 16 different low nibbles along a row, and y * 16 steps the high
        // nibble. An 8-bit texture thus uses all 256 entries once, and a 4-bit one uses all 16 in
        // each row.
        for (uint32_t y = 0; y < 16; y++)
            for (uint32_t x = 0; x < 16; x++) gs_write_pixel(0, 1, c.psm, x, y, (x * 7 + y * 16) & mask);
        vram_mark_written(0, 32);
        uint64_t t = tex0_word(0, 1, c.psm, 4, 4, cbp, c.cpsm, c.csa);
        int32_t id = tex_look(t);
        ASSERT_GE(id, 1);
        const TexUpload &u = last_upload();
        for (uint32_t y = 0; y < 16; y++)
            for (uint32_t x = 0; x < 16; x++)
                ASSERT_EQ(u.pixels[y * 16 + x], colour[(x * 7 + y * 16) & mask]) << x << "," << y;

        // A changed entry on the CLUT's own page: a new slot, same texture pages.
        gs_write_pixel(cbp, 1, c.cpsm, 0, c.psm == PSMT8 || c.psm == PSMT8H ? 0 : (16 * (c.csa & 15)) >> 3, 0x1234);
        vram_mark_written(cbp, 1);
        int32_t changed = tex_look(t);
        EXPECT_NE(changed, id);
        EXPECT_EQ(texcache_counts.inserted, 2u);
    }
}

TEST_F(TexCache, PlainPictures)
{
    // The two pixels may differ by up to 8 in each channel, either way: 0x10 against 0x18 or 0x08
    // is plain, while 9 in a single channel, alpha included, is not. With tw = 0 the second pixel
    // lies outside the texture.
    struct Case {
        uint32_t a, b;
        int tw, plain;
    } cases[] = {{0x12345678, 0, 0, 1},
                 {0x10101010, 0x18181818, 1, 1},
                 {0x10101010, 0x08080808, 1, 1},
                 {0x10101010, 0x19101010, 1, 0},
                 {0x10101010, 0x10101007, 1, 0}};
    uint32_t tbp0 = 0;
    for (const Case &c : cases) {
        // Two pages further on each time, so each case gets a slot of its own.
        tbp0 += 64;
        gs_write_pixel(tbp0, 1, PSMCT32, 0, 0, c.a);
        gs_write_pixel(tbp0, 1, PSMCT32, 1, 0, c.b);
        vram_mark_written(tbp0, 1);
        int32_t id = tex_look(tex0_word(tbp0, 1, PSMCT32, c.tw, 0));
        ASSERT_GE(id, 1);
        EXPECT_EQ(texcache_slot_plain(id), c.plain) << std::hex << c.a << " " << c.b;
    }
    // Ids that name no slot must answer 0, as callers may hold the -1 of a failed look-up.
    EXPECT_EQ(texcache_slot_plain(0), 0);
    EXPECT_EQ(texcache_slot_plain(-7), 0);
}

// Fills all 8191 slots with 1 x 1 textures used at different pictures.
TEST_F(TexCache, EvictionFreesTheOldestAgesFirstAndFailsWhenAllAreInUse)
{
    uint32_t next_tbp = 1;
    // A new address is enough for a new slot, even where the bytes are the same.
    auto insert = [&] { return tex_look(tex0_word(next_tbp++, 1, PSMCT32, 0, 0)); };
    std::vector<int32_t> old_ids, mid_ids, recent_ids;
    for (int i = 0; i < 10; i++) old_ids.push_back(insert());
    // Ages are counted in closed pictures. When the table is full, old_ids[1] to [9] are 750
    // pictures old, old_ids[0] and the mid ones 150, the recent ones 30 and the rest 0.
    advance_pictures(600);
    // Used again: no longer old.
    EXPECT_EQ(tex_look(tex0_word(1, 1, PSMCT32, 0, 0)), old_ids[0]);
    for (int i = 0; i < 10; i++) mid_ids.push_back(insert());
    advance_pictures(120);
    for (int i = 0; i < 10; i++) recent_ids.push_back(insert());
    advance_pictures(30);
    // Slots are handed out upwards from 1 while none has been freed, so the 30 aged textures hold
    // ids 1 to 30.
    EXPECT_EQ(old_ids[0], 1);
    EXPECT_EQ(recent_ids[9], 30);
    while (next_tbp <= 8191) ASSERT_GE(insert(), 1);
    EXPECT_EQ(texcache_counts.inserted, 8191u);
    EXPECT_EQ(gs_frame_current->released_count, 0u);

    // Only those unused for 600 pictures go.
    int32_t id = insert();
    EXPECT_EQ(id, old_ids[9]);  // last freed first
    ASSERT_EQ(gs_frame_current->released_count, 9u);
    for (int i = 0; i < 9; i++) EXPECT_EQ(gs_frame_current->released[i], old_ids[i + 1]);
    // Uses up the other eight freed slots, so that the next insertion has to evict again.
    for (int i = 0; i < 8; i++) ASSERT_GE(insert(), 1);
    // Then those unused for 120 (the mid ones and old_ids[0]), then 30.
    ASSERT_GE(insert(), 1);
    // 9 + 11: the ten mid textures and old_ids[0] go together. The list keeps growing because no
    // picture is closed in between.
    EXPECT_EQ(gs_frame_current->released_count, 20u);
    for (int i = 0; i < 10; i++) ASSERT_GE(insert(), 1);
    EXPECT_EQ(gs_frame_current->released_count, 20u);
    ASSERT_GE(insert(), 1);
    ASSERT_EQ(gs_frame_current->released_count, 30u);
    for (int i = 0; i < 10; i++) EXPECT_EQ(gs_frame_current->released[20 + i], recent_ids[i]);
    for (int i = 0; i < 9; i++) ASSERT_GE(insert(), 1);
    // Every slot used in this picture: no room, untextured.
    EXPECT_EQ(insert(), -1);
    EXPECT_EQ(texcache_counts.failed, 1u);
    uint64_t bytes = 0;
    EXPECT_EQ(texcache_stats(&bytes), 8191u);
    EXPECT_EQ(bytes, 8191u * 4);
    advance_pictures(1);
    EXPECT_GE(insert(), 1);
    // Once a picture has closed, no slot is in use any more; all 8191 go at once and just the new
    // texture is left.
    EXPECT_EQ(texcache_stats(&bytes), 1u);
}

TEST_F(TexCache, TheMemoryBudgetEvictsWhileSlotsAreFree)
{
    // 1024 x 1024 x 4 bytes: 64 fill the 256 MiB budget.
    auto big = [](uint32_t i) { return tex0_word(i * 2, 16, PSMCT32, 10, 10); };
    for (uint32_t i = 0; i < 32; i++) ASSERT_GE(tex_look(big(i)), 1);
    advance_pictures(30);
    for (uint32_t i = 32; i < 64; i++) ASSERT_GE(tex_look(big(i)), 1);
    // The first half is now 32 pictures old and the second 2, so the 30-picture step frees one
    // half and spares the other.
    advance_pictures(2);
    uint64_t bytes = 0;
    EXPECT_EQ(texcache_stats(&bytes), 64u);
    EXPECT_EQ(bytes, 256ull << 20);
    ASSERT_GE(tex_look(tex0_word(1, 1, PSMCT32, 0, 0)), 1);
    EXPECT_EQ(gs_frame_current->released_count, 32u);
    EXPECT_EQ(texcache_stats(&bytes), 33u);
    // 32 large textures remain, 32 * 4 MiB = 128 MiB, plus the four bytes of the new one.
    EXPECT_EQ(bytes, (128ull << 20) + 4);
}

TEST_F(TexCache, TextTexturesGoToTheFontRedraw)
{
    const uint32_t cbp = 0x2000;
    gs_write_pixel(cbp, 1, PSMCT32, 0, 0, 0x11223344);  // entry 0
    vram_mark_written(cbp, 1);
    // An index, not a colour: the redraw must be given raw texels and the palette apart.
    gs_write_pixel(0, 2, PSMT8, 0, 0, 9);
    vram_mark_written(0, 32);
    font_on = 1;
    int32_t id = tex_look(tex0_word(0, 2, PSMT8, 5, 4, cbp));
    ASSERT_GE(id, 1);
    EXPECT_EQ(font_calls, 1);
    EXPECT_EQ(font_seen_first, 9);
    const TexUpload &u = last_upload();
    EXPECT_EQ(u.width, 128u);
    EXPECT_EQ(u.height, 64u);
    EXPECT_EQ(u.sub_x, 4u);
    EXPECT_EQ(u.sub_w, 2u);
    EXPECT_EQ(u.fill_colour, 0x11223344u);
    EXPECT_EQ(u.pixels[0], 0xFF00FF00u);
    uint64_t bytes = 0;
    texcache_stats(&bytes);
    // The budget is charged for the full 128 x 64 picture, though the redraw returned two pixels.
    EXPECT_EQ(bytes, 128u * 64 * 4);
    // Other formats keep their pixels.
    ASSERT_GE(tex_look(tex0_word(0, 2, PSMT4, 5, 4, cbp)), 1);
    EXPECT_EQ(font_calls, 1);
    // A zero sub_w marks an upload whose pixels cover the whole picture.
    EXPECT_EQ(last_upload().sub_w, 0u);
}

TEST_F(TexCache, WithoutATextRedrawTextTexturesKeepTheirPixels)
{
    // Value-initialised, so both callbacks are null and replace those from SetUp. Setting font_on
    // then has no effect, as nothing asks for it.
    const TexcacheServices none{};
    texcache_services_set(&none);
    gs_write_pixel(0, 2, PSMT8, 0, 0, 9);
    vram_mark_written(0, 32);
    font_on = 1;
    ASSERT_GE(tex_look(tex0_word(0, 2, PSMT8, 5, 4, 0x2000)), 1);
    EXPECT_EQ(font_calls, 0);
    EXPECT_EQ(last_upload().width, 32u);
    EXPECT_EQ(last_upload().sub_w, 0u);
}

}  // namespace

TEST_F(TexCache, StateLoadForgetsWhatTheGenerationsVouchedFor)
{
    // Two states whose page generations are equal but whose pictures differ:
    // after loading the second, a look-up must not serve the first.
    uint64_t t = tex0_word(64, 1, PSMCT32, 6, 6);
    auto x = pattern_bytes(64 * 64 * 4, 7), y = pattern_bytes(64 * 64 * 4, 8);
    // One state is saved before any upload and one with x in place. Loading the first and
    // uploading y the same way brings the generations to the values saved with x.
    TempFile before, with_x;
    rewind(before.f);
    ASSERT_GE(gs_state_io(before.f, 1), 0);
    tex_upload(64, 1, PSMCT32, 0, 0, 64, 64, x);
    ASSERT_GE(gs_state_io(with_x.f, 1), 0);

    rewind(before.f);
    ASSERT_GE(gs_state_io(before.f, 0), 0);
    tex_upload(64, 1, PSMCT32, 0, 0, 64, 64, y);
    // Caches y under those generations; x has not been looked up so far.
    ASSERT_GE(tex_look(t), 1);
    EXPECT_EQ(upload_pixels(last_upload()), words(y));

    rewind(with_x.f);
    ASSERT_GE(gs_state_io(with_x.f, 0), 0);
    // An entry kept across the load would match on generations and return y. The last upload must
    // hold x and carry the returned id.
    int32_t id = tex_look(t);
    ASSERT_GE(id, 1);
    EXPECT_EQ(upload_pixels(last_upload()), words(x));
    EXPECT_EQ(last_upload().tex_id, id);
}
