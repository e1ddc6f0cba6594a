// GS draw lists and pictures: the operations the GIF and the registers hand to.
#pragma once

#include <cstdint>

// x and y are 12.4 fixed-point XYZ coordinates; drawing 0 only queues.
void gs_vertex_kick(uint32_t x, uint32_t y, uint32_t z, int drawing);

// What the game tells the draw path and the picture's presentation, set by
// the game at start-up before the first picture (gs_draw_services_set; a
// null field gets the default). Without the game: no fight, 4:3.
struct GsDrawServices {
    // 1 while a fight is on; read per 2D draw for its classification flags.
    int (*fight_active)();
    // 1 while the picture is shown 16:9; read by the GPU renderer and the
    // display from the main thread.
    int (*widescreen_active)();
};
void gs_draw_services_set(const GsDrawServices *s);
// The services as set, every field callable.
extern GsDrawServices gs_draw_services;
