// The audio output, the SPU2 ring between the clock thread and the device's
// callback, and the two debugging dumps (the WAV file of the final mix, the
// raw SPU2 output).
#include "audio.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "adx_stream.h"
#include "runtime/exit_actions.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/settings.h"

namespace {

constexpr uint32_t RING_FRAMES = 8192;
constexpr uint64_t RING_SLOT_MASK = RING_FRAMES - 1;
constexpr uint64_t RING_TARGET_MIN = 1536;
// The producer adds a 64-frame step while fewer than the target wait.
constexpr uint64_t RING_TARGET_MAX = RING_FRAMES - 64;
constexpr uint64_t STALL_NS = 250000000;
constexpr uint32_t FRAME_BYTES = 8;
// The WAV sizes are 32-bit: stop the data short of the field's limit.
constexpr uint64_t WAV_DATA_MAX = 0xFFFFFFFFull - 36 - 4 * AUDIO_CHUNK_FRAMES;

std::atomic<int> state;
// The game's sound source; read by the device's callback.
std::atomic<void (*)(float *, int)> mix_source;
std::mutex open_lock;

float ring[RING_FRAMES * 2];
std::atomic<uint64_t> ring_wr, ring_rd;
std::atomic<int> ring_on;
std::atomic<uint64_t> last_callback_ns;
std::atomic<uint64_t> ring_target{RING_TARGET_MIN};
std::atomic<uint64_t> ring_calls, ring_missing;

float mix_buf[AUDIO_CHUNK_FRAMES * 2];
int16_t dump_buf[AUDIO_CHUNK_FRAMES * 2];

std::mutex dump_lock;
FILE *wav_file;
uint64_t wav_bytes;
bool wav_full_logged;

FILE *spu_file;
bool spu_decided;

void put16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
void put32(uint8_t *p, uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

void wav_header(FILE *f, uint32_t data)
{
    uint8_t h[44];
    memcpy(h, "RIFF", 4);
    put32(h + 4, data + 36);
    memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, 2);
    put32(h + 24, AUDIO_RATE);
    put32(h + 28, AUDIO_RATE * 4);
    put16(h + 32, 4);
    put16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    put32(h + 40, data);
    fwrite(h, 1, sizeof h, f);
}

void wav_append(const float *buf, uint32_t frames)
{
    std::lock_guard<std::mutex> g(dump_lock);
    if (!wav_file) return;
    if (wav_bytes + 4ull * frames > WAV_DATA_MAX) {
        if (!wav_full_logged) log_printf("adxi", "WAV dump full: later sound is not written");
        wav_full_logged = true;
        return;
    }
    for (uint32_t i = 0; i < 2 * frames; i++) dump_buf[i] = (int16_t)(buf[i] * 32767.0f);
    fwrite(dump_buf, 4, frames, wav_file);
    wav_bytes += 4ull * frames;
}

void spu_dump_flush()
{
    if (spu_file) fflush(spu_file);
}

// Both ends move the read index forward only, so a producer that empties the
// ring while the device stalls never undoes the consumer's advance.
void ring_read_to(uint64_t from, uint64_t to)
{
    ring_rd.compare_exchange_strong(from, to, std::memory_order_release, std::memory_order_relaxed);
}

// Opens the default device of the driver SDL was started with; 0 on failure.
SDL_AudioDeviceID device_open(SDL_AudioSpec *have)
{
    SDL_AudioSpec want{};
    want.freq = AUDIO_RATE;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = audio_stream_callback;
    return SDL_OpenAudioDevice(nullptr, 0, &want, have, 0);
}

// Starts SDL's audio on driver (SDL's own choice when null); 0, or -1.
int audio_init(const char *driver)
{
    if (driver) SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, driver, SDL_HINT_OVERRIDE);
    return SDL_InitSubSystem(SDL_INIT_AUDIO) != 0 ? -1 : 0;
}

}  // namespace

int audio_state()
{
    return state.load(std::memory_order_acquire);
}

int audio_open()
{
    std::lock_guard<std::mutex> g(open_lock);
    int s = state.load(std::memory_order_acquire);
    if (s) return s;
    state.store(-1, std::memory_order_release);
    if (!setting_on(SETTING_AUDIO)) return -1;
    const char *path = setting_text(SETTING_AUDIO_DUMP);
    const bool dump = path && *path;
    SDL_AudioSpec have{};
    SDL_AudioDeviceID dev = 0;
    std::string why = "no sound server or sound card found";
    // SDL takes the first of its drivers that reaches something (or the one
    // the user names) and lists what it found: a driver asked to open with
    // nothing found prints its own errors on standard error.
    const bool started = audio_init(nullptr) == 0;
    if (!started) {
        why = SDL_GetError();
        if (!dump) {
            log_printf("adxi", "no audio: %s", why.c_str());
            return -1;
        }
    } else if (SDL_GetNumAudioDevices(0) != 0) {
        dev = device_open(&have);
        if (!dev) why = SDL_GetError();
    }
    if (!dev && !dump) {
        log_printf("adxi", "no audio device: %s", why.c_str());
        return -1;
    }
    const bool fell_back = !dev;
    if (fell_back) {
        // Nothing to hear, but the dump still gets the mix at a device's pace.
        if (started) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        if (audio_init("dummy") == 0) dev = device_open(&have);
        if (!dev) {
            log_printf("adxi", "no audio device: %s", why.c_str());
            return -1;
        }
        log_printf("adxi", "no audio device: %s; the sound goes to %s only", why.c_str(), path);
    }
    // The callback takes a whole device buffer at once, and the ring refills
    // only between callbacks: it must hold at least that much.
    uint64_t target = std::clamp<uint64_t>((have.samples + 63u) & ~63u, RING_TARGET_MIN, RING_TARGET_MAX);
    ring_target.store(target, std::memory_order_relaxed);
    if (dump) {
        FILE *f = fopen(path, "wb");
        if (f) {
            std::lock_guard<std::mutex> d(dump_lock);
            wav_header(f, 0);
            wav_file = f;
            wav_bytes = 0;
            exit_action_add(audio_dump_close);
        } else {
            log_printf("adxi", "no WAV dump: cannot create %s", path);
        }
    }
    SDL_PauseAudioDevice(dev, 0);
    state.store(1, std::memory_order_release);
    if (!fell_back) log_printf("adxi", "sound through SDL (%s)", SDL_GetCurrentAudioDriver());
    return 1;
}

void audio_services_set(const AudioServices *s)
{
    mix_source.store(s->movie_mix_audio, std::memory_order_release);
}

void audio_stream_callback(void *, uint8_t *stream, int len)
{
    void (*movie_mix_audio)(float *, int) = mix_source.load(std::memory_order_acquire);
    uint32_t n = len > 0 ? (uint32_t)len : 0;
    while (n >= FRAME_BYTES) {
        uint32_t frames = n > AUDIO_CHUNK_FRAMES * FRAME_BYTES + FRAME_BYTES - 1 ? AUDIO_CHUNK_FRAMES : n / FRAME_BYTES;
        memset(mix_buf, 0, frames * FRAME_BYTES);
        {
            std::lock_guard<std::mutex> g(adx_voice_lock);
            adx_mix_voices(mix_buf, frames);
        }
        spu2_ring_mix_into(mix_buf, frames);
        if (movie_mix_audio) movie_mix_audio(mix_buf, (int)frames);
        for (uint32_t i = 0; i < 2 * frames; i++) mix_buf[i] = std::clamp(mix_buf[i], -1.0f, 1.0f);
        memcpy(stream, mix_buf, frames * FRAME_BYTES);
        wav_append(mix_buf, frames);
        stream += frames * FRAME_BYTES;
        n -= frames * FRAME_BYTES;
    }
    memset(stream, 0, n);
}

void spu2_ring_mix_into(float *buf, uint32_t frames)
{
    uint64_t calls = ring_calls.fetch_add(1, std::memory_order_relaxed) + 1;
    last_callback_ns.store(monotonic_ns(), std::memory_order_relaxed);
    if (!ring_on.load(std::memory_order_relaxed)) {
        ring_on.store(1, std::memory_order_release);
        return;
    }
    const uint64_t wr = ring_wr.load(std::memory_order_acquire);
    const uint64_t rd = ring_rd.load(std::memory_order_acquire);
    const uint64_t avail = wr - rd;
    if (avail < frames) ring_missing.fetch_add(frames - avail, std::memory_order_relaxed);
    uint64_t missing = ring_missing.load(std::memory_order_relaxed);
    if (log_level >= 2 && calls % 2000 == 0 && missing)
        log_printf("iop-lle", "sound: %llu frames missing so far", (unsigned long long)missing);
    const uint64_t take = std::min<uint64_t>(avail, frames);
    for (uint64_t k = 0; k < take; k++) {
        const float *s = ring + 2 * ((rd + k) & RING_SLOT_MASK);
        buf[2 * k] += s[0];
        buf[2 * k + 1] += s[1];
    }
    ring_read_to(rd, rd + take);
}

void audio_dump_close()
{
    std::lock_guard<std::mutex> g(dump_lock);
    if (!wav_file) return;
    fseek(wav_file, 0, SEEK_SET);
    wav_header(wav_file, (uint32_t)wav_bytes);
    fclose(wav_file);
    wav_file = nullptr;
}

int spu2_ring_pulling()
{
    if (!ring_on.load(std::memory_order_acquire)) return 0;
    return monotonic_ns() - last_callback_ns.load(std::memory_order_relaxed) < STALL_NS;
}

uint64_t spu2_ring_waiting()
{
    const uint64_t rd = ring_rd.load(std::memory_order_acquire);
    return ring_wr.load(std::memory_order_acquire) - rd;
}

uint64_t spu2_ring_target()
{
    return ring_target.load(std::memory_order_relaxed);
}

AudioRingCounts spu2_ring_counts()
{
    return {ring_calls.load(std::memory_order_relaxed), ring_missing.load(std::memory_order_relaxed)};
}

void spu2_ring_produce(const float *stereo, uint32_t frames)
{
    if (!spu_decided) {
        spu_decided = true;
        const char *path = setting_text(SETTING_SPU_DUMP);
        if (path && *path) {
            spu_file = fopen(path, "wb");
            if (spu_file) exit_action_add(spu_dump_flush);
            else log_printf("adxi", "no SPU dump: cannot create %s", path);
        }
    }
    if (spu_file) {
        int16_t out[128];
        for (uint32_t done = 0; done < frames;) {
            uint32_t k = std::min<uint32_t>(frames - done, 64);
            for (uint32_t i = 0; i < 2 * k; i++) {
                float v = stereo[2 * done + i] * 32767.0f;
                out[i] = (int16_t)std::clamp(v, -32768.0f, 32767.0f);
            }
            fwrite(out, 4, k, spu_file);
            done += k;
        }
    }
    const uint64_t wr = ring_wr.load(std::memory_order_relaxed);
    if (!spu2_ring_pulling()) {
        ring_read_to(ring_rd.load(std::memory_order_acquire), wr);
        return;
    }
    // Never overwrite frames the callback has yet to take.
    const uint64_t room = RING_FRAMES - (wr - ring_rd.load(std::memory_order_acquire));
    const uint32_t n = (uint32_t)std::min<uint64_t>(frames, room);
    for (uint32_t k = 0; k < n; k++) {
        float *d = ring + 2 * ((wr + k) & RING_SLOT_MASK);
        d[0] = stereo[2 * k];
        d[1] = stereo[2 * k + 1];
    }
    ring_wr.store(wr + n, std::memory_order_release);
}
