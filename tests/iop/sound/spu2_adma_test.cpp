// The SPU2 block input (ADMA): interleaved 512-byte halves of left and right
// samples from IOP memory, the transfer-done flag at the half and at the end,
// looping, stopping, its status word and addresses that wrap.
#include "iop/iop_kernel.h"
#include "iop/iop_memory.h"
#include "spu2_fixture.h"

using std::vector;

namespace {

constexpr uint32_t BASE = 0x40000;

// The sample stored at byte offset o of the input.
int16_t input_sample(uint32_t o)
{
    // Even 512-byte halves (left) hold positive ramps and odd ones (right) negative: offset 0
    // gives 1, 512 gives -257, 1024 gives 513. No sample is 0, so silence cannot pass for input.
    return (int16_t)((o / 512) % 2 ? -(int)(o / 2 % 4096) - 1 : (int)(o / 2 % 4096) + 1);
}

void fill_input(uint32_t base, uint32_t size)
{
    for (uint32_t o = 0; o < size; o += 2) iop_write16(base + o, (uint16_t)input_sample(o));
}

class Spu2Adma : public Spu2Test {
  protected:
    void SetUp() override
    {
        Spu2Test::SetUp();
        // Registers 15 and 16 are the block input volumes; 0x8000 passes samples through unscaled,
        // so the tests can compare exact values.
        spu2_set_param(word(0, 0, 15), 0x8000);
        spu2_set_param(word(0, 0, 16), 0x8000);
        spu2_set_param(word(1, 0, 15), 0x8000);
        spu2_set_param(word(1, 0, 16), 0x8000);
    }
};

TEST_F(Spu2Adma, LeftAndRightComeFromAlternateHalfBlocks)
{
    fill_input(BASE, 0x2000);
    spu2_block_trans(0, 0, BASE, 0x2000);
    vector<float> l, r;
    mix_core(0, 600, &l, &r);
    for (uint32_t i = 0; i < 600; i++) {
        // A 1024-byte block feeds 256 frames. Frame 300 is in block 1 at 1024 + 44 x 2 = 1112,
        // with its right sample 512 bytes on.
        const uint32_t o = i / 256 * 1024 + i % 256 * 2;
        ASSERT_EQ(l[i], input_sample(o) / 32768.0f) << i;
        ASSERT_EQ(r[i], input_sample(o + 512) / 32768.0f) << i;
    }
}

TEST_F(Spu2Adma, VolumesScaleTheInput)
{
    fill_input(BASE, 0x400);
    spu2_set_param(word(1, 0, 15), 0x2000);
    spu2_set_param(word(1, 0, 16), 0x4000);
    spu2_block_trans(1, 0, BASE, 0x400);
    vector<float> l, r;
    mix_core(1, 1, &l, &r);
    // Volume 0x2000 is 0.5 and 0x4000 is -1.0.
    EXPECT_EQ(l[0], 0.5f / 32768);
    EXPECT_EQ(r[0], 257.0f / 32768);  // -1 x -257
}

struct PassCase {
    const char *name;
    uint32_t mode, size, frames;
    vector<uint32_t> done_at;  // frames (1-based) after which the flag was set
    bool active_after;
};

TEST_F(Spu2Adma, TransferDoneAtTheHalfAndTheEndOfEachPass)
{
    // A frame uses 4 bytes, so 0x2000 lasts 2048 frames with its half at 1024. For 0xC00 the half
    // is byte 1536, but the position steps from 1534 to 2048, past the right samples, so the flag
    // comes after frame 512 and not 384.
    const PassCase cases[] = {
        {"0x2000 looping", 0x10, 0x2000, 4096, {1024, 2048, 3072, 4096}, true},
        {"0xC00 once: the position jumps over the half", 0x00, 0xC00, 1000, {512, 768}, false},
        {"0x400 looping: half and end in one frame", 0x10, 0x400, 512, {256, 512}, true},
        {"size below 0x400 is no input", 0x00, 0x3FF, 100, {}, true},
    };
    for (const PassCase &c : cases) {
        SCOPED_TRACE(c.name);
        libsd_trans_done[1].store(0);
        // Starting a transfer replaces the one before; the first case is still looping when the
        // second begins.
        spu2_block_trans(1, c.mode, BASE, c.size);
        vector<uint32_t> done;
        for (uint32_t f = 1; f <= c.frames; f++) {
            // Mixing single frames with the tick cleared each time pins the flag to its exact
            // frame. Half and end falling together still give one tick.
            iop_intr_tick.store(0);
            mix_core(1, 1);
            if (libsd_trans_done[1].exchange(0)) {
                done.push_back(f);
                EXPECT_EQ(iop_intr_tick.load(), 1u);
            }
        }
        EXPECT_EQ(done, c.done_at);
        EXPECT_EQ(core(1).adma.active != 0, c.active_after);
        EXPECT_EQ(libsd_trans_done[0].load(), 0u);
    }
}

TEST_F(Spu2Adma, StatusGivesTheHalfBitAndThePosition)
{
    EXPECT_EQ(spu2_block_trans_status(0), 0u);
    // The top byte of the address is dropped from the status, where bit 24 marks the second half.
    spu2_block_trans(0, 0x10, 0xFF040000, 0x2000);
    EXPECT_EQ(spu2_block_trans_status(0), 0x040000u);
    mix_core(0, 300);  // position 1024 + 88
    EXPECT_EQ(spu2_block_trans_status(0), 0x040000u + 1024 + 88);
    mix_core(0, 1024 - 300);
    // 1024 frames are four blocks, or 0x1000 bytes, exactly half of 0x2000, so the bit is now set.
    EXPECT_EQ(spu2_block_trans_status(0), 1u << 24 | (0x040000 + 0x1000));
    spu2_block_trans(0, 1, 0, 0);  // modes 1 and 3 do nothing
    spu2_block_trans(0, 3, 0, 0);
    EXPECT_NE(spu2_block_trans_status(0), 0u);
    spu2_block_trans(0, 2, 0, 0);
    EXPECT_EQ(spu2_block_trans_status(0), 0u);
    EXPECT_EQ(spu2_block_trans_status(1), 0u);
}

TEST_F(Spu2Adma, InputAddressesWrapAtTheTopOfIopMemory)
{
    const uint32_t base = 0xFFFFFF00;  // 0x1FFF00 in IOP memory
    iop_write16(0x1FFF00, 1111);
    iop_write16(0x000100, 2222);  // right: 512 bytes on, past the top
    iop_write16(0x000000, 3333);  // left at position 256
    // One block is enough: left starts at 0x1FFF00, right at 0x200100, which wraps to 0x100, and
    // frame 128 reads left at 0x200000, which wraps to 0.
    spu2_block_trans(0, 0, base, 0x400);
    vector<float> l, r;
    mix_core(0, 129, &l, &r);
    EXPECT_EQ(l[0], 1111 / 32768.0f);
    EXPECT_EQ(r[0], 2222 / 32768.0f);
    EXPECT_EQ(l[128], 3333 / 32768.0f);
}

}  // namespace
