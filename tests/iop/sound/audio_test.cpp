// The audio callback and the SPU2 ring, called directly; the WAV dump in
// child processes that open SDL's silent device and close it again.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host_sound.h"
#include "iop/sound/audio.h"
#include "runtime/log.h"

namespace {

// The sound source the test registers in place of a movie's.
std::vector<int> movie_calls;
float movie_add;

void movie_mix_audio(float *buf, int frames)
{
    movie_calls.push_back(frames);
    for (int i = 0; i < 2 * frames; i++) buf[i] += i % 2 ? -movie_add : movie_add;
}

void use_movie_source(bool on)
{
    const AudioServices a{on ? movie_mix_audio : nullptr};
    audio_services_set(&a);
}
const bool source_registered = (use_movie_source(true), true);

std::vector<float> callback(uint32_t frames, int extra_bytes = 0)
{
    std::vector<float> out(2 * frames + 2, 99.0f);
    audio_stream_callback(nullptr, (uint8_t *)out.data(), int(8 * frames) + extra_bytes);
    return out;
}

void produce(float first, uint32_t steps)
{
    float step[128];
    for (uint32_t s = 0; s < steps; s++) {
        for (int k = 0; k < 64; k++) step[2 * k] = step[2 * k + 1] = first + (64 * s + k) / 65536.0f;
        spu2_ring_produce(step, 64);
    }
}

// Runs first so that its first callback is the ring's first.
TEST(Audio, RingFillsOnlyWhilePulledAndCountsWhatIsMissing)
{
    movie_add = 0;
    EXPECT_EQ(spu2_ring_pulling(), 0);
    produce(0.5f, 4);
    EXPECT_EQ(spu2_ring_waiting(), 0u);  // nobody pulls: the ring stays empty
    std::vector<float> out = callback(64);
    EXPECT_EQ(out[0], 0.0f);  // the first call only switches the ring on
    EXPECT_EQ(spu2_ring_pulling(), 1);
    EXPECT_EQ(spu2_ring_target(), 1536u);  // no device: the plain target
    produce(0.5f, 2);
    EXPECT_EQ(spu2_ring_waiting(), 128u);
    const AudioRingCounts before = spu2_ring_counts();
    out = callback(200);
    for (int k = 0; k < 128; k++) ASSERT_EQ(out[2 * k], 0.5f + k / 65536.0f) << k;
    EXPECT_EQ(out[2 * 128], 0.0f);
    EXPECT_EQ(spu2_ring_counts().missing - before.missing, 72u);
    EXPECT_EQ(spu2_ring_waiting(), 0u);

    // A device that stops calling back for 250 ms is no longer pulling: the
    // clock goes by the wall clock and the ring is emptied, until it resumes.
    produce(0.25f, 3);
    usleep(300000);
    EXPECT_EQ(spu2_ring_pulling(), 0);
    produce(0.25f, 1);
    EXPECT_EQ(spu2_ring_waiting(), 0u);
    callback(16);
    EXPECT_EQ(spu2_ring_pulling(), 1);
    produce(0.75f, 1);
    out = callback(64);
    EXPECT_EQ(out[0], 0.75f);
}

TEST(Audio, LargeRequestsComeInChunksAndAreClamped)
{
    movie_calls.clear();
    movie_add = 1.5f;
    std::vector<float> out = callback(5000);
    EXPECT_EQ(movie_calls, (std::vector<int>{4096, 904}));
    for (int k = 0; k < 5000; k++) {
        ASSERT_EQ(out[2 * k], 1.0f) << k;
        ASSERT_EQ(out[2 * k + 1], -1.0f) << k;
    }
    // Bytes short of a frame are silence; nothing past the request is written.
    movie_calls.clear();
    out = callback(3, 5);
    EXPECT_EQ(movie_calls, std::vector<int>{3});
    // Without a registered source the voices and the ring mix alone.
    use_movie_source(false);
    callback(3);
    use_movie_source(true);
    EXPECT_EQ(movie_calls, std::vector<int>{3});
    float tail[2];
    memcpy(tail, out.data() + 6, 8);
    EXPECT_EQ(tail[0], 0.0f);
    EXPECT_EQ(tail[1], 99.0f);
}

std::vector<uint8_t> read_file(const std::string &path)
{
    std::vector<uint8_t> d;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return d;
    int c;
    while ((c = fgetc(f)) != EOF) d.push_back((uint8_t)c);
    fclose(f);
    return d;
}

uint32_t u32(const std::vector<uint8_t> &d, size_t at)
{
    return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | (uint32_t)d[at + 3] << 24;
}

// A child opens audio with the dump, mixes 5000 frames and ends one of two ways.
void dump_and_end(const char *path, bool fatal)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("TOVASK_AUDIO_DUMP", path, 1);
    log_level = 0;
    if (audio_open() != 1) _exit(3);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);  // waits for the device's last callback
    movie_add = 1.5f;
    callback(5000);
    if (fatal) ee_fatal(nullptr, "stop");
    exit(0);
}

TEST(AudioDeathTest, WavDumpIsCompleteAfterACleanEndAndAFatalStop)
{
    for (bool fatal : {false, true}) {
        const std::string path = testing::TempDir() + "audio_dump_" + std::to_string(fatal) + ".wav";
        remove(path.c_str());
        EXPECT_EXIT(dump_and_end(path.c_str(), fatal), testing::ExitedWithCode(fatal ? 1 : 0), "") << fatal;
        std::vector<uint8_t> d = read_file(path);
        ASSERT_GE(d.size(), 44u + 20000u) << fatal;
        const uint8_t head[] = {'R', 'I',  'F', 'F', 0, 0, 0,  0, 'W', 'A', 'V',  'E',  'f', 'm',
                                't', ' ',  16,  0,   0, 0, 1,  0, 2,   0,   0x80, 0xBB, 0,   0,
                                0,   0xEE, 2,   0,   4, 0, 16, 0, 'd', 'a', 't',  'a'};
        const uint32_t data = (uint32_t)d.size() - 44;
        EXPECT_EQ(memcmp(d.data(), head, 4), 0);
        EXPECT_EQ(memcmp(d.data() + 8, head + 8, 32), 0);
        EXPECT_EQ(u32(d, 4), data + 36);
        EXPECT_EQ(u32(d, 40), data);
        // The clamped mix at the end: full scale, truncated toward zero.
        int16_t last[2];
        memcpy(last, d.data() + d.size() - 4, 4);
        EXPECT_EQ(last[0], 32767);
        EXPECT_EQ(last[1], -32767);
        remove(path.c_str());
    }
}

// A child's audio_open in empty home and run-time folders, with none of the
// sound servers' variables and SDL's driver (if any) named only by its hint;
// prints the state it got.
void open_in_empty_home(const char *dump, const char *driver_hint)
{
    char home[] = "/tmp/tovask_audio_home_XXXXXX";
    if (!mkdtemp(home)) _exit(4);
    setenv("HOME", home, 1);
    setenv("XDG_RUNTIME_DIR", home, 1);
    for (const char *v : {"SDL_AUDIODRIVER", "PULSE_SERVER", "PIPEWIRE_REMOTE", "AUDIODEVICE", "TOVASK_AUDIO"})
        unsetenv(v);
    if (dump) setenv("TOVASK_AUDIO_DUMP", dump, 1);
    else unsetenv("TOVASK_AUDIO_DUMP");
    if (driver_hint) SDL_SetHint(SDL_HINT_AUDIODRIVER, driver_hint);
    int s = audio_open();
    if (s == 1) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    // The sound server's client library leaves its folder behind.
    rmdir((std::string(home) + "/pulse").c_str());
    if (rmdir(home) != 0) _exit(5);
    fprintf(stderr, "state %d\n", s);
    exit(0);
}

// With nothing to play on, audio_open says so in one line of its own: SDL's
// drivers are asked what they reach, never to open nothing, which prints
// their own errors. With the dump on, the mix still goes into it.
void open_with_nothing(const char *dump)
{
    open_in_empty_home(dump, nullptr);
}

TEST(AudioDeathTest, NoDeviceIsOneLineOfOurs)
{
    if (machine_has_sound()) GTEST_SKIP() << "this machine has a sound device";
    EXPECT_EXIT(open_with_nothing(nullptr), testing::ExitedWithCode(0),
                "^\\[adxi +0\\] no audio device: no sound server or sound card found\nstate -1\n$");
    const std::string path = testing::TempDir() + "audio_nothing.wav";
    remove(path.c_str());
    EXPECT_EXIT(open_with_nothing(path.c_str()), testing::ExitedWithCode(0),
                "^\\[adxi +0\\] no audio device: no sound server or sound card found; the sound goes to [^\n]*"
                "audio_nothing.wav only\nstate 1\n$");
    EXPECT_GE(read_file(path).size(), 44u);
    remove(path.c_str());
}

// What there is to play on is SDL's to say, not found from socket or device
// paths: a driver SDL reaches plays though no such path exists.
TEST(AudioDeathTest, SoundIsWhereSdlFindsIt)
{
    EXPECT_EXIT(open_in_empty_home(nullptr, "dummy"), testing::ExitedWithCode(0),
                "^\\[adxi +0\\] sound through SDL \\(dummy\\)\nstate 1\n$");
}

// The clock thread and the device's callback at once: every frame the
// callback gets is the next one produced, never one out of order or twice.
TEST(AudioThreads, RingHandsFramesOverInOrder)
{
    movie_add = 0;
    callback(16);
    std::atomic<bool> stop{false};
    std::thread clock([&] {
        float step[128];
        uint32_t n = 1;
        while (!stop.load()) {
            if (!spu2_ring_pulling() || spu2_ring_waiting() >= spu2_ring_target()) {
                std::this_thread::yield();
                continue;
            }
            for (int k = 0; k < 64; k++, n++) step[2 * k] = step[2 * k + 1] = n / 16777216.0f;
            spu2_ring_produce(step, 64);
        }
    });
    float last = 0;
    uint64_t got = 0;
    for (int call = 0; call < 2000000 && got < 50000; call++) {
        std::vector<float> out = callback(256);
        std::this_thread::yield();
        for (int k = 0; k < 256; k++) {
            if (out[2 * k] == 0) continue;  // an underrun's silence
            ASSERT_GT(out[2 * k], last) << call << " " << k;
            ASSERT_EQ(out[2 * k], out[2 * k + 1]);
            last = out[2 * k];
            got++;
        }
    }
    stop = true;
    clock.join();
    EXPECT_GE(got, 50000u);
}

}  // namespace
