// Which outline font draws the game's texts: TOVASK_FONT, else the first font
// file of the "fonts" folders (data folder, beside the program, one above).
#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "game/text_font.h"
#include "game/text_font_internal.h"
#include "gs/display/display.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/settings.h"

namespace {

enum : size_t { PATH_SIZE = 1024 };

std::mutex search_lock;  // the search runs once, from the EE or the GS side
std::atomic<int> state{FONT_UNSEARCHED};
char path[PATH_SIZE];
std::atomic<int> debug{-1};

bool font_file_name(const char *name)
{
    size_t n = strlen(name);
    return n >= 5 && (!strcasecmp(name + n - 4, ".ttf") || !strcasecmp(name + n - 4, ".otf"));
}

// The font file of folder dir that sorts first, into path; false when the
// folder has none or the path would not fit.
bool first_font_in(const char *dir)
{
    if (strlen(dir) >= PATH_SIZE) return false;
    DIR *d = opendir(dir);
    if (!d) return false;
    char best[256] = "";
    while (const dirent *e = readdir(d))
        if (font_file_name(e->d_name) && (!best[0] || strcmp(e->d_name, best) < 0))
            snprintf(best, sizeof best, "%s", e->d_name);
    closedir(d);
    if (!best[0]) return false;
    int n = snprintf(path, PATH_SIZE, "%s/%s", dir, best);
    return n > 0 && (size_t)n < PATH_SIZE;
}

bool search_folders()
{
    char dir[PATH_SIZE + 16];
    int n = data_file_path(dir, PATH_SIZE, "fonts");
    if (n > 0 && n < (int)PATH_SIZE && first_font_in(dir)) return true;
    char exe[PATH_SIZE];
    if (exe_dir(exe, sizeof exe) != 0) return false;
    for (const char *sub : {"fonts", "../fonts"}) {
        snprintf(dir, sizeof dir, "%s/%s", exe, sub);
        if (first_font_in(dir)) return true;
    }
    return false;
}

int search()
{
    const char *env = setting_text(SETTING_FONT);
    if (env && !strcmp(env, "0")) return FONT_NONE;
    if (env && *env) {
        // A cut path would name another file.
        if (strlen(env) >= PATH_SIZE) {
            log_printf("font", "TOVASK_FONT is longer than %u characters: the disc's font", (unsigned)PATH_SIZE - 1);
            return FONT_NONE;
        }
        snprintf(path, PATH_SIZE, "%s", env);
    } else if (!search_folders()) {
        log_printf("font", "no font file in the fonts folders: the disc's font");
        return FONT_NONE;
    }
    // Not a FIFO or a device: opening must neither block nor read a stream.
    int fd = open_regular_file(path);
    if (fd < 0) {
        log_printf("font", "cannot open %s: the disc's font", path);
        return FONT_NONE;
    }
    close(fd);
    log_printf("font", "texts drawn with %s", path);
    return FONT_FOUND;
}

}  // namespace

int font_state()
{
    int s = state.load(std::memory_order_acquire);
    if (s != FONT_UNSEARCHED) return s;
    std::lock_guard<std::mutex> lock(search_lock);
    s = state.load(std::memory_order_relaxed);
    if (s == FONT_UNSEARCHED) {
        s = search();
        state.store(s, std::memory_order_release);
    }
    return s;
}

const char *font_path()
{
    return path;
}

bool font_debug()
{
    int d = debug.load(std::memory_order_relaxed);
    if (d < 0) {
        d = setting_on(SETTING_FONT_DEBUG);
        debug.store(d, std::memory_order_relaxed);
    }
    return d;
}

void font_turn_off()
{
    state.store(FONT_NONE, std::memory_order_release);
}

int font_enabled()
{
    return font_state() == FONT_FOUND;
}

void text_font_reset()
{
    {
        std::lock_guard<std::mutex> lock(search_lock);
        state.store(FONT_UNSEARCHED);
        path[0] = 0;
        debug.store(-1);
    }
    std::lock_guard<std::mutex> lock(text_canvas_lock);
    text_canvases_reset();
    font_glyphs_reset();
}
