// The IOP heap and the thread creation that depends on it.
#include <gtest/gtest.h>

#include <string>

#include "iop/iop_kernel.h"
#include "iop/iop_memory.h"

namespace {

// Matches only exact start addresses, so an address inside a block gives null. That is how the
// merge test sees that b no longer starts a block.
const IopMemBlock *block_at(uint32_t addr)
{
    for (int i = 0; i < iop_mem_block_count; i++)
        if (iop_mem_block[i].addr == addr) return &iop_mem_block[i];
    return nullptr;
}

// Blocks tile the heap in address order and no two free ones touch.
void expect_table_sound()
{
    uint32_t at = IOP_HEAP_START;
    for (int i = 0; i < iop_mem_block_count; i++) {
        EXPECT_EQ(iop_mem_block[i].addr, at) << i;
        at += iop_mem_block[i].size;
        if (i > 0) {
            EXPECT_FALSE(!iop_mem_block[i].used && !iop_mem_block[i - 1].used) << i;
        }
    }
    // The sizes must add up to the whole heap, so a split or merge that loses bytes shows here
    // even when the blocks still look adjacent.
    EXPECT_EQ(at, IOP_HEAP_START + IOP_HEAP_SIZE);
}

TEST(IopHeap, BlocksRoundUpSplitAndMerge)
{
    std::lock_guard<std::mutex> lk(iop_lock);
    const uint32_t a = iop_mem_alloc(1), b = iop_mem_alloc(256), c = iop_mem_alloc(257);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(block_at(a)->size, 256u);
    EXPECT_EQ(block_at(b)->size, 256u);
    EXPECT_EQ(block_at(c)->size, 512u);
    iop_ram[b] = 0x5A;
    iop_mem_free(b);
    EXPECT_EQ(iop_mem_alloc(200), b);  // first fit, zero-filled
    EXPECT_EQ(iop_ram[b], 0);
    iop_mem_free(a);
    iop_mem_free(b);  // merges with the free block before it
    ASSERT_NE(block_at(a), nullptr);
    EXPECT_FALSE(block_at(a)->used);
    // a and b took 256 bytes each, so the joined block holds at least 512 from a's address on.
    EXPECT_GE(block_at(a)->size, 512u);
    EXPECT_EQ(block_at(b), nullptr);
    iop_mem_free(a + 16);  // starts no block: ignored
    iop_mem_free(c);
    expect_table_sound();
}

TEST(IopHeap, EmptyAndHugeRequestsNeverShareOrWrap)
{
    std::lock_guard<std::mutex> lk(iop_lock);
    const uint32_t a = iop_mem_alloc(0), b = iop_mem_alloc(0);
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);
    const uint32_t largest = iop_mem_largest_free();
    const int count = iop_mem_block_count;
    testing::internal::CaptureStderr();
    // Rounding 0xFFFFFF01 or 0xFFFFFFFF up to 256 bytes gives 0x100000000, which is 0 in 32 bits
    // and would look like a tiny request. The log text below expects the full 4294967296.
    for (uint32_t size : {0xFFFFFFFFu, 0xFFFFFF01u, IOP_HEAP_SIZE + 1}) EXPECT_EQ(iop_mem_alloc(size), 0u) << size;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("AllocSysMemory(4294967296): out of memory"), std::string::npos) << log;
    // A refused request must leave the table as it was, with no block split or marked on the way.
    EXPECT_EQ(iop_mem_largest_free(), largest);
    EXPECT_EQ(iop_mem_block_count, count);
    iop_mem_free(a);
    iop_mem_free(b);
    expect_table_sound();
}

TEST(IopHeap, ThreadWhoseStackCannotBeAllocatedIsRefused)
{
    std::lock_guard<std::mutex> lk(iop_lock);
    // Word 2 is the entry, word 3 the stack size and word 4 the priority. 0x00F00000 asks for a 15
    // MiB stack, more than the 2 MiB of IOP RAM.
    const uint32_t block = 0x28000, p[5] = {0, 0, 0x1000, 0x00F00000, 10};
    iop_copy_in(block, p, sizeof p);
    iop_cpu c{};
    c.r[IOP_A0] = block;
    iop_create_thread(&c);
    EXPECT_EQ((int32_t)c.r[IOP_V0], IOP_E_NO_MEMORY);
    EXPECT_EQ(iop_thread[0].state, IOP_TH_FREE);

    // sysmem exports on the same heap
    c.r[IOP_A0] = 0;
    // The size is the second argument of AllocSysMemory.
    c.r[IOP_A0 + 1] = 100;
    iop_sysmem_alloc(&c);
    const uint32_t got = c.r[IOP_V0];
    EXPECT_NE(got, 0u);
    c.r[IOP_A0] = got;
    iop_sysmem_free(&c);
    EXPECT_EQ(c.r[IOP_V0], 0u);
    iop_sysmem_largest(&c);
    EXPECT_EQ(c.r[IOP_V0], iop_mem_largest_free());
}

}  // namespace
