// The window: its size from the environment or the window file, F1's cycle
// of sizes, and the data folder paths the display side hands out.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display.h"
#include "display_internal.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/settings.h"

// Picks the size the window opens with, steps it through a fixed list on request and remembers the
// choice between runs. window_size holds the current choice, and {0, 0} stands for full screen.
// window_create fills it through window_size_load, or through window_size_first when neither
// source gives a valid size. window_cycle_size moves it on with window_size_next, applies it to
// the SDL window and writes it in the text form that window_size_parse reads back.
WindowSize window_size = {1920, 1080};

// Kept in rising order of area: window_size_next takes the first larger entry and
// window_size_first the last that fits. The {0, 0} at the end stops the search and means full
// screen.
static const WindowSize size_table[] = {{1280, 720}, {1600, 900}, {1920, 1080}, {2560, 1440}, {3840, 2160}, {0, 0}};

int data_file_path(char *buf, size_t size, const char *name)
{
    char dir[4096];
    if (data_dir(dir, sizeof dir) != 0) {
        if (size) buf[0] = 0;
        return -1;
    }
    // The result is the length the whole path needs, so a value of size or more means that buf
    // holds a cut path.
    return snprintf(buf, size, "%s/%s", dir, name);
}

void display_set_crt(uint32_t, uint32_t, uint32_t) {}

// One decimal number of at most five digits; the text after it in *end.
static int parse_dim(const char *s, const char **end)
{
    int v = 0, n = 0;
    while (s[n] >= '0' && s[n] <= '9') {
        // A sixth digit is refused before v can overflow. *end is then left unset, so callers test
        // the result before they look at it.
        if (n == 5) return -1;
        v = v * 10 + (s[n] - '0');
        n++;
    }
    *end = s + n;
    return n ? v : -1;
}

int window_size_parse(const char *text)
{
    // Only the first four characters count, so the newline that fgets keeps does no harm. Text
    // after a height is ignored for the same reason.
    if (!strncmp(text, "full", 4)) {
        window_size = {0, 0};
        return 1;
    }
    const char *p;
    int w = parse_dim(text, &p);
    if (w < 0 || *p != 'x') return 0;
    int h = parse_dim(p + 1, &p);
    if (h < 0) return 0;
    if (w < 320 || w > 16384 || h < 240 || h > 16384) return 0;
    window_size = {w, h};
    return 1;
}

static int window_file_path(char *buf, size_t size)
{
    int n = data_file_path(buf, size, "window");
    return n >= 0 && (size_t)n < size ? 0 : -1;
}

int window_size_load()
{
    const char *env = setting_text(SETTING_WINDOW);
    // A setting that does not parse leaves window_size alone and falls through to the file.
    if (env && window_size_parse(env)) return 1;
    char path[4200];
    if (window_file_path(path, sizeof path) != 0) return 0;
    FILE *f = open_regular_stream(path);  // a FIFO there would hold up the start
    if (!f) return 0;
    char line[32];
    int set = fgets(line, sizeof line, f) && window_size_parse(line);
    fclose(f);
    return set;
}

static long area(WindowSize s)
{
    return (long)s.width * s.height;
}

WindowSize window_size_next(WindowSize cur, WindowSize desk)
{
    WindowSize next = size_table[0];
    if (cur.width != 0) {
        for (const WindowSize &s : size_table) {
            // Sizes compare by area, so one that is not in the table still finds its place:
            // 1000x1000 is 1000000 pixels, above 1280x720 with 921600, and goes on to 1600x900.
            if (s.width == 0 || area(s) > area(cur)) {
                next = s;
                break;
            }
        }
    }
    // On a 1920x1080 desktop the step after 1920x1080 is full screen, as 2560x1440 does not fit.
    // An unknown desktop, with width 0, sets no limit.
    if (next.width && desk.width > 0 && (next.width > desk.width || next.height > desk.height)) next = {0, 0};
    return next;
}

static bool fits(WindowSize s, WindowSize desk)
{
    return s.width <= desk.width && s.height <= desk.height;
}

WindowSize window_size_first(WindowSize desk)
{
    WindowSize first = {1920, 1080};
    if (desk.width <= 0 || fits(first, desk)) return first;
    // The largest of F1's window sizes below it that fits, else full screen.
    WindowSize fit = {0, 0};
    for (const WindowSize &s : size_table)
        if (s.width && area(s) < area(first) && fits(s, desk)) fit = s;
    return fit;
}

SDL_Window *window_create(unsigned extra_flags)
{
    if (!window_size_load()) {
        // No size chosen yet: one that fits the desktop the window opens on.
        SDL_DisplayMode mode;
        WindowSize desk = {0, 0};
        if (SDL_GetDesktopDisplayMode(0, &mode) == 0) desk = {mode.w, mode.h};
        window_size = window_size_first(desk);
    }
    // Full screen still needs a real size to create the window with. Both lines test the width so
    // that the pair changes together.
    int w = window_size.width ? window_size.width : 1920;
    int h = window_size.width ? window_size.height : 1080;
    SDL_Window *win = SDL_CreateWindow("Arvendel: The Vorhune", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                       SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | extra_flags);
    if (win && window_size.width == 0) SDL_SetWindowFullscreen(win, SDL_WINDOW_FULLSCREEN_DESKTOP);
    return win;
}

void window_cycle_size(SDL_Window *window)
{
    WindowSize desk = {0, 0};
    SDL_DisplayMode mode;
    int index = SDL_GetWindowDisplayIndex(window);
    if (index >= 0 && SDL_GetDesktopDisplayMode(index, &mode) == 0) desk = {mode.w, mode.h};
    window_size = window_size_next(window_size, desk);
    if (window_size.width) {
        // Full screen is left first, because the size and position calls are meant for a windowed
        // window.
        SDL_SetWindowFullscreen(window, 0);
        SDL_SetWindowSize(window, window_size.width, window_size.height);
        SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    } else {
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
    char path[4200];
    // Without a path or a writable file the new size still holds for this run.
    if (window_file_path(path, sizeof path) == 0) {
        if (FILE *f = fopen(path, "w")) {
            if (window_size.width) fprintf(f, "%dx%d\n", window_size.width, window_size.height);
            else fputs("full\n", f);
            fclose(f);
        }
    }
    if (window_size.width) log_printf("display", "window %dx%d", window_size.width, window_size.height);
    else log_printf("display", "full screen");
}
