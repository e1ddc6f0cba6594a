// SPU2 reverb: the presets and their work areas, one step of the formula by
// hand, the half-rate output, the ESA/EEA condition, and an impulse response.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "iop/sound/spu2_internal.h"
#include "spu2_fixture.h"

using std::vector;

namespace {

void put16(uint32_t a, int16_t v)
{
    memcpy(spu2_ram + a, &v, 2);
}

int16_t get16(uint32_t a)
{
    int16_t v;
    memcpy(&v, spu2_ram + a, 2);
    return v;
}

uint64_t fnv1a(const void *p, size_t n, uint64_t h = 0xcbf29ce484222325ull)
{
    for (size_t i = 0; i < n; i++) h = (h ^ ((const uint8_t *)p)[i]) * 0x100000001b3ull;
    return h;
}

TEST_F(Spu2Test, PresetsSetTheirRegistersAndWorkAreas)
{
    // ESA = EEA + 2 - 16 x the area size, for core 1's EEA of 0x1FFFFF.
    const uint32_t esa[SPU2_PRESETS] = {0x1FFFF1, 0x1FD941, 0x1FE0C1, 0x1FB7C1, 0x1F9021,
                                        0x1F5221, 0x1F0941, 0x1E7FC1, 0x1E7FC1, 0x1FC401};
    for (uint32_t p = 0; p < SPU2_PRESETS; p++) {
        core(1).rev_pos = 99;
        spu2_set_effect_attr(1, p, 0x1000, -0x1000, 0, 0);
        EXPECT_EQ(core(1).esa, esa[p]) << p;
        EXPECT_EQ(core(1).effect_mode, p);
        EXPECT_EQ(core(1).evoll, 0x1000);
        EXPECT_EQ(core(1).evolr, 0xF000);
        EXPECT_EQ(core(1).rev_pos, 0u);
        if (p != 7 && p != 8) {
            EXPECT_EQ(0, memcmp(core(1).rev, spu2_presets[p], sizeof core(1).rev)) << p;
        }
    }
    spu2_set_effect_attr(0, 1, 0, 0, 0, 0);
    EXPECT_EQ(core(0).esa, 0x1DD941u);  // core 0 ends at 0x1DFFFF

    // The echo presets take their delay and feedback: f = (delay + 1) x 32.
    spu2_set_effect_attr(0, 7, 0, 0, 2, 0x40);
    const uint16_t *r = core(0).rev;
    EXPECT_EQ(r[REV_VWALL], 0x4080);
    EXPECT_EQ(r[REV_MLSAME], 189);    // 2f - dAPF1
    EXPECT_EQ(r[REV_MRSAME], 93);     // f - dAPF2
    EXPECT_EQ(r[REV_DLSAME], 0x69);   // dRSAME + f
    EXPECT_EQ(r[REV_MLCOMB1], 0x69);  // mRCOMB1 + f
    EXPECT_EQ(r[REV_MLAPF1], 0x68);   // mLAPF2 + f
    EXPECT_EQ(r[REV_MRAPF1], 0x64);   // mRAPF2 + f
    EXPECT_EQ(r[REV_VIIR], 0x7FFF);

    // Preset 10 and above change nothing.
    static Spu2Core before;
    memcpy(&before, &core(0), sizeof before);
    spu2_set_effect_attr(0, 10, 1, 1, 1, 1);
    spu2_set_effect_attr(0, 0x1FF, 1, 1, 1, 1);
    EXPECT_EQ(0, memcmp(&before, &core(0), sizeof before));
}

TEST_F(Spu2Test, ClearFlagZeroesTheWordsFromEsaToEea)
{
    memset(spu2_ram + 0x1F0000, 0xAA, 0x10000);
    spu2_set_effect_attr(1, 0x105, 0, 0, 0, 0);
    ASSERT_EQ(core(1).esa, 0x1F5221u);
    EXPECT_EQ(spu2_ram[0x1F521F], 0xAA);
    for (uint32_t a = 0x1F5220; a < SPU2_RAM_SIZE; a++) ASSERT_EQ(spu2_ram[a], 0) << std::hex << a;
    spu2_set_effect_attr(1, 0x005, 0, 0, 0, 0);  // without the flag: nothing cleared
    memset(spu2_ram + 0x1F0000, 0xAA, 0x10000);
    spu2_set_effect_attr(1, 0x005, 0, 0, 0, 0);
    EXPECT_EQ(spu2_ram[0x1FFFFF], 0xAA);
}

// A reverb set by hand on core 0: work area of 512 bytes at 0x10000, every
// coefficient 0 except vLIN = vIIR = vCOMB1 = 0.5.
void hand_reverb()
{
    Spu2Core &c = spu2_core[0];
    c.attr = SPU2_ATTR_EFFECT;
    c.effect_mode = 1;
    c.esa = 0x10000;
    c.eea = 0x101FF;
    c.evoll = 0x4000;
    c.evolr = 0x2000;
    uint16_t *r = c.rev;
    memset(r, 0, sizeof c.rev);
    r[REV_VLIN] = r[REV_VIIR] = r[REV_VCOMB1] = 0x4000;
    r[REV_MLSAME] = 1, r[REV_MRSAME] = 2, r[REV_MLDIFF] = 3, r[REV_MRDIFF] = 4;
    r[REV_MLAPF1] = 5, r[REV_MLAPF2] = 6, r[REV_MRAPF1] = 7, r[REV_MRAPF2] = 8;
    r[REV_MLCOMB1] = 1;  // reads back the mLSAME word just stored
    r[REV_MRCOMB1] = 3;  // and the mLDIFF word
    r[REV_MLCOMB2] = r[REV_MLCOMB3] = r[REV_MLCOMB4] = 9;
    r[REV_MRCOMB2] = r[REV_MRCOMB3] = r[REV_MRCOMB4] = 9;
    r[REV_DLSAME] = r[REV_DRSAME] = r[REV_DLDIFF] = r[REV_DRDIFF] = 17;
    r[REV_DAPF2] = 40;  // mLAPF2 - dAPF2 = -272 bytes: 240 past ESA; mRAPF2 - dAPF2: 256
}

TEST_F(Spu2Test, OneReverbStepByHand)
{
    hand_reverb();
    const uint32_t esa = 0x10000;
    put16(esa + 6, 1000);    // [mLSAME - 2] with the position at 0
    put16(esa + 240, 3000);  // [mLAPF2 - dAPF2]
    put16(esa + 256, 1500);  // [mRAPF2 - dAPF2]
    float in_l[4] = {0.25f, 0.25f, 0, 0}, in_r[4] = {}, l[4] = {}, r[4] = {};
    spu2_reverb_run(&core(0), in_l, in_r, l, r, 2);
    // Lin = 0.5 x (0.25 + 0.25) x 16384 = 4096.
    EXPECT_EQ(get16(esa + 8), 2548);  // (4096 - 1000) x 0.5 + 1000
    EXPECT_EQ(get16(esa + 16), 0);
    EXPECT_EQ(get16(esa + 24), 2048);  // (4096 - [mLDIFF - 2] = 0) x 0.5
    EXPECT_EQ(get16(esa + 40), 1274);  // comb: 0.5 x 2548
    EXPECT_EQ(get16(esa + 48), 1274);  // all-pass: read back after the store
    EXPECT_EQ(get16(esa + 56), 1024);  // 0.5 x 2048
    EXPECT_EQ(get16(esa + 64), 1024);
    // The first frame gives the mean of the last two outputs (both 0 yet), the
    // step's frame the new output, the next frame the mean of 0 and it.
    EXPECT_EQ(l[0], 0.0f);
    EXPECT_FLOAT_EQ(l[1], 3000.0f * 0x4000 / (1u << 30));
    EXPECT_FLOAT_EQ(r[1], 1500.0f * 0x2000 / (1u << 30));
    spu2_reverb_run(&core(0), in_l + 2, in_r + 2, l + 2, r + 2, 2);
    EXPECT_FLOAT_EQ(l[2], 1500.0f * 0x4000 / (1u << 30));
    EXPECT_FLOAT_EQ(r[2], 750.0f * 0x2000 / (1u << 30));
    EXPECT_EQ(core(0).rev_pos, 4u);
}

TEST_F(Spu2Test, ReverbWritesAreClampedToSixteenBits)
{
    for (float in : {8.0f, -8.0f}) {
        hand_reverb();
        core(0).rev_pos = 0;
        float in_l[2] = {in, in}, in_r[2] = {}, l[2] = {}, r[2] = {};
        spu2_reverb_run(&core(0), in_l, in_r, l, r, 2);
        EXPECT_EQ(get16(0x10000 + 8), in > 0 ? 32767 : -32768);
        EXPECT_EQ(get16(0x10000 + 40), in > 0 ? 16383 : -16384);  // 0.5 x the clamped word, truncated
    }
}

TEST_F(Spu2Test, WorkPositionPastAShrunkAreaStaysInsideIt)
{
    // The area shrank under a running reverb: the position is taken modulo
    // the new size, so every write still lands between ESA and EEA.
    hand_reverb();
    core(0).rev_pos = 0x12345;
    memset(spu2_ram, 0x55, SPU2_RAM_SIZE);
    float in_l[64], in_r[64], l[64] = {}, r[64] = {};
    std::fill_n(in_l, 64, 0.5f);
    std::fill_n(in_r, 64, -0.5f);
    spu2_reverb_run(&core(0), in_l, in_r, l, r, 64);
    EXPECT_LT(core(0).rev_pos, 0x200u);
    for (uint32_t a = 0; a < SPU2_RAM_SIZE; a++) {
        if (a < 0x10000 || a > 0x101FF) {
            ASSERT_EQ(spu2_ram[a], 0x55) << std::hex << a;
        }
    }
}

// Voice 0 of core 0 plays one impulse block into the reverb only.
void impulse_voice(Spu2Test *)
{
    uint8_t b[16] = {0x00, SPU2_BLOCK_END, 0x07};  // shift 0: 7 << 12, then zeros
    memcpy(spu2_ram + 0x1000, b, 16);
    spu2_set_addr(0 | 0 << 1 | 32 << 8, 0x1000);
    spu2_set_param(0 | 2 << 8, 0x1000);
    spu2_set_param(0 | 0 << 8, 0x3FFF);
    spu2_set_param(0 | 1 << 8, 0x3FFF);
    spu2_set_switch(0 | 25 << 8, 1);
    spu2_set_switch(0 | 27 << 8, 1);
    spu2_set_switch(0 | 21 << 8, 1);
}

TEST_F(Spu2Test, NoReverbWhenEsaIsNotBelowEea)
{
    for (bool esa_below : {true, false}) {
        SetUp();
        spu2_set_core_attr(1 << 1, 1);
        spu2_set_effect_attr(0, 1, 0x3FFF, 0x3FFF, 0, 0);
        if (!esa_below) spu2_set_addr(28 << 8, 0x1DFFFF);
        const uint64_t area = fnv1a(spu2_ram + 0x1D0000, 0x10000);
        impulse_voice(this);
        vector<float> l, r;
        mix_core(0, 4096, &l, &r);  // past the first echo
        float peak = 0;
        for (float x : l) peak = std::max(peak, std::abs(x));
        EXPECT_EQ(peak > 0, esa_below);
        EXPECT_EQ(fnv1a(spu2_ram + 0x1D0000, 0x10000) != area, esa_below);
    }
}

TEST_F(Spu2Test, ImpulseThroughPresetTwoKeepsItsSound)
{
    spu2_set_core_attr(1 << 1, 1);
    spu2_set_effect_attr(0, 0x102, 0x3FFF, 0x3FFF, 0, 0);
    for (int c = 0; c < 2; c++) {
        spu2_set_param((uint32_t)c | 9 << 8, 0x3FFF);
        spu2_set_param((uint32_t)c | 10 << 8, 0x3FFF);
    }
    impulse_voice(this);
    // The work area in whole words: ESA is odd, its word starts a byte before.
    const uint32_t area = core(0).esa & ~1u, end = core(0).eea + 1;
    const uint64_t below = fnv1a(spu2_ram + 0x2000, area - 0x2000), above = fnv1a(spu2_ram + end, SPU2_RAM_SIZE - end);
    constexpr uint32_t FRAMES = 24000;
    vector<float> out(2 * FRAMES, 0.0f);
    for (uint32_t f = 0; f < FRAMES; f += 64) spu2_mix(out.data() + 2 * f, 64);
    vector<int16_t> pcm(out.size());
    for (size_t i = 0; i < out.size(); i++) {
        const float s = out[i] * 32767;
        pcm[i] = (int16_t)(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
    }
    // A raw 16-bit stereo dump at 48000 Hz for listening.
    if (const char *dir = getenv("TOVASK_BINARY_DIR")) {
        if (FILE *f = fopen((std::string(dir) + "/spu2_reverb_impulse.raw").c_str(), "wb")) {
            fwrite(pcm.data(), 2, pcm.size(), f);
            fclose(f);
        }
    }
    const auto energy = [&](uint32_t from, uint32_t to) {
        double e = 0;
        for (uint32_t i = 2 * from; i < 2 * to; i++) e += (double)out[i] * out[i];
        return e;
    };
    EXPECT_GT(energy(0, 4000), 0.0);
    EXPECT_GT(energy(12000, 16000), 0.0);                       // a tail
    EXPECT_LT(energy(20000, 24000), energy(0, 4000) / 10);      // that dies away
    EXPECT_EQ(fnv1a(spu2_ram + 0x2000, area - 0x2000), below);  // work area writes stay inside
    EXPECT_EQ(fnv1a(spu2_ram + end, SPU2_RAM_SIZE - end), above);
    EXPECT_EQ(fnv1a(pcm.data(), pcm.size() * 2), 0x6022e10440b04a5cull)
        << std::hex << fnv1a(pcm.data(), pcm.size() * 2);
}

}  // namespace
