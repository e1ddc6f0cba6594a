// GPU layer: device memory for textures, sub-allocated from large blocks, so
// thousands of small textures do not run into the driver's allocation limit
// (Vulkan only promises 4096 allocations).
#include <algorithm>

#include "gpu_internal.h"

namespace {

// 64 MiB, four times the dedicated limit below, so a request that is sub-allocated always fits a
// fresh block.
constexpr VkDeviceSize BLOCK_SIZE = 64ull << 20;
// Larger requests (the page targets at high scales) get memory of their own.
constexpr VkDeviceSize DEDICATED_FROM = 16ull << 20;

// Rounds v up to a multiple of a, which need not be a power of two: 100 with alignment 64 gives
// 163 / 64 * 64 = 128. An alignment of 0 leaves v as it is.
VkDeviceSize align_up(VkDeviceSize v, VkDeviceSize a)
{
    return a ? (v + a - 1) / a * a : v;
}

}  // namespace

VkResult gpu_memory_alloc(GpuDevice *dev, const VkMemoryRequirements &req, uint32_t type, GpuAllocation *out)
{
    *out = {};
    if (req.size >= DEDICATED_FROM) {
        VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        ai.allocationSize = req.size;
        ai.memoryTypeIndex = type;
        out->block = -1;
        out->size = req.size;
        return vkAllocateMemory(dev->device, &ai, nullptr, &out->memory);
    }
    // First fit over the blocks of this memory type. If none has room, a new block is added and
    // the search runs again; it then succeeds, because offset 0 suits any alignment.
    for (;;) {
        for (size_t b = 0; b < dev->memory_blocks.size(); b++) {
            GpuMemoryBlock &blk = dev->memory_blocks[b];
            if (blk.type != type) continue;
            for (size_t i = 0; i < blk.free.size(); i++) {
                GpuMemoryRange &f = blk.free[i];
                VkDeviceSize start = align_up(f.offset, req.alignment);
                if (start + req.size > f.offset + f.size) continue;
                // Any bytes skipped for alignment stay free before the piece.
                VkDeviceSize end = start + req.size, f_end = f.offset + f.size;
                VkDeviceSize head = start - f.offset;
                // A range {100, 1000} asked for 256 bytes at alignment 64 gives start 128 and end
                // 384, leaving {100, 28} and {384, 716}. The size is written before the insert,
                // which may move the vector's storage and leave f dangling.
                if (head) {
                    f.size = head;
                    if (end < f_end) blk.free.insert(blk.free.begin() + (long)i + 1, {end, f_end - end});
                } else if (end < f_end) {
                    f = {end, f_end - end};
                } else {
                    blk.free.erase(blk.free.begin() + (long)i);
                }
                *out = {blk.memory, start, req.size, (int32_t)b};
                return VK_SUCCESS;
            }
        }
        VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        ai.allocationSize = BLOCK_SIZE;
        ai.memoryTypeIndex = type;
        GpuMemoryBlock blk{};
        blk.type = type;
        VkResult r = vkAllocateMemory(dev->device, &ai, nullptr, &blk.memory);
        if (r != VK_SUCCESS) return r;
        blk.free.push_back({0, BLOCK_SIZE});
        // The index in this vector is what GpuAllocation::block stores, so blocks are only
        // appended and stay until gpu_memory_destroy_all.
        dev->memory_blocks.push_back(std::move(blk));
    }
}

void gpu_memory_free(GpuDevice *dev, const GpuAllocation &a)
{
    if (!a.memory) return;
    if (a.block < 0) {
        vkFreeMemory(dev->device, a.memory, nullptr);
        return;
    }
    std::vector<GpuMemoryRange> &free = dev->memory_blocks[(size_t)a.block].free;
    // Finds the first free range at or after the returned piece, so the insert keeps the list
    // sorted by offset, which the joins below depend on.
    auto at = std::lower_bound(free.begin(), free.end(), a.offset,
                               [](const GpuMemoryRange &r, VkDeviceSize o) { return r.offset < o; });
    at = free.insert(at, {a.offset, a.size});
    // Join with the neighbours.
    if (at + 1 != free.end() && at->offset + at->size == (at + 1)->offset) {
        at->size += (at + 1)->size;
        free.erase(at + 1);
    }
    // Erasing the later neighbour left this iterator valid, so a piece between two free ranges
    // ends up merging all three into one.
    if (at != free.begin() && (at - 1)->offset + (at - 1)->size == at->offset) {
        (at - 1)->size += at->size;
        free.erase(at);
    }
}

// Frees the shared blocks whatever is still placed in them, so their textures must be gone first.
// Memory with block -1 is not in this list and goes through gpu_memory_free.
void gpu_memory_destroy_all(GpuDevice *dev)
{
    for (GpuMemoryBlock &b : dev->memory_blocks) vkFreeMemory(dev->device, b.memory, nullptr);
    dev->memory_blocks.clear();
}

uint32_t gpu_memory_allocations(GpuDevice *dev)
{
    return (uint32_t)dev->memory_blocks.size();
}
