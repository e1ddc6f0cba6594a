// GPU layer: textures, samplers and buffers.
#include "gpu_internal.h"

#include <algorithm>
#include <cstring>

#include "runtime/log.h"

// Textures.

static VkImageLayout rest_layout_for(uint32_t usage)
{
    // The first matching usage wins: a texture that is both drawn to and sampled rests in the
    // sampling layout, and one with none of the three usages rests in GENERAL.
    if (usage & GPU_TEXTUREUSAGE_SAMPLER) return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    if (usage & GPU_TEXTUREUSAGE_COLOR_TARGET) return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    if (usage & GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET) return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    return VK_IMAGE_LAYOUT_GENERAL;
}

// The view covers the single mip level and layer that images have here, and just the aspect held
// in t, so image, format and aspect must be set before the call. On failure the error text is set,
// and freeing t is left to the caller.
static bool create_view(GpuDevice *dev, GpuTexture *t)
{
    VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = t->image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = gpu_vk_format(t->format);
    vi.subresourceRange = {t->aspect, 0, 1, 0, 1};
    VkResult r = vkCreateImageView(dev->device, &vi, nullptr, &t->view);
    if (r != VK_SUCCESS) gpu_set_error("image view: %s", gpu_vk_result(r));
    return r == VK_SUCCESS;
}

// Makes the image, binds memory to it, adds a view and records the move to its resting layout in
// dev->setup. Null means that some step failed, and what had been built by then is handed back
// first.
GpuTexture *gpu_texture_create(GpuDevice *dev, const GpuTextureInfo *info)
{
    // Vulkan allows no image side of 0 or above maxImageDimension2D, so such sizes are refused
    // before anything is made.
    if (!info->width || !info->height || info->width > dev->props.limits.maxImageDimension2D ||
        info->height > dev->props.limits.maxImageDimension2D) {
        gpu_set_error("texture size %ux%u out of range", info->width, info->height);
        return nullptr;
    }
    if (!gpu_texture_supports_format(dev, info->format, info->usage)) {
        gpu_set_error("texture format %u does not support usage %#x", info->format, info->usage);
        return nullptr;
    }
    GpuTexture *t = new GpuTexture{};
    t->format = info->format;
    t->usage = info->usage;
    t->width = info->width;
    t->height = info->height;
    t->aspect = gpu_format_is_depth(info->format) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
    t->rest_layout = rest_layout_for(info->usage);

    VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = gpu_vk_format(info->format);
    ii.extent = {info->width, info->height, 1};
    ii.mipLevels = 1;
    ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Every texture gets both transfer usages, whatever the caller asked for, so uploads,
    // downloads and copies need no flag of their own in info->usage.
    ii.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (info->usage & GPU_TEXTUREUSAGE_SAMPLER) ii.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (info->usage & GPU_TEXTUREUSAGE_COLOR_TARGET) ii.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    // Any colour target may be read by a target-reading pass.
    if ((info->usage & GPU_TEXTUREUSAGE_COLOR_TARGET) && dev->target_reads)
        ii.usage |= VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
    if (info->usage & GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET) ii.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkResult r = vkCreateImage(dev->device, &ii, nullptr, &t->image);
    if (r != VK_SUCCESS) {
        gpu_set_error("vkCreateImage: %s", gpu_vk_result(r));
        delete t;
        return nullptr;
    }
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(dev->device, t->image, &req);
    // Device-local memory is preferred, not required. A negative type becomes an out-of-memory
    // result on the next line, so the checks below treat it like a failed allocation.
    int type = gpu_find_memory(dev, req.memoryTypeBits, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    r = type < 0 ? VK_ERROR_OUT_OF_DEVICE_MEMORY : gpu_memory_alloc(dev, req, (uint32_t)type, &t->memory);
    if (r == VK_SUCCESS) r = vkBindImageMemory(dev->device, t->image, t->memory.memory, t->memory.offset);
    if (r != VK_SUCCESS) gpu_set_error("texture memory: %s", gpu_vk_result(r));
    // The texture is not registered as live yet, so its kind is set by hand and it is destroyed
    // directly. No command buffer has referred to it at this point.
    if (r != VK_SUCCESS || !create_view(dev, t)) {
        GpuObject *o = &t->obj;
        o->kind = GPU_OBJ_TEXTURE;
        gpu_destroy_object(dev, o);
        return nullptr;
    }
    gpu_live_add(dev, &t->obj, GPU_OBJ_TEXTURE);

    // The first layout is set ahead of the next submission.
    if (!dev->setup) dev->setup = gpu_command_buffer_new(dev);
    // The texture is registered by now, so this failure takes the ordinary release instead of the
    // direct destruction above.
    if (!dev->setup) {
        gpu_release_object(dev, &t->obj);
        return nullptr;
    }
    // This only records the barrier, yet t->layout changes at once: it tracks the layout that
    // commands recorded later will find. Coming from UNDEFINED, the image has no defined content
    // until something clears or fills it.
    gpu_image_barrier(dev->setup->cmd, t, VK_IMAGE_LAYOUT_UNDEFINED, t->rest_layout);
    t->layout = t->rest_layout;
    return t;
}

// Dresses a swapchain's image as a texture. It allocates no memory and is not registered as live,
// so it must end in gpu_texture_unwrap. Its layout starts as UNDEFINED, not as the resting layout,
// so the first use has to make the transition.
GpuTexture *gpu_texture_wrap(GpuDevice *dev, VkImage image, GpuTextureFormat format, uint32_t width, uint32_t height)
{
    GpuTexture *t = new GpuTexture{};
    t->obj.kind = GPU_OBJ_TEXTURE;
    t->image = image;
    t->format = format;
    t->usage = GPU_TEXTUREUSAGE_COLOR_TARGET;
    t->width = width;
    t->height = height;
    t->aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    t->rest_layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    t->layout = VK_IMAGE_LAYOUT_UNDEFINED;
    t->swapchain = true;
    if (!create_view(dev, t)) {
        delete t;
        return nullptr;
    }
    return t;
}

// Destroys the view and the wrapper at once, leaving the VkImage to its swapchain. The GPU must be
// done with the view by then.
void gpu_texture_unwrap(GpuDevice *dev, GpuTexture *t)
{
    if (!t) return;
    vkDestroyImageView(dev->device, t->view, nullptr);
    delete t;
}

void gpu_texture_release(GpuDevice *dev, GpuTexture *texture)
{
    if (texture && texture->swapchain) return;  // owned by the swapchain
    gpu_release_object(dev, texture ? &texture->obj : nullptr);
}

uint32_t gpu_texture_width(const GpuTexture *texture)
{
    return texture->width;
}

uint32_t gpu_texture_height(const GpuTexture *texture)
{
    return texture->height;
}

// Samplers.

GpuSampler *gpu_sampler_create(GpuDevice *dev, const GpuSamplerInfo *info)
{
    // The tables are indexed by the low bit of the layer's enum values: 0 gives nearest and
    // repeat, 1 linear and clamp to edge. The mask keeps the index within the two entries.
    static const VkFilter filters[] = {VK_FILTER_NEAREST, VK_FILTER_LINEAR};
    static const VkSamplerAddressMode modes[] = {VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE};
    VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    si.magFilter = filters[info->mag_filter & 1];
    si.minFilter = filters[info->min_filter & 1];
    si.mipmapMode = info->mipmap_mode == GPU_SAMPLERMIPMAPMODE_LINEAR ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                                                                      : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    si.addressModeU = modes[info->address_mode_u & 1];
    si.addressModeV = modes[info->address_mode_v & 1];
    si.addressModeW = modes[info->address_mode_w & 1];
    // Takes the caller's request, the device's flag and a maximum above 1 together. A request of
    // 16 on a device with a limit of 8 gives 8; if one of the three is missing, anisotropy is off
    // and the maximum is 1.
    si.anisotropyEnable = info->enable_anisotropy && dev->anisotropy && info->max_anisotropy > 1.0f;
    si.maxAnisotropy =
        si.anisotropyEnable ? std::min(info->max_anisotropy, dev->props.limits.maxSamplerAnisotropy) : 1.0f;
    // Lifts the upper limit on the level of detail; textures created here have one level anyway.
    si.maxLod = VK_LOD_CLAMP_NONE;
    GpuSampler *s = new GpuSampler{};
    return gpu_created(dev, s, vkCreateSampler(dev->device, &si, nullptr, &s->sampler), "vkCreateSampler",
                       GPU_OBJ_SAMPLER);
}

void gpu_sampler_release(GpuDevice *dev, GpuSampler *sampler)
{
    gpu_release_object(dev, sampler ? &sampler->obj : nullptr);
}

// Buffers.

static bool make_buffer(GpuDevice *dev, uint32_t size, VkBufferUsageFlags usage, VkMemoryPropertyFlags want,
                        VkMemoryPropertyFlags prefer, VkBuffer *buffer, VkDeviceMemory *memory)
{
    // Creates a buffer, finds memory that has the want flags and preferably the prefer flags too,
    // and binds it at offset 0. Each buffer has an allocation of its own, unlike textures, which
    // go through gpu_memory_alloc.
    VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bi.size = size;
    bi.usage = usage;
    VkResult r = vkCreateBuffer(dev->device, &bi, nullptr, buffer);
    if (r == VK_SUCCESS) {
        VkMemoryRequirements req;
        vkGetBufferMemoryRequirements(dev->device, *buffer, &req);
        int type = gpu_find_memory(dev, req.memoryTypeBits, want, prefer);
        VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        ai.allocationSize = req.size;
        ai.memoryTypeIndex = (uint32_t)type;
        // A negative type, cast to a huge index just above, never reaches vkAllocateMemory.
        r = type < 0 ? VK_ERROR_OUT_OF_DEVICE_MEMORY : vkAllocateMemory(dev->device, &ai, nullptr, memory);
        if (r == VK_SUCCESS) r = vkBindBufferMemory(dev->device, *buffer, *memory, 0);
    }
    // One tear-down serves every failure, because Vulkan ignores null handles when destroying and
    // freeing. That relies on callers passing handles that start as null, as both do by
    // value-initialising their structs.
    if (r != VK_SUCCESS) {
        gpu_set_error("buffer of %u bytes: %s", size, gpu_vk_result(r));
        vkDestroyBuffer(dev->device, *buffer, nullptr);
        vkFreeMemory(dev->device, *memory, nullptr);
        *buffer = VK_NULL_HANDLE;
        *memory = VK_NULL_HANDLE;
    }
    return r == VK_SUCCESS;
}

// Makes a vertex buffer that is filled by transfers. Its memory need not be visible to the CPU, so
// there is no way to map it here.
GpuBuffer *gpu_buffer_create(GpuDevice *dev, const GpuBufferInfo *info)
{
    if (!info->size) {
        gpu_set_error("buffer of 0 bytes");
        return nullptr;
    }
    GpuBuffer *b = new GpuBuffer{};
    b->size = info->size;
    if (!make_buffer(dev, info->size, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, 0,
                     VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &b->buffer, &b->memory)) {
        delete b;
        return nullptr;
    }
    gpu_live_add(dev, &b->obj, GPU_OBJ_BUFFER);
    return b;
}

void gpu_buffer_release(GpuDevice *dev, GpuBuffer *buffer)
{
    gpu_release_object(dev, buffer ? &buffer->obj : nullptr);
}

// Appends one more buffer of tb->size bytes to tb->memories, mapped from now on. When it fails,
// the list is as it was.
static bool add_transfer_memory(GpuDevice *dev, GpuTransferBuffer *tb)
{
    GpuTransferMemory m{};
    bool up = tb->usage == GPU_TRANSFERBUFFERUSAGE_UPLOAD;
    // Coherent memory is required so that no flush or invalidate is needed. Cached memory is
    // preferred for downloads alone, since the CPU reads uncached memory slowly.
    if (!make_buffer(dev, tb->size, up ? VK_BUFFER_USAGE_TRANSFER_SRC_BIT : VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                     VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                     up ? 0 : VK_MEMORY_PROPERTY_HOST_CACHED_BIT, &m.buffer, &m.memory))
        return false;
    VkResult r = vkMapMemory(dev->device, m.memory, 0, VK_WHOLE_SIZE, 0, &m.mapped);
    if (r != VK_SUCCESS) {
        gpu_set_error("vkMapMemory: %s", gpu_vk_result(r));
        vkDestroyBuffer(dev->device, m.buffer, nullptr);
        vkFreeMemory(dev->device, m.memory, nullptr);
        return false;
    }
    tb->memories.push_back(m);
    return true;
}

// Starts with a single memory; gpu_map_transfer_buffer adds others when cycling finds them all in
// use.
GpuTransferBuffer *gpu_transfer_buffer_create(GpuDevice *dev, const GpuTransferBufferInfo *info)
{
    if (!info->size) {
        gpu_set_error("transfer buffer of 0 bytes");
        return nullptr;
    }
    GpuTransferBuffer *tb = new GpuTransferBuffer{};
    tb->usage = info->usage;
    tb->size = info->size;
    if (!add_transfer_memory(dev, tb)) {
        delete tb;
        return nullptr;
    }
    gpu_live_add(dev, &tb->obj, GPU_OBJ_TRANSFER);
    return tb;
}

void gpu_transfer_buffer_release(GpuDevice *dev, GpuTransferBuffer *buffer)
{
    gpu_release_object(dev, buffer ? &buffer->obj : nullptr);
}

// Without cycle this returns the current memory even if the GPU still uses it, which is what
// reading a finished download needs. With cycle the address may belong to another memory, so the
// caller must write everything it wants in there again.
void *gpu_map_transfer_buffer(GpuDevice *dev, GpuTransferBuffer *tb, bool cycle)
{
    if (cycle) {
        gpu_collect(dev);
        if (!gpu_serial_done(dev, tb->memories[tb->current].used_serial)) {
            // Looks for the first memory whose last use has finished. With three memories of which
            // only the last is free, i stops at 2. With all three busy, i ends at 3, which is the
            // index add_transfer_memory then gives the new one. If that fails, current stays
            // unchanged.
            uint32_t n = (uint32_t)tb->memories.size(), i;
            for (i = 0; i < n && !gpu_serial_done(dev, tb->memories[i].used_serial); i++) {}
            if (i == n && !add_transfer_memory(dev, tb)) return nullptr;
            tb->current = i;
        }
    }
    return tb->memories[tb->current].mapped;
}

void gpu_unmap_transfer_buffer(GpuDevice *, GpuTransferBuffer *)
{
    // Host-coherent and mapped for good: nothing to flush.
}
