// The eight picture records, the ready queue, the close rules and the frame
// timing log.
#include "gs_frame.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "perf.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/settings.h"

// Eight picture records circulate between three places: the one being filled through
// gs_frame_current, the ready queue and the free pool. A close queues the current record and takes
// a free one, gs_frame_pop hands out the oldest, and gs_frame_recycle puts it back with its arrays
// still allocated. This lock guards the cycle; gs_end_frame_locked expects the caller to hold it
// already, and the mutex isn't recursive. When no record is free the close is refused and drawing
// continues in the same picture.
std::mutex gs_frame_lock;

namespace {

constexpr int FRAME_RECORDS = 8;
constexpr uint32_t FIRST_CAPACITY = 1024;

GsFrame frame_records[FRAME_RECORDS];
GsFrame *frame_pool[FRAME_RECORDS];
int pool_count;
bool pool_filled;
GsFrame *ready[FRAME_RECORDS];
int ready_count;
// Atomic so that gs_frame_number can read it without the lock.
std::atomic<uint32_t> picture_count{1};
uint32_t last_close_vblank;

// Grows an array to hold n more elements: 1024 at first, doubling.
template <class T> T *reserve(T *&data, uint32_t count, uint32_t &capacity, uint32_t n)
{
    // Summed in 64 bits so that a large count can't wrap round and pass as fitting. With 1000 used
    // of 1024, asking for 30 grows the array to 2048.
    if ((uint64_t)count + n > capacity) {
        uint64_t cap = capacity ? capacity : FIRST_CAPACITY;
        while (cap < (uint64_t)count + n) cap *= 2;
        T *grown = cap <= 0xFFFFFFFFu ? static_cast<T *>(realloc(data, cap * sizeof(T))) : nullptr;
        // A failed realloc leaves the old block valid, so data and capacity are replaced only
        // after this check.
        if (!grown) {
            log_printf("gs", "picture arrays: out of memory at %u elements", count);
            return nullptr;
        }
        data = grown;
        capacity = (uint32_t)cap;
    }
    // Points at the first free element and leaves count to the caller. The pointer holds only
    // until the array next grows.
    return data + count;
}

// Arrays and capacities are kept, so a reused record needn't allocate again until it outgrows
// them.
void clear_counts(GsFrame *f)
{
    f->draw_count = f->vertex_count = f->upload_count = f->released_count = 0;
    f->part = 0;
}

// TOVASK_FRAME_LOG: one row of timings per close after the first.
struct FrameLog {
    bool decided;
    FILE *file;
    uint64_t last_ns;
    uint64_t last[10];
};
FrameLog frame_log;

void frame_log_close_row()
{
    FrameLog &fl = frame_log;
    if (!fl.decided) {
        // Set before the open is tried, so a failure is logged once and not repeated at each
        // picture.
        fl.decided = true;
        const char *path = setting_text(SETTING_FRAME_LOG);
        if (path && *path) {
            fl.file = fopen(path, "w");
            if (!fl.file) log_printf("gs", "cannot open the frame log %s", path);
            else
                fputs("vblank,ms,vu_ms,vu_interp_ms,gs_ms,jit_queued,jit_cached,pipes,pipe_ms,lookups,lookup_ms,hops\n",
                      fl.file);
        }
    }
    if (!fl.file) return;
    const PerfCounters &pc = perf_counters;
    // The counters are running totals and each row prints their growth since the last close. The
    // order here has to match the header line and the d[] indices below.
    uint64_t now[10] = {pc.vu_ns, pc.vu_interp_ns, pc.gs_ns,   pc.jit_queued, pc.jit_cached,
                        pc.pipes, pc.pipe_ns,      pc.lookups, pc.lookup_ns,  pc.hops};
    uint64_t t = monotonic_ns();
    // The first close has nothing to subtract from and only stores the starting values.
    if (fl.last_ns) {
        uint64_t d[10];
        for (int i = 0; i < 10; i++) d[i] = now[i] - fl.last[i];
        fprintf(fl.file, "%u,%.2f,%.2f,%.2f,%.2f,%llu,%llu,%llu,%.2f,%llu,%.2f,%llu\n", vblank_count.load(),
                (double)(t - fl.last_ns) / 1e6, (double)d[0] / 1e6, (double)d[1] / 1e6, (double)d[2] / 1e6,
                (unsigned long long)d[3], (unsigned long long)d[4], (unsigned long long)d[5], (double)d[6] / 1e6,
                (unsigned long long)d[7], (double)d[8] / 1e6, (unsigned long long)d[9]);
        fflush(fl.file);
    }
    fl.last_ns = t;
    for (int i = 0; i < 10; i++) fl.last[i] = now[i];
}

}  // namespace

GsFrame *gs_frame_current = &frame_records[0];

// Returns a cleared slot without counting it; the caller raises draw_count once the record is
// filled in.
GsDraw *gs_frame_add_draw(GsFrame *f)
{
    GsDraw *d = reserve(f->draws, f->draw_count, f->draw_capacity, 1);
    if (d) *d = GsDraw{};
    return d;
}

GsVertex *gs_frame_add_vertices(GsFrame *f, uint32_t n)
{
    return reserve(f->vertices, f->vertex_count, f->vertex_capacity, n);
}

TexUpload *gs_frame_add_upload(GsFrame *f)
{
    TexUpload *u = reserve(f->uploads, f->upload_count, f->upload_capacity, 1);
    if (u) *u = TexUpload{};
    return u;
}

int gs_frame_add_released(GsFrame *f, int32_t id)
{
    int32_t *slot = reserve(f->released, f->released_count, f->released_capacity, 1);
    if (!slot) return -1;
    *slot = id;
    // Unlike the other add functions, this one raises the count itself.
    f->released_count++;
    return 0;
}

int gs_end_frame_locked(const GsDisplayRegs &disp)
{
    if (!pool_filled) {
        pool_filled = true;
        // Record 0 is already the current picture, so only 1 to 7 start out free.
        for (int i = 1; i < FRAME_RECORDS; i++) frame_pool[pool_count++] = &frame_records[i];
    }
    GsFrame *f = gs_frame_current;
    // A refused close returns 0 and changes nothing: the draws stay in the current record and a
    // later close can take them.
    if (!f->draw_count || ready_count >= FRAME_RECORDS || !pool_count) return 0;
    frame_log_close_row();
    f->pmode = disp.pmode;
    f->dispfb1 = disp.dispfb1;
    f->display1 = disp.display1;
    f->dispfb2 = disp.dispfb2;
    f->display2 = disp.display2;
    // fetch_add returns the old value, so the picture gets the number gs_frame_number reported
    // while it was being filled.
    f->number = picture_count.fetch_add(1, std::memory_order_relaxed);
    ready[ready_count++] = f;
    GsFrame *next = frame_pool[--pool_count];
    clear_counts(next);
    gs_frame_current = next;
    last_close_vblank = vblank_count.load(std::memory_order_relaxed);
    return 1;
}

void gs_end_frame_disp(const GsDisplayRegs &disp)
{
    std::lock_guard<std::mutex> lock(gs_frame_lock);
    gs_end_frame_locked(disp);
}

void gs_end_frame()
{
    gs_end_frame_disp(gs_display_regs_read());
}

void gs_flush_stale()
{
    std::lock_guard<std::mutex> lock(gs_frame_lock);
    if (!gs_frame_current->draw_count) return;
    // Closes from the third vertical blank after the last close. The unsigned difference also
    // holds when the counter wraps: 2 minus 0xFFFFFFFF is 3.
    if (vblank_count.load(std::memory_order_relaxed) - last_close_vblank <= 2) return;
    gs_end_frame_locked(gs_display_regs_read());
}

GsFrame *gs_frame_pop()
{
    std::lock_guard<std::mutex> lock(gs_frame_lock);
    if (!ready_count) return nullptr;
    GsFrame *f = ready[0];
    // Moves the rest down so that ready[0] stays the oldest picture.
    for (int i = 1; i < ready_count; i++) ready[i - 1] = ready[i];
    ready_count--;
    return f;
}

void gs_frame_recycle(GsFrame *f)
{
    if (!f) return;
    std::lock_guard<std::mutex> lock(gs_frame_lock);
    for (uint32_t i = 0; i < f->upload_count; i++) {
        // The record owns its upload pixels, and they must be freed before clear_counts forgets
        // how many there are.
        free(f->uploads[i].pixels);
        f->uploads[i].pixels = nullptr;
    }
    clear_counts(f);
    if (pool_count < FRAME_RECORDS) frame_pool[pool_count++] = f;
}

uint32_t gs_frame_number()
{
    return picture_count.load(std::memory_order_relaxed);
}
