// The GPU renderer as the display side reaches it: set-up, drawing a closed
// GS picture, presenting it, and reading pictures back. Main thread only.
// Nothing here needs the GPU layer's header.
#pragma once

#include <cstdint>

struct SDL_Window;
struct GsFrame;
struct GsVertex;
struct GsWriteback;

// Render scale, 1 to 8: every target is 1024 x gs_scale pixels square.
extern int gs_scale;
// 1 when TOVASK_SCALE chose the scale (no automatic choice).
extern int gs_scale_fixed;
// The scale the last presentation asked for, 0 until then; applied by the next draw.
extern int gpu_wanted_scale;

// gpu_renderer.cpp
// Device, window claim (none for shot mode and replay), shaders, samplers,
// presentation pipelines. 0, or -1 without a device or window claim.
int gpu_init(SDL_Window *window);
// The automatic render scale for a picture area of e pixels' height.
int gpu_scale_for_height(int e);

// gpu_draw.cpp
// Applies the picture's texture releases and uploads.
void gpu_frame_uploads(const GsFrame *frame);
// Draws its draw list, with the given vertices (interpolated ones) or, with
// null, the picture's own.
void gpu_frame_draw(const GsFrame *frame, const GsVertex *vertices);

// gpu_readback.cpp
// The drawn pixels of a colour target into GS local memory, in the target's
// own layout (waits for the GPU); forgets the target after with w.retire.
void gpu_target_write_back(const GsWriteback &w);

// gpu_interp.cpp
// The newest picture's vertices into out (next->vertex_count of them), with
// each draw that pairs with the previous picture's draw of the same index
// (same vertex count, FBP, TME and kind of texture) and moves by at most 80
// pixels per vertex placed at old + (new - old) x t in x, y and z.
void gpu_interpolate_vertices(const GsFrame *prev, const GsFrame *next, float t, GsVertex *out);

// gpu_present.cpp
void gpu_present();
void set_vsync(int on);
int vsync_enabled();
// RGBA overlays drawn over the picture; null pixels hide one.
void overlay_set_perf(const uint32_t *pixels, uint32_t width, uint32_t height);
void overlay_set_training(const uint32_t *pixels, uint32_t width, uint32_t height);
void overlay_set_movie(const uint32_t *pixels, uint32_t width, uint32_t height);
// The composed picture as the window would show it, width x height, alpha 0xFF,
// in the presentation format's byte order. 0, or -1 without a device.
int render_presented(uint32_t *pixels, uint32_t width, uint32_t height);
// The displayed part of the display target as RGBA at GS size (or the full
// resolution with TOVASK_SHOT_FULL when it fits). 0, or -1 without a device.
int read_display(uint32_t *pixels, uint32_t max_w, uint32_t max_h, uint32_t *out_w, uint32_t *out_h);
