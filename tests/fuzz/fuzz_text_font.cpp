// Fuzz target: the text redraw driven by the input. Operations from the input
// set the canvas object (any buffer address and stride), blit glyphs with any
// glyph number, source address, position, size and colour (drawn onto the
// canvas as the game would, or not), clear the canvas, change glyph tables,
// the font block's offsets and glyph texels, and hand textures of any size
// (the canvas's texels, changed or not) to the redraw. With the first byte's
// low bit set the font file itself comes from the input.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/hooks.h"
#include "game/text_font_fixture.h"
#include "runtime/log.h"

namespace {

struct Input {
    const uint8_t *p;
    size_t n;
    uint8_t byte()
    {
        return n ? (n--, *p++) : 0;
    }
    uint16_t half()
    {
        return (uint16_t)(byte() | byte() << 8);
    }
    uint32_t word()
    {
        return (uint32_t)half() | (uint32_t)half() << 16;
    }
};

constexpr uint32_t CANVAS_AREA = 0x100000;  // cleared before every input

// Bytes of EE memory at a that the harness may write, else null.
uint8_t *ee_mem(uint32_t a, uint64_t n)
{
    return hook_ee_range(a, n) && n ? ee_host_ptr(a) : nullptr;
}

uint32_t word_at(uint32_t a)
{
    uint32_t v = 0;
    if (const uint8_t *p = ee_mem(a, 4)) memcpy(&v, p, 4);
    return v;
}

// The game's copy of a glyph onto the canvas, where the canvas is memory.
void draw(uint32_t src, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t colour)
{
    uint32_t buf = word_at(tf::OBJECT + 372), stride = word_at(tf::OBJECT + 392);
    const uint8_t *s = ee_mem(src, w * h / 2);
    uint8_t *d = ee_mem(buf + 2 * x + y * stride, (uint64_t)(h ? h - 1 : 0) * stride + w);
    if (!s || !d || !w || !h) return;
    for (uint32_t r = 0; r < h; r++)
        for (uint32_t c = 0; c < w; c++) {
            uint32_t i = r * (w / 2) + c / 2;
            uint32_t t = i < w * h / 2 ? (c & 1 ? s[i] >> 4 : s[i] & 15) : 0;
            if (t) d[(size_t)r * stride + c] = (uint8_t)((colour & 15) * 16 + t);
        }
}

void redraw(Input &in, const std::vector<uint32_t> &palette)
{
    uint32_t w = in.byte() % 2 ? 1 + in.half() % 1100 : 1 + in.half() % 300;
    uint32_t h = 1 + in.byte() % 96;
    uint32_t buf = word_at(tf::OBJECT + 372), stride = word_at(tf::OBJECT + 392);
    std::vector<uint8_t> tex((size_t)w * h);
    if (stride && stride <= 1024)
        for (uint32_t r = 0; r < h; r++)
            if (const uint8_t *p = ee_mem(buf + r * stride, stride))
                memcpy(&tex[(size_t)r * w], p, std::min(stride, w));
    for (uint32_t k = in.byte() % 4; k; k--) tex[in.word() % tex.size()] ^= in.byte();
    uint32_t ow = 0, oh = 0, bg = 0;
    FontBox box{};
    uint32_t *pic = font_render_texture(tex.data(), w, h, palette.data(), &ow, &oh, &box, &bg);
    if (!pic) return;
    // What the texture cache will read of it.
    uint64_t n = box.w ? (uint64_t)box.w * box.h : (uint64_t)ow * oh;
    if (ow != 4 * w || oh != 4 * h || (box.w && ((uint64_t)box.x + box.w > ow || (uint64_t)box.y + box.h > oh)))
        abort();
    volatile uint32_t sum = 0;
    for (uint64_t i = 0; i < n; i += 97) sum = sum + pic[i];
    sum = sum + pic[n - 1];
    free(pic);
}

char font_file[64];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::vector<uint32_t> palette = tf::index_palette();
    static bool started;
    if (!started) {
        log_level = getenv("FUZZ_TEXT_FONT_LOG") ? 1 : 0;  // quiet unless asked
        snprintf(font_file, sizeof font_file, "/tmp/fuzz_text_font_%d.ttf", (int)getpid());
        atexit([] { unlink(font_file); });  // the fuzzer ends by exit() when its time is up
        tf::setup();
        started = true;
    }
    Input in{data, size};
    uint8_t mode = in.byte();
    if (mode & 1) {
        uint32_t len = in.word() % (in.n + 1);
        FILE *f = fopen(font_file, "wb");
        if (!f) return 0;
        fwrite(in.p, 1, len, f);
        fclose(f);
        in.p += len;
        in.n -= len;
        setenv("TOVASK_FONT", font_file, 1);
    } else {
        setenv("TOVASK_FONT", tf::TEST_FONT, 1);
    }
    if (mode & 2) setenv("TOVASK_FONT_DEBUG", "1", 1);
    else unsetenv("TOVASK_FONT_DEBUG");
    text_font_reset();

    // The same memory for every input: the font block, empty tables, a clear
    // canvas area, the object pointing at it.
    release_addrs = release_addrs_table[mode >> 7];
    memset(ee_host_ptr(tf::BLOCK), 0, tf::IMAGES - tf::BLOCK + FONT_GLYPHS * tf::IMAGE);
    tf::put32(tf::BLOCK, 0x00464A46);
    tf::put32(tf::BLOCK + 4, FONT_GLYPHS);
    for (uint32_t g = 0; g < FONT_GLYPHS; g++) {
        tf::put32(tf::BLOCK + 8 + 4 * g, tf::IMAGES + g * tf::IMAGE - tf::BLOCK);
        tf::put32(tf::IMAGES + g * tf::IMAGE, 0x324D4954);
    }
    for (uint32_t t : {release_addrs.data_glyph_codes, release_addrs.data_glyph_codes2})
        memset(ee_host_ptr(t), 0, 4 * 41);
    tf::set_tables({{'A', 1}, {'W', 2}, {0x3042, 3}, {'g', 4}}, {{'x', 1}});
    for (uint16_t g = 1; g < 8; g++) tf::set_box_glyph(g, 12, 16);
    memset(ee_host_ptr(tf::CANVAS), 0, CANVAS_AREA);
    tf::set_canvas(128, 64);

    for (int ops = 0; in.n && ops < 300; ops++) {
        switch (in.byte() % 8) {
        case 0:
        case 1: {  // a blit of a glyph of the block, drawn first or not
            uint32_t g = in.half() % 1700, src = in.byte() % 8 ? tf::glyph_src(g) : in.word();
            int32_t x = (int8_t)in.byte(), y = (int8_t)in.byte();
            if (in.byte() % 4 == 0) x *= 97, y *= 131;
            int32_t w = (int8_t)in.byte() % 24, h = (int8_t)in.byte() % 24;
            uint32_t colour = in.byte();
            uint8_t how = in.byte();
            if (how & 1 && x >= 0 && y >= 0 && w > 0 && h > 0)
                draw(src, (uint32_t)x, (uint32_t)y, (uint32_t)w, (uint32_t)h, colour);
            tf::hook(src, x, y, w, h, colour, how & 2 ? in.word() : tf::OBJECT);
            break;
        }
        case 2: {  // the object's buffer and stride
            uint32_t buf = in.byte() % 8 ? tf::CANVAS + in.half() * 16u % CANVAS_AREA : in.word();
            uint32_t stride = in.byte() % 4 ? 1 + in.half() % 256 : in.half() % 1100;
            tf::put32(tf::OBJECT + 372, buf);
            tf::put32(tf::OBJECT + 392, stride);
            break;
        }
        case 3:  // the game clears its canvases
            memset(ee_host_ptr(tf::CANVAS), 0, CANVAS_AREA);
            break;
        case 4: {  // a glyph table entry, or its count
            uint32_t t = in.byte() & 1 ? release_addrs.data_glyph_codes2 : release_addrs.data_glyph_codes;
            uint32_t j = in.half() % 40;
            tf::put16(t + 4 * j, in.half());
            tf::put16(t + 4 * j + 2, in.half());
            break;
        }
        case 5: {  // the font block's header or offsets
            uint32_t i = in.half() % (2 + FONT_GLYPHS);
            tf::put32(tf::BLOCK + 4 * i, in.byte() % 2 ? in.word() : word_at(tf::BLOCK + 4 * i) + in.byte() - 128);
            break;
        }
        case 6: {  // glyph texels
            uint32_t g = in.half() % FONT_GLYPHS;
            uint8_t *p = ee_host_ptr(tf::glyph_src(g));
            for (uint32_t k = in.byte() % 16; k; k--) p[in.byte() % 176] = in.byte();
            break;
        }
        case 7: redraw(in, palette); break;
        }
    }
    return 0;
}
