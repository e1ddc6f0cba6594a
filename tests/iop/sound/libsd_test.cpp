// The libsd replacement called by interpreted IOP code: register words,
// parameters, switches, addresses, attributes, transfers, effect attributes,
// the handler slots and the dispatcher's SPU2 paths.
#include <set>

#include "iop/iop_kernel.h"
#include "iop/iop_memory.h"
#include "iop/sound/libsd.h"
#include "iop/sound/spu2.h"
#include "sound_fixture.h"

using std::vector;

namespace {

// Packs a libsd register word: the core in bit 0, the voice or attribute number from bit 1, the
// register from bit 8. So word(1, 25, 2) is 1 | 50 | 0x200 = 0x233. Nothing is masked, so v must
// stay below 128 or it runs into the register bits.
uint32_t word(int c, int v, uint32_t reg)
{
    return (uint32_t)c | (uint32_t)v << 1 | reg << 8;
}

// The failed insert catches a number listed twice, and the comparison of whole sets catches one
// that is missing or extra.
TEST(LibsdExports, TableListsEveryExportOnce)
{
    const int numbers[] = {4, 5, 6, 7, 8, 9, 10, 11, 12, 17, 18, 19, 20, 23, 24, 25, 26, 27};
    std::set<int> seen;
    for (const LibsdExport &e : libsd_exports) {
        EXPECT_NE(e.fn, nullptr) << e.number;
        EXPECT_TRUE(seen.insert(e.number).second) << e.number;
    }
    EXPECT_EQ(seen, std::set<int>(std::begin(numbers), std::end(numbers)));
    // Number 17 is also tied to its function, because the loop above would accept a table with two
    // functions swapped.
    for (const LibsdExport &e : libsd_exports) {
        if (e.number == 17) {
            EXPECT_EQ(e.fn, libsd_voice_trans);
        }
    }
}

TEST_F(SoundDriver, ParameterWordsNameCoreVoiceAndRegister)
{
    std::lock_guard<std::mutex> lk(iop_lock);
    // Only the low 16 bits of a parameter are kept, so 0xABCD1234 is stored as 0x1234. Voice
    // numbers wrap at 24, which makes 25 and 1 the same voice of core 1.
    EXPECT_EQ(call("sd_set_param", word(1, 25, 2), 0xABCD1234), 0u);
    EXPECT_EQ(spu2_core[1].voice[1].pitch, 0x1234);  // voice 25 is voice 1
    EXPECT_EQ(spu2_core[0].voice[1].pitch, 0);
    EXPECT_EQ(call("sd_get_param", word(1, 1, 2)), 0x1234u);
    EXPECT_EQ(call("sd_get_param", word(1, 25, 2)), 0x1234u);
}

TEST_F(SoundDriver, ParametersAreStoredAndReadBack)
{
    std::lock_guard<std::mutex> lk(iop_lock);
    // Each register gets 0x1000 plus its own number, so a value found in a field tells which
    // register wrote it: 0x100C in evolr came from register 12.
    for (uint32_t reg = 0; reg <= 16; reg++) call("sd_set_param", word(0, 3, reg), 0x1000 + reg);
    const Spu2Core &c = spu2_core[0];
    const Spu2Voice &v = c.voice[3];
    EXPECT_EQ(v.voll, 0x1000);
    EXPECT_EQ(v.envx, 0x1005);
    EXPECT_EQ(c.evolr, 0x100C);
    EXPECT_EQ(c.avoll, 0x100D);
    EXPECT_EQ(c.bvolr, 0x1010);
    // 6, 7: ENVX x the volume factor (0x1000 and 0x1001 are about 0.25).
    const uint32_t want[17] = {0x1000, 0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x401, 0x401, 0x1008,
                               0x1009, 0x100A, 0,      0,      0,      0,      0,     0};
    // Registers 11 to 16 read as 0 even though the writes to 12, 13 and 16 did reach the core. For
    // 6 and 7 the value is computed: 0x1005 is 4101, and a quarter of that is 1025, or 0x401.
    for (uint32_t reg = 0; reg <= 16; reg++) EXPECT_EQ(call("sd_get_param", word(0, 3, reg)), want[reg]) << reg;

    call("sd_set_param", word(0, 3, 0), 0x4000);  // -1.0: a negative current volume
    // 0xEFFB is -0x1005 in 16 bits, the envelope value 0x1005 times -1.0.
    EXPECT_EQ(call("sd_get_param", word(0, 3, 6)), 0xEFFBu);
    static Spu2Core before;
    // A copy of the whole core is compared afterwards, so a rejected write that lands in some
    // other field shows up too.
    memcpy(&before, &c, sizeof c);
    call("sd_set_param", word(0, 3, 17), 0x5555);
    call("sd_set_param", word(0, 3, 6), 0x5555);  // read only
    EXPECT_EQ(0, memcmp(&before, &c, sizeof before));
    EXPECT_EQ(call("sd_get_param", word(0, 3, 17)), 0u);
}

TEST_F(SoundDriver, SwitchesAddressesAndAttributes)
{
    std::lock_guard<std::mutex> lk(iop_lock);
    // A voice switch holds one bit for each of 24 voices, and the top byte of the written value is
    // dropped: 0xFF000001 reads back as 1.
    EXPECT_EQ(call("sd_set_switch", word(1, 0, 24), 0xFF000001), 0u);
    EXPECT_EQ(call("sd_get_switch", word(1, 0, 24)), 1u);
    EXPECT_EQ(call("sd_get_switch", word(0, 0, 24)), 0u);
    call("sd_set_switch", word(1, 0, 19), 0x123456);
    EXPECT_EQ(call("sd_get_switch", word(1, 0, 19)), 0x123456u);
    // Switch 18 takes no value: the write is accepted and the read still gives 0.
    call("sd_set_switch", word(1, 0, 18), 7);
    EXPECT_EQ(call("sd_get_switch", word(1, 0, 18)), 0u);

    // Address 29 keeps only the bits from 17 up and reads with the lower 17 all set: 0x1C0000 |
    // 0x1FFFF = 0x1DFFFF.
    EXPECT_EQ(call("sd_set_addr", word(0, 0, 29), 0x1C0000), 0u);
    EXPECT_EQ(call("sd_get_addr", word(0, 0, 29)), 0x1DFFFFu);
    // Addresses are cut to the 2 MiB of SPU RAM, so 0xFFE01234 & 0x1FFFFF leaves 0x1234.
    call("sd_set_addr", word(0, 0, 28), 0xFFE01234);
    EXPECT_EQ(call("sd_get_addr", word(0, 0, 28)), 0x001234u);
    call("sd_set_addr", word(0, 0, 30), 0x54321);
    EXPECT_EQ(call("sd_get_addr", word(0, 0, 30)), 0x54321u);
    // Voice 30 wraps to 6 here as well, and reading through voice 6 finds the same address.
    call("sd_set_addr", word(1, 30, 33), 0x2220);
    EXPECT_EQ(spu2_core[1].voice[6].lsax, 0x2220u);
    EXPECT_EQ(call("sd_get_addr", word(1, 6, 33)), 0x2220u);
    call("sd_set_addr", word(1, 0, 35), 0x3000);
    EXPECT_EQ(call("sd_get_addr", word(1, 0, 35)), 0u);

    // For core attributes the voice field of the word carries the attribute number. Any nonzero
    // value switches it on, so 7 reads back as 1.
    EXPECT_EQ(call("sd_set_core_attr", word(1, 1, 0), 7), 0u);  // attribute 1: reverb
    EXPECT_EQ(spu2_core[1].attr, SPU2_ATTR_EFFECT);
    EXPECT_EQ(call("sd_get_core_attr", word(1, 1, 0)), 1u);
    EXPECT_EQ(call("sd_get_core_attr", word(0, 1, 0)), 0u);
    call("sd_set_core_attr", word(1, 1, 0), 0);
    EXPECT_EQ(call("sd_get_core_attr", word(1, 1, 0)), 0u);
}

TEST_F(SoundDriver, VoiceTransfersByMode)
{
    std::lock_guard<std::mutex> lk(iop_lock);
    // The sample's voice_trans takes its arguments from variables in IOP memory, so they are
    // written there first. Both done flags are cleared before each run, so a flag seen afterwards
    // belongs to this transfer.
    const auto trans = [&](uint32_t ch, uint32_t mode, uint32_t iop, uint32_t spu, uint32_t size) {
        iop_write32(sym("trans_channel"), ch);
        iop_write32(sym("trans_mode"), mode);
        iop_write32(sym("trans_iop"), iop);
        iop_write32(sym("trans_spu"), spu);
        iop_write32(sym("trans_size"), size);
        libsd_trans_done[0].store(0);
        libsd_trans_done[1].store(0);
        return call("voice_trans");
    };
    for (uint32_t i = 0; i < 0x40; i++) iop_write8(0x20000 + i, (uint8_t)(i + 1));

    // Mode 0, IOP to SPU RAM, wrapping at the top of SPU RAM.
    EXPECT_EQ(trans(1, 0, 0x20000, 0x1FFFF0, 0x40), 0x40u);
    // The 0x40 bytes start 0x10 below the top, so byte 0x3F goes to 0x1FFFF0 + 0x3F = 0x20002F,
    // which wraps to 0x2F. The source bytes are 1 to 0x40, none of them 0, so they differ from the
    // cleared SPU RAM.
    EXPECT_EQ(spu2_ram[0x1FFFF0], 1);
    EXPECT_EQ(spu2_ram[0x00002F], 0x40);
    EXPECT_EQ(libsd_trans_done[1].load(), 1u);
    EXPECT_EQ(libsd_trans_done[0].load(), 0u);

    // Mode 2 neither copies nor marks the transfer done; mode 3 only marks it.
    spu2_ram[0x5000] = 0x77;
    EXPECT_EQ(trans(0, 2, 0x20000, 0x5000, 0x10), 0x10u);
    EXPECT_EQ(spu2_ram[0x5000], 0x77);
    EXPECT_EQ(libsd_trans_done[0].load(), 0u);
    EXPECT_EQ(trans(0, 3, 0x20000, 0x5000, 0x10), 0x10u);
    EXPECT_EQ(spu2_ram[0x5000], 0x77);
    EXPECT_EQ(libsd_trans_done[0].load(), 1u);

    // A size past 2 MiB copies what 2 MiB would: every byte once.
    for (uint32_t i = IOP_HEAP_START; i < IOP_RAM_SIZE; i += 4093) iop_ram[i] = (uint8_t)(i >> 3);
    // The return value is still the full size asked for. IOP address i lands at 0x40 + i - 0x100,
    // wrapped, and the loop below checks that for sampled bytes of the heap.
    EXPECT_EQ(trans(0, 0, 0x100, 0x40, 0x300000), 0x300000u);
    for (uint32_t i = IOP_HEAP_START; i < IOP_RAM_SIZE; i += 4093)
        ASSERT_EQ(spu2_ram[(0x40 + i - 0x100) & SPU2_ADDR_MASK], iop_ram[i]) << i;

    // Mode 1, SPU RAM to IOP memory, wrapping at the top of IOP memory (over
    // the sample's first stubs, which run as hooks).
    for (uint32_t i = 0; i < 0x20; i++) spu2_ram[0x8000 + i] = (uint8_t)(0x80 + i);
    // In this mode the IOP address is the destination. Byte 0x1F goes to 0x20000F, which wraps to
    // 0x0F and holds 0x80 + 0x1F = 0x9F.
    EXPECT_EQ(trans(0, 0x1, 0x1FFFF0, 0x8000, 0x20), 0x20u);
    EXPECT_EQ(iop_ram[0x1FFFF0], 0x80);
    EXPECT_EQ(iop_ram[0x00000F], 0x9F);
}

TEST_F(SoundDriver, BlockTransferAndItsStatus)
{
    std::lock_guard<std::mutex> lk(iop_lock);
    // Only bit 0 of the channel picks the core, so 3 means core 1. The size is rounded down to
    // whole 0x400-byte blocks: 0x2FFF becomes 0x2C00. Mode bit 0x10 asks for looping.
    EXPECT_EQ(call("sd_block_trans", 3, 0x10, 0x40000, 0x2FFF), 0u);
    const Spu2BlockInput &in = spu2_core[1].adma;
    EXPECT_EQ(in.active, 1u);
    EXPECT_EQ(in.loop, 1u);
    EXPECT_EQ(in.size, 0x2C00u);
    EXPECT_EQ(call("sd_block_trans_status", 1), 0x40000u);
    EXPECT_EQ(call("sd_block_trans_status", 0), 0u);
    EXPECT_EQ(call("sd_voice_trans_status", 1), 1u);
    // Mode 2 stops the input, after which the status is 0 instead of an address.
    call("sd_block_trans", 1, 2, 0, 0);
    EXPECT_EQ(call("sd_block_trans_status", 1), 0u);
}

TEST_F(SoundDriver, EffectAttributesComeFromTheBlock)
{
    std::lock_guard<std::mutex> lk(iop_lock);
    memset(spu2_ram + 0x1F0000, 0xAA, 0x10000);
    // Channel 3 is core 1 again, 0x105 is preset 5 with the clear flag 0x100, and -2 is stored as
    // 0xFFFE. ESA comes out odd, so clearing starts at the word that holds it, 0x1F5220, and the
    // byte before keeps its 0xAA.
    EXPECT_EQ(call("set_effect", 3, 0x105, 0x1234, (uint32_t)-2), 0u);
    const Spu2Core &c = spu2_core[1];
    EXPECT_EQ(c.esa, 0x1F5221u);
    EXPECT_EQ(c.evoll, 0x1234);
    EXPECT_EQ(c.evolr, 0xFFFE);
    EXPECT_EQ(c.effect_mode, 5u);
    EXPECT_EQ(spu2_ram[0x1F521F], 0xAA);
    EXPECT_EQ(spu2_ram[0x1F5220], 0);
    EXPECT_EQ(spu2_ram[0x1FFFFF], 0);

    call("set_effect", 1, 10, 1, 1);  // preset 10: nothing
    EXPECT_EQ(c.effect_mode, 5u);
    EXPECT_EQ(c.evoll, 0x1234);

    iop_write32(sym("effect_delay"), 2);
    iop_write32(sym("effect_feedback"), 0x40);
    call("set_effect", 0, 7, 0, 0);
    EXPECT_EQ(spu2_core[0].rev[REV_VWALL], 0x4080);
    // With delay 2 the preset uses (2 + 1) x 32 = 96, and 2 x 96 - 3 = 189.
    EXPECT_EQ(spu2_core[0].rev[REV_MLSAME], 189);
}

TEST_F(SoundDriver, HandlerSlotsAndTheDispatcherCallsThem)
{
    std::lock_guard<std::mutex> lk(iop_lock);
    call("install_handlers");
    call("install_handlers");  // the second time the slots give what the first stored
    EXPECT_EQ(libsd_trans_handler[1], sym("trans_handler"));
    EXPECT_EQ(libsd_trans_arg[1], 3u);
    EXPECT_EQ(libsd_trans_handler[0], 0u);
    EXPECT_EQ(libsd_irq_handler, sym("irq_handler"));
    EXPECT_EQ(libsd_irq_arg, 4u);

    // A voice transfer on channel 1 runs core 1's handler at the next dispatch.
    iop_write32(sym("trans_channel"), 1);
    iop_write32(sym("trans_mode"), 0);
    iop_write32(sym("trans_size"), 0);
    call("voice_trans");
    // The first dispatch runs the handler. The second must find the done flag already taken, or
    // the trace would hold 113 twice.
    iop_intr_dispatch();
    iop_intr_dispatch();

    // A voice keyed on at the IRQ address with the interrupt attribute set
    // raises core 0's bit while mixing; the dispatcher hands it over once.
    const uint32_t sample = sym("sample");
    iop_write8(sample + 1, 0x01);
    // The IRQ address and the attribute must be in place before mixing, since the interrupt is
    // raised while the voice's block at 0x6000 is being played.
    call("sd_set_addr", word(0, 0, 31), 0x6000);
    call("sd_set_core_attr", word(0, 2, 0), 1);
    call("play", sample, 16, 0x6000, 9);
    float out[128] = {};
    spu2_mix(out, 64);
    iop_intr_dispatch();
    iop_intr_dispatch();
    // The two zeros are the empty slots seen by the first install, and the two handler addresses
    // are what the second one got back. 113 and 214 come from the transfer and interrupt handlers;
    // their last digits match the stored arguments 3 and 4.
    EXPECT_EQ(sound_trace, (vector<int>{0, 0, (int)sym("trans_handler"), (int)sym("irq_handler"), 113, 214}));
}

TEST_F(SoundDriver, PlaySetsUpAVoiceThatSounds)
{
    std::lock_guard<std::mutex> lk(iop_lock);
    const uint32_t sample = sym("sample");
    // One ADPCM block: header 0x0C is filter 0 with shift 12, flag 0x01 ends the sample, and all
    // 28 nibbles are 7, which gives a steady positive signal.
    for (uint32_t i = 0; i < 16; i++) iop_write8(sample + i, i == 0 ? 0x0C : i == 1 ? 0x01 : 0x77);
    call("play", sample, 16, 0x7000, 4);
    const Spu2Voice &v = spu2_core[0].voice[4];
    EXPECT_EQ(v.nax, 0x7000u);
    EXPECT_EQ(v.phase, SPU2_ATTACK);
    EXPECT_EQ(spu2_ram[0x7002], 0x77);
    vector<float> out(2 * 64, 0.0f);
    spu2_core[0].mvoll = spu2_core[0].mvolr = spu2_core[1].mvoll = spu2_core[1].mvolr = 0x8000;
    spu2_mix(out.data(), 64);
    // The output interleaves left and right, so frame 10 is at index 20, with its right sample
    // next to it.
    EXPECT_GT(out[2 * 10], 0.0f);
    EXPECT_EQ(out[2 * 10], out[2 * 10 + 1]);
    EXPECT_EQ(call("sd_get_switch", word(0, 0, 23)), 1u << 4);  // the one block ended
}

}  // namespace
