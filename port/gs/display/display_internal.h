// What the display loops, the input, the overlay and shot mode share on the
// main thread. The pure parts are split out so tests can call them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display.h"
#include "font8x8.h"  // font8x8.cpp

struct SDL_Window;
union SDL_Event;
struct GsFrame;

// window.cpp
struct WindowSize {
    int width, height;  // width 0: full screen
};
extern WindowSize window_size;
// "full", or "WxH" with 320..16384 by 240..16384: 1 when it set the size.
int window_size_parse(const char *text);
// TOVASK_WINDOW, else the window file, else unchanged: 1 when one of them set it.
int window_size_load();
// The size F1 goes to from cur on a desktop of desk (desk width 0: unknown).
WindowSize window_size_next(WindowSize cur, WindowSize desk);
// The first window's size when none was chosen: 1920 x 1080, or on a smaller
// desktop the largest of F1's sizes that fits it, else full screen.
WindowSize window_size_first(WindowSize desk);
// Creates the window at the loaded size; null with the SDL error.
SDL_Window *window_create(unsigned extra_flags);
void window_cycle_size(SDL_Window *window);

// display_loop.cpp
// The game's services as set, every field callable.
extern DisplayServices display_services;
extern int perf_overlay_visible;
extern uint32_t display_count;
// The smoothed picture interval after a picture that arrived dt ns after
// the last one.
uint64_t interval_smooth(uint64_t interval, uint64_t dt);
// The GPU loop's pictures: the newest and the one before, the newest's
// arrival (monotonic ns), the smoothed interval, and whether the newest was
// drawn with its own vertices.
struct PictureSlots {
    GsFrame *newest = nullptr, *previous = nullptr;
    uint64_t arrival = 0;
    uint64_t interval = 20000000;
    bool drawn_once = false;
};
// Takes every ready picture (uploads applied to each; the one that was
// previous goes back to the pool): the number taken.
int picture_intake(PictureSlots &s, uint64_t now, bool movie_changed, GsFrame *(*pop)(),
                   void (*uploads)(const GsFrame *), void (*recycle)(GsFrame *));
enum class DrawChoice { wait, interpolated, own };
// What this turn draws; t is the interpolation position for interpolated.
DrawChoice draw_decision(const PictureSlots &s, uint64_t now, bool interp, float *t);
// Initialises SDL video and gamepads; prints "SDL: ..." and returns -1 on failure.
int display_sdl_init();
// Quit event: flushes and ends the process.
[[noreturn]] void display_quit();
// A movie picture for the software read-outs: 1 with the frame in buf.
int movie_frame_poll(uint32_t *buf, int capacity, int *w, int *h, int *seq);
// GPU overlays: the training overlay at a new vertical blank; the movie
// overlay every turn, 1 when it changed.
void training_overlay_update();
struct SDL_KeyboardEvent;
// A key press: F1 and F3 in both loops; F2, F4 and the training menu's keys
// with the GPU renderer.
void display_key(SDL_Window *window, const SDL_KeyboardEvent &key, bool gpu);
bool movie_overlay_poll();

// input.cpp / press.cpp
struct PressEntry {
    int32_t start, frames;
    uint16_t mask;
};
void pad_event(const SDL_Event *event);
uint16_t pad_read(int slot);
uint16_t press_mask(uint32_t vblank);
void input_poll();
// The PS2 bits of the keyboard's held keys (port 1).
uint16_t keyboard_bits(const uint8_t *state, int count);
// Key presses seen by the event drain, however short, held until the game has
// had a vertical blank to read them: `pressed` are those since the last poll.
struct KeyHold {
    uint16_t bits;
    uint32_t since;  // vertical blank of the newest press
};
uint16_t key_hold_step(KeyHold &hold, uint16_t pressed, uint32_t vblank);
// Test access: the list and its length; closing both gamepad slots.
const PressEntry *press_entries(int *count);
void press_list_clear();
void pad_slots_close();

// perf_overlay.cpp
void perf_overlay_update();
// The four overlay lines, each at most 95 characters.
extern char perf_lines[4][96];
// Rebuilds the GPU overlay picture, or hides it when F3 hid the overlay.
void perf_overlay_texture_update();
constexpr int perf_box_w = 456, perf_box_h = 48;
// The overlay box (perf_box_w x perf_box_h RGBA: black at alpha 170, the
// lines in yellow at x 4, y 4, 14, 24, 34) into px.
void perf_overlay_render(uint32_t *px);

