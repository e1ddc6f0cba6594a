// The training menu: its keys, the pad filter that keeps menu input from the
// game, and the overlay with the menu, the damage panels and the input list.
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>

#include "game/fight_hooks.h"
#include "game/training.h"
#include "game/training_internal.h"
#include "gs/display/font8x8.h"

namespace {

enum : uint16_t {
    PAD_SELECT = 0x1,
    PAD_START = 0x8,
    PAD_UP = 0x10,
    PAD_RIGHT = 0x20,
    PAD_DOWN = 0x40,
    PAD_LEFT = 0x80,
    PAD_CIRCLE = 0x2000,
    PAD_CROSS = 0x4000,
};
// These equal SDL_SCANCODE_ESCAPE and SDL_SCANCODE_F5, the numbers SDL gives as key scancodes.
enum { SCANCODE_ESCAPE = 41, SCANCODE_F5 = 62 };
constexpr int ROWS = TRAINING_OPTION_COUNT;
// Row to option index.
constexpr int menu_order[ROWS] = {0, 1, 10, 2, 8, 9, 3, 4, 5, 6, 7};
// Indexed by option, not by row: draw_menu goes from row to option through menu_order first. A new
// option needs its name at its own index here and a place in menu_order.
constexpr const char *menu_names[TRAINING_OPTION_COUNT] = {
    "Training mode",
    "Opponent (computer)",
    "Infinite life",
    "Show damage",
    "Show inputs",
    "Auto-mash (Zenthra)",
    "Revival (Selvine)",
    "Zenthra Counter",
    "Vimra always full",
    "Infinite time",
    "Block",
};

// Main thread only: the menu and the filter's memory of the pad.
struct Menu {
    bool open = false;
    int cursor = 0;
    // The raw pad word of the last poll, before any filtering; training_menu_pad finds new presses
    // against it.
    uint16_t previous = 0;
    uint16_t mask = 0;  // held buttons kept from the game until released
} menu;

// Red goes into the lowest byte, so on a little-endian host the bytes lie in memory as R, G, B, A,
// the layout training_overlay_draw asks of its surface.
constexpr uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return r | g << 8 | b << 16 | a << 24;
}
constexpr uint32_t PANEL = rgba(0, 0, 0, 160), WHITE = rgba(255, 255, 255, 255), GOLD = rgba(255, 220, 0, 255);

struct Canvas {
    uint32_t *px;
    int w, h;
    void fill(int x, int y, int rw, int rh, uint32_t c)
    {
        // The start is clamped to 0 but the end still counts from the unclamped x and y, so a
        // rectangle partly off the left or top edge keeps its true right and bottom edges.
        for (int yy = y < 0 ? 0 : y; yy < y + rh && yy < h; yy++)
            for (int xx = x < 0 ? 0 : x; xx < x + rw && xx < w; xx++) px[(size_t)yy * w + xx] = c;
    }
    void text(int x, int y, uint32_t c, const char *s)
    {
        font8x8_draw(px, w, h, x, y, s, c);
    }
};

const char *value_text(int index)
{
    int v = training_option(index);
    // Asks training_active() rather than the stored value, so a mode switched on through
    // training_override reads "on" while the store still holds 0.
    if (index == OPT_TRAINING_MODE) return training_active() ? "on" : "off";
    if (index == OPT_OPPONENT_IDLE) return v ? "idle" : "plays";
    if (index == OPT_BLOCK) return v == 2 ? "always" : v == 1 ? "after first hit" : "off";
    return v ? "on" : "off";
}

void draw_damage(Canvas &cv, const TrainingSnapshot &s)
{
    int y = (int)(cv.h * 0.2);
    for (int side = 0; side < 2; side++) {
        // At 640 wide the right text starts at 472 and its panel covers 468 to 635; the left panel
        // covers 4 to 171, so both keep a 4 pixel margin.
        int x = side == 0 ? 8 : cv.w - 168;
        char line[64];
        cv.fill(x - 4, y - 4, 168, 36, PANEL);
        snprintf(line, sizeof line, "Life   %6.1f", (double)s.life[side]);
        cv.text(x, y, WHITE, line);
        snprintf(line, sizeof line, "Hit    %6.1f", (double)s.last_hit[side]);
        cv.text(x, y + 10, GOLD, line);
        snprintf(line, sizeof line, "Combo  %6.1f (%d)", (double)s.combo_damage[side], (int)s.combo_hits[side]);
        cv.text(x, y + 20, GOLD, line);
    }
}

void draw_inputs(Canvas &cv, const TrainingSnapshot &s)
{
    static const struct {
        uint16_t bit;
        const char *name;
    } buttons[] = {{0x8000, "Sq"}, {0x1000, "Tr"}, {0x4000, "X"}, {0x2000, "O"},
                   {0x400, "L1"},  {0x800, "R1"},  {0x100, "L2"}, {0x200, "R2"}};
    // Clamped to 0 to 14 lines, which bounds both the panel height and the reads from s.history.
    int n = s.history_count < 0 ? 0 : s.history_count > 14 ? 14 : s.history_count;
    if (n == 0) return;
    int y = (int)(cv.h * 0.36);
    cv.fill(4, y - 4, 136, 10 * n + 6, PANEL);
    for (int i = 0; i < n; i++) {
        uint16_t b = s.history[i].buttons;
        // Directions become numeric keypad digits: right wins over left and up over down. Up with
        // right gives row 2, column 2, index 8, so '9'; no direction gives index 4, so '5'.
        int col = b & PAD_RIGHT ? 2 : b & PAD_LEFT ? 0 : 1;
        int row = b & PAD_UP ? 2 : b & PAD_DOWN ? 0 : 1;
        char text[64] = {"123456789"[3 * row + col], 0};
        for (const auto &bt : buttons) {
            size_t len = strlen(text);
            // Leaves room for another name. All eight buttons with the digit make 23 characters,
            // so this does not cut a line short with the present table; it guards a longer one.
            if (len > 47) break;
            if (b & bt.bit) snprintf(text + len, sizeof text - len, " %s", bt.name);
        }
        char line[96];
        // Texts up to 12 characters keep the frame counts in one column; a longer text pushes its
        // count to the right.
        snprintf(line, sizeof line, "%-12s%3u", text, (unsigned)s.history[i].frames);
        cv.text(8, y + 10 * i, i == 0 ? WHITE : rgba(255, 255, 255, 200), line);
    }
}

void draw_menu(Canvas &cv, int cursor)
{
    // Centres a 352 x 180 block: on 480 x 360 it starts at 64, 90. The eleventh row lies at y +
    // 138, above the footer at y + 156, so more rows need a new height and footer position.
    int x = (cv.w - 352) / 2, y = (cv.h - 180) / 2;
    cv.fill(x - 8, y - 8, 368, 196, PANEL);
    cv.text(x, y, GOLD, "TRAINING AND OPTIONS");
    for (int r = 0; r < ROWS; r++) {
        int index = menu_order[r];
        char line[96];
        snprintf(line, sizeof line, "%c %-26s %s", r == cursor ? '>' : ' ', menu_names[index], value_text(index));
        cv.text(x, y + 18 + 12 * r, r == cursor ? WHITE : rgba(255, 255, 255, 170), line);
    }
    cv.text(x, y + 156, rgba(160, 160, 160, 255), "Cross: change  Circle: close");
}

}  // namespace

int training_menu_key(int scancode)
{
    training_options_load();
    if (scancode == SCANCODE_F5) {
        menu.open = !menu.open;
        return 1;
    }
    // Escape is used up just while the menu is open; otherwise the 0 returned leaves it to the
    // caller.
    if (scancode == SCANCODE_ESCAPE && menu.open) {
        menu.open = false;
        return 1;
    }
    return 0;
}

// Filters one poll of the pad and drives the menu from newly pressed buttons. The game gets 0
// while the menu is open; once it is closed, buttons in the mask stay hidden until they are let
// go. Call it once per poll, in order, since previous and mask carry over.
uint16_t training_menu_pad(uint16_t w)
{
    Menu &m = menu;
    uint16_t pressed = w & ~m.previous;
    m.previous = w;
    // A released button leaves the mask here, so its next press can reach the game again.
    m.mask &= w;
    // Start is withheld for as long as Select is held, not just on the poll that toggles the menu.
    uint16_t passed = w & PAD_SELECT ? w & ~PAD_START : w;
    if (w & PAD_SELECT && pressed & PAD_START) {
        training_options_load();
        // Takes w, not passed, because passed lacks Start. After closing with Select and Start
        // (0x9), letting go of Select first leaves w = 0x8 and mask = 0x8, and the game still sees
        // 0.
        m.mask = w;
        m.open = !m.open;
        return 0;
    }
    if (!m.open) return passed & ~m.mask;
    // Adding ROWS - 1 instead of subtracting 1 keeps the remainder from going negative: row 0 goes
    // to row 10 with eleven rows.
    if (pressed & PAD_UP) m.cursor = (m.cursor + ROWS - 1) % ROWS;
    if (pressed & PAD_DOWN) m.cursor = (m.cursor + 1) % ROWS;
    // Cross and Right both step forward, and they win when Left is pressed in the same poll.
    if (pressed & (PAD_CROSS | PAD_RIGHT)) training_option_step(menu_order[m.cursor], +1);
    else if (pressed & PAD_LEFT) training_option_step(menu_order[m.cursor], -1);
    if (pressed & PAD_CIRCLE) m.open = false;
    // Runs after Circle may have closed the menu, so the closing press is masked too and does not
    // reach the game while it is held.
    m.mask = passed;
    return 0;
}

int training_overlay_paint(uint32_t *px, int w, int h, bool menu_open, int cursor, const TrainingSnapshot *fight)
{
    training_options_load();
    // Leaves before the clear, so a return of 0 means the pixels were not touched.
    if (!menu_open && !fight) return 0;
    Canvas cv{px, w, h};
    // Blending off throughout: every pixel drawn replaces what was there.
    memset(px, 0, (size_t)w * h * 4);
    if (fight) {
        if (training_option(OPT_SHOW_DAMAGE)) draw_damage(cv, *fight);
        if (training_option(OPT_SHOW_INPUTS)) draw_inputs(cv, *fight);
    }
    if (menu_open) draw_menu(cv, cursor);
    return 1;
}

int training_overlay_draw(SDL_Surface *surface)
{
    training_options_load();
    // The panels need both training on and a recent fight; the menu alone is enough to draw
    // without either.
    bool fight = training_active() && training_fight_recent();
    if (!menu.open && !fight) return 0;
    // The overlay is drawn straight into 32-bit RGBA rows without gaps.
    if (!surface || !surface->pixels || !surface->format || surface->format->format != SDL_PIXELFORMAT_RGBA32 ||
        surface->pitch != surface->w * 4)
        return 0;
    // Taken before the surface is locked. After a successful lock there is no early return, so the
    // unlock below is reached.
    TrainingSnapshot snap{};
    if (fight) training_snapshot_get(&snap);
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return 0;
    int r = training_overlay_paint((uint32_t *)surface->pixels, surface->w, surface->h, menu.open, menu.cursor,
                                   fight ? &snap : nullptr);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    return r;
}

bool training_menu_open()
{
    return menu.open;
}

int training_menu_cursor()
{
    return menu.cursor;
}

void training_menu_forget()
{
    menu = Menu{};
}
