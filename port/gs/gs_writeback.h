// Targets drawn by the GPU read back into local memory. The GPU renderer
// draws a picture only when it is closed, on the main thread; a reader of
// local memory on the GIF thread (a texture in another layout, a CLUT, a
// local-to-local copy, a state save) that needs what was drawn so far has the
// picture built so far closed as a part, every ready picture drawn, and the
// targets' pixels written into local memory, and waits for it.
#pragma once

#include <cstdint>

struct GsWriteback {
    uint32_t fbp, fbw, fpsm;  // a depth buffer: ZBP, its frame's FBW, 0x30 | ZBUF.PSM
    uint32_t rows;            // rows first .. rows - 1 from the target's top are read
    uint32_t retire;          // 1: the GPU forgets the colour target after the read
    uint32_t depth;           // 1: the depth target of page fbp
    uint32_t first;
};

// What the renderer does for a write-back, on the thread that registered it.
struct GsWritebackHooks {
    // Draws every ready picture, in order. Only for a request made on the
    // registering thread itself (a replay); the display loop passes its own.
    void (*draw_ready)(void *ctx);
    void *ctx;
    // The target's drawn pixels into local memory (rows and fbw as given).
    void (*read)(const GsWriteback &w);
};

// Set up by the renderer's thread; null read: no write-backs (software renderer).
void gs_writeback_register(const GsWritebackHooks &hooks);
// GIF thread (or the registering thread): the targets of list read back.
// Waits for the renderer's thread; gives up after a second (logged once).
void gs_writeback_run(const GsWriteback *list, uint32_t n);
// The renderer's thread: serves a pending request with draw_ready drawing
// every ready picture; 1 when it served one.
int gs_writeback_serve(void (*draw_ready)(void *), void *ctx);
// Number of write-backs served since the start (statistics, tests).
uint64_t gs_writeback_count();
