// The write-back request between the GIF thread and the renderer's thread:
// one request at a time, a picture closed as a part, and the reads.
#include "gs_writeback.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "gs_frame.h"
#include "runtime/log.h"

namespace {

GsWritebackHooks hooks;
std::thread::id renderer_thread;
// Guards the request below; taken without gs_frame_lock held.
std::mutex request_lock;
std::condition_variable request_cv;
constexpr uint32_t MAX_LIST = 80;
GsWriteback pending[MAX_LIST];
uint32_t pending_count;
bool serving;  // the renderer's thread has taken the request and will answer
uint64_t request_seq, served_seq;
uint64_t served_total;

// The picture built so far closes as a part; with the ready queue full the
// pictures before it are drawn first.
void close_part(void (*draw_ready)(void *), void *ctx)
{
    for (int tries = 0; tries < 2; tries++) {
        {
            std::lock_guard<std::mutex> lock(gs_frame_lock);
            GsFrame *f = gs_frame_current;
            if (!f->draw_count) return;
            f->part = 1;
            if (gs_end_frame_locked(gs_display_regs_read())) return;
            f->part = 0;
        }
        draw_ready(ctx);
    }
    log_printf("gs", "write-back: the picture could not be closed");
}

void serve(const GsWriteback *list, uint32_t n, void (*draw_ready)(void *), void *ctx)
{
    draw_ready(ctx);
    close_part(draw_ready, ctx);
    draw_ready(ctx);
    for (uint32_t i = 0; i < n; i++) hooks.read(list[i]);
    served_total++;
}

}  // namespace

void gs_writeback_register(const GsWritebackHooks &h)
{
    std::lock_guard<std::mutex> lock(request_lock);
    hooks = h;
    renderer_thread = std::this_thread::get_id();
}

void gs_writeback_run(const GsWriteback *list, uint32_t n)
{
    if (!n) return;
    if (n > MAX_LIST) {
        gs_writeback_run(list, MAX_LIST);
        gs_writeback_run(list + MAX_LIST, n - MAX_LIST);
        return;
    }
    std::unique_lock<std::mutex> lock(request_lock);
    if (!hooks.read) return;
    if (std::this_thread::get_id() == renderer_thread) {
        if (!hooks.draw_ready) return;
        lock.unlock();
        serve(list, n, hooks.draw_ready, hooks.ctx);
        return;
    }
    for (uint32_t i = 0; i < n; i++) pending[i] = list[i];
    pending_count = n;
    uint64_t seq = ++request_seq;
    auto answered = [&] { return served_seq >= seq; };
    if (!request_cv.wait_for(lock, std::chrono::seconds(1), answered) && !serving) {
        static bool reported;
        if (!reported) log_printf("gs", "write-back: the renderer did not answer; local memory keeps older pixels");
        reported = true;
        pending_count = 0;
        served_seq = seq;
        return;
    }
    request_cv.wait(lock, answered);
}

int gs_writeback_serve(void (*draw_ready)(void *), void *ctx)
{
    std::unique_lock<std::mutex> lock(request_lock);
    if (served_seq >= request_seq || !pending_count) return 0;
    serving = true;
    uint64_t seq = request_seq;
    // The GIF thread waits until served_seq moves on: the list stays put.
    lock.unlock();
    serve(pending, pending_count, draw_ready, ctx);
    lock.lock();
    serving = false;
    served_seq = seq;
    pending_count = 0;
    request_cv.notify_all();
    return 1;
}

uint64_t gs_writeback_count()
{
    return served_total;
}
