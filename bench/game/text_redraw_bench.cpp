// Redraw time of a full-screen text texture (512 x 512, 504 glyphs of 12 x 16
// texels, about 200 distinct characters) against the picture interval:
// with a cold glyph cache (every character rendered), a warm one (the same
// characters elsewhere, so only the picture is drawn again), and the same
// upload once more (hashes, one comparison, the output).
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/quiet_core.h"
#include "game/text_font_fixture.h"
#include "runtime/log.h"
#include "runtime/platform.h"

namespace {

constexpr uint32_t S = 512, H = 512, COLS = 42, ROWS = 12;

std::vector<uint16_t> characters()
{
    std::vector<uint16_t> c;
    for (uint16_t u = 0x21; u < 0x7F; u++) c.push_back(u);
    for (uint16_t u = 0xC0; u <= 0xFF; u++) c.push_back(u);
    for (uint16_t u = 0x391; u <= 0x3A9; u++) c.push_back(u);
    for (uint16_t u = 0x410; u < 0x430; u++) c.push_back(u);
    return c;
}

// Every glyph of the texture, shifted by `shift` characters.
std::vector<uint8_t> draw_text(uint32_t buffer, uint32_t shift)
{
    tf::set_canvas(S, H, buffer);
    uint32_t n = (uint32_t)characters().size();
    for (uint32_t r = 0; r < ROWS; r++)
        for (uint32_t c = 0; c < COLS; c++) tf::blit(1 + (r * COLS + c + shift) % n, 6 * c, 40 * r + 8, 12, 16, 1);
    return tf::texture(S, S, H, buffer);
}

// Of the last picture, so a faster redraw can be seen to draw the same.
uint64_t picture_hash;

struct Time {
    double wall, cpu;
};

Time ms_of_redraw(const std::vector<uint8_t> &tex)
{
    tf::Redraw r;
    double c0 = cpu_now();
    uint64_t t0 = monotonic_ns();
    tf::redraw(r, tex, S, H);
    Time ms{(double)(monotonic_ns() - t0) / 1e6, (cpu_now() - c0) * 1e3};
    if (!r.pic) {
        fprintf(stderr, "the texture was not redrawn\n");
        exit(1);
    }
    picture_hash = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < (size_t)r.box.w * r.box.h; i++) picture_hash = (picture_hash ^ r.pic[i]) * 0x100000001B3ull;
    return ms;
}

}  // namespace

struct Figures {
    std::vector<Time> cold, warm, again;
    uint64_t hashes[2] = {};
};

// Each figure's samples are a case of their own, the core probed around each.
enum { COLD, WARM, AGAIN, FIGURES };

// One of each redraw, from a fresh start of the font; cases COLD, WARM, AGAIN.
void redraw_round(Figures &f, QuietRun &run)
{
    std::vector<uint16_t> chars = characters();
    text_font_reset();
    tf::setup();
    std::vector<std::pair<uint16_t, uint16_t>> table;
    for (uint32_t i = 0; i < chars.size(); i++) table.push_back({chars[i], (uint16_t)(1 + i)});
    tf::set_tables(table, {});
    // Each glyph its own texels, as in the game's font.
    for (uint32_t g = 1; g <= chars.size(); g++)
        tf::set_glyph(g, 12, 16, [g](uint32_t c, uint32_t r) { return (c * 7 + r * 3 + g) % 5 ? 0u : 1 + (g + r) % 15; });
    // Open the face first, so the cold figure is the renders and the picture.
    tf::Redraw none;
    std::vector<uint8_t> blank(16 * 16, 0xEE);
    tf::redraw(none, blank, 16, 16);
    auto texture = draw_text(tf::CANVAS, 0);
    quiet_open(run);
    f.cold.push_back(ms_of_redraw(texture));
    quiet_close(run, COLD);
    uint64_t cold_hash = picture_hash;
    texture = draw_text(tf::CANVAS + 0x80000, 1);
    f.warm.push_back(ms_of_redraw(texture));
    quiet_close(run, WARM);
    uint64_t warm_hash = picture_hash;
    f.again.push_back(ms_of_redraw(texture));
    quiet_close(run, AGAIN);
    if (picture_hash != warm_hash) {
        fprintf(stderr, "the same upload drew another picture\n");
        exit(1);
    }
    f.hashes[0] = cold_hash;
    f.hashes[1] = warm_hash;
}

// Of the undisturbed rounds of case c.
void report(const QuietRun &run, int c, const char *what, const std::vector<Time> &times)
{
    std::vector<double> wall, cpu;
    for (const Time &t : times) {
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
    }
    double median = quiet_median(run, c, wall);
    printf("%-30s median %6.2f ms  min %6.2f ms  (%3.0f%% of 16.7 ms)  processor min %6.2f ms\n", what, median,
           quiet_best(run, c, wall), 100 * median / 16.7, quiet_best(run, c, cpu));
}

// Of each kind of memory, at least 15 rounds, as many as it takes for every
// figure to have 9 with the core undisturbed around its sample. Faulting in
// new pages seems to keep the core busy itself (few of those rounds find it
// undisturbed), so that kind stops sooner.
const QuietRule RULE = {15, 9, 200}, RULE_NEW_MEMORY = {15, 9, 60};

int main()
{
    log_level = 0;
    setenv("TOVASK_FONT", tf::TEST_FONT, 1);
    printf("text texture %ux%u, %u glyphs, %zu characters, result %ux%u\n", S, H, ROWS * COLS, characters().size(),
           4 * S, 4 * H);
    // Where the allocator hands back memory it had (the same text box shown
    // again and again), and where every large buffer is new to the process,
    // so each of its pages is first touched by the redraw. The heap hands out
    // what it has before it maps anything new, so the second kind comes after
    // the first, each round with the free pages given back to the system.
    Figures reused, fresh;
    QuietRun runs[2] = {quiet_run(RULE, FIGURES), quiet_run(RULE_NEW_MEMORY, FIGURES)};
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    do redraw_round(reused, runs[0]);
    while (!quiet_round_done(runs[0]));
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    do {
        malloc_trim(0);
        redraw_round(fresh, runs[1]);
    } while (!quiet_round_done(runs[1]));
    const char *names[2][FIGURES] = {{"cold glyph cache", "warm glyph cache, new picture", "same upload again"},
                                     {"cold, in new memory", "warm, in new memory", "again, in new memory"}};
    const Figures *figures[2] = {&reused, &fresh};
    for (int m = 0; m < 2; m++) {
        report(runs[m], COLD, names[m][COLD], figures[m]->cold);
        report(runs[m], WARM, names[m][WARM], figures[m]->warm);
        report(runs[m], AGAIN, names[m][AGAIN], figures[m]->again);
    }
    printf("(median and min of the undisturbed rounds, at least %d of %d in reused memory, %d of %d in new)\n",
           runs[0].fewest, runs[0].rounds, runs[1].fewest, runs[1].rounds);
    for (int m = 0; m < 2; m++) quiet_report_busy(runs[m], names[m][runs[m].short_case], "times may be high");
    printf("pictures %016llx %016llx\n", (unsigned long long)reused.hashes[0], (unsigned long long)reused.hashes[1]);
    if (fresh.hashes[0] != reused.hashes[0] || fresh.hashes[1] != reused.hashes[1]) {
        fprintf(stderr, "the pictures differ with the memory they are drawn in\n");
        return 1;
    }
    return 0;
}
