// The sound middleware's stream server ("cri-adxi"): shared areas, chunk
// rings of samples in IOP memory and the stream voices that play them.
#pragma once

#include <cstdint>
#include <mutex>

constexpr int ADX_AREAS = 4;
constexpr int ADX_RINGS = 32;
constexpr int ADX_VOICES = 16;
constexpr uint32_t ADX_RING_ID0 = 0x190000;
constexpr uint32_t ADX_AREA_ID0 = 0x170000;
constexpr uint32_t ADX_HANDLE0 = 0x180000;
// Commands and report records an area carries at most.
constexpr uint32_t ADX_AREA_COMMANDS = 128;
// Highest voice rate taken; a faster one would make the callback read without end.
constexpr uint32_t ADX_RATE_MAX = 192000;

// Guards the areas, rings and voices; innermost.
extern std::mutex adx_voice_lock;

// Adds the playing voices to a block of interleaved stereo floats; the
// caller holds adx_voice_lock.
void adx_mix_voices(float *buf, uint32_t frames);

// Forgets every area, ring and voice and restarts the handle counter (tests
// and fuzzing start from a clean server).
void adx_stream_reset();
