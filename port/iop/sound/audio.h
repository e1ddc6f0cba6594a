// The audio output: one SDL device at 48000 Hz, float stereo, fed by a
// callback that mixes the stream voices, the SPU2 ring and movie sound; and
// the SPU2 ring as the "iop-clock" thread uses it.
#pragma once

#include <cstdint>

constexpr uint32_t AUDIO_RATE = 48000;
// Largest block the callback mixes at once, in frames.
constexpr uint32_t AUDIO_CHUNK_FRAMES = 4096;

// What the game adds to the mix, set by the game at start-up
// (audio_services_set); may be set again while the device runs. A null field,
// or nothing set, mixes without it.
struct AudioServices {
    // Adds a sound source (the movie's sound) to a block of interleaved stereo
    // floats; called from the device's callback after the SPU2 ring.
    void (*movie_mix_audio)(float *buf, int frames);
};
void audio_services_set(const AudioServices *s);

// Opens the output once (later calls do nothing) and returns the state:
// 1 open, -1 disabled or failed (never retried).
int audio_open();
// 0 before audio_open, then as audio_open returned.
int audio_state();

// The device's callback: fills len bytes of interleaved float stereo.
void audio_stream_callback(void *user, uint8_t *stream, int len);
// Adds ring frames to a block; the first call only switches the ring on.
void spu2_ring_mix_into(float *buf, uint32_t frames);
// Finishes the WAV dump's header and closes it; runs at any exit.
void audio_dump_close();

// Nonzero while the device's callback pulls from the ring: from its first
// call on, except while no callback has come for 250 ms (a stalled device).
int spu2_ring_pulling();
// Frames written and not yet taken by the callback.
uint64_t spu2_ring_waiting();
// Frames the clock keeps waiting while pulling: at least one device buffer.
uint64_t spu2_ring_target();
// One mixed step from the clock thread: to the SPU dump and, while the device
// pulls, into the ring.
void spu2_ring_produce(const float *stereo, uint32_t frames);

struct AudioRingCounts {
    uint64_t calls, missing;
};
AudioRingCounts spu2_ring_counts();
