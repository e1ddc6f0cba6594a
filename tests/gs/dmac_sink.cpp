/*
 * Stands in for the consumers that the DMA controller feeds, turning their calls into entries in
 * one log or counts that tests compare. A sink function copies the caller's words, then appends
 * them under the sink's mutex and wakes waiting tests. VIF1 data passes a gate first, so a test
 * can hold the sending thread there while it posts more work.
 */
#include "dmac_sink.h"

#include <chrono>

#include "gs/gif.h"
#include "gs/gsrec/gsrec.h"
#include "gs/vu/vif.h"

DmacSink dmac_sink;

void DmacSink::reset()
{
    std::lock_guard<std::mutex> l(lock);
    events.clear();
    recorded_dma = recorded_vsync = 0;
    gate_closed = false;
}

std::vector<SinkEvent> DmacSink::take()
{
    std::lock_guard<std::mutex> l(lock);
    std::vector<SinkEvent> out;
    // The swap leaves the log empty, so the next take returns only newer events.
    out.swap(events);
    return out;
}

bool DmacSink::wait_for(size_t n)
{
    std::unique_lock<std::mutex> l(lock);
    // The minute is only a guard against a hang.
    return changed.wait_for(l, std::chrono::seconds(60), [&] { return events.size() >= n; });
}

void DmacSink::open_gate()
{
    std::lock_guard<std::mutex> l(lock);
    gate_closed = false;
    gate.notify_all();
}

std::vector<uint32_t> qw_words(uint32_t base, uint32_t qwc)
{
    // Base 10 with two quadwords gives 10,0,0,0,11,0,0,0.
    std::vector<uint32_t> w(4 * qwc, 0);
    for (uint32_t i = 0; i < qwc; i++) w[4 * i] = base + i;
    return w;
}

namespace {

void record(char kind, int unit, const void *data, size_t words)
{
    std::vector<uint32_t> w(words);
    memcpy(w.data(), data, 4 * words);
    std::lock_guard<std::mutex> l(dmac_sink.lock);
    dmac_sink.events.push_back({kind, unit, std::move(w)});
    dmac_sink.changed.notify_all();
}

}  // namespace

void vif0_write_qwords(const void *data, int quadwords)
{
    record('V', 0, data, 4 * (size_t)quadwords);
}

void vif1_write_qwords(const void *data, int quadwords)
{
    {
        // This scope must end before record, which locks the same non-recursive mutex and would
        // otherwise deadlock.
        std::unique_lock<std::mutex> l(dmac_sink.lock);
        dmac_sink.gate.wait(l, [] { return !dmac_sink.gate_closed; });
    }
    record('V', 1, data, 4 * (size_t)quadwords);
}

void vif_write_tag_words(int unit, const uint32_t *words)
{
    record('T', unit, words, 2);
}

extern "C" void gif_path3(const uint8_t *data, uint32_t qwords)
{
    record('G', 2, data, 4 * (size_t)qwords);
}

void gsrec_dma(int, int, const void *, uint32_t)
{
    // Counted apart from the log, so expected event lists need no entries for it.
    std::lock_guard<std::mutex> l(dmac_sink.lock);
    dmac_sink.recorded_dma++;
}

void gsrec_vsync(const GsDisplayRegs &)
{
    std::lock_guard<std::mutex> l(dmac_sink.lock);
    dmac_sink.recorded_vsync++;
}

void gs_end_frame_disp(const GsDisplayRegs &disp)
{
    uint32_t w = (uint32_t)disp.dispfb1;
    record('E', 0, &w, 1);
}

void gs_end_frame()
{
    gs_end_frame_disp(gs_display_regs_read());
}
