// --gs-replay: a GS recording played without the game, through the same
// VIF1, VU1, GIF and GS code, timed per picture and hashed.
#include "gs_replay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "gs/display/shot_mode.h"
#include "gs/gif.h"
#include "gs/gpu/gpu_renderer.h"
#include "gs/sw/gs_sw.h"
#include "gs/gs_frame.h"
#include "gs/gs_local_memory.h"
#include "gs/gs_priv.h"
#include "gs/gs_state.h"
#include "gs/gs_writeback.h"
#include "gs/gsrec/gsrec.h"
#include "runtime/platform.h"
#include "runtime/program.h"
#include "runtime/settings.h"
#include "gs/vu/vif.h"

namespace {

constexpr uint64_t FNV_PRIME = 0x100000001b3ull;

// FNV-1a over n bytes, continuing from h, so a chain of calls hashes like one call over the joined
// bytes; n of 0 returns h unchanged.
uint64_t fnv(uint64_t h, const void *data, size_t n)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * FNV_PRIME;
    return h;
}

double now_ms()
{
    return (double)monotonic_ns() / 1e6;
}

// Up to 4096 x 4096 pixels, allocated at the first picture.
uint32_t *shot_pixels;
// The buffer is 4096 * 4096 * 4 bytes, 64 MiB; it is kept between shots, and a failed allocation
// is tried again at the next one.
constexpr uint32_t SHOT_SIDE = 4096;

// The GPU's display target, or with the software renderer the displayed
// frame buffer in local memory.
void replay_shot(const char *folder, uint32_t n)
{
    if (!shot_pixels) shot_pixels = static_cast<uint32_t *>(malloc((size_t)SHOT_SIDE * SHOT_SIDE * 4));
    if (!shot_pixels) return;
    uint32_t w = 0, h = 0;
    if (!gpu_renderer_on) {
        sw_read_display(shot_pixels, 1024, 1024, &w, &h);
    } else if (present_size(&w, &h)) {
        if (render_presented(shot_pixels, w, h) != 0) return;
    } else if (read_display(shot_pixels, 1024, 1024, &w, &h) != 0) {
        return;
    }
    char path[4096];
    // snprintf returns the full length wanted, so a path that does not fit skips the shot instead
    // of writing to a shortened name.
    if (snprintf(path, sizeof path, "%s/frame_%04u.ppm", folder, n) >= (int)sizeof path) return;
    write_ppm(path, shot_pixels, w, h);
}

// Takes every ready picture after an end-of-picture record.
void take_pictures(ReplayWalk *w, uint32_t *shot_count)
{
    while (GsFrame *f = gs_frame_pop()) {
        // end_of_picture raises pictures only after this has run, so it is still the zero-based
        // index here: with warmup 2, pictures 0 and 1 stay out of the hash and the counts.
        if (w->pictures >= w->warmup) {
            w->hash = frame_hash(w->hash, f);
            w->frames++;
            w->draws += f->draw_count;
        }
        if (w->draw) {
            gpu_frame_uploads(f);
            gpu_frame_draw(f, nullptr);
            // A part closed for a write-back is no picture of the recording.
            uint32_t n = f->part ? 0 : (*shot_count)++;
            // Parts take no number, so file names follow the recording's pictures whether or not
            // write-backs split them; every = 3 shoots 0, 3, 6.
            if (w->shots && !f->part && n % w->every == 0) replay_shot(w->shots, n);
        }
        gs_frame_recycle(f);
    }
}

void end_of_picture(ReplayWalk *w, const uint8_t *data, uint32_t length, double *timed_start, double *excluded,
                    uint32_t *shot_count)
{
    // The record holds five 64-bit values in a row, the third going to offset 0x80. A shorter
    // record leaves the registers as they were.
    if (length >= GSREC_PICTURE_BYTES) {
        static const uint32_t offsets[5] = {0x00, 0x70, 0x80, 0x90, 0xA0};
        for (int i = 0; i < 5; i++) {
            uint64_t v;
            memcpy(&v, data + 8 * i, 8);
            gs_priv_write64(offsets[i], v);
        }
    }
    gs_end_frame();
    double t0 = now_ms();
    take_pictures(w, shot_count);
    // The software renderer makes no pictures to take: its frame buffer is
    // shot at every end of picture.
    if (!gpu_renderer_on && w->shots) {
        uint32_t n = (*shot_count)++;
        if (n % w->every == 0) replay_shot(w->shots, n);
    }
    // Taking and shooting pictures is subtracted from the timed span. During warm-up nothing is
    // added, because that span has not begun.
    if (w->pictures >= w->warmup) *excluded += now_ms() - t0;
    // With warmup 2 the clock restarts after the second picture. With warmup 0 the count does not
    // match here and the start set by replay_records stands.
    if (++w->pictures == w->warmup) *timed_start = now_ms();
}

// What a write-back asks of the replay: the ready pictures drawn.
struct ReadyContext {
    ReplayWalk *w;
    uint32_t *shot_count;
};
// Hook context for the walk in progress; shot_count points at a local of replay_records, so it is
// valid only until that function unregisters the hooks.
ReadyContext ready_context;

// Called in the middle of a record, on the replay's own thread, both before and after
// gs_writeback_run closes the part. Those pictures enter the hash and the counts like the others.
void draw_ready(void *ctx)
{
    ReadyContext *c = static_cast<ReadyContext *>(ctx);
    if (c->w) take_pictures(c->w, c->shot_count);
}

int refuse(ReplayWalk *w, size_t at, const char *why)
{
    w->bad = why;
    w->bad_at = at;
    return -1;
}

}  // namespace

// Continues h over the draws, uploads and released ids in order. Structures are hashed as raw
// bytes, so changing the layout of GsDraw or GsVertex changes the result.
uint64_t frame_hash(uint64_t h, const GsFrame *f)
{
    GsDraw prev{};
    for (uint32_t i = 0; i < f->draw_count; i++) {
        GsDraw d = f->draws[i];
        uint32_t first = d.first_vertex, count = d.vertex_count;
        d.first_vertex = d.vertex_count = 0;
        // State is hashed only where it changes, with the vertex range zeroed: two adjacent draws
        // of 3 vertices with equal state hash the same as one draw of 6.
        if (i == 0 || memcmp(&d, &prev, sizeof d) != 0) h = fnv(h, &d, sizeof d);
        prev = d;
        // Draws name their own vertices; a range past the picture's is cut.
        if (first > f->vertex_count) first = f->vertex_count;
        // first is cut beforehand, so the subtraction cannot wrap: of 100 vertices, first 90 and
        // count 20 leave 10, and first 120 leaves none.
        if (count > f->vertex_count - first) count = f->vertex_count - first;
        h = fnv(h, f->vertices + first, (size_t)count * sizeof(GsVertex));
    }
    for (uint32_t i = 0; i < f->upload_count; i++) {
        const TexUpload &u = f->uploads[i];
        h = fnv(h, &u.tex_id, 4);
        h = fnv(h, &u.width, 4);
        h = fnv(h, &u.height, 4);
        size_t pixels = (size_t)u.width * u.height;
        // A nonzero sub_w marks a partial upload whose pixels cover only the rectangle: 16 x 8
        // inside a 256 x 256 texture hashes 128 pixels.
        if (u.sub_w) {
            h = fnv(h, &u.sub_x, 4);
            h = fnv(h, &u.sub_y, 4);
            h = fnv(h, &u.sub_w, 4);
            h = fnv(h, &u.sub_h, 4);
            h = fnv(h, &u.fill_colour, 4);
            pixels = (size_t)u.sub_w * u.sub_h;
        }
        if (u.pixels) h = fnv(h, u.pixels, pixels * 4);
    }
    for (uint32_t i = 0; i < f->released_count; i++) h = fnv(h, &f->released[i], 4);
    return h;
}

// Walks the records and fills the result fields of w; the caller sets warmup, shots, draw and
// every. Returns 0, or -1 with bad and bad_at set and the counts reached so far.
int replay_records(const uint8_t *data, size_t size, ReplayWalk *w)
{
    w->pictures = w->timed = w->frames = 0;
    w->draws = 0;
    w->hash = 0xcbf29ce484222325ull;
    w->bad = nullptr;
    w->bad_at = 0;
    if (!w->every) w->every = 1;
    double start = now_ms(), timed_start = start, excluded = 0;
    uint32_t shot_count = 0;
    // Registering makes this thread the renderer's, so gs_writeback_run serves requests in place
    // instead of waiting for another thread to answer.
    if (w->draw) {
        ready_context = {w, &shot_count};
        gs_writeback_register({draw_ready, &ready_context, gpu_target_write_back});
    }
    size_t at = 0;
    int status = 0;
    while (at < size) {
        // Every bound is taken from what is left, so no sum can wrap.
        size_t left = size - at;
        if (left < GSREC_HEADER) {
            status = refuse(w, at, "a record header cut short");
            break;
        }
        int32_t type;
        uint32_t length;
        memcpy(&type, data + at, 4);
        memcpy(&length, data + at + 4, 4);
        // Bodies are padded to 16 bytes: length 20 occupies 32. The cast comes before the addition
        // so that a length near the 32-bit limit does not wrap.
        size_t padded = ((size_t)length + 15) & ~(size_t)15;
        if (padded > left - GSREC_HEADER) {
            status = refuse(w, at, "a record running past the end of the file");
            break;
        }
        // Padding does not cover this case: length 0 pads to 0, and the 8-byte copy below would
        // read into the next record.
        if (type == GSREC_VIF1_TAG && length < GSREC_TAG_BYTES) {
            status = refuse(w, at, "a VIF1 tag record shorter than 8 bytes");
            break;
        }
        const uint8_t *body = data + at + GSREC_HEADER;
        switch (type) {
        case GSREC_VIF1:
            // Only whole quadwords are passed on: 40 bytes give 2, and the last 8 are dropped.
            if (length >= 16) vif1_write_qwords(body, (int)(length / 16));
            break;
        case GSREC_GIF:
            if (length >= 16) gif_path3(body, length / 16);
            break;
        case GSREC_VIF1_TAG: {
            uint32_t words[2];
            memcpy(words, body, 8);
            vif_write_tag_words(1, words);
            break;
        }
        case GSREC_PICTURE: end_of_picture(w, body, length, &timed_start, &excluded, &shot_count); break;
        default: break;  // other types are skipped
        }
        at += GSREC_HEADER + padded;
    }
    w->timed = w->pictures > w->warmup ? w->pictures - w->warmup : 0;
    // Stays 0 when the recording ends within the warm-up, since timed_start would still be the
    // start of the walk.
    w->timed_ms = w->pictures >= w->warmup ? now_ms() - timed_start - excluded : 0;
    // Empty hooks turn write-backs off before shot_count goes out of scope; refused records break
    // out of the loop and pass here too.
    if (w->draw) gs_writeback_register({});
    return status;
}

// On success returns 0 and the caller frees *records; on failure returns 1 with *records null. The
// file is closed either way.
int replay_open(const char *file, uint8_t **records, size_t *size)
{
    *records = nullptr;
    *size = 0;
    // Not a FIFO or a device: a replay must neither block nor read a stream.
    FILE *f = open_regular_stream(file);
    char magic[sizeof GSREC_MAGIC];
    if (!f || fread(magic, 1, sizeof magic, f) != sizeof magic || memcmp(magic, GSREC_MAGIC, sizeof magic) != 0) {
        fprintf(stderr, "%s: not a GS recording\n", file);
        if (f) fclose(f);
        return 1;
    }
    gs_init();
    // A block that does not load leaves nothing sound to replay.
    if (gs_state_io(f, 0) < 0 || vif1_state_io(f, 0) != 1 || vu1_state_io(f, 0) != 1) {
        fprintf(stderr, "%s: the recording's state blocks are short or damaged\n", file);
        fclose(f);
        return 1;
    }
    // The records, into one buffer aligned for the quadword paths.
    struct stat st;
    long here = ftell(f);
    uint8_t *data = nullptr;
    size_t n = 0;
    bool ok = fstat(fileno(f), &st) == 0 && here >= 0 && st.st_size >= here;
    if (ok) {
        n = (size_t)(st.st_size - here);
        // The size is a multiple of the alignment, as aligned_alloc expects, and never zero: n =
        // 100 asks for 192 bytes, n = 0 for 64.
        data = static_cast<uint8_t *>(aligned_alloc(64, ((n + 63) & ~(size_t)63) + 64));
        ok = data && fread(data, 1, n, f) == n;
    }
    fclose(f);
    if (!ok) {
        fprintf(stderr, "%s: cannot read\n", file);
        free(data);
        return 1;
    }
    *records = data;
    *size = n;
    return 0;
}

int gs_replay(const char *file, int warmup)
{
    gpu_renderer_on = gpu_renderer_chosen();
    uint8_t *data;
    size_t size;
    if (replay_open(file, &data, &size) != 0) return 1;
    ReplayWalk w{};
    w.warmup = warmup > 0 ? (uint32_t)warmup : 0;
    w.shots = setting_text(SETTING_REPLAY_SHOTS);
    // Pictures are drawn only when GPU shots are wanted; otherwise they are just hashed and
    // recycled, and no GPU is set up.
    w.draw = w.shots != nullptr && gpu_renderer_on;
    w.every = (uint32_t)setting_unsigned(SETTING_REPLAY_EVERY);
    if (w.draw && (sdl_video_init_windowless() != 0 || gpu_init(nullptr) != 0)) {
        fprintf(stderr, "no GPU for TOVASK_REPLAY_SHOTS\n");
        free(data);
        return 1;
    }
    double start = now_ms();
    int walked = replay_records(data, size, &w);
    double all = now_ms() - start;
    free(data);
    if (walked != 0) {
        // What was fed so far is no whole recording: no result line.
        fprintf(stderr, "%s: truncated or damaged: %s at record byte %zu, after %u pictures\n", file, w.bad, w.bad_at,
                w.pictures);
        return 1;
    }
    // frames also counts parts closed by write-backs, so it can differ from the timed pictures;
    // the total time includes warm-up and shots.
    printf("%u pictures shown (%u timed): %u frames, %llu draws, %.3f ms per frame, all %.0f ms, hash %016llx\n",
           w.pictures, w.timed, w.frames, (unsigned long long)w.draws, w.frames ? w.timed_ms / w.frames : 0.0, all,
           (unsigned long long)w.hash);
    return 0;
}
