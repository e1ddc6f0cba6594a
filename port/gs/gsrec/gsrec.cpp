// The GS recorder: on the "gs" worker, a snapshot of the GS, VIF1 and VU1
// state at a picture boundary, then every VIF1 and GIF transfer and VIF1 tag
// as it is processed, and the display registers at every picture close.
#include "gsrec.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "gs/gs_frame.h"
#include "gs/gs_state.h"
#include "runtime/exit_actions.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "gs/vu/vif.h"

namespace {

enum { UNDECIDED = -1, OFF = 0, ARMED = 1, RECORDING = 2 };

// Read without the lock on every transfer; changed only under it.
std::atomic<int> gsrec_state{UNDECIDED};
// Timed so that an exit action on a thread that stopped mid-write cannot hang.
std::timed_mutex rec_lock;
FILE *rec_file;
const char *rec_path;
uint32_t rec_from = 9000, rec_frames = 150, rec_done;

// Closes the file and ends recording for the rest of the run; the closing
// line tells whether the file holds every picture asked for.
void finish(const char *why)
{
    bool closed = fclose(rec_file) == 0;
    rec_file = nullptr;
    gsrec_state.store(OFF, std::memory_order_release);
    if (!closed && !why) why = "cannot finish writing";
    if (!why && rec_done == rec_frames) log_printf("gsrec", "recording done");
    else
        log_printf("gsrec", "recording incomplete (%s): %u of %u pictures in %s", why ? why : "stopped at exit",
                   rec_done, rec_frames, rec_path);
}

void write_failed(const char *what)
{
    log_printf("gsrec", "cannot write %s to %s: %s", what, rec_path, strerror(errno));
    finish("write error");
}

// However the process ends, what was recorded reaches the file.
void at_exit()
{
    std::unique_lock<std::timed_mutex> lock(rec_lock, std::defer_lock);
    if (!lock.try_lock_for(std::chrono::seconds(1))) {
        log_printf("gsrec", "recording left unfinished: the recorder is busy");
        return;
    }
    if (rec_file) finish(nullptr);
}

void decide()
{
    const char *path = setting_text(SETTING_GSREC);
    if (!path || !*path) {
        gsrec_state.store(OFF, std::memory_order_release);
        return;
    }
    rec_path = path;
    rec_from = (uint32_t)setting_unsigned(SETTING_GSREC_FROM);
    rec_frames = (uint32_t)setting_unsigned(SETTING_GSREC_FRAMES);
    gsrec_state.store(ARMED, std::memory_order_release);
}

void start()
{
    rec_file = fopen(rec_path, "wb");
    if (!rec_file) {
        log_printf("gsrec", "cannot open %s: %s", rec_path, strerror(errno));
        gsrec_state.store(OFF, std::memory_order_release);
        return;
    }
    exit_action_add(at_exit);
    if (fwrite(GSREC_MAGIC, 1, sizeof GSREC_MAGIC, rec_file) != sizeof GSREC_MAGIC) return write_failed("the magic");
    if (gs_state_io(rec_file, 1) < 0) return write_failed("the GS state");
    if (vif1_state_io(rec_file, 1) != 1) return write_failed("the VIF1 state");
    if (vu1_state_io(rec_file, 1) != 1) return write_failed("the VU1 state");
    rec_done = 0;
    gsrec_state.store(RECORDING, std::memory_order_release);
    log_printf("gsrec", "recording %u pictures from vertical blank %u", rec_frames,
               vblank_count.load(std::memory_order_relaxed));
    if (!rec_frames) finish(nullptr);
}

int write_locked(int type, const void *data, uint32_t length)
{
    if (!rec_file) return -1;
    static const uint8_t zeros[16] = {};
    uint32_t header[4] = {(uint32_t)type, length, 0, 0};
    uint32_t pad = (16 - length % 16) % 16;
    if (fwrite(header, 1, sizeof header, rec_file) != sizeof header ||
        (length && fwrite(data, 1, length, rec_file) != length) || (pad && fwrite(zeros, 1, pad, rec_file) != pad)) {
        write_failed("a record");
        return -1;
    }
    return 0;
}

}  // namespace

int gsrec_write(int type, const void *data, uint32_t length)
{
    std::lock_guard<std::timed_mutex> lock(rec_lock);
    return write_locked(type, data, length);
}

void gsrec_dma(int channel, int kind, const void *data, uint32_t bytes)
{
    if (gsrec_state.load(std::memory_order_acquire) != RECORDING || !data) return;
    int type = 0;
    if (channel == 1) type = kind == 1 ? GSREC_VIF1_TAG : kind == 0 ? GSREC_VIF1 : 0;
    else if (channel == 2 && kind == 0) type = GSREC_GIF;
    if (!type) return;
    if (type == GSREC_VIF1_TAG) bytes = GSREC_TAG_BYTES;
    std::lock_guard<std::timed_mutex> lock(rec_lock);
    if (gsrec_state.load(std::memory_order_relaxed) == RECORDING) write_locked(type, data, bytes);
}

void gsrec_vsync(const GsDisplayRegs &disp)
{
    int state = gsrec_state.load(std::memory_order_acquire);
    if (state == OFF) return;
    std::lock_guard<std::timed_mutex> lock(rec_lock);
    state = gsrec_state.load(std::memory_order_relaxed);
    if (state == UNDECIDED) {
        decide();
        state = gsrec_state.load(std::memory_order_relaxed);
    }
    if (state == ARMED) {
        if (vblank_count.load(std::memory_order_relaxed) >= rec_from) start();
        return;  // the snapshot is the boundary: this close is not recorded
    }
    if (state != RECORDING) return;
    const uint64_t regs[5] = {disp.pmode, disp.dispfb1, disp.display1, disp.dispfb2, disp.display2};
    static_assert(sizeof regs == GSREC_PICTURE_BYTES);
    if (write_locked(GSREC_PICTURE, regs, sizeof regs) != 0) return;
    if (++rec_done >= rec_frames) finish(nullptr);
}
