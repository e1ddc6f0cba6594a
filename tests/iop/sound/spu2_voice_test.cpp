// SPU2 voices: ADPCM decoding, loop and end flags, key on and off, pitch,
// interpolation, envelopes, volumes and the IRQ address.
#include "iop/sound/spu2_internal.h"
#include "spu2_fixture.h"

using std::vector;

namespace {

// Samples taken from a voice since key on, over blocks without an end flag.
uint32_t samples_taken(const Spu2Voice &v)
{
    // nax stays on the current block until its 28th sample is taken, then moves on by 16.
    // block_pos is 28 after key on and after a finished block, and the remainder counts that as 0.
    // After 100 samples nax is 48 past ssa and block_pos is 16: 3 x 28 + 16.
    return (v.nax - v.ssa) / 16 * 28 + v.block_pos % 28;
}

// The header holds the filter in its high four bits and the shift in its low four. want may be
// shorter than a block; the samples beyond it are not compared.
struct DecodeCase {
    const char *name;
    uint8_t header;
    vector<uint8_t> nibbles;  // the rest are 0
    int16_t last, second;     // history before
    vector<int16_t> want;     // first samples
};

// A signed nibble is multiplied by 4096 and shifted right: 7 at shift 9 gives 28672 / 512 = 56.
// The filter rows pin the rounding: under filter 1, 56.25 becomes 56 and 52.5 becomes 53. Filter 3
// from -100 comes to -152.6, taken down to -153, and the nibble's 1 makes it -152; rounding toward
// zero would give -151.
const DecodeCase decode_cases[] = {
    {"filter 0 shift 12 is the signed nibble",
     0x0C,
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 7, 8},
     0,
     0,
     {0, 1, 2, 3, 4, 5, 6, 7, -8, -7, -6, -5, -4, -3, -2, -1, 7, -8, 0}},
    {"filter 0 shift 0 is the nibble times 4096", 0x00, {1, 8, 7, 15}, 0, 0, {4096, -32768, 28672, -4096, 0}},
    {"shift 9", 0x09, {7, 8, 1}, 0, 0, {56, -64, 8}},
    {"shift 13 acts as 9", 0x0D, {7, 8, 1}, 0, 0, {56, -64, 8}},
    {"shift 15 acts as 9", 0x0F, {7, 8, 1}, 0, 0, {56, -64, 8}},
    {"filter 1", 0x1C, {}, 64, 0, {60, 56, 53, 50}},
    {"filter 2", 0x2C, {}, 100, 50, {139, 169, 191}},
    {"filter 3 rounds toward minus infinity", 0x3C, {1, 1}, -100, 0, {-152, -146}},
    {"filter 4 clamps", 0x40, {7, 7}, 32767, 0, {32767, 32767}},
    {"filter 1 of minus one stays minus one", 0x1C, {}, -1, 0, {-1, -1, -1}},
};

TEST_F(Spu2Test, AdpcmBlocksDecodeByHand)
{
    for (const DecodeCase &c : decode_cases) {
        SCOPED_TRACE(c.name);
        uint8_t nib[28] = {};
        std::copy(c.nibbles.begin(), c.nibbles.end(), nib);
        put_block(0x100, c.header, 0, nib);
        int16_t out[28], last = c.last, second = c.second;
        spu2_adpcm_decode(spu2_ram + 0x100, out, &last, &second);
        for (size_t i = 0; i < c.want.size(); i++) EXPECT_EQ(out[i], c.want[i]) << "sample " << i;
        // The two newest samples are handed back as the history the next block's filter needs.
        EXPECT_EQ(last, out[27]);
        EXPECT_EQ(second, out[26]);
    }
}

TEST_F(Spu2Test, FiltersFiveToSevenDecodeAsFour)
{
    uint8_t nib[28];
    for (int i = 0; i < 28; i++) nib[i] = (uint8_t)(i * 5);
    int16_t want[28], last = 1200, second = -300;
    put_block(0x100, 0x46, 0, nib);
    spu2_adpcm_decode(spu2_ram + 0x100, want, &last, &second);
    for (uint8_t filter : {5, 6, 7}) {
        int16_t out[28];
        // The decode before this one replaced both values with its own last samples, so the
        // starting history has to be restored for the outputs to be comparable.
        last = 1200;
        second = -300;
        put_block(0x100, (uint8_t)(filter << 4 | 6), 0, nib);
        spu2_adpcm_decode(spu2_ram + 0x100, out, &last, &second);
        EXPECT_EQ(0, memcmp(out, want, sizeof out)) << "filter " << (int)filter;
    }
}

TEST_F(Spu2Test, NonRepeatingEndBlockPlaysItsSamplesSetsEndxAndStops)
{
    put_flat_block(0x1000, 0);
    put_flat_block(0x1010, SPU2_BLOCK_END);
    // Neither block carries a loop-start flag, so this address stays in lsax, and nax is seen to
    // go there even though the voice stops.
    spu2_set_addr(word(0, 3, 33), 0x7000);
    key_on(0, 3, 0x1000);
    // At one sample a frame, 55 frames leave one of the 56 samples untaken. The end flag acts when
    // the last sample is taken, not when its block is decoded.
    mix_core(0, 55);
    EXPECT_NE(voice(0, 3).phase, SPU2_OFF);
    EXPECT_EQ(core(0).endx, 0u);
    mix_core(0, 1);
    EXPECT_EQ(voice(0, 3).phase, SPU2_OFF);
    EXPECT_EQ(voice(0, 3).envx, 0);
    EXPECT_EQ(spu2_get_switch(word(0, 0, 23)), 1u << 3);
    EXPECT_EQ(voice(0, 3).nax, 0x7000u);
}

TEST_F(Spu2Test, RepeatingEndBlockContinuesAtTheLoopStart)
{
    put_flat_block(0x2000, SPU2_BLOCK_LOOP_START, 1);
    put_flat_block(0x2010, SPU2_BLOCK_END | SPU2_BLOCK_REPEAT, 2);
    key_on(1, 0, 0x2000);
    mix_core(1, 56);
    const Spu2Voice &v = voice(1, 0);
    EXPECT_NE(v.phase, SPU2_OFF);
    EXPECT_EQ(core(1).endx, 1u);
    EXPECT_EQ(v.lsax, 0x2000u);
    // nax is back at the loop start after 56 samples, but that block is decoded on the next frame,
    // so the newest sample is still the 2 of the end block.
    EXPECT_EQ(v.nax, 0x2000u);
    EXPECT_EQ(v.interp[3], 2);
    mix_core(1, 1);
    EXPECT_EQ(v.interp[3], 1);

    // Without a loop-start block the loop address set by the driver holds.
    put_flat_block(0x2000, 0, 1);
    put_flat_block(0x3000, 0, 5);
    // lsax still holds 0x2000 from the loop-start block of the first half, and key on does not
    // reset it. The block at 0x2010 is still the repeating end block.
    spu2_set_addr(word(1, 0, 33), 0x3000);
    key_on(1, 0, 0x2000);
    EXPECT_EQ(core(1).endx, 0u);  // key on clears the voice's bit
    mix_core(1, 57);
    EXPECT_EQ(v.nax, 0x3000u);
    EXPECT_EQ(v.interp[3], 5);
}

TEST_F(Spu2Test, KeyOnStartsAtSsaKeyOffReleasesEndxWriteClears)
{
    Spu2Voice &v = voice(0, 5);
    spu2_set_addr(word(0, 5, 34), 0x9000);
    spu2_set_addr(word(0, 5, 33), 0x4440);
    // Leftovers of earlier playing that key on has to clear. The loop address set above has to
    // survive it.
    v.pitch_counter = 77;
    v.interp[2] = 9;
    v.envx = 1234;
    core(0).endx = 0xFF;
    key_on(0, 5, 0x1230, 0x1000);
    EXPECT_EQ(v.nax, 0x1230u);
    EXPECT_EQ(v.lsax, 0x4440u);
    EXPECT_EQ(v.envx, 0);
    EXPECT_EQ(v.phase, SPU2_ATTACK);
    EXPECT_EQ(v.pitch_counter, 0u);
    EXPECT_EQ(v.interp[2], 0);
    // 28 marks the block as used up, so the first sample taken decodes the block at nax.
    EXPECT_EQ(v.block_pos, 28u);
    EXPECT_EQ(core(0).endx, 0xDFu);
    EXPECT_EQ(spu2_get_switch(word(0, 0, 21)), 0u);  // key on and off read 0

    mix_core(0, 2);
    // A count left over from the attack must not carry into the first period of the release.
    v.env_counter = 5;
    spu2_set_switch(word(0, 0, 22), 1u << 5 | 1u << 6);
    EXPECT_EQ(v.phase, SPU2_RELEASE);
    EXPECT_EQ(v.env_counter, 0);
    EXPECT_EQ(voice(0, 6).phase, SPU2_OFF);  // an off voice stays off

    // The write clears the whole register, not just the bit written: it held 0xDF, which is 0xFF
    // without bit 5.
    spu2_set_switch(word(0, 0, 23), 1);
    EXPECT_EQ(core(0).endx, 0u);
}

struct PitchCase {
    uint16_t pitch;
    uint32_t frames, samples;
};

TEST_F(Spu2Test, PitchCountsSourceSamplesAndStopsJustUnderFour)
{
    // A frame moves the voice on by pitch / 0x1000 samples and the fraction carries over: ten
    // frames at 0x3FFF add 163830, which is 39 whole samples of 4096. 0x4000 would give 40 and
    // 0xFFFF far more, so their 39 shows the limit.
    const PitchCase cases[] = {
        {0x1000, 100, 100}, {0x0800, 100, 50}, {0x2000, 10, 20}, {0x3FFF, 10, 39},
        {0x4000, 10, 39},   {0xFFFF, 10, 39},  {0x0000, 10, 0},
    };
    for (const PitchCase &c : cases) {
        key_on(0, 0, 0x10000, c.pitch);
        mix_core(0, c.frames);
        EXPECT_EQ(samples_taken(voice(0, 0)), c.samples) << "pitch " << std::hex << c.pitch;
    }
}

struct InterpCase {
    int16_t p[4];
    uint32_t counter;
    float want;
};

TEST_F(Spu2Test, FourPointInterpolationAndVoiceVolumes)
{
    // The counter over 4096 is the position between p[1] and p[2], so 1024 on a straight line
    // gives 1250. Halfway, the four points weigh -1, 9, 9 and -1 sixteenths: 9 x 4096 / 16 = 2304.
    const InterpCase cases[] = {
        {{0, 1000, 2000, 3000}, 1024, 1250.0f},
        {{0, 0, 4096, 0}, 2048, 2304.0f},
        {{1000, -1000, 1000, -1000}, 2048, 0.0f},
        {{5, 7, -3, 2}, 0, 7.0f},
    };
    Spu2Voice &v = voice(0, 1);
    for (const InterpCase &c : cases) {
        key_on(0, 1, 0x1000, 0);                // pitch 0: the history stays
        spu2_set_param(word(0, 1, 0), 0x2000);  // left 0.5
        spu2_set_param(word(0, 1, 1), 0x4000);  // right -1.0
        spu2_set_param(word(0, 1, 4), 0x1F00);  // sustain with a period of 2^20 frames
        spu2_set_param(word(0, 1, 5), 0x4000);
        // Key on left the voice in attack, which would move the level just written, so the phase
        // is set after it.
        v.phase = SPU2_SUSTAIN;
        memcpy(v.interp, c.p, sizeof c.p);
        v.pitch_counter = c.counter;
        vector<float> l, r;
        mix_core(0, 2, &l, &r);
        const float out = c.want / 65536;  // sample x 0x4000 / 2^30
        EXPECT_FLOAT_EQ(l[0], 0.5f * out) << c.p[0] << " " << c.counter;
        EXPECT_FLOAT_EQ(r[0], -out);
        EXPECT_FLOAT_EQ(l[1], l[0]);
    }
}

TEST_F(Spu2Test, VolumeFactors)
{
    // The top bit means full volume. Otherwise the value doubled is read as a signed 16-bit number
    // over 32768: 0x4000 becomes 0x8000, or -1.0, and 0x7FFF becomes 0xFFFE, or -2 / 32768.
    const struct {
        uint16_t v;
        float f;
    } cases[] = {
        {0x8000, 1.0f},          {0xFFFF, 1.0f}, {0x3FFF, 32766.0f / 32768}, {0x2000, 0.5f}, {0x4000, -1.0f},
        {0x7FFF, -2.0f / 32768}, {0x0000, 0.0f},
    };
    for (const auto &c : cases) EXPECT_FLOAT_EQ(spu2_volume(c.v), c.f) << std::hex << c.v;
}

struct EnvCase {
    const char *name;
    int32_t phase;
    uint16_t adsr1, adsr2;
    int32_t envx;
    vector<int32_t> levels;  // after each step
    int32_t final_phase;
};

// The fastest rise is 7 << 11 = 14336 a step, so the third step would reach 43008 and is held at
// 32767. Above 0x6000 an exponential attack needs four calls a step, so 28672 is held for three
// more. An exponential fall scales its step by the level over 32768: -1024 takes 32767 to 31743,
// then -992 takes it to 30751.
const EnvCase env_cases[] = {
    {"attack linear, fastest, then decay", SPU2_ATTACK, 0x0000, 0, 0, {14336, 28672, 32767}, SPU2_DECAY},
    {"attack exponential slows above 0x6000",
     SPU2_ATTACK,
     0x8000,
     0,
     0,
     {14336, 28672, 28672, 28672, 28672, 32767},
     SPU2_DECAY},
    {"attack with a period of two", SPU2_ATTACK, 0x3300, 0, 0, {0, 4, 4, 8}, SPU2_ATTACK},
    {"decay to the sustain level", SPU2_DECAY, 0x0007, 0, 32767, {16383}, SPU2_SUSTAIN},
    {"decay exponential", SPU2_DECAY, 0x0040, 0, 32767, {31743, 30751}, SPU2_DECAY},
    {"sustain rising linear", SPU2_SUSTAIN, 0, 0x0A00, 100, {114, 128}, SPU2_SUSTAIN},
    {"sustain falling exponential", SPU2_SUSTAIN, 0, 0xC040, 16384, {9216, 5184}, SPU2_SUSTAIN},
    {"sustain falls to zero and stays", SPU2_SUSTAIN, 0, 0x4000, 20000, {3616, 0, 0}, SPU2_SUSTAIN},
    {"release linear turns off below zero", SPU2_RELEASE, 0, 0x0000, 20000, {3616, 0}, SPU2_OFF},
    {"release exponential halves", SPU2_RELEASE, 0, 0x0020, 32767, {16383, 8191}, SPU2_RELEASE},
    {"release exponential turns off at zero", SPU2_RELEASE, 0, 0x0020, 1, {0}, SPU2_OFF},
    {"release with a period of two", SPU2_RELEASE, 0, 0x000C, 100, {100, 92, 92, 84}, SPU2_RELEASE},
    {"off does nothing", SPU2_OFF, 0, 0, 500, {500, 500}, SPU2_OFF},
};

TEST_F(Spu2Test, EnvelopePhasesStepByHand)
{
    for (const EnvCase &c : env_cases) {
        SCOPED_TRACE(c.name);
        // The zeroed period counter makes the first call of a period of two change nothing, which
        // is why those rows start with an unchanged level.
        Spu2Voice v{};
        v.phase = c.phase;
        v.adsr1 = c.adsr1;
        v.adsr2 = c.adsr2;
        v.envx = c.envx;
        for (size_t i = 0; i < c.levels.size(); i++) {
            spu2_envelope_step(&v);
            EXPECT_EQ(v.envx, c.levels[i]) << "step " << i;
        }
        EXPECT_EQ(v.phase, c.final_phase);
    }
}

TEST_F(Spu2Test, OutputLevelFollowsTheEnvelope)
{
    // A constant sample: the dry output is the sample times the level.
    uint8_t nib[28];
    memset(nib, 1, sizeof nib);
    for (uint32_t a = 0x6000; a < 0x6400; a += 16) put_block(a, 0x00, 0, nib);  // 4096 each
    key_on(0, 7, 0x6000);
    spu2_set_param(word(0, 7, 3), 0x0000);  // attack 7 << 11 a frame
    vector<float> l;
    mix_core(0, 6, &l);
    // Frame k plays the level after k steps; the newest-but-two sample is
    // 4096 from frame 2 on.
    EXPECT_EQ(l[1], 0.0f);
    EXPECT_FLOAT_EQ(l[2], 4096.0f * 28672 / (1u << 30));
    EXPECT_FLOAT_EQ(l[3], 4096.0f * 32767 / (1u << 30));
    EXPECT_EQ(spu2_get_param(word(0, 7, 5)), voice(0, 7).envx);
    EXPECT_EQ(spu2_get_param(word(0, 7, 6)), (uint16_t)voice(0, 7).envx);  // VOLXL at full volume
}

TEST_F(Spu2Test, MasterVolumesOfBothCores)
{
    // Core 1's master volume applies to core 0's output and its own voices.
    const struct {
        // Each voice puts out 0.125. In the second case core 0's left volume makes that 0.03125,
        // core 1's voice brings it to 0.15625, and core 1's left volume halves the sum to
        // 0.078125.
        uint16_t mvoll0, mvolr0, mvoll1, mvolr1;
        float left, right;
    } cases[] = {
        // Core 1 MVOLL full passes the mix through.
        {0x2000, 0x8000, 0x8000, 0x1000, 0.125f * 0.5f + 0.125f, (0.125f + 0.125f) * 0.25f},
        {0x1000, 0x2000, 0x2000, 0x6000, (0.125f * 0.25f + 0.125f) * 0.5f, (0.125f * 0.5f + 0.125f) * -0.5f},
    };
    for (const auto &t : cases) {
        // The fixture is set up afresh so that the voices and volumes of the first case do not
        // reach the second.
        SetUp();
        for (int c = 0; c < 2; c++) {
            key_on(c, 0, 0x1000, 0);
            Spu2Voice &v = voice(c, 0);
            v.adsr2 = 0x1F00;
            v.phase = SPU2_SUSTAIN;
            v.envx = 0x4000;
            v.interp[1] = 8192;  // output 8192 x 0x4000 / 2^30 = 0.125
        }
        spu2_set_param(word(0, 0, 9), t.mvoll0);
        spu2_set_param(word(0, 0, 10), t.mvolr0);
        spu2_set_param(word(1, 0, 9), t.mvoll1);
        spu2_set_param(word(1, 0, 10), t.mvolr1);
        // The buffer starts at 1.0 because the mix is added to what is there; the expected values
        // below include it.
        vector<float> out(2 * 300, 1.0f);
        spu2_mix(out.data(), 300);
        EXPECT_FLOAT_EQ(out[0], 1.0f + t.left) << std::hex << t.mvoll1;
        EXPECT_FLOAT_EQ(out[1], 1.0f + t.right) << std::hex << t.mvolr1;
        EXPECT_FLOAT_EQ(out[2 * 299], out[0]);  // past the first 256 frames too
    }
}

TEST_F(Spu2Test, IrqAddressInTheDecodedBlockSetsTheCoreBit)
{
    // The bits hold one bit per core, so core 1 gives 2. Blocks are 16 bytes long, so 0x3008 lies
    // in the one at 0x3000. The first 28 frames use up that block, and frame 29 decodes the one at
    // 0x3010.
    const struct {
        const char *name;
        uint32_t irqa;
        bool enabled;
        uint32_t frames, bits;
    } cases[] = {
        {"inside the first block", 0x3008, true, 1, 2},
        {"in the second block, before it is decoded", 0x3010, true, 28, 0},
        {"in the second block, once decoded", 0x3010, true, 29, 2},
        {"interrupt attribute clear", 0x3000, false, 60, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        spu2_irq_bits.store(0);
        spu2_set_addr(word(1, 0, 31), c.irqa);
        spu2_set_core_attr(word(1, 2, 0), c.enabled);  // attribute 2: (word >> 1) & 7
        key_on(1, 4, 0x3000);
        mix_core(1, c.frames);
        EXPECT_EQ(spu2_irq_take(), c.bits);
        // Taking the bits also clears them, so a second take finds none.
        EXPECT_EQ(spu2_irq_take(), 0u);
    }
}

}  // namespace
