// Scripted presses of --press: "vblank:BUTTON[:frames]" items split at commas.
#include <cstdlib>
#include <cstring>
#include <string>

#include "display_internal.h"
#include "press.h"
#include "runtime/log.h"

// Turns --press text into a table of button presses and tells which buttons are down at a given
// vertical blank. press_list_parse cuts the text at commas and press_item appends an entry for
// each item it accepts, after those of earlier lists. press_mask scans the whole table on each
// call, so entries may overlap and come in any order.
static constexpr int press_max = 4096;
static PressEntry press_list[press_max];
static int press_count;

static const struct {
    const char *name;
    uint16_t mask;
} press_names[] = {
    {"SELECT", 0x1},      {"START", 0x8},     {"UP", 0x10},      {"RIGHT", 0x20},    {"DOWN", 0x40},
    {"LEFT", 0x80},       {"L2", 0x100},      {"R2", 0x200},     {"L1", 0x400},      {"R1", 0x800},
    {"TRIANGLE", 0x1000}, {"CIRCLE", 0x2000}, {"CROSS", 0x4000}, {"SQUARE", 0x8000},
};

// Whether text is read whole as a base-10 number.
static bool whole_number(const char *text)
{
    char *end;
    strtol(text, &end, 10);
    // Fails for empty text, where nothing is read, and for "12x", where reading stops at the x.
    return end != text && !*end;
}

// A mistyped item is told once, as it is read.
static void press_item(char *item)
{
    // Copied first, because the colons in item are overwritten below and the messages quote it
    // whole.
    const std::string given = item;
    char *colon = strchr(item, ':');
    if (!colon) {
        log_printf("pad", "--press item \"%s\" ignored: not vblank:BUTTON or vblank:BUTTON:frames", given.c_str());
        return;
    }
    *colon = 0;
    char *name = colon + 1;
    char *frames_text = strchr(name, ':');
    if (frames_text) *frames_text++ = 0;
    uint16_t mask = 0;
    for (const auto &n : press_names)
        if (!strcmp(n.name, name)) mask = n.mask;
    if (!mask) {
        std::string names;
        for (const auto &n : press_names) names += std::string(names.empty() ? "" : " ") + n.name;
        log_printf("pad", "--press item \"%s\" ignored: no button \"%s\" (%s)", given.c_str(), name, names.c_str());
        return;
    }
    int32_t start = (int32_t)strtol(item, nullptr, 10);
    // Without a count the press lasts 6 vertical blanks: "600:CROSS" becomes {600, 6, 0x4000},
    // down from 600 to 605.
    int32_t frames = frames_text ? (int32_t)strtol(frames_text, nullptr, 10) : 6;
    if (!whole_number(item))
        log_printf("pad", "--press item \"%s\": vertical blank \"%s\" read as %d", given.c_str(), item, (int)start);
    if (frames_text && !whole_number(frames_text))
        log_printf("pad", "--press item \"%s\": frame count \"%s\" read as %d", given.c_str(), frames_text,
                   (int)frames);
    // press_list_parse checks for room before each call, which keeps this index below press_max.
    press_list[press_count++] = {start, frames, mask};
}

void press_list_parse(const char *text)
{
    static char work[65536];
    strncpy(work, text, sizeof work - 1);
    work[sizeof work - 1] = 0;
    char *save = nullptr;
    for (char *item = strtok_r(work, ",", &save); item && press_count < press_max; item = strtok_r(nullptr, ",", &save))
        press_item(item);
}

uint16_t press_mask(uint32_t vblank)
{
    int64_t v = vblank;
    uint16_t mask = 0;
    for (int i = 0; i < press_count; i++) {
        const PressEntry &e = press_list[i];
        // The 64-bit sum cannot overflow, and a frame count of zero or less never matches.
        if (e.start <= v && v < (int64_t)e.start + e.frames) mask |= e.mask;
    }
    return mask;
}

const PressEntry *press_entries(int *count)
{
    *count = press_count;
    return press_list;
}

void press_list_clear()
{
    press_count = 0;
}
