// The stream server: the middleware's EE half registers shared areas, creates
// chunk rings and voices by RPC, then sends chunk and voice commands in those
// areas by SIF transfer. Voices play straight from IOP memory in the audio
// callback; consumed bytes go back to the EE as merged runs.
#include "adx_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio.h"
#include "iop/iop_link.h"
#include "iop/iop_memory.h"
#include "iop/sif/sif.h"
#include "runtime/log.h"
#include "runtime/platform.h"

// The EE's RPC calls create areas, rings and voices, and its transfers into an area then act as
// commands: area 0 feeds chunks to the rings, the other areas steer voices. The mixer takes
// samples from the rings that a voice names and records the bytes it used as runs. The next
// transfer to area 0 reports those runs to the EE and removes them. All of these tables are shared
// with the mixer, which takes no lock itself, so its caller has to hold adx_voice_lock.
std::mutex adx_voice_lock;

namespace {

constexpr uint32_t CHUNK_SLOTS = 256;
constexpr uint32_t RUN_SLOTS = 256;
constexpr uint32_t LOGGED_FNS = 1280;
// At two bytes a sample this is 48000 samples a second for each ring.
constexpr double DRAIN_BYTES_PER_S = 96000.0;
// After a long gap one call drains at most 0.25 s, or 24000 bytes, from a ring.
constexpr double DRAIN_DT_MAX = 0.25;

// An area exists on both sides with one layout: the count in word 0, 16-byte records from offset
// 16, and the sequence word in the last four bytes.
struct AdxArea {
    uint32_t ee_addr, iop_addr, size;
    bool active;
};

// addr moves up and left shrinks as bytes are consumed, so the pair describes only what is still
// to play.
struct SjxChunk {
    uint32_t addr, left;
};
struct SjxRun {
    uint32_t addr, len;
};

// Voices find a ring by w1, while w3 is the id its reported runs carry. The waiting chunks are the
// count entries from head, wrapping at the end of the array; drain keeps the byte credit not yet
// spent.
struct Sjx {
    bool active;
    uint32_t w1, w2, w3;
    SjxChunk chunks[CHUNK_SLOTS];
    uint32_t head, count;
    SjxRun runs[RUN_SLOTS];
    uint32_t runs_n;
    double drain;
};

// The output lies between cur and next at the fraction pos. With primed false those samples are
// stale and the mixer loads new ones first.
struct AdxVoice {
    bool active;
    uint32_t handle, left_id, right_id, channels, rate;
    bool playing;
    float volume;
    double pos;
    int16_t cur_l, cur_r, next_l, next_r;
    bool primed;
};

AdxArea areas[ADX_AREAS];
Sjx rings[ADX_RINGS];
AdxVoice voices[ADX_VOICES];
uint32_t next_handle = ADX_HANDLE0;
uint32_t fn_calls[LOGGED_FNS];
uint64_t last_drain_ns;

// Handles rise by 0x100 and are not reused when a voice ends, so an old handle does not reach a
// newer voice.
uint32_t take_handle()
{
    uint32_t h = next_handle;
    next_handle += 0x100;
    return h;
}

uint32_t word_of(const uint8_t *in, uint32_t in_size, uint32_t k)
{
    uint8_t b[4] = {};
    // Bytes past the input stay zero: with 6 bytes of input, word 1 takes bytes 4 and 5 and has a
    // zero upper half.
    for (uint32_t i = 0; i < 4; i++)
        if (4 * k + i < in_size) b[i] = in[4 * k + i];
    return b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24;
}

void ee_write32(EeCpu *ctx, uint32_t addr, uint32_t v)
{
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    sif_ee_write(ctx, addr, b, 4);
}

void sjx_chunk_push(Sjx &r, uint32_t addr, uint32_t len)
{
    // A run that starts where the last one ended extends it: {0x1000, 2} followed by 2 bytes at
    // 0x1002 becomes {0x1000, 4}. This keeps playback, which records two bytes at a time, from
    // filling the table.
    if (r.runs_n && r.runs[r.runs_n - 1].addr + r.runs[r.runs_n - 1].len == addr) {
        r.runs[r.runs_n - 1].len += len;
        return;
    }
    if (r.runs_n < RUN_SLOTS) r.runs[r.runs_n++] = {addr, len};
}

// The ring must not be empty, as count is unsigned and would wrap.
void drop_head(Sjx &r)
{
    r.head = (r.head + 1) % CHUNK_SLOTS;
    r.count--;
}

// Drops chunks too short for a sample (recording their bytes) until the head has one.
bool sjx_has_sample(Sjx *r)
{
    if (!r) return false;
    while (r->count) {
        SjxChunk &c = r->chunks[r->head];
        if (c.left >= 2) return true;
        if (c.left) sjx_chunk_push(*r, c.addr, c.left);
        drop_head(*r);
    }
    return false;
}

// Call this only after sjx_has_sample has returned true for the ring, which guarantees two bytes
// in the head chunk.
int16_t sjx_take_sample(Sjx &r)
{
    SjxChunk &c = r.chunks[r.head];
    int16_t v = (int16_t)iop_read16(c.addr);
    sjx_chunk_push(r, c.addr, 2);
    c.addr += 2;
    c.left -= 2;
    if (!c.left) drop_head(r);
    return v;
}

Sjx *ring_by_remote(uint32_t id)
{
    for (Sjx &r : rings)
        if (r.active && r.w1 == id) return &r;
    return nullptr;
}

AdxVoice *voice_by_handle(uint32_t h)
{
    for (AdxVoice &v : voices)
        if (v.active && v.handle == h) return &v;
    return nullptr;
}

// Unplayed bytes are recorded as consumed, so the EE gets their space back too.
void ring_flush(Sjx *r)
{
    if (!r) return;
    for (; r->count; drop_head(*r)) {
        const SjxChunk &c = r->chunks[r->head];
        if (c.left) sjx_chunk_push(*r, c.addr, c.left);
    }
}

void adx_voice_flush(AdxVoice &v)
{
    Sjx *l = ring_by_remote(v.left_id), *r = ring_by_remote(v.right_id);
    ring_flush(l);
    if (r != l) ring_flush(r);
    v.primed = false;
}

// Stands in for the mixer when no audio is running, so that the EE still sees its data consumed
// and keeps sending.
void drain_by_wall_clock()
{
    uint64_t now = monotonic_ns();
    double dt = last_drain_ns ? std::min((double)(now - last_drain_ns) / 1e9, DRAIN_DT_MAX) : 0.0;
    last_drain_ns = now;
    for (Sjx &r : rings) {
        if (!r.active) continue;
        if (!r.count) {
            // An empty ring loses its credit; otherwise the next chunk would be swallowed at once
            // for time that passed without data.
            r.drain = 0;
            continue;
        }
        r.drain += dt * DRAIN_BYTES_PER_S;
        while (r.count && r.drain >= 2) {
            SjxChunk &c = r.chunks[r.head];
            // A chunk that the credit covers goes whole, odd byte included; otherwise an even part
            // is taken. A credit of 1001.5 against 4000 bytes takes 1000 and keeps 1.5.
            uint32_t t = r.drain >= c.left ? c.left : (uint32_t)r.drain & ~1u;
            sjx_chunk_push(r, c.addr, t);
            r.drain -= t;
            c.left -= t;
            c.addr += t;
            if (!c.left) drop_head(r);
        }
    }
}

// Consumed runs into the EE copy of area 0; the number of records written.
uint32_t write_report(EeCpu *ctx, const AdxArea &a)
{
    // The last record ends at least 64 bytes before the area's end, clear of the sequence word. An
    // area of 1104 bytes has room for (1104 - 80) / 16 = 64 records, if the fixed limit allows
    // that many.
    uint32_t cap = a.size < 96 ? 0 : std::min(ADX_AREA_COMMANDS, (a.size - 80) / 16);
    uint32_t j = 0;
    for (int k = 0; k < ADX_RINGS && j < cap; k++) {
        Sjx &r = rings[k];
        uint32_t i = 0;
        for (; i < r.runs_n && j < cap; i++, j++) {
            uint8_t rec[16] = {};
            uint32_t w[3] = {r.w3, r.runs[i].addr, r.runs[i].len};
            for (int f = 0; f < 3; f++)
                for (int b = 0; b < 4; b++) rec[4 + 4 * f + b] = (uint8_t)(w[f] >> (8 * b));
            sif_ee_write(ctx, a.ee_addr + 16 + 16 * j, rec, sizeof rec);
        }
        // Runs that found no room move to the front and go out with the next report.
        memmove(r.runs, r.runs + i, (r.runs_n - i) * sizeof(SjxRun));
        r.runs_n -= i;
    }
    return j;
}

void chunk_commands(const AdxArea &a, uint32_t n)
{
    for (uint32_t k = 0; k < n; k++) {
        uint32_t cmd = a.iop_addr + 16 + 16 * k;
        uint32_t id = iop_read32(cmd + 4), addr = iop_read32(cmd + 8), len = iop_read32(cmd + 12);
        // Ring ids are 16 apart, so ADX_RING_ID0 + 32 is rings[2]. Ids between the steps or
        // outside the table are skipped before they can become an index.
        if (id < ADX_RING_ID0 || id >= ADX_RING_ID0 + 16 * ADX_RINGS || (id & 15)) continue;
        Sjx &r = rings[(id - ADX_RING_ID0) / 16];
        if (!r.active) continue;
        // No chunk is longer than IOP memory; a longer one would be played from wrapped addresses.
        if (len > IOP_RAM_SIZE) {
            log_printf("adxi", "SJX %08X: chunk of %u bytes refused", id, len);
            continue;
        }
        if (r.count == CHUNK_SLOTS) {
            log_printf("adxi", "SJX %08X: too many chunks", id);
            continue;
        }
        // The new chunk goes behind the last one, wrapping: head 250 with 10 waiting gives slot 4.
        r.chunks[(r.head + r.count) % CHUNK_SLOTS] = {addr, len};
        r.count++;
        if (log_level >= 3)
            log_printf("adxi", "SJX %08X (rmt %08X) +%u bytes at %08X, %u chunks", id, r.w1, len, addr, r.count);
    }
}

void voice_commands(const AdxArea &a, uint32_t n)
{
    for (uint32_t k = 0; k < n; k++) {
        uint32_t cmd = a.iop_addr + 16 + 16 * k;
        uint32_t op = iop_read16(cmd), h = iop_read32(cmd + 4), value = iop_read32(cmd + 8);
        if (log_level >= 3) log_printf("adxi", "PS2RNA command %u voice %08X value %08X", op, h, value);
        AdxVoice *v = voice_by_handle(h);
        if (!v) continue;
        switch (op) {
        case 2: v->playing = value != 0; break;
        case 3: v->channels = value ? value : 1; break;
        case 4:
            if (value > ADX_RATE_MAX) log_printf("adxi", "voice %08X: rate %u refused", h, value);
            else v->rate = value;
            break;
        case 5: {
            int32_t db10 = (int32_t)value;
            // The value is signed tenths of a decibel: -200 is -20 dB and gives 0.1. Anything
            // above 0 is held at full volume and anything below -959 is silent.
            v->volume = db10 > 0 ? 1.0f : db10 < -959 ? 0.0f : (float)std::pow(10.0, db10 / 200.0);
            break;
        }
        case 8:
            if (value) {
                v->playing = false;
                // Stopping also empties the voice's rings, so a later start does not play
                // leftovers.
                adx_voice_flush(*v);
            }
            break;
        default: break;
        }
    }
}

}  // namespace

void adxi_server(EeCpu *, uint32_t fn, const uint8_t *in, uint32_t in_size, uint8_t *out, uint32_t out_size)
{
    uint32_t w[4];
    for (uint32_t k = 0; k < 4; k++) w[k] = word_of(in, in_size, k);
    // The range test comes first because it guards the index; higher function numbers are logged
    // only at level 2 and up.
    bool first = fn < LOGGED_FNS && fn_calls[fn]++ == 0;
    if (first || log_level >= 2)
        log_printf("adxi", "fn %u (%u bytes in, %u out) %08X %08X %08X %08X", fn, in_size, out_size, w[0], w[1], w[2],
                   w[3]);
    uint32_t answer = 0;
    bool voice_asked = false;
    {
        std::lock_guard<std::mutex> g(adx_voice_lock);
        if (fn == 2 && w[0] < ADX_AREAS) {
            // An area holds its count, at least one command's place and the
            // sequence word, inside IOP memory; its EE copy lies in EE memory,
            // which the answers are written to.
            if (w[3] < 16 || w[3] > IOP_RAM_SIZE) {
                log_printf("adxi", "area %u of %u bytes refused", w[0], w[3]);
            } else if (sif_ee_span(w[1]) < w[3]) {
                log_printf("adxi", "area %u refused: %u bytes at EE %08X are not memory", w[0], w[3], w[1]);
            } else {
                areas[w[0]] = {w[1], w[2], w[3], true};
                answer = ADX_AREA_ID0 + w[0];
            }
        } else if (fn == 1024) {
            for (int k = 0; k < ADX_RINGS; k++) {
                // When every ring is taken the loop ends with the answer still 0.
                if (rings[k].active) continue;
                rings[k] = Sjx{};
                rings[k].active = true;
                rings[k].w1 = w[1];
                rings[k].w2 = w[2];
                rings[k].w3 = w[3];
                answer = ADX_RING_ID0 + 16 * k;
                break;
            }
        } else if (fn == 1032) {
            voice_asked = true;
            if (out_size == 4) {
                answer = take_handle();
                for (AdxVoice &v : voices) {
                    if (v.active) continue;
                    v = AdxVoice{};
                    v.active = true;
                    v.handle = answer;
                    v.left_id = w[2];
                    v.right_id = w[3];
                    v.channels = 2;
                    v.rate = AUDIO_RATE;
                    v.volume = 1.0f;
                    break;
                }
            }
        } else if (fn == 1033) {
            if (AdxVoice *v = voice_by_handle(w[0])) {
                // The rings are found through the voice's ids and stay active afterwards; only
                // their waiting chunks are given up.
                adx_voice_flush(*v);
                v->active = false;
            }
            if (out_size == 4) answer = take_handle();
        } else if (out_size == 4) {
            answer = take_handle();
        }
    }
    if (out_size == 4) memcpy(out, &answer, 4);
    // This comes after the guard's scope has ended, so the device is not opened with
    // adx_voice_lock held.
    if (voice_asked) audio_open();
}

// sif_dma_to_iop calls this after every transfer, so a destination that is not the start of an
// active area simply returns.
void adxi_area_received(EeCpu *ctx, uint32_t iop_dst, uint32_t)
{
    int idx = -1;
    AdxArea a{};
    {
        std::lock_guard<std::mutex> g(adx_voice_lock);
        for (int k = 0; k < ADX_AREAS; k++)
            if (areas[k].active && (areas[k].iop_addr & IOP_RAM_MASK) == iop_dst) {
                idx = k;
                // A copy is taken so that the rest can use the area's addresses after the lock is
                // released.
                a = areas[k];
                break;
            }
    }
    if (idx < 0) return;
    // Commands stop at the area's end as well as at the fixed limit.
    uint32_t n = std::min({iop_read32(a.iop_addr), ADX_AREA_COMMANDS, (a.size - 16) / 16});
    uint32_t seq = iop_read32(a.iop_addr + a.size - 4);
    if (idx == 0) {
        uint32_t records;
        {
            std::lock_guard<std::mutex> g(adx_voice_lock);
            chunk_commands(a, n);
            if (audio_state() != 1) drain_by_wall_clock();
            records = write_report(ctx, a);
        }
        ee_write32(ctx, a.ee_addr, records);
    } else {
        {
            std::lock_guard<std::mutex> g(adx_voice_lock);
            voice_commands(a, n);
        }
        ee_write32(ctx, a.ee_addr, 0);
    }
    // The sequence word is written last, after the records and their count, so an EE that sees it
    // advance finds the answer complete.
    ee_write32(ctx, a.ee_addr + a.size - 4, seq + 1);
}

// Adds to buf, which holds interleaved left and right floats, so the caller must fill it with
// silence or other sound first.
void adx_mix_voices(float *buf, uint32_t frames)
{
    for (AdxVoice &v : voices) {
        if (!v.active || !v.playing) continue;
        Sjx *l = ring_by_remote(v.left_id);
        Sjx *r = v.channels > 1 ? ring_by_remote(v.right_id) : nullptr;
        // The step is source samples per output frame: at half of AUDIO_RATE it is 0.5, and each
        // sample spans two frames.
        const double step = v.rate ? v.rate / (double)AUDIO_RATE : 1.0;
        const float gain = v.volume / 32768.0f;
        for (uint32_t f = 0; f < frames; f++) {
            bool dry = false;
            // One pass consumes one sample per channel, so a step of 2.0 makes two passes a frame
            // and a step of 0.5 makes one every second frame.
            while (!v.primed || v.pos >= 1.0) {
                // Both channels or neither, so a stereo pair never slips apart.
                if (!sjx_has_sample(l) || (r && !sjx_has_sample(r))) {
                    dry = true;
                    break;
                }
                int16_t sl = sjx_take_sample(*l);
                int16_t sr = r ? sjx_take_sample(*r) : sl;
                if (!v.primed) {
                    // The first sample fills both ends, so playback starts on it without a slope
                    // from stale data.
                    v.cur_l = v.next_l = sl;
                    v.cur_r = v.next_r = sr;
                    v.pos = 0;
                    v.primed = true;
                } else {
                    v.cur_l = v.next_l;
                    v.cur_r = v.next_r;
                    v.next_l = sl;
                    v.next_r = sr;
                    v.pos -= 1.0;
                }
            }
            if (dry) {
                // The voice stays playing but is silent for the remaining frames, and starts
                // afresh once chunks arrive.
                v.primed = false;
                break;
            }
            const float p = (float)v.pos;
            // Linear interpolation: from 100 to 200 at p 0.25 gives 125, before the gain scales
            // 16-bit values to the range of -1 to 1.
            buf[2 * f] += (v.cur_l + (v.next_l - v.cur_l) * p) * gain;
            buf[2 * f + 1] += (v.cur_r + (v.next_r - v.cur_r) * p) * gain;
            v.pos += step;
        }
    }
}

void adx_stream_reset()
{
    std::lock_guard<std::mutex> g(adx_voice_lock);
    for (AdxArea &a : areas) a = AdxArea{};
    for (Sjx &r : rings) r = Sjx{};
    for (AdxVoice &v : voices) v = AdxVoice{};
    next_handle = ADX_HANDLE0;
    memset(fn_calls, 0, sizeof fn_calls);
    // Zero marks that no drain has happened yet, so the first one measures no elapsed time.
    last_drain_ns = 0;
}
