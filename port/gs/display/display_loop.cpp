// The main thread's display loops: the GPU one (events, input, per-vertical-
// blank chores, picture intake, in-between pictures, present) and the
// software one that shows GS local memory through SDL's 2D renderer.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

#include "display.h"
#include "display_internal.h"
#include "gs/gpu/gpu_renderer.h"
#include "gs/gs_draw.h"
#include "gs/gs_frame.h"
#include "gs/gs_local_memory.h"
#include "gs/gs_writeback.h"
#include "gs/sw/gs_sw.h"
#include "runtime/exit_actions.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/program.h"
#include "runtime/settings.h"

// Shows the game's pictures from the main thread. display_main_loop brings up GS and SDL, then
// enters gpu_loop, or sw_loop when the GPU path is off or cannot start. Each turn drains events
// and polls input before anything is shown, and a quit event ends the process from inside that
// drain. The GPU path moves queued pictures into PictureSlots, and draw_decision picks an
// in-between picture, the picture itself or a short sleep. The software path redraws once per new
// vertical blank, from a movie frame or GS memory.
int perf_overlay_visible = 1;
uint32_t display_count;

// In pixels, 1024 x 1024: the same bound sw_loop gives sw_read_display for its picture buffer.
static constexpr int movie_capacity = 1048576;

// A weighted mean, three parts old to one part new, with dt first held to 5..100 ms so a stall
// moves the pace only so far. From 20 ms, a gap of 500 ms counts as 100 and gives (3 * 20 + 100) /
// 4 = 40 ms. The result stays above zero, which the division in draw_decision needs.
uint64_t interval_smooth(uint64_t interval, uint64_t dt)
{
    if (dt < 5000000) dt = 5000000;
    if (dt > 100000000) dt = 100000000;
    return (3 * interval + dt) / 4;
}

int picture_intake(PictureSlots &s, uint64_t now, bool movie_changed, GsFrame *(*pop)(),
                   void (*uploads)(const GsFrame *), void (*recycle)(GsFrame *))
{
    int taken = 0;
    while (GsFrame *f = pop()) {
        uploads(f);
        // Only the first picture of a batch has a measured gap; those behind it were already
        // queued and count as the 5 ms minimum. This has to come before newest is replaced: while
        // newest is null, arrival holds no time to measure from.
        if (s.newest) s.interval = interval_smooth(s.interval, taken == 0 ? now - s.arrival : 5000000);
        // previous is still null for the first two pictures, so recycle is called with null then.
        recycle(s.previous);
        s.previous = s.newest;
        s.newest = f;
        taken++;
    }
    if (taken) s.arrival = now;
    // A changed movie overlay clears the flag too, so that an unchanged picture is drawn again
    // with the new overlay.
    if (taken || movie_changed) s.drawn_once = false;
    return taken;
}

// t is 0 at the newest picture's arrival and 1 one smoothed interval later: 5 ms into a 20 ms
// interval gives 0.25. Below 1, with a previous picture, an in-between is chosen on every turn;
// after that the picture itself is chosen until drawn_once is set. Without a picture t is left
// unset.
DrawChoice draw_decision(const PictureSlots &s, uint64_t now, bool interp, float *t)
{
    if (!s.newest) return DrawChoice::wait;
    *t = (float)(now - s.arrival) / (float)s.interval;
    if (interp && s.previous && *t < 1.0f) return DrawChoice::interpolated;
    return s.drawn_once ? DrawChoice::wait : DrawChoice::own;
}

int display_sdl_init()
{
    // Makes A/B/X/Y stand for positions rather than labels, which button_map in input.cpp relies
    // on.
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        fprintf(stderr, "SDL: %s\n", SDL_GetError());
        return -1;
    }
    return 0;
}

// SDL stays up: the game, audio and worker threads may still be inside it.
// The runtime's exit actions close its open files first.
void display_quit()
{
    exit_actions_run();
    // _exit skips the C library's own clean-up, so buffered output would be lost without this.
    fflush(nullptr);
    _exit(0);
}

int movie_frame_poll(uint32_t *buf, int capacity, int *w, int *h, int *seq)
{
    return display_services.movie_get_frame(buf, capacity, w, h, seq);
}

namespace {

// Lives in gpu_loop and is also passed to writeback_draw_ready as its ctx, so both work on the
// same slots.
struct GpuLoop {
    PictureSlots slots;
    std::vector<GsVertex> scratch;
    bool interp = true;
    uint32_t last_vb = 0;
    uint32_t last_perf_vb = 0;
};

// The GPU overlays' state, kept for the process.
struct Overlays {
    std::vector<uint32_t> movie_buf = std::vector<uint32_t>(movie_capacity);
    int movie_seq = 0;
    bool movie_shown = false;
    SDL_Surface *training[2] = {};  // 16:9, 4:3
    bool training_shown = false;
} overlays;

}  // namespace

// training_shown remembers that a picture was handed over, so the overlay is cleared once when
// drawing stops and not at every vertical blank.
void training_overlay_update()
{
    Overlays &l = overlays;
    // 0 when widescreen is active, else 1, matching the order of the training array. Each surface
    // is made on first use and then kept.
    int wide = gs_draw_services.widescreen_active() ? 0 : 1;
    if (!l.training[wide])
        l.training[wide] = SDL_CreateRGBSurfaceWithFormat(0, wide == 0 ? 640 : 480, 360, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_Surface *s = l.training[wide];
    if (s && display_services.training_overlay_draw(s)) {
        overlay_set_training((const uint32_t *)s->pixels, (uint32_t)s->w, (uint32_t)s->h);
        l.training_shown = true;
    } else if (l.training_shown) {
        overlay_set_training(nullptr, 0, 0);
        l.training_shown = false;
    }
}

void display_key(SDL_Window *window, const SDL_KeyboardEvent &key, bool gpu)
{
    SDL_Scancode k = key.keysym.scancode;
    bool repeat = key.repeat != 0;
    if (k == SDL_SCANCODE_F1 && !repeat) window_cycle_size(window);
    if (k == SDL_SCANCODE_F3) perf_overlay_visible = !perf_overlay_visible;
    if (!gpu) return;
    if (k == SDL_SCANCODE_F2 && !repeat) display_services.widescreen_toggle();
    if (k == SDL_SCANCODE_F4) set_vsync(!vsync_enabled());
    if (!repeat) display_services.training_menu_key((int)k);
}

bool movie_overlay_poll()
{
    Overlays &l = overlays;
    int w = 0, h = 0, seq = l.movie_seq;
    if (movie_frame_poll(l.movie_buf.data(), movie_capacity, &w, &h, &seq)) {
        // The same frame polled again is no change, so it neither replaces the overlay nor forces
        // a redraw.
        if (seq == l.movie_seq) return false;
        l.movie_seq = seq;
        overlay_set_movie(l.movie_buf.data(), (uint32_t)w, (uint32_t)h);
        l.movie_shown = true;
        return true;
    }
    if (!l.movie_shown) return false;
    overlay_set_movie(nullptr, 0, 0);
    l.movie_shown = false;
    // Without the reset, a later movie whose frame carried the old number would be taken as
    // unchanged.
    l.movie_seq = 0;
    return true;
}

namespace {

// Drains the event queue; a quit ends the process.
void events(SDL_Window *window, bool gpu)
{
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT) display_quit();
        pad_event(&e);
        if (e.type == SDL_KEYDOWN) display_key(window, e.key, gpu);
    }
}

// Counts in-between pictures as well; perf_overlay_update takes its display rate from this count.
void draw_and_present(const GsFrame *frame, const GsVertex *vertices)
{
    gpu_frame_draw(frame, vertices);
    gpu_present();
    display_count++;
}

// A write-back's drawing: the ready pictures taken and the newest drawn
// (not presented; the loop shows the next whole picture).
void writeback_draw_ready(void *ctx)
{
    PictureSlots &p = static_cast<GpuLoop *>(ctx)->slots;
    if (!picture_intake(p, monotonic_ns(), false, gs_frame_pop, gpu_frame_uploads, gs_frame_recycle)) return;
    gpu_frame_draw(p.newest, nullptr);
    // draw_decision will not choose this picture for a plain draw again, but in-betweens towards
    // it may still follow while t is below 1.
    p.drawn_once = true;
}

[[noreturn]] void gpu_loop(SDL_Window *window)
{
    GpuLoop l;
    gs_writeback_register({nullptr, nullptr, gpu_target_write_back});
    l.interp = setting_on(SETTING_INTERP);
    l.last_vb = vblank_count.load(std::memory_order_relaxed);
    for (;;) {
        events(window, true);
        input_poll();
        uint32_t vb = vblank_count.load(std::memory_order_relaxed);
        // If several vertical blanks passed during one turn, the chores run once and are not
        // caught up.
        if (vb != l.last_vb) {
            l.last_vb = vb;
            gs_flush_stale();
            perf_overlay_update();
            training_overlay_update();
            // Rebuilds the overlay picture after at least 25 vertical blanks, half a second at 50
            // Hz. The unsigned difference stays right when the count wraps.
            if (vb - l.last_perf_vb > 24) {
                perf_overlay_texture_update();
                l.last_perf_vb = vb;
            }
        }
        bool movie_changed = movie_overlay_poll();
        uint64_t now = monotonic_ns();
        PictureSlots &p = l.slots;
        picture_intake(p, now, movie_changed, gs_frame_pop, gpu_frame_uploads, gs_frame_recycle);
        gs_writeback_serve(writeback_draw_ready, &l);
        float t;
        switch (draw_decision(p, now, l.interp, &t)) {
        case DrawChoice::interpolated:
            // Makes room for twice the need, so slowly rising counts do not resize on each
            // picture: 1000 vertices in a smaller buffer grow it to 2000.
            if (l.scratch.size() < p.newest->vertex_count) l.scratch.resize(2 * (size_t)p.newest->vertex_count);
            gpu_interpolate_vertices(p.previous, p.newest, t, l.scratch.data());
            draw_and_present(p.newest, l.scratch.data());
            break;
        case DrawChoice::own:
            draw_and_present(p.newest, nullptr);
            p.drawn_once = true;
            break;
        case DrawChoice::wait: SDL_Delay(1); break;
        }
    }
}

// Returns only when no renderer can be made for the window.
int sw_loop(SDL_Window *window)
{
    SDL_Renderer *r = SDL_CreateRenderer(window, -1, 0);
    // Flags of 0 let SDL choose a driver; its software renderer is asked for by name only when
    // that fails.
    if (!r) r = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!r) {
        fprintf(stderr, "SDL: %s\n", SDL_GetError());
        return 1;
    }
    std::vector<uint32_t> picture(movie_capacity);
    static uint32_t box[perf_box_w * perf_box_h];
    SDL_Texture *tex = nullptr, *box_tex = SDL_CreateTexture(r, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING,
                                                             perf_box_w, perf_box_h);
    // Lets the picture show through the box, whose background has alpha 170.
    if (box_tex) SDL_SetTextureBlendMode(box_tex, SDL_BLENDMODE_BLEND);
    int tex_w = 0, tex_h = 0, movie_seq = 0;
    // One behind the current count, so the first turn draws at once instead of waiting for a
    // vertical blank.
    uint32_t shown_vb = vblank_count.load(std::memory_order_relaxed) - 1;
    for (;;) {
        events(window, false);
        input_poll();
        uint32_t vb = vblank_count.load(std::memory_order_relaxed);
        if (vb == shown_vb) {
            SDL_Delay(2);
            continue;
        }
        int w = 0, h = 0;
        if (movie_frame_poll(picture.data(), movie_capacity, &w, &h, &movie_seq)) {
            // An unchanged frame is not copied again: keep the last one's size.
            if (w == 0) w = tex_w, h = tex_h;
        } else {
            // The movie is over, so the next one starts with no frame seen.
            movie_seq = 0;
            uint32_t uw = 0, uh = 0;
            sw_read_display(picture.data(), 1024, 1024, &uw, &uh);
            w = (int)uw, h = (int)uh;
        }
        if (w > 0 && h > 0 && (!tex || w != tex_w || h != tex_h)) {
            if (tex) SDL_DestroyTexture(tex);
            tex = SDL_CreateTexture(r, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING, w, h);
            tex_w = w, tex_h = h;
        }
        // For an unchanged movie frame, picture still holds the pixels of the last copy, so
        // uploading it again is right.
        if (tex && w > 0 && h > 0) SDL_UpdateTexture(tex, nullptr, picture.data(), w * 4);
        SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
        SDL_RenderClear(r);
        int ow = 0, oh = 0;
        SDL_GetRendererOutputSize(r, &ow, &oh);
        SDL_Rect dst;
        // Fits a 4:3 picture into the output with bars on the longer side. 1920 x 1080 takes the
        // second case: 1440 x 1080 at x 240. 1000 x 1000 takes the first: 1000 x 750 at y 125.
        if (3 * ow < 4 * oh) dst = {0, (oh - 3 * ow / 4) / 2, ow, 3 * ow / 4};
        else dst = {(ow - 4 * oh / 3) / 2, 0, 4 * oh / 3, oh};
        if (tex) SDL_RenderCopy(r, tex, nullptr, &dst);
        perf_overlay_update();
        // The first line stays empty until the first figures are made, which keeps an empty box
        // off the screen.
        if (perf_overlay_visible && perf_lines[0][0] && box_tex) {
            perf_overlay_render(box);
            SDL_UpdateTexture(box_tex, nullptr, box, perf_box_w * 4);
            SDL_Rect at = {4, 4, perf_box_w, perf_box_h};
            SDL_RenderCopy(r, box_tex, nullptr, &at);
        }
        SDL_RenderPresent(r);
        // Stores the count read at the top of the turn, so a vertical blank that came during
        // drawing still gets its own turn.
        shown_vb = vb;
    }
}

}  // namespace

// Each return is a failure with value 1; a running loop is left only through display_quit.
int display_main_loop()
{
    gs_init();
    if (gpu_renderer_on) {
        if (display_sdl_init() != 0) return 1;
        SDL_Window *window = window_create(SDL_WINDOW_VULKAN);
        // gpu_init logs its own reason.
        if (!window) log_printf("display", "no window for the GPU renderer: %s", SDL_GetError());
        else if (gpu_init(window) == 0) gpu_loop(window);
        // gpu_loop never returns, so getting here means the window or gpu_init failed.
        fprintf(stderr, "GPU renderer unavailable, using the software one\n");
        gpu_renderer_on = 0;
        // This window was made for Vulkan; the software path creates its own below without that
        // flag.
        if (window) SDL_DestroyWindow(window);
    }
    if (display_sdl_init() != 0) return 1;
    SDL_Window *window = window_create(0);
    if (!window) {
        fprintf(stderr, "SDL: %s\n", SDL_GetError());
        return 1;
    }
    return sw_loop(window);
}
