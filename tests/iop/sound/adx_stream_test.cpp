// The stream server: its RPC functions through the SIF path, chunks played by
// voices in order, reports of consumed runs, voice commands and bad input.
// Audio is opened by the first voice and its device is then stopped, so only
// the tests mix.
#include <SDL.h>

#include <cmath>

#include "adx_fixture.h"
#include "iop/sound/audio.h"

namespace {

// The sound source the test registers in place of a movie's.
float movie_level;

void movie_mix_audio(float *buf, int frames)
{
    for (int i = 0; i < 2 * frames; i++) buf[i] += movie_level;
}
const AudioServices movie_source{movie_mix_audio};
const bool source_registered = (audio_services_set(&movie_source), true);

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

using Adx = AdxClient;
constexpr uint32_t RING0 = 0x190000;

TEST_F(Adx, ServerFunctionsAnswer)
{
    EXPECT_EQ(rpc(2, 0, EE_AREA, IOP_AREA, AREA_SIZE), 0x170000u);
    EXPECT_EQ(rpc(2, 3, EE_AREA, IOP_AREA, AREA_SIZE), 0x170003u);
    EXPECT_EQ(rpc(2, 4, EE_AREA, IOP_AREA, AREA_SIZE), 0x180000u);  // not an area: a handle
    EXPECT_EQ(rpc(2, 1, EE_AREA, IOP_AREA, 8), 0u);                 // too small for its words
    EXPECT_EQ(rpc(2, 1, EE_AREA, IOP_AREA, IOP_RAM_SIZE + 4), 0u);  // larger than IOP memory
    EXPECT_EQ(rpc(2, 1, 0x1FFFF00, IOP_AREA, 0x1000), 0u);          // past the end of EE memory
    EXPECT_EQ(rpc(2, 1, 0x40000000, IOP_AREA, 0x100), 0u);          // not memory at all
    for (uint32_t k = 0; k < 32; k++) EXPECT_EQ(rpc(1024, 0, 0xA000 + k, 0, 0), RING0 + 16 * k);
    EXPECT_EQ(rpc(1024, 0, 0xB000, 0, 0), 0u);  // all rings in use
    EXPECT_EQ(audio_state(), 0);
    EXPECT_EQ(rpc(1032, 0, 0, 0xA000, 0xA001), 0x180100u);
    EXPECT_EQ(audio_state(), 1);  // a voice opens the output
    EXPECT_EQ(rpc(1033, 0x180100, 0, 0, 0), 0x180200u);
    EXPECT_EQ(rpc(1280, 0, 0, 0, 0), 0x180300u);
    // Only a 4-byte answer takes a handle.
    EXPECT_EQ(rpc(1032, 0, 0, 0, 0, 8), 0u);
    EXPECT_EQ(rpc(77, 0, 0, 0, 0), 0x180400u);

    // The first call of each function is logged.
    CaptureStderr();
    rpc(999, 1, 2, 3, 4);
    rpc(999, 1, 2, 3, 4);
    std::string log = GetCapturedStderr();
    const std::string line = "fn 999 (16 bytes in, 4 out) 00000001 00000002 00000003 00000004";
    EXPECT_NE(log.find(line), std::string::npos);
    EXPECT_EQ(log.find(line), log.rfind(line));
}

struct Played : Adx {
    uint32_t voice = 0;
    void SetUp() override
    {
        Adx::SetUp();
        open_areas();
        ASSERT_EQ(rpc(1024, 0, 0xAA01, 0, 0x5151), RING0);
        ASSERT_EQ(rpc(1024, 0, 0xAA02, 0, 0x5252), RING0 + 16);
        voice = rpc(1032, 0, 0, 0xAA01, 0xAA02);
        ASSERT_EQ(audio_state(), 1);
        // The device's callbacks come on a thread of their own whenever it
        // runs: closing it waits for the last, so none can take a test's samples.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    void command(uint32_t op, uint32_t value)
    {
        send_area(1, {voice_cmd(op, voice, value)});
    }
};

TEST_F(Played, MonoChunksPlayInOrderAndComeBackAsOneRun)
{
    std::vector<int16_t> s(16);
    for (int k = 0; k < 16; k++) s[k] = int16_t(1000 * (k + 1));
    put_samples(SAMPLES, s);
    command(3, 1);
    command(2, 1);
    send_area(0, {chunk(RING0, SAMPLES, 16), chunk(RING0, SAMPLES + 16, 16)}, 41);
    EXPECT_EQ(ee_word(EE_AREA + AREA_SIZE - 4), 42u);  // the sequence answered
    EXPECT_EQ(ee_word(EE_AREA + AREA_SIZE + AREA_SIZE - 4), 8u);
    EXPECT_EQ(ee_word(EE_AREA + AREA_SIZE), 0u);
    EXPECT_TRUE(report().empty());

    // The first sample is held while the next one is fetched; then one per
    // frame, the last one only as the end of an interpolation.
    std::vector<float> out = mix(20);
    std::vector<float> want = {1000};
    for (int k = 0; k < 15; k++) want.push_back(float(1000 * (k + 1)));
    for (size_t f = 0; f < 20; f++) {
        float w = f < want.size() ? want[f] / 32768.0f : 0.0f;
        EXPECT_FLOAT_EQ(out[2 * f], w) << f;
        EXPECT_FLOAT_EQ(out[2 * f + 1], w) << f;
    }
    send_area(0, {});
    EXPECT_EQ(report(), (std::vector<std::vector<uint32_t>>{{0x5151, SAMPLES, 32}}));
    send_area(0, {});
    EXPECT_TRUE(report().empty());  // reported once only

    // Out of data the voice resumes with the next chunk, primed afresh.
    put_samples(SAMPLES + 0x100, {5, 6});
    send_area(0, {chunk(RING0, SAMPLES + 0x100, 4)});
    out = mix(3);
    EXPECT_FLOAT_EQ(out[0], 5 / 32768.0f);
    EXPECT_FLOAT_EQ(out[2], 5 / 32768.0f);
    EXPECT_FLOAT_EQ(out[4], 0.0f);
}

TEST_F(Played, CallbackMixesVoicesSpu2AndMovie)
{
    put_samples(SAMPLES, std::vector<int16_t>(64, 8192));
    command(3, 1);
    command(2, 1);
    send_area(0, {chunk(RING0, SAMPLES, 128)});
    std::vector<float> out(2 * 32);
    audio_stream_callback(nullptr, (uint8_t *)out.data(), 8 * 16);  // the ring is on and pulled
    std::vector<float> step(128, 0.125f);
    spu2_ring_produce(step.data(), 64);
    movie_level = 0.0625f;
    audio_stream_callback(nullptr, (uint8_t *)out.data(), 8 * 32);
    movie_level = 0;
    for (float v : out) ASSERT_FLOAT_EQ(v, 0.25f + 0.125f + 0.0625f);
}

TEST_F(Played, StereoStaysAlignedWhenOneRingRunsDry)
{
    std::vector<int16_t> l(8), r(8);
    for (int k = 0; k < 8; k++) {
        l[k] = int16_t(100 * (k + 1));
        r[k] = int16_t(-100 * (k + 1));
    }
    put_samples(SAMPLES, l);
    put_samples(SAMPLES + 0x100, r);
    command(2, 1);
    send_area(0, {chunk(RING0, SAMPLES, 16), chunk(RING0 + 16, SAMPLES + 0x100, 6)});
    std::vector<float> out = mix(8);
    send_area(0, {chunk(RING0 + 16, SAMPLES + 0x106, 10)});
    std::vector<float> more = mix(8);
    out.insert(out.end(), more.begin(), more.end());
    int played = 0;
    for (size_t f = 0; f < out.size() / 2; f++) {
        EXPECT_FLOAT_EQ(out[2 * f], -out[2 * f + 1]) << f;
        played += out[2 * f] != 0;
    }
    EXPECT_EQ(played, 3 + 5);  // each priming holds its first sample a frame
}

TEST_F(Played, SlowerStreamsAreResampledAndVolumeIsInTenthsOfADecibel)
{
    std::vector<int16_t> s(512);
    for (int k = 0; k < 512; k++) s[k] = int16_t(16 * k);
    put_samples(SAMPLES, s);
    command(3, 1);
    command(4, 22050);
    command(2, 1);
    send_area(0, {chunk(RING0, SAMPLES, 1024)});
    std::vector<float> out = mix(1000);
    const double step = 22050.0 / 48000.0;
    EXPECT_DOUBLE_EQ(step, 0.459375);
    // Frame f sits f * step samples past the held first one.
    for (int f : {3, 100, 777, 999}) EXPECT_NEAR(out[2 * f] * 32768.0, 16 * (f * step - 1), 0.01) << f;

    struct Case {
        int32_t tenths;
        double gain;
    } cases[] = {{0, 1.0},    {-200, 0.1},
                 {-960, 0.0}, {-959, std::pow(10.0, -959 / 200.0)},
                 {5, 1.0},    {-60, std::pow(10.0, -0.3)}};
    for (const Case &c : cases) {
        command(5, (uint32_t)c.tenths);
        std::vector<float> o = mix(2);
        double plain = (16 * ((1000 + (&c - cases) * 2) * step - 1)) / 32768.0;
        EXPECT_NEAR(o[0], plain * c.gain, 1e-5) << c.tenths;
    }
}

TEST_F(Played, FlushReportsEverythingQueued)
{
    command(2, 1);
    send_area(0, {chunk(RING0, SAMPLES, 100), chunk(RING0, SAMPLES + 100, 1), chunk(RING0, SAMPLES + 0x800, 6)});
    mix(3);  // takes 3 samples of the first chunk
    command(8, 1);
    EXPECT_TRUE(mix(4)[0] == 0.0f);  // stopped
    send_area(0, {});
    EXPECT_EQ(report(), (std::vector<std::vector<uint32_t>>{{0x5151, SAMPLES, 101}, {0x5151, SAMPLES + 0x800, 6}}));
    // Destroying a voice flushes it too.
    send_area(0, {chunk(RING0, SAMPLES + 0x900, 8)});
    rpc(1033, voice);
    send_area(0, {});
    EXPECT_EQ(report(), (std::vector<std::vector<uint32_t>>{{0x5151, SAMPLES + 0x900, 8}}));
}

TEST_F(Played, BadCommandsAreIgnoredOrBounded)
{
    // Ring ids off the grid, out of range or not created; a chunk longer than IOP memory.
    CaptureStderr();
    send_area(0, {chunk(RING0 + 8, SAMPLES, 8), chunk(RING0 + 0x200, SAMPLES, 8), chunk(RING0 + 0x40, SAMPLES, 8),
                  chunk(0, SAMPLES, 8), chunk(RING0, SAMPLES, IOP_RAM_SIZE + 2)});
    EXPECT_NE(GetCapturedStderr().find("SJX 00190000: chunk of 2097154 bytes refused"), std::string::npos);
    command(8, 1);
    send_area(0, {});
    EXPECT_TRUE(report().empty());

    // A count of 300 runs 128 commands; 2-byte chunks back to back make one run.
    std::vector<std::vector<uint32_t>> many;
    for (uint32_t k = 0; k < 300; k++) many.push_back(chunk(RING0, SAMPLES + 2 * k, 2));
    rpc(2, 0, EE_AREA, IOP_AREA, 0x2000);
    send_area(0, many, 1, 0x2000);
    command(8, 1);
    send_area(0, {}, 1, 0x2000);
    EXPECT_EQ(report(), (std::vector<std::vector<uint32_t>>{{0x5151, SAMPLES, 256}}));

    // An area's commands stop at its end: 96 bytes hold five, however many it claims.
    rpc(2, 0, EE_AREA, IOP_AREA, 96);
    std::vector<uint32_t> a(24);
    a[0] = 50;
    for (uint32_t k = 0; k < 5; k++) {
        a[4 + 4 * k + 1] = RING0;
        a[4 + 4 * k + 2] = SAMPLES + 0x400 * k;
        a[4 + 4 * k + 3] = 2;
    }
    for (uint32_t k = 5; k < 50; k++) {  // what lies past the area in IOP memory
        uint32_t c[4] = {0, RING0, SAMPLES + 0x400 * k, 2};
        memcpy(iop_ram + IOP_AREA + 16 + 16 * k, c, 16);
    }
    ee_put(EE_AREA, a.data(), 96);
    transfer(EE_AREA, IOP_AREA, 96);
    command(8, 1);
    send_area(0, {}, 1, 96);
    EXPECT_EQ(ee_word(EE_AREA), 1u);  // a 96-byte area reports one record at a time
    for (uint32_t k = 1; k < 6; k++) send_area(0, {}, 1, 96);
    EXPECT_EQ(ee_word(EE_AREA), 0u);

    // Rates past the limit are refused; voice commands naming no voice change nothing.
    CaptureStderr();
    send_area(1, {voice_cmd(4, voice, 0xFFFFFFFF), voice_cmd(2, 0x12345, 1)});
    EXPECT_NE(GetCapturedStderr().find("rate 4294967295 refused"), std::string::npos);
}

TEST_F(Played, RingsHoldAtMost256Chunks)
{
    std::vector<std::vector<uint32_t>> cmds;
    for (uint32_t k = 0; k < 128; k++) cmds.push_back(chunk(RING0, SAMPLES + 4 * k, 2));
    send_area(0, cmds);
    send_area(0, cmds);
    CaptureStderr();
    send_area(0, {chunk(RING0, SAMPLES + 0x1000, 2)});
    EXPECT_NE(GetCapturedStderr().find("SJX 00190000: too many chunks"), std::string::npos);
    command(8, 1);
    // 256 runs of 2 bytes, at most 128 records a report.
    size_t total = 0;
    for (int k = 0; k < 3; k++) {
        send_area(0, {});
        EXPECT_LE(report().size(), 128u);
        for (auto &r : report()) {
            EXPECT_EQ(r[2], 2u);
            EXPECT_NE(r[1], SAMPLES + 0x1000);
        }
        total += report().size();
    }
    EXPECT_EQ(total, 256u);
}

}  // namespace
