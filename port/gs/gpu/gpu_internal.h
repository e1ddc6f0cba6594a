// What the GPU layer's files share: the objects behind the public handles.
#pragma once

#include <vulkan/vulkan.h>

#include <vector>

#include "gpu_device.h"

enum GpuObjectKind : uint32_t {
    GPU_OBJ_TEXTURE,
    GPU_OBJ_SAMPLER,
    GPU_OBJ_SHADER,
    GPU_OBJ_PIPELINE,
    GPU_OBJ_BUFFER,
    GPU_OBJ_TRANSFER,
};

// Every releasable object starts with this: its kind and its place in the
// device's list of live objects (what device destruction still has to free).
struct GpuObject {
    GpuObjectKind kind;
    uint32_t live_index;
};

// A piece of device memory: part of a shared block, or (block -1) its own.
struct GpuAllocation {
    VkDeviceMemory memory;
    VkDeviceSize offset, size;
    int32_t block;
};
struct GpuMemoryRange {
    VkDeviceSize offset, size;
};
struct GpuMemoryBlock {
    VkDeviceMemory memory;
    uint32_t type;
    std::vector<GpuMemoryRange> free;  // by offset, neighbours joined
};

struct GpuTexture {
    GpuObject obj;
    VkImage image;
    VkImageView view;
    GpuAllocation memory;
    GpuTextureFormat format;
    uint32_t usage;
    uint32_t width, height;
    VkImageAspectFlags aspect;
    // Layout between passes: rest_layout, except for swapchain images whose
    // content starts undefined at each acquire.
    VkImageLayout rest_layout;
    VkImageLayout layout;
    bool swapchain;
    // Copy-pass bookkeeping: the pass that last touched it and whether it wrote.
    uint64_t copy_epoch;
    bool copy_written;
};

struct GpuSampler {
    GpuObject obj;
    VkSampler sampler;
};

struct GpuShader {
    GpuObject obj;
    VkShaderModule module;
    GpuShaderStage stage;
    uint32_t num_samplers;
};

struct GpuGraphicsPipeline {
    GpuObject obj;
    VkPipeline pipeline;
    uint32_t num_samplers;
    GpuTextureFormat color_format, depth_format;
    bool read_target;  // reads its colour target as input attachment 0
    bool read_pass;    // made for passes that read their colour target
};

struct GpuBuffer {
    GpuObject obj;
    VkBuffer buffer;
    VkDeviceMemory memory;
    uint32_t size;
    uint64_t copy_epoch;
};

// One piece of memory behind a transfer buffer; cycling moves to another one
// when recorded or submitted work still reads or writes this one.
struct GpuTransferMemory {
    VkBuffer buffer;
    VkDeviceMemory memory;
    void *mapped;
    uint64_t used_serial;  // last command buffer that copies from or into it, 0 none
};

struct GpuTransferBuffer {
    GpuObject obj;
    GpuTransferBufferUsage usage;
    uint32_t size;
    std::vector<GpuTransferMemory> memories;
    uint32_t current;
};

struct GpuFence {
    VkFence fence;
    int refs;  // the command buffer until it is retired, and the caller who acquired it
};

struct GpuRenderPass {
    GpuCommandBuffer *cmd;
    GpuTexture *color, *depth;
    uint32_t width, height;
    bool read_target;  // a classic render pass with the colour target as input attachment 0
    GpuGraphicsPipeline *pipeline;
    GpuTextureSamplerBinding samplers[GPU_MAX_FRAGMENT_SAMPLERS];
    bool samplers_dirty;
};

struct GpuCopyPass {
    GpuCommandBuffer *cmd;
    uint64_t epoch;
    std::vector<GpuTexture *> touched;
    bool buffer_written;
    std::vector<VkImageCopy> regions;  // of the rectangle copy being recorded
};

struct GpuWindow;

struct GpuCommandBuffer {
    GpuDevice *dev;
    VkCommandBuffer cmd;
    uint64_t serial;
    bool submitted;
    GpuFence *fence;
    std::vector<VkDescriptorPool> pools;
    uint32_t pool_index;
    bool in_render, in_copy;
    // The targets of the last render pass, still in its layouts: the next
    // pass moves them back to rest in its own barrier, anything else first.
    GpuTexture *unsettled[2];
    GpuRenderPass render;
    GpuCopyPass copy;
    // Swapchain image acquired into this command buffer.
    GpuWindow *window;
    uint32_t image_index;
    VkSemaphore acquire_semaphore;
};

// The render passes of target-reading passes, by what they load and store.
struct GpuTargetReadPass {
    uint32_t key;
    VkRenderPass pass;
};
// A framebuffer of a colour target and a depth target (or none), destroyed
// with either texture.
struct GpuFramebuffer {
    GpuTexture *color, *depth;
    VkFramebuffer framebuffer;
};

struct GpuGraveEntry {
    GpuObject *obj;
    uint64_t serial;  // newest command buffer that may still use it
};

struct GpuDevice {
    VkInstance instance;
    VkDebugUtilsMessengerEXT messenger;
    VkPhysicalDevice physical;
    VkDevice device;
    VkQueue queue;
    uint32_t queue_family;
    VkPhysicalDeviceProperties props;
    VkPhysicalDeviceMemoryProperties memory_props;
    bool anisotropy;
    bool dual_source;  // dual-source blending enabled
    bool depth_clamp;  // depth held at the viewport's range instead of clipped
    // Fragment shaders may read the colour target as an input attachment and
    // see the writes of earlier primitives in rasterization order.
    bool target_reads;
    bool has_swapchain;
    bool window_systems;  // the instance has the surface extensions
    bool validation;
    PFN_vkCmdBeginRendering begin_rendering;
    PFN_vkCmdEndRendering end_rendering;

    // Pipeline layouts by fragment sampler count; push constants: vertex
    // uniform at 0, fragment uniform at 64, identical in all of them.
    VkDescriptorSetLayout set_layouts[GPU_MAX_FRAGMENT_SAMPLERS + 1];
    VkPipelineLayout pipeline_layouts[GPU_MAX_FRAGMENT_SAMPLERS + 1];
    // The same with the colour target as input attachment at binding n.
    VkDescriptorSetLayout read_set_layouts[GPU_MAX_FRAGMENT_SAMPLERS + 1];
    VkPipelineLayout read_pipeline_layouts[GPU_MAX_FRAGMENT_SAMPLERS + 1];
    std::vector<GpuTargetReadPass> read_passes;
    std::vector<GpuFramebuffer> framebuffers;

    VkCommandPool command_pool;
    uint64_t next_serial;  // serials given to command buffers, from 1
    uint64_t copy_epoch;
    std::vector<GpuCommandBuffer *> live_cmds;  // acquired and not yet retired
    std::vector<GpuCommandBuffer *> free_cmds;
    std::vector<GpuFence *> free_fences;
    std::vector<GpuGraveEntry> grave;
    std::vector<GpuObject *> live_objects;
    // Initial layouts of new textures, submitted ahead of the next submission.
    GpuCommandBuffer *setup;

    GpuWindow *window;
    std::vector<GpuMemoryBlock> memory_blocks;  // texture memory
};

// gpu_device.cpp
void gpu_set_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
const char *gpu_vk_result(VkResult r);
VkFormat gpu_vk_format(GpuTextureFormat f);
int gpu_find_memory(GpuDevice *dev, uint32_t type_bits, VkMemoryPropertyFlags want, VkMemoryPropertyFlags prefer);
void gpu_collect(GpuDevice *dev);
bool gpu_serial_done(GpuDevice *dev, uint64_t serial);
bool gpu_wait_serial(GpuDevice *dev, uint64_t serial);
GpuTexture *gpu_texture_wrap(GpuDevice *dev, VkImage image, GpuTextureFormat format, uint32_t width,
                             uint32_t height);  // swapchain images
void gpu_texture_unwrap(GpuDevice *dev, GpuTexture *t);
bool gpu_format_is_depth(GpuTextureFormat f);
// Every object lives on the device's list until released; a released one waits
// for the pictures in flight that may still use it.
void gpu_live_add(GpuDevice *dev, GpuObject *o, GpuObjectKind kind);
void gpu_release_object(GpuDevice *dev, GpuObject *o);
void gpu_destroy_object(GpuDevice *dev, GpuObject *o);  // at once: nothing uses it
// The end of every create: the object on the live list, or the error.
template <class T> static inline T *gpu_created(GpuDevice *dev, T *o, VkResult r, const char *what, GpuObjectKind kind)
{
    if (r != VK_SUCCESS) {
        gpu_set_error("%s: %s", what, gpu_vk_result(r));
        delete o;
        return nullptr;
    }
    gpu_live_add(dev, &o->obj, kind);
    return o;
}

// gpu_commands.cpp: target-reading passes
// The render pass of a target-reading pass (created on first use), or null.
VkRenderPass gpu_target_read_pass(GpuDevice *dev, GpuTextureFormat color, GpuTextureFormat depth, GpuLoadOp color_load,
                                  GpuStoreOp color_store, GpuLoadOp depth_load, GpuStoreOp depth_store);
// Destroys the framebuffers that use t (t is being destroyed), or every one with null.
void gpu_framebuffers_forget(GpuDevice *dev, GpuTexture *t);

// gpu_memory.cpp
VkResult gpu_memory_alloc(GpuDevice *dev, const VkMemoryRequirements &req, uint32_t type, GpuAllocation *out);
void gpu_memory_free(GpuDevice *dev, const GpuAllocation &a);
void gpu_memory_destroy_all(GpuDevice *dev);
uint32_t gpu_memory_allocations(GpuDevice *dev);  // shared blocks, for tests

// gpu_commands.cpp
GpuCommandBuffer *gpu_command_buffer_new(GpuDevice *dev);
void gpu_command_buffer_retire(GpuDevice *dev, GpuCommandBuffer *c);
void gpu_command_buffer_free(GpuDevice *dev, GpuCommandBuffer *c);
void gpu_image_barrier(VkCommandBuffer cmd, GpuTexture *t, VkImageLayout from, VkImageLayout to);
void gpu_memory_barrier(VkCommandBuffer cmd);

// gpu_swapchain.cpp
void gpu_window_destroy(GpuDevice *dev);
// Before submission: bring the acquired image to the presentation layout.
void gpu_swapchain_before_submit(GpuCommandBuffer *c);
// After submission: present; the semaphore to signal is chosen before submit.
VkSemaphore gpu_swapchain_present_semaphore(GpuCommandBuffer *c);
void gpu_swapchain_present(GpuCommandBuffer *c);
// After a failed submission: release the window's hold on the acquired image.
void gpu_swapchain_abandon(GpuCommandBuffer *c);
