// Text redraw: the font search, recording the game's glyph blits, the
// character map, and the redraw of a text texture with the outline font.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "game/text_font_fixture.h"
#include "gs/texcache/texpack_png.h"

namespace fs = std::filesystem;

namespace {

// Glyph numbers of the fixture and their characters.
enum : uint16_t { G_A = 1, G_W = 2, G_I = 3, G_KANA = 4, G_NONE = 5, G_LAST = 1692 };

class TextFont : public ::testing::Test {
  protected:
    void SetUp() override
    {
        unsetenv("TOVASK_FONT_DEBUG");
        setenv("TOVASK_FONT", tf::TEST_FONT, 1);
        text_font_reset();
        tf::setup();
        tf::set_tables({{'A', G_A}, {'W', G_W}, {'i', G_I}, {0x3042, G_KANA}}, {});
        for (uint16_t g : {G_A, G_W, G_I, G_KANA, G_NONE}) tf::set_box_glyph(g, 12, 16);
    }
    void TearDown() override
    {
        unsetenv("TOVASK_FONT");
        text_font_reset();
    }
    static const TextCanvas &canvas(uint32_t i = 0)
    {
        return text_canvases[i];
    }
};

// Bytes of the redrawn picture (index palette) inside [x0, x1) x [y0, y1).
struct Coverage {
    uint32_t fill = 0, outline = 0, background = 0, other = 0;
};
Coverage coverage(const tf::Redraw &r, uint32_t pw, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t colour)
{
    Coverage c;
    for (uint32_t y = y0; y < y1; y++)
        for (uint32_t x = x0; x < x1; x++) {
            uint32_t v = r.pic[(size_t)y * pw + x];
            if (v == 0) c.background++;
            else if (v >= colour * 16 + 4 && v <= colour * 16 + 15) c.fill++;
            else if (v >= colour * 16 + 1 && v <= colour * 16 + 3) c.outline++;
            else c.other++;
        }
    return c;
}

// Columns of the picture (box-sized) holding fill pixels: first and last.
std::pair<int, int> fill_columns(const tf::Redraw &r, uint32_t x0, uint32_t x1, uint32_t colour)
{
    int first = -1, last = -1;
    for (uint32_t y = 0; y < r.box.h; y++)
        for (uint32_t x = x0; x < x1; x++)
            if (r.pic[(size_t)y * r.box.w + x] >= colour * 16 + 4 &&
                r.pic[(size_t)y * r.box.w + x] < colour * 16 + 16) {
                if (first < 0 || (int)x < first) first = (int)x;
                if ((int)x > last) last = (int)x;
            }
    return {first, last};
}

TEST_F(TextFont, SearchFollowsTheSwitchAndTheFontsFolders)
{
    char tmpl[] = "/tmp/tovask-font-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    fs::path top = tmpl, fonts = top / "tovask" / "fonts";
    fs::create_directories(fonts);
    fs::copy_file(tf::TEST_FONT, fonts / "b.TTF");
    fs::copy_file(tf::TEST_FONT, fonts / "a.oTf");
    std::ofstream(fonts / "0.txt") << "not a font";
    std::ofstream(fonts / ".ttf") << "name too short";
    ASSERT_EQ(mkfifo((top / "fifo.ttf").c_str(), 0600), 0);
    const char *xdg = getenv("XDG_DATA_HOME");
    std::string saved = xdg ? xdg : "";
    setenv("XDG_DATA_HOME", tmpl, 1);

    const std::string fifo = (top / "fifo.ttf").string(), found = (fonts / "a.oTf").string();
    struct Case {
        const char *font;  // null: unset
        int enabled;
        std::string path;
    } cases[] = {
        {"0", 0, ""},
        {nullptr, 1, found},
        {"", 1, found},
        {tf::TEST_FONT, 1, tf::TEST_FONT},
        {"/nonexistent/font.ttf", 0, ""},
        {tmpl, 0, ""},          // a folder
        {fifo.c_str(), 0, ""},  // must not block
    };
    for (const Case &c : cases) {
        if (c.font) setenv("TOVASK_FONT", c.font, 1);
        else unsetenv("TOVASK_FONT");
        text_font_reset();
        EXPECT_EQ(font_enabled(), c.enabled) << (c.font ? c.font : "(unset)");
        if (c.enabled) {
            EXPECT_EQ(font_path(), c.path);
        }
    }
    std::string longer(1100, 'a');
    setenv("TOVASK_FONT", ("/" + longer).c_str(), 1);
    text_font_reset();
    EXPECT_EQ(font_enabled(), 0);

    // Without any font file in the folders: the game's font.
    fs::remove(fonts / "a.oTf");
    fs::remove(fonts / "b.TTF");
    unsetenv("TOVASK_FONT");
    text_font_reset();
    EXPECT_EQ(font_enabled(), 0);

    if (xdg) setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    fs::remove_all(top);
}

TEST_F(TextFont, WithoutAFontNothingIsRecordedOrRedrawn)
{
    setenv("TOVASK_FONT", "0", 1);
    text_font_reset();
    tf::set_canvas(64, 16);
    tf::blit(G_A, 0, 0, 12, 16, 1);
    EXPECT_EQ(canvas().count, 0u);
    tf::Redraw r;
    tf::redraw(r, tf::texture(64, 64, 16), 64, 16);
    EXPECT_EQ(r.pic, nullptr);
}

TEST_F(TextFont, AFileFreeTypeCannotReadTurnsTheRedrawOff)
{
    char path[] = "/tmp/tovask-badfont-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "not a font at all", 17), 17);
    close(fd);
    setenv("TOVASK_FONT", path, 1);
    text_font_reset();
    ASSERT_EQ(font_enabled(), 1);
    tf::set_canvas(64, 16);
    tf::blit(G_A, 0, 0, 12, 16, 1);
    tf::Redraw r;
    tf::redraw(r, tf::texture(64, 64, 16), 64, 16);
    EXPECT_EQ(r.pic, nullptr);
    EXPECT_EQ(font_enabled(), 0);
    unlink(path);
}

TEST_F(TextFont, BlitsAreRecordedWithinTheSizeLimits)
{
    tf::set_canvas(256, 64);
    tf::set_box_glyph(G_I, 18, 20);
    tf::blit(G_I, 0, 0, 18, 20, 1);  // 360 texels
    EXPECT_EQ(canvas().count, 0u);
    tf::set_box_glyph(G_I, 17, 20);
    tf::blit(G_I, 0, 0, 17, 20, 1);  // 340
    ASSERT_EQ(canvas().count, 1u);
    EXPECT_EQ(canvas().addr, tf::CANVAS);
    EXPECT_EQ(canvas().stride, 256u);
    const TextGlyph &g = canvas().glyphs[0];
    EXPECT_EQ(g.glyph, G_I);
    EXPECT_EQ(g.code, 'i');
    EXPECT_EQ(g.w, 17);
    EXPECT_EQ(g.h, 20);
    EXPECT_EQ(memcmp(g.texels, ee_host_ptr(tf::glyph_src(G_I)), 17 * 20 / 2), 0);

    // Refused registers: nothing more is recorded.
    struct Bad {
        int32_t x, y, w, h;
    } bad[] = {{-1, 0, 12, 16}, {0, -1, 12, 16}, {0, 0, 0, 16}, {0, 0, 12, -16}, {0, 0, -1, -1}};
    for (const Bad &b : bad) tf::hook(tf::glyph_src(G_A), b.x, b.y, b.w, b.h, 1);
    EXPECT_EQ(canvas().count, 1u);
}

TEST_F(TextFont, TheCanvasHoldsAtMost512GlyphsAndAPositionOnce)
{
    tf::set_box_glyph(G_I, 2, 2);
    tf::set_canvas(1024, 8);
    for (int32_t i = 0; i < 513; i++) tf::blit(G_I, i, i % 4, 2, 2, 1);
    ASSERT_EQ(canvas().count, 512u);
    EXPECT_EQ(canvas().glyphs[511].pos, 2u * 511 + 3 * 1024);
    // Again at a recorded position, in another colour: replaced.
    tf::blit(G_A, 5, 1, 2, 2, 7);
    EXPECT_EQ(canvas().count, 512u);
    EXPECT_EQ(canvas().glyphs[5].glyph, G_A);
    EXPECT_EQ(canvas().glyphs[5].colour, 7);
}

TEST_F(TextFont, GlyphsOutsideTheFontBlockAreNotRecorded)
{
    tf::set_canvas(64, 16);
    // No image header before the texels; an image between two glyph offsets.
    tf::hook(tf::IMAGES + 0x10, 0, 0, 2, 2, 1);
    tf::put32(tf::IMAGES + 0x40, 0x324D4954);
    tf::hook(tf::IMAGES + 0x80, 0, 0, 2, 2, 1);
    // Addresses that are no EE memory: the slow path would stop the program.
    tf::hook(0x10003000, 0, 0, 2, 2, 1);
    tf::hook(tf::glyph_src(G_A), 0, 0, 12, 16, 1, 0x1000F000);
    tf::hook(0x02000020, 0, 0, 2, 2, 1);
    EXPECT_EQ(canvas().count, 0u);
    // The font block gone: nothing is identified any more.
    tf::put32(tf::BLOCK, 0);
    tf::blit(G_A, 0, 0, 12, 16, 1);
    EXPECT_EQ(canvas().count, 0u);
    tf::put32(tf::BLOCK, 0x00464A46);
    tf::blit(G_A, 0, 0, 12, 16, 1);
    EXPECT_EQ(canvas().count, 1u);
    // With the debug switch the refused glyph is logged; it stays unrecorded.
    setenv("TOVASK_FONT_DEBUG", "", 1);
    text_font_reset();
    tf::hook(tf::IMAGES + 0x80, 0, 0, 2, 2, 1);
    EXPECT_EQ(canvas().count, 0u);
}

TEST_F(TextFont, CanvasBufferAndStrideComeFromTheObject)
{
    struct Case {
        uint32_t buffer, stride;
        bool recorded;
    } cases[] = {{0, 64, false},
                 {tf::CANVAS, 0, false},
                 {tf::CANVAS, 1025, false},
                 {tf::CANVAS, 1024, true},
                 {0x01FFFF00, 64, true}};
    for (const Case &c : cases) {
        text_font_reset();
        tf::put32(tf::OBJECT + 372, c.buffer);
        tf::put32(tf::OBJECT + 392, c.stride);
        tf::hook(tf::glyph_src(G_A), 0, 0, 12, 16, 1);
        EXPECT_EQ(canvas().count, c.recorded ? 1u : 0u) << std::hex << c.buffer << " " << c.stride;
    }
    // That canvas's rows run past the end of memory: the check of its first
    // glyph cannot read them, so the next glyph is refused.
    tf::hook(tf::glyph_src(G_A), 8, 0, 12, 16, 1);
    EXPECT_EQ(canvas().count, 1u);
    EXPECT_EQ(text_previous[0].addr, 0u);
}

TEST_F(TextFont, TheCharacterMapTakesTheFirstTableFirst)
{
    // Second table's glyph numbers follow the first table's count (3 here);
    // glyphs above 1692 and glyphs already mapped are skipped.
    tf::set_tables({{'A', G_A}, {'Z', 1693}, {'B', G_W}},
                   {{'C', G_A}, {'D', (uint16_t)(G_LAST - 3)}, {'E', (uint16_t)(G_LAST - 2)}, {'F', 0}});
    tf::set_box_glyph(G_LAST, 2, 2);
    tf::set_box_glyph(3, 2, 2);
    tf::set_canvas(64, 16);
    struct Case {
        uint16_t glyph, code;
    } cases[] = {{G_A, 'A'}, {G_W, 'B'}, {4, 'C'}, {G_LAST, 'D'}, {3, 'F'}, {G_NONE, 0}};
    int x = 0;
    for (const Case &c : cases) {
        tf::blit(c.glyph, x, 0, 2, 2, 1);
        ASSERT_EQ(canvas().count, (uint32_t)x + 1);
        EXPECT_EQ(canvas().glyphs[x].code, c.code) << c.glyph;
        x++;
    }
}

TEST_F(TextFont, AGlyphTableRunningPastMemoryIsCut)
{
    release_addrs.data_glyph_codes = EE_RAM_SIZE - 12;  // room for two entries
    release_addrs.data_glyph_codes2 = 0x10000000;       // not memory: skipped
    tf::put16(EE_RAM_SIZE - 12, 60000);
    tf::put16(EE_RAM_SIZE - 8, 'Q');
    tf::put16(EE_RAM_SIZE - 6, G_A);
    tf::put16(EE_RAM_SIZE - 4, 'R');
    tf::put16(EE_RAM_SIZE - 2, G_W);
    tf::set_canvas(64, 16);
    tf::blit(G_A, 0, 0, 12, 16, 1);
    tf::blit(G_W, 8, 0, 12, 16, 1);
    ASSERT_EQ(canvas().count, 2u);
    EXPECT_EQ(canvas().glyphs[0].code, 'Q');
    EXPECT_EQ(canvas().glyphs[1].code, 'R');

    // Only the count fits before the end: no entries.
    text_font_reset();
    release_addrs = release_addrs_table[0];
    release_addrs.data_glyph_codes2 = EE_RAM_SIZE - 2;
    tf::put16(EE_RAM_SIZE - 2, 0xFFFF);
    tf::set_canvas(64, 16);
    tf::blit(G_A, 0, 0, 12, 16, 1);
    ASSERT_EQ(canvas().count, 1u);
    EXPECT_EQ(canvas().glyphs[0].code, 'A');
}

TEST_F(TextFont, ARedrawnTextHasFillAndOutlineWhereItsGlyphsAre)
{
    const uint32_t S = 128, H = 32;
    tf::set_canvas(S, H);
    tf::blit(G_A, 8, 8, 12, 16, 2);   // column 16
    tf::blit(G_W, 16, 8, 12, 16, 2);  // column 32
    auto tex = tf::texture(S, S, H);
    tf::Redraw r;
    tf::redraw(r, tex, S, H);
    ASSERT_NE(r.pic, nullptr);
    EXPECT_EQ(r.w, 4 * S);
    EXPECT_EQ(r.h, 4 * H);
    EXPECT_EQ(r.background, 0u);
    // Box: the glyphs' cells with 48 pixels around, cut at the texture.
    EXPECT_EQ(r.box.x, 4 * 16 - 48u);
    EXPECT_EQ(r.box.y, 0u);
    EXPECT_EQ(r.box.w, 4 * (32 + 12) + 48 - r.box.x);
    EXPECT_EQ(r.box.h, 4 * H);
    // In each cell: the character's fill, an outline around it, background
    // left; nothing of another colour anywhere.
    for (uint32_t col : {16u, 32u}) {
        uint32_t x0 = 4 * col - r.box.x, y0 = 4 * 8;
        Coverage c = coverage(r, r.box.w, x0, y0, x0 + 48, y0 + 64, 2);
        EXPECT_GT(c.fill, 300u) << col;
        EXPECT_GT(c.outline, 100u) << col;
        EXPECT_GT(c.background, 200u) << col;
    }
    Coverage all = coverage(r, r.box.w, 0, 0, r.box.w, r.box.h, 2);
    EXPECT_EQ(all.other, 0u);
    // Above the capital height nothing is drawn.
    EXPECT_EQ(coverage(r, r.box.w, 0, 0, r.box.w, 4 * 8 - 8, 2).fill, 0u);

    // Uploaded again: the same picture.
    tf::Redraw again;
    tf::redraw(again, tex, S, H);
    ASSERT_NE(again.pic, nullptr);
    EXPECT_EQ(memcmp(again.pic, r.pic, (size_t)r.box.w * r.box.h * 4), 0);
    // One texel off: not this text.
    tex[8 * S + 17] ^= 1;
    tf::Redraw off;
    tf::redraw(off, tex, S, H);
    EXPECT_EQ(off.pic, nullptr);
}

TEST_F(TextFont, CharactersWithoutAnOutlineAreTheGameGlyphsEnlarged)
{
    const uint32_t S = 64, H = 24;
    for (uint16_t g : {G_NONE, G_KANA}) {  // no character; one the font lacks
        text_font_reset();
        tf::set_canvas(S, H);
        tf::blit(g, 3, 4, 12, 16, 5);
        auto tex = tf::texture(S, S, H);
        tf::Redraw r;
        tf::redraw(r, tex, S, H);
        ASSERT_NE(r.pic, nullptr) << g;
        for (uint32_t y = 0; y < r.box.h; y++)
            for (uint32_t x = 0; x < r.box.w; x++)
                ASSERT_EQ(r.pic[(size_t)y * r.box.w + x], tex[(size_t)((y + r.box.y) / 4) * S + (x + r.box.x) / 4])
                    << g << " at " << x << "," << y;
    }
}

TEST_F(TextFont, AWideCharacterIsSqueezedIntoItsCell)
{
    const uint32_t S = 128, H = 24;
    auto width_of = [&](uint32_t cell) {
        text_font_reset();
        tf::set_box_glyph(G_W, cell, 16);
        tf::set_canvas(S, H);
        tf::blit(G_W, 20, 4, cell, 16, 1);  // column 40
        tf::Redraw r;
        tf::redraw(r, tf::texture(S, S, H), S, H);
        EXPECT_NE(r.pic, nullptr);
        if (!r.pic) return 0;
        auto [first, last] = fill_columns(r, 0, r.box.w, 1);
        EXPECT_GE(first, 0);
        return last - first + 1;
    };
    int narrow = width_of(8), wide = width_of(20);
    // The cell less two texels, four pixels each; unsqueezed W is wider.
    EXPECT_LE(narrow, (8 - 2) * 4 + 2);
    EXPECT_GT(wide, (8 - 2) * 4 + 16);
    // A cell of one or two texels leaves no room (the squeeze would draw
    // nothing, or a mirror image): the game's glyph, enlarged.
    for (uint32_t cell : {1u, 2u}) {
        text_font_reset();
        tf::set_box_glyph(G_W, cell, 4);
        tf::set_canvas(S, H);
        tf::blit(G_W, 20, 4, cell, 4, 1);
        auto tex = tf::texture(S, S, H);
        tf::Redraw r;
        tf::redraw(r, tex, S, H);
        ASSERT_NE(r.pic, nullptr);
        for (uint32_t y = 0; y < r.box.h; y++)
            for (uint32_t x = 0; x < r.box.w; x++)
                ASSERT_EQ(r.pic[(size_t)y * r.box.w + x], tex[(size_t)((y + r.box.y) / 4) * S + (x + r.box.x) / 4])
                    << cell << " at " << x << "," << y;
    }
}

TEST_F(TextFont, TheOutlineRaisesTheDiscAroundEveryEdgePixel)
{
    ASSERT_EQ(font_enabled(), 1);
    std::lock_guard<std::mutex> lock(text_canvas_lock);
    ASSERT_TRUE(font_face_ready());
    // Wide and narrow renders: a character squeezed into a small cell, strokes
    // narrower than sixteen pixels.
    struct Case {
        uint32_t cell, code;
    } cases[] = {{12, 'A'}, {12, 'W'}, {12, 'o'}, {12, 0xC6}, {12, 'l'}, {12, '|'}, {4, 'W'}, {3, 'M'}};
    for (const Case &k : cases) {
        const uint32_t code = k.code;
        const FontGlyph *g = font_glyph(k.cell, code);
        ASSERT_NE(g->fill, nullptr) << code;
        const int w = (int)g->width, h = (int)g->rows;
        auto fill = [&](int x, int y) { return (int)g->fill[y * w + x]; };
        std::vector<uint8_t> expect((size_t)w * h, 0);
        for (int y = 5; y < h - 5; y++)
            for (int x = 5; x < w - 5; x++) {
                int v = fill(x, y);
                if (!v || (v == 255 && fill(x - 1, y) == 255 && fill(x + 1, y) == 255 && fill(x, y - 1) == 255 &&
                           fill(x, y + 1) == 255))
                    continue;
                for (int dy = -5; dy <= 5; dy++)
                    for (int dx = -5; dx <= 5; dx++)
                        if (dx * dx + dy * dy <= 25) {
                            uint8_t &e = expect[(size_t)(y + dy) * w + x + dx];
                            e = std::max<uint8_t>(e, (uint8_t)v);
                        }
            }
        EXPECT_EQ(memcmp(expect.data(), g->outline, expect.size()), 0) << code;
        // The fill sits inside a blank border of five pixels.
        for (int x = 0; x < w; x++) EXPECT_EQ(fill(x, 0) | fill(x, h - 1), 0);
    }
}

TEST_F(TextFont, AClearedCanvasKeepsItsOldTextInThePreviousCopy)
{
    const uint32_t S = 64, H = 20;
    tf::set_canvas(S, H);
    tf::blit(G_A, 0, 2, 12, 16, 1);
    tf::blit(G_W, 8, 2, 12, 16, 1);
    auto old_text = tf::texture(S, S, H);
    // The game clears the canvas and writes another text.
    tf::set_canvas(S, H);
    tf::blit(G_I, 4, 2, 12, 16, 3);
    auto new_text = tf::texture(S, S, H);
    EXPECT_EQ(canvas().count, 1u);
    EXPECT_EQ(text_previous[0].count, 2u);
    tf::Redraw a, b;
    tf::redraw(a, old_text, S, H);
    tf::redraw(b, new_text, S, H);
    ASSERT_NE(a.pic, nullptr);
    ASSERT_NE(b.pic, nullptr);
    EXPECT_GT(coverage(a, a.box.w, 0, 0, a.box.w, a.box.h, 1).fill, 0u);
    EXPECT_GT(coverage(b, b.box.w, 0, 0, b.box.w, b.box.h, 3).fill, 0u);
    // Cleared again for a glyph of odd width, whose row's last texel lies
    // past the bytes copied: its record keeps none of the one before.
    tf::set_glyph(20, 3, 1, [](uint32_t c, uint32_t) { return 5 + c; });
    tf::set_canvas(S, H);
    tf::blit(20, 4, 2, 3, 1, 2);
    ASSERT_EQ(canvas().count, 1u);
    tf::Redraw c;
    tf::redraw(c, tf::texture(S, S, H), S, H);
    EXPECT_NE(c.pic, nullptr);
    // Another stride restarts the list too, and a 49th canvas takes the
    // least recently used slot.
    tf::set_canvas(S / 2, H);
    tf::blit(G_A, 0, 0, 12, 16, 1);
    EXPECT_EQ(canvas().stride, S / 2);
    EXPECT_EQ(canvas().count, 1u);
    for (uint32_t i = 1; i <= TEXT_CANVASES; i++) {
        tf::set_canvas(S, H, tf::CANVAS + i * 0x1000);
        tf::blit(G_A, 0, 0, 12, 16, 1);
    }
    EXPECT_EQ(canvas(0).addr, tf::CANVAS + TEXT_CANVASES * 0x1000);
    EXPECT_EQ(text_previous[0].addr, 0u);
    EXPECT_EQ(canvas(1).addr, tf::CANVAS + 0x1000);
}

TEST_F(TextFont, AWiderTextureKeepsItsOtherColumnsAsTheGameDrewThem)
{
    const uint32_t S = 32, W = 64, H = 20;
    tf::set_canvas(S, H);
    tf::blit(G_A, 2, 2, 12, 16, 1);
    auto tex = tf::texture(S, W, H);
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = S; x < W; x++) tex[y * W + x] = (uint8_t)(0x40 + (x + y) % 7);
    tf::Redraw r;
    tf::redraw(r, tex, W, H);
    ASSERT_NE(r.pic, nullptr);
    EXPECT_EQ(r.box.w, 0u);
    EXPECT_EQ(r.w, 4 * W);
    EXPECT_EQ(r.h, 4 * H);
    for (uint32_t y = 0; y < r.h; y++)
        for (uint32_t x = 4 * S; x < r.w; x++) ASSERT_EQ(r.pic[(size_t)y * r.w + x], tex[(y / 4) * W + x / 4]);
    Coverage c = coverage(r, r.w, 0, 0, 4 * S, r.h, 1);
    EXPECT_GT(c.fill, 300u);
    EXPECT_EQ(c.other, 0u);
    // Narrower than the canvas: no match.
    tf::Redraw narrow;
    auto small = tf::texture(S, S / 2, H);
    tf::redraw(narrow, small, S / 2, H);
    EXPECT_EQ(narrow.pic, nullptr);
}

TEST_F(TextFont, BadTexturesAreRefused)
{
    tf::set_canvas(64, 16);
    tf::blit(G_A, 0, 0, 12, 16, 1);
    auto tex = tf::texture(64, 64, 16);
    auto pal = tf::index_palette();
    uint32_t w, h, bg;
    FontBox box;
    EXPECT_EQ(font_render_texture(tex.data(), 0, 16, pal.data(), &w, &h, &box, &bg), nullptr);
    EXPECT_EQ(font_render_texture(tex.data(), 64, 0, pal.data(), &w, &h, &box, &bg), nullptr);
    std::vector<uint8_t> big(1025 * 16);
    EXPECT_EQ(font_render_texture(big.data(), 1025, 16, pal.data(), &w, &h, &box, &bg), nullptr);
    EXPECT_EQ(font_render_texture(tex.data(), 64, 16, nullptr, &w, &h, &box, &bg), nullptr);
    EXPECT_EQ(font_render_texture(nullptr, 64, 16, pal.data(), &w, &h, &box, &bg), nullptr);
    // Taller than the canvas's glyphs need, shorter than they are.
    std::vector<uint8_t> short_tex(tex.begin(), tex.begin() + 64 * 8);
    EXPECT_EQ(font_render_texture(short_tex.data(), 64, 8, pal.data(), &w, &h, &box, &bg), nullptr);
    uint32_t *pic = font_render_texture(tex.data(), 64, 16, pal.data(), &w, &h, &box, &bg);
    EXPECT_NE(pic, nullptr);
    free(pic);
}

// The redraw as the glyph list describes it, drawn plainly: box, five
// planes, glyphs in list order, indices, then the palette.
struct Picture {
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> index;  // of the box
    uint32_t w = 0, h = 0, background = 0;
    FontBox box{};
};
Picture direct_redraw(const TextCanvas &cv, const std::vector<uint8_t> &tex, uint32_t w, uint32_t h,
                      const std::vector<uint32_t> &pal)
{
    const int64_t S = cv.stride;
    int64_t x0 = 4 * S, y0 = 4 * (int64_t)h, x1 = 0, y1 = 0;
    for (uint32_t i = 0; i < cv.count; i++) {
        const TextGlyph &g = cv.glyphs[i];
        int64_t cx = 4 * (g.pos % S), cy = 4 * (g.pos / S);
        x0 = std::min(x0, cx - 48);
        y0 = std::min(y0, cy - 48);
        x1 = std::max(x1, cx + 4 * g.w + 48);
        y1 = std::max(y1, cy + 4 * g.h + 48);
    }
    x0 = std::max<int64_t>(x0, 0);
    y0 = std::max<int64_t>(y0, 0);
    x1 = std::max(std::min<int64_t>(x1, 4 * S), x0);
    y1 = std::max(std::min<int64_t>(y1, 4 * (int64_t)h), y0);
    const int64_t bw = x1 - x0, bh = y1 - y0;
    std::vector<uint8_t> fill(bw * bh), colour(bw * bh), raw(bw * bh), outline(bw * bh), outline_colour(bw * bh);
    for (uint32_t i = 0; i < cv.count; i++) {
        const TextGlyph &g = cv.glyphs[i];
        int64_t J = 4 * (g.pos % S) - x0, K = 4 * (g.pos / S) - y0;
        std::lock_guard<std::mutex> lock(text_canvas_lock);
        const FontGlyph *fg = font_glyph(g.w, g.code);
        if (fg->fill) {
            for (int64_t r = 0; r < fg->rows; r++)
                for (int64_t c = 0; c < fg->width; c++) {
                    int64_t x = J + fg->left + c, y = K + fg->top + r;
                    if (x < 0 || y < 0 || x >= bw || y >= bh) continue;
                    size_t at = y * bw + x, from = r * fg->width + c;
                    if (fg->fill[from] > fill[at]) fill[at] = fg->fill[from], colour[at] = g.colour;
                    if (fg->outline[from] > outline[at]) outline[at] = fg->outline[from], outline_colour[at] = g.colour;
                }
            continue;
        }
        for (int64_t y = std::max<int64_t>(K, 0); y < std::min<int64_t>(K + 4 * g.h, bh); y++)
            for (int64_t x = std::max<int64_t>(J, 0); x < std::min<int64_t>(J + 4 * g.w, bw); x++) {
                uint32_t t = text_glyph_texel(g, (uint32_t)(x - J) / 4, (uint32_t)(y - K) / 4);
                if (t > raw[y * bw + x]) raw[y * bw + x] = (uint8_t)t, colour[y * bw + x] = g.colour;
            }
    }
    std::vector<uint8_t> index(bw * bh);
    for (size_t i = 0; i < index.size(); i++) {
        uint32_t n = (3 * outline[i] + 127) / 255;
        index[i] = raw[i]    ? colour[i] * 16 + raw[i]
                   : fill[i] ? colour[i] * 16 + (12 * fill[i] + 127) / 255 + 3
                   : n       ? outline_colour[i] * 16 + n
                             : 0;
    }
    Picture p;
    p.w = 4 * w;
    p.h = 4 * h;
    p.background = pal[0];
    p.index = index;
    if (w == cv.stride) {
        if (!bw || !bh) {
            p.pixels = {pal[0]};
            p.box = {0, 0, 1, 1};
            return p;
        }
        for (uint8_t i : index) p.pixels.push_back(pal[i]);
        p.box = {(uint32_t)x0, (uint32_t)y0, (uint32_t)bw, (uint32_t)bh};
        return p;
    }
    for (int64_t y = 0; y < 4 * (int64_t)h; y++)
        for (int64_t x = 0; x < 4 * (int64_t)w; x++) {
            bool in_box = x >= x0 && x < x1 && y >= y0 && y < y1;
            p.pixels.push_back(x >= 4 * S ? pal[tex[(y / 4) * w + x / 4]]
                               : in_box   ? pal[index[(y - y0) * bw + (x - x0)]]
                                          : pal[0]);
        }
    return p;
}

uint64_t picture_hash(const tf::Redraw &r)
{
    size_t n = r.box.w ? (size_t)r.box.w * r.box.h : (size_t)r.w * r.h;
    uint64_t x = 0xCBF29CE484222325ull;
    auto mix = [&](uint32_t v) { x = (x ^ v) * 0x100000001B3ull; };
    for (uint32_t v : {r.w, r.h, r.background, r.box.x, r.box.y, r.box.w, r.box.h}) mix(v);
    for (size_t i = 0; i < n; i++) mix(r.pic[i]);
    return x;
}

std::vector<uint32_t> random_palette(uint32_t seed)
{
    std::vector<uint32_t> p(256);
    for (uint32_t i = 0; i < 256; i++) p[i] = (i + seed) * 0x9E3779B1u;
    return p;
}

// Whole pictures, hashed: text with fill and outline in several colours,
// overlapping cells, a squeezed wide character, the game's glyphs where the
// font has none, a cell too narrow to squeeze into, two characters that
// share a glyph-cache slot, text at the texture's edges, a texture wider
// than its canvas. The hashes are of this font file's renders.
TEST_F(TextFont, RedrawnTextsKeepTheirExactPictures)
{
    tf::set_tables({{'A', G_A}, {'W', G_W}, {'i', G_I}, {0x3042, G_KANA}, {'g', 6}, {'s', 7}, {'j', 8}}, {});
    for (uint16_t g : {6, 7, 8}) tf::set_box_glyph(g, 12, 16);
    tf::set_box_glyph(9, 2, 16);
    struct Blit {
        uint16_t glyph;
        int32_t x, y;
        uint32_t w, h, colour;
    };
    struct Case {
        const char *name;
        uint32_t stride, w, h;
        std::vector<Blit> blits;
        uint64_t hash;
    } cases[] = {
        {"line",
         128,
         128,
         24,
         {{G_A, 2, 4, 12, 16, 1},
          {G_W, 8, 4, 12, 16, 2},
          {G_I, 13, 4, 12, 16, 1},
          {6, 18, 4, 12, 16, 15},
          {7, 24, 4, 8, 16, 3},
          {G_KANA, 28, 4, 12, 16, 4},
          {G_NONE, 36, 4, 12, 16, 0},
          {9, 44, 4, 2, 16, 5},
          {8, 46, 4, 12, 16, 1},
          {G_A, 52, 4, 12, 16, 6}},
         0xAC591329577A536Eull},
        {"edges",
         64,
         64,
         32,
         {{G_W, 0, 0, 12, 16, 1}, {G_A, 26, 16, 12, 16, 2}, {G_W, 6, 3, 12, 16, 3}, {7, 0, 16, 8, 16, 9}},
         0x6EB780C05E48733Bull},
        {"wider texture",
         40,
         72,
         20,
         {{G_A, 1, 2, 12, 16, 1}, {G_KANA, 8, 2, 12, 16, 2}, {G_W, 14, 2, 12, 16, 3}},
         0x97A7552947B183A8ull},
    };
    for (const Case &c : cases) {
        text_canvases_reset();
        tf::set_canvas(c.stride, c.h);
        for (const Blit &b : c.blits) tf::blit(b.glyph, b.x, b.y, b.w, b.h, b.colour);
        ASSERT_EQ(canvas().count, c.blits.size()) << c.name;
        auto tex = tf::texture(c.stride, c.w, c.h);
        for (uint32_t y = 0; y < c.h; y++)
            for (uint32_t x = c.stride; x < c.w; x++) tex[y * c.w + x] = (uint8_t)(x * 31 + y * 7);
        tf::Redraw r;
        tf::redraw(r, tex, c.w, c.h, random_palette(c.w));
        ASSERT_NE(r.pic, nullptr) << c.name;
        EXPECT_EQ(picture_hash(r), c.hash) << c.name << std::hex << " 0x" << picture_hash(r);
    }
}

// Random texts of random glyph shapes and sizes, in any colours, in one or
// two, with and without the game's own glyphs: each redraw, and the same
// upload again, equals the plain drawing of its glyph list.
TEST_F(TextFont, RedrawsEqualThePlainDrawingOfTheirGlyphs)
{
    const uint16_t codes[] = {'A', 'W', 'i', 'g', 'j', 'M', 's', '@', 0x3042, 0};
    std::vector<std::pair<uint16_t, uint16_t>> table;
    for (uint16_t g = 1; g < 10; g++) table.push_back({codes[g - 1], g});
    tf::set_tables(table, {});
    std::mt19937 rng(7);
    auto below = [&](uint32_t n) { return (uint32_t)(rng() % n); };
    for (uint16_t g = 1; g <= 10; g++) {
        uint8_t *p = ee_host_ptr(tf::glyph_src(g));
        for (uint32_t i = 0; i < tf::IMAGE - 64; i++) p[i] = below(3) ? (uint8_t)rng() : 0;
    }
    int redrawn = 0;
    for (int round = 0; round < 60; round++) {
        text_canvases_reset();
        // Colours: any, one for the whole text, or two. Every fourth text
        // has only characters the font has, in cells with room for them.
        const uint32_t colours = round % 3, colour = below(16), other = below(16);
        const uint32_t glyphs = round % 4 == 3 ? 8 : 10, narrowest = glyphs == 8 ? 3 : 1;
        const uint32_t S = 16 + below(200), H = 16 + below(48), W = below(3) ? S : S + 1 + below(40);
        tf::set_canvas(S, H);
        std::vector<uint32_t> taken;
        uint32_t first_col = 0, first_row = 0, first_w = 0, first_h = 0;
        for (uint32_t n = 1 + below(60), tries = 0; taken.size() < n && tries < 500; tries++) {
            uint32_t w = narrowest + below(std::min<uint32_t>(17, S) + 1 - narrowest), h = 1 + below(std::min<uint32_t>(353 / w, H));
            h = std::min(h, 20u);
            uint32_t col = 2 * below((S - w) / 2 + 1), row = below(H - h + 1), pos = col + row * S;
            // Keep the first glyph whole, so the list is not restarted.
            bool over = !taken.empty() && col < first_col + first_w && first_col < col + w &&
                        row < first_row + first_h && first_row < row + h;
            if (over || std::find(taken.begin(), taken.end(), pos) != taken.end()) continue;
            if (taken.empty()) first_col = col, first_row = row, first_w = w, first_h = h;
            taken.push_back(pos);
            uint32_t c = colours == 0 ? below(16) : colours == 1 || below(2) ? colour : other;
            tf::blit(1 + below(glyphs), (int32_t)col / 2, (int32_t)row, w, h, c);
        }
        ASSERT_EQ(canvas().count, taken.size());
        auto tex = tf::texture(S, W, H);
        for (uint32_t y = 0; y < H; y++)
            for (uint32_t x = S; x < W; x++) tex[y * W + x] = (uint8_t)rng();
        auto pal = random_palette(round);
        tf::Redraw r;
        tf::redraw(r, tex, W, H, pal);
        ASSERT_NE(r.pic, nullptr) << round;
        Picture p = direct_redraw(canvas(), tex, W, H, pal);
        ASSERT_EQ(r.w, p.w);
        ASSERT_EQ(r.h, p.h);
        EXPECT_EQ(r.background, p.background);
        ASSERT_EQ(r.box.x, p.box.x) << round;
        ASSERT_EQ(r.box.y, p.box.y) << round;
        ASSERT_EQ(r.box.w, p.box.w) << round;
        ASSERT_EQ(r.box.h, p.box.h) << round;
        ASSERT_EQ(memcmp(r.pic, p.pixels.data(), p.pixels.size() * 4), 0) << round << ": " << S << "x" << H;
        // The indices kept for the next upload are the plain drawing's too.
        const TextCanvas &cv = canvas();
        ASSERT_TRUE(cv.pic_valid);
        ASSERT_EQ((size_t)(cv.x1 - cv.x0) * (cv.y1 - cv.y0), p.index.size());
        ASSERT_EQ(memcmp(cv.pic, p.index.data(), p.index.size()), 0) << round;
        tf::Redraw again;
        tf::redraw(again, tex, W, H, pal);
        ASSERT_NE(again.pic, nullptr) << round;
        ASSERT_EQ(memcmp(again.pic, p.pixels.data(), p.pixels.size() * 4), 0) << round << " again";
        redrawn++;
    }
    EXPECT_EQ(redrawn, 60);
}

// Texts on canvases of one stride, each uploaded while the canvases before
// it hold texts already matched once: a canvas tried on the way may get its
// texels hashed beside the upload's, and each upload still finds its own.
TEST_F(TextFont, EachUploadFindsItsCanvasAmongOthersOfItsStride)
{
    const uint32_t S = 64, H = 20;
    const std::vector<uint32_t> palette = tf::index_palette();
    auto text = [&](uint32_t i, uint16_t g1, uint16_t g2) {
        tf::set_canvas(S, H, tf::CANVAS + i * 0x1000);
        tf::blit(g1, 0, 2, 12, 16, 1 + i);
        tf::blit(g2, 8, 2, 12, 16, 1 + i);
        return tf::texture(S, S, H, tf::CANVAS + i * 0x1000);
    };
    auto matches = [&](const std::vector<uint8_t> &t, uint32_t i) {
        tf::Redraw r;
        tf::redraw(r, t, S, H);
        ASSERT_NE(r.pic, nullptr) << i;
        Picture p = direct_redraw(canvas(i), t, S, H, palette);
        ASSERT_EQ(r.box.w * r.box.h, p.pixels.size()) << i;
        EXPECT_EQ(memcmp(r.pic, p.pixels.data(), p.pixels.size() * 4), 0) << i;
    };
    auto a = text(0, G_A, G_W);
    matches(a, 0);
    auto b = text(1, G_W, G_I), c = text(2, G_I, G_A);
    // Canvas 0 needs the upload's hash first, canvas 1 its own.
    matches(c, 2);
    matches(b, 1);
    auto d = text(3, G_A, G_I);
    matches(d, 3);
    matches(a, 0);
    matches(c, 2);
}

// One redrawn text, written where the build can look at it.
TEST_F(TextFont, ARedrawnTextIsWrittenAsAPicture)
{
    const uint32_t S = 128, H = 24;
    tf::set_canvas(S, H);
    uint16_t text[] = {G_A, G_W, G_I, G_KANA, G_A};
    for (int i = 0; i < 5; i++) tf::blit(text[i], 4 + 7 * i, 4, 12, 16, 1);
    std::vector<uint32_t> pal(256, 0x80402010);
    for (uint32_t n = 1; n < 16; n++) {
        uint32_t v = n <= 3 ? 0x10 * n : 0x40 + 0xBF * (n - 3) / 12;
        pal[16 + n] = 0x80000000u | v << 16 | v << 8 | v;
    }
    tf::Redraw r;
    tf::redraw(r, tf::texture(S, S, H), S, H, pal);
    ASSERT_NE(r.pic, nullptr);
    const char *dir = getenv("TOVASK_BINARY_DIR");
    std::string out = std::string(dir ? dir : ".") + "/text_redraw.png";
    char err[256];
    EXPECT_EQ(texpack_png_write(out.c_str(), r.pic, r.box.w, r.box.h, err, sizeof err), 0) << err;
}

}  // namespace
