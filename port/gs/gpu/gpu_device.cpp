// GPU layer: instance and device, resources, and their deferred destruction.
#include "gpu_internal.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/log.h"

static thread_local char gpu_error_text[512];
// The validation layer may report from any thread.
static std::atomic<uint32_t> validation_messages;

const char *gpu_error()
{
    return gpu_error_text;
}

void gpu_set_error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(gpu_error_text, sizeof gpu_error_text, fmt, ap);
    va_end(ap);
}

const char *gpu_vk_result(VkResult r)
{
    switch (r) {
    case VK_SUCCESS: return "VK_SUCCESS";
    case VK_NOT_READY: return "VK_NOT_READY";
    case VK_TIMEOUT: return "VK_TIMEOUT";
    case VK_SUBOPTIMAL_KHR: return "VK_SUBOPTIMAL_KHR";
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED: return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST: return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_LAYER_NOT_PRESENT: return "VK_ERROR_LAYER_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT: return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_FEATURE_NOT_PRESENT: return "VK_ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER: return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_FORMAT_NOT_SUPPORTED: return "VK_ERROR_FORMAT_NOT_SUPPORTED";
    case VK_ERROR_SURFACE_LOST_KHR: return "VK_ERROR_SURFACE_LOST_KHR";
    case VK_ERROR_NATIVE_WINDOW_IN_USE_KHR: return "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR";
    case VK_ERROR_OUT_OF_DATE_KHR: return "VK_ERROR_OUT_OF_DATE_KHR";
    case VK_ERROR_OUT_OF_POOL_MEMORY: return "VK_ERROR_OUT_OF_POOL_MEMORY";
    default: return "Vulkan error";
    }
}

static const VkFormat vk_formats[GPU_FORMAT_COUNT] = {
    VK_FORMAT_UNDEFINED,          VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM,
    VK_FORMAT_R8G8B8A8_SRGB,      VK_FORMAT_B8G8R8A8_SRGB,  VK_FORMAT_D16_UNORM,
    VK_FORMAT_X8_D24_UNORM_PACK32, VK_FORMAT_D32_SFLOAT,
};

VkFormat gpu_vk_format(GpuTextureFormat f)
{
    return f < GPU_FORMAT_COUNT ? vk_formats[f] : VK_FORMAT_UNDEFINED;
}

static bool format_is_depth(GpuTextureFormat f)
{
    return f == GPU_FORMAT_D16_UNORM || f == GPU_FORMAT_D24_UNORM || f == GPU_FORMAT_D32_FLOAT;
}

int gpu_find_memory(GpuDevice *dev, uint32_t type_bits, VkMemoryPropertyFlags want, VkMemoryPropertyFlags prefer)
{
    const VkPhysicalDeviceMemoryProperties &m = dev->memory_props;
    for (int pass = 0; pass < 2; pass++) {
        VkMemoryPropertyFlags flags = pass == 0 ? want | prefer : want;
        for (uint32_t i = 0; i < m.memoryTypeCount; i++)
            if ((type_bits & (1u << i)) && (m.memoryTypes[i].propertyFlags & flags) == flags) return (int)i;
    }
    return -1;
}

// Validation and loader messages: logged, and counted when they are warnings or
// errors about the way the layer uses Vulkan.
static VkBool32 VKAPI_PTR debug_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                        VkDebugUtilsMessageTypeFlagsEXT type,
                                        const VkDebugUtilsMessengerCallbackDataEXT *data, void *user)
{
    bool counted = (type & (VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT)) != 0;
    if (counted) validation_messages.fetch_add(1, std::memory_order_relaxed);
    log_printf("gpu", "vulkan %s: %s", severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT ? "error" : "warning",
               data->pMessage ? data->pMessage : "");
    return VK_FALSE;
}

static bool has_extension(const std::vector<VkExtensionProperties> &list, const char *name)
{
    for (const VkExtensionProperties &e : list)
        if (!strcmp(e.extensionName, name)) return true;
    return false;
}

static bool create_instance(GpuDevice *dev, bool debug)
{
    uint32_t n = 0;
    vkEnumerateInstanceExtensionProperties(nullptr, &n, nullptr);
    std::vector<VkExtensionProperties> avail(n);
    vkEnumerateInstanceExtensionProperties(nullptr, &n, avail.data());

    // Every window system the loader offers, so a window can be claimed later.
    std::vector<const char *> exts;
    for (const char *name : {"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_KHR_xcb_surface", "VK_KHR_wayland_surface"})
        if (has_extension(avail, name)) exts.push_back(name);
    bool debug_utils = debug && has_extension(avail, VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    if (debug_utils) exts.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);

    std::vector<const char *> layers;
    if (debug) {
        uint32_t nl = 0;
        vkEnumerateInstanceLayerProperties(&nl, nullptr);
        std::vector<VkLayerProperties> lp(nl);
        vkEnumerateInstanceLayerProperties(&nl, lp.data());
        for (const VkLayerProperties &l : lp)
            if (!strcmp(l.layerName, "VK_LAYER_KHRONOS_validation")) layers.push_back("VK_LAYER_KHRONOS_validation");
        if (layers.empty()) log_printf("gpu", "validation layer not installed");
    }

    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "tovask";
    app.pEngineName = "tovask";
    app.apiVersion = VK_API_VERSION_1_3;
    VkDebugUtilsMessengerCreateInfoEXT dm{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    dm.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    dm.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    dm.pfnUserCallback = debug_message;
        VkInstanceCreateInfo ci{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ci.pNext = debug_utils ? &dm : nullptr;  // also covers instance creation itself
    ci.pApplicationInfo = &app;
    ci.enabledExtensionCount = (uint32_t)exts.size();
    ci.ppEnabledExtensionNames = exts.data();
    ci.enabledLayerCount = (uint32_t)layers.size();
    ci.ppEnabledLayerNames = layers.data();
    VkResult r = vkCreateInstance(&ci, nullptr, &dev->instance);
    if (r != VK_SUCCESS) {
        gpu_set_error("vkCreateInstance: %s", gpu_vk_result(r));
        return false;
    }
    dev->validation = !layers.empty();
    if (debug_utils) {
        auto create = (PFN_vkCreateDebugUtilsMessengerEXT)vkGetInstanceProcAddr(dev->instance,
                                                                                 "vkCreateDebugUtilsMessengerEXT");
        if (create) create(dev->instance, &dm, nullptr, &dev->messenger);
    }
    return true;
}

static int device_rank(VkPhysicalDeviceType t)
{
    switch (t) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 4;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 3;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 1;
    default: return 0;
    }
}

// Graphics queue, Vulkan 1.1, dynamic rendering (core in 1.3, else the extension).
static bool choose_physical(GpuDevice *dev, std::vector<const char *> *dev_exts)
{
    uint32_t n = 0;
    vkEnumeratePhysicalDevices(dev->instance, &n, nullptr);
    std::vector<VkPhysicalDevice> list(n);
    vkEnumeratePhysicalDevices(dev->instance, &n, list.data());
    int best_rank = -1;
    for (VkPhysicalDevice pd : list) {
        VkPhysicalDeviceProperties p;
        vkGetPhysicalDeviceProperties(pd, &p);
        if (p.apiVersion < VK_API_VERSION_1_1) continue;
        uint32_t ne = 0;
        vkEnumerateDeviceExtensionProperties(pd, nullptr, &ne, nullptr);
        std::vector<VkExtensionProperties> exts(ne);
        vkEnumerateDeviceExtensionProperties(pd, nullptr, &ne, exts.data());
        bool core13 = p.apiVersion >= VK_API_VERSION_1_3;
        if (!core13 && !(has_extension(exts, "VK_KHR_dynamic_rendering") &&
                         has_extension(exts, "VK_KHR_depth_stencil_resolve") &&
                         has_extension(exts, "VK_KHR_create_renderpass2")))
            continue;
        VkPhysicalDeviceDynamicRenderingFeatures dr{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES};
        VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &dr};
        vkGetPhysicalDeviceFeatures2(pd, &f2);
        if (!dr.dynamicRendering) continue;
        uint32_t nq = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(pd, &nq, nullptr);
        std::vector<VkQueueFamilyProperties> qf(nq);
        vkGetPhysicalDeviceQueueFamilyProperties(pd, &nq, qf.data());
        int family = -1;
        for (uint32_t i = 0; i < nq && family < 0; i++)
            if (qf[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) family = (int)i;
        if (family < 0) continue;
        int rank = device_rank(p.deviceType);
        if (rank <= best_rank) continue;
        best_rank = rank;
        dev->physical = pd;
        dev->props = p;
        dev->queue_family = (uint32_t)family;
        dev->anisotropy = f2.features.samplerAnisotropy;
        dev->has_swapchain = has_extension(exts, VK_KHR_SWAPCHAIN_EXTENSION_NAME);
        dev_exts->clear();
        if (dev->has_swapchain) dev_exts->push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
        if (!core13) {
            dev_exts->push_back("VK_KHR_dynamic_rendering");
            dev_exts->push_back("VK_KHR_depth_stencil_resolve");
            dev_exts->push_back("VK_KHR_create_renderpass2");
        }
    }
    if (best_rank < 0) {
        gpu_set_error("no Vulkan 1.1 device with dynamic rendering");
        return false;
    }
    return true;
}

static bool create_layouts(GpuDevice *dev)
{
    VkPushConstantRange ranges[2] = {
        {VK_SHADER_STAGE_VERTEX_BIT, 0, GPU_UNIFORM_MAX_BYTES},
        {VK_SHADER_STAGE_FRAGMENT_BIT, GPU_UNIFORM_MAX_BYTES, GPU_UNIFORM_MAX_BYTES},
    };
    for (uint32_t n = 0; n <= GPU_MAX_FRAGMENT_SAMPLERS; n++) {
        VkDescriptorSetLayoutBinding b[GPU_MAX_FRAGMENT_SAMPLERS];
        for (uint32_t i = 0; i < n; i++)
            b[i] = {i, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
        VkDescriptorSetLayoutCreateInfo sl{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
        sl.bindingCount = n;
        sl.pBindings = b;
        if (n && vkCreateDescriptorSetLayout(dev->device, &sl, nullptr, &dev->set_layouts[n]) != VK_SUCCESS)
            return false;
        VkPipelineLayoutCreateInfo pl{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
        pl.setLayoutCount = n ? 1 : 0;
        pl.pSetLayouts = &dev->set_layouts[n];
        pl.pushConstantRangeCount = 2;
        pl.pPushConstantRanges = ranges;
        if (vkCreatePipelineLayout(dev->device, &pl, nullptr, &dev->pipeline_layouts[n]) != VK_SUCCESS) return false;
    }
    return true;
}

GpuDevice *gpu_device_create(const GpuDeviceInfo *info)
{
    GpuDevice *dev = new GpuDevice{};
    dev->next_serial = 1;
    std::vector<const char *> dev_exts;
    if (!create_instance(dev, info && info->debug) || !choose_physical(dev, &dev_exts)) {
        gpu_device_destroy(dev);
        return nullptr;
    }
    vkGetPhysicalDeviceMemoryProperties(dev->physical, &dev->memory_props);

    float priority = 1.0f;
    VkDeviceQueueCreateInfo q{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    q.queueFamilyIndex = dev->queue_family;
    q.queueCount = 1;
    q.pQueuePriorities = &priority;
    VkPhysicalDeviceDynamicRenderingFeatures dr{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES};
    dr.dynamicRendering = VK_TRUE;
    VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &dr};
    f2.features.samplerAnisotropy = dev->anisotropy;
    VkDeviceCreateInfo ci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &f2};
    ci.queueCreateInfoCount = 1;
    ci.pQueueCreateInfos = &q;
    ci.enabledExtensionCount = (uint32_t)dev_exts.size();
    ci.ppEnabledExtensionNames = dev_exts.data();
    VkResult r = vkCreateDevice(dev->physical, &ci, nullptr, &dev->device);
    if (r != VK_SUCCESS) {
        gpu_set_error("vkCreateDevice: %s", gpu_vk_result(r));
        gpu_device_destroy(dev);
        return nullptr;
    }
    vkGetDeviceQueue(dev->device, dev->queue_family, 0, &dev->queue);
    bool core13 = dev->props.apiVersion >= VK_API_VERSION_1_3;
    dev->begin_rendering = (PFN_vkCmdBeginRendering)vkGetDeviceProcAddr(
        dev->device, core13 ? "vkCmdBeginRendering" : "vkCmdBeginRenderingKHR");
    dev->end_rendering =
        (PFN_vkCmdEndRendering)vkGetDeviceProcAddr(dev->device, core13 ? "vkCmdEndRendering" : "vkCmdEndRenderingKHR");

    VkCommandPoolCreateInfo pc{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pc.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pc.queueFamilyIndex = dev->queue_family;
    if (!dev->begin_rendering || !dev->end_rendering || !create_layouts(dev) ||
        vkCreateCommandPool(dev->device, &pc, nullptr, &dev->command_pool) != VK_SUCCESS) {
        gpu_set_error("device set-up failed");
        gpu_device_destroy(dev);
        return nullptr;
    }
    return dev;
}

const char *gpu_device_driver(GpuDevice *)
{
    return "vulkan";
}

const char *gpu_device_name(GpuDevice *dev)
{
    return dev->props.deviceName;
}

uint32_t gpu_validation_messages()
{
    return validation_messages.load(std::memory_order_relaxed);
}

bool gpu_validation_on(GpuDevice *dev)
{
    return dev->validation;
}

void gpu_wait_idle(GpuDevice *dev)
{
    vkDeviceWaitIdle(dev->device);
    gpu_collect(dev);
}

static VkFormatFeatureFlags usage_features(uint32_t usage)
{
    VkFormatFeatureFlags f = VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    if (usage & GPU_TEXTUREUSAGE_SAMPLER) f |= VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
    if (usage & GPU_TEXTUREUSAGE_COLOR_TARGET)
        f |= VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT;
    if (usage & GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET) f |= VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
    return f;
}

bool gpu_texture_supports_format(GpuDevice *dev, GpuTextureFormat format, uint32_t usage)
{
    VkFormat vf = gpu_vk_format(format);
    if (vf == VK_FORMAT_UNDEFINED) return false;
    VkFormatProperties fp;
    vkGetPhysicalDeviceFormatProperties(dev->physical, vf, &fp);
    VkFormatFeatureFlags need = usage_features(usage);
    return (fp.optimalTilingFeatures & need) == need;
}

// Live objects and the grave of released ones.

static void live_add(GpuDevice *dev, GpuObject *o, GpuObjectKind kind)
{
    o->kind = kind;
    o->live_index = (uint32_t)dev->live_objects.size();
    dev->live_objects.push_back(o);
}

static void live_remove(GpuDevice *dev, GpuObject *o)
{
    GpuObject *last = dev->live_objects.back();
    dev->live_objects[o->live_index] = last;
    last->live_index = o->live_index;
    dev->live_objects.pop_back();
}

static void destroy_object(GpuDevice *dev, GpuObject *o)
{
    VkDevice d = dev->device;
    switch (o->kind) {
    case GPU_OBJ_TEXTURE: {
        GpuTexture *t = (GpuTexture *)o;
        vkDestroyImageView(d, t->view, nullptr);
        vkDestroyImage(d, t->image, nullptr);
        vkFreeMemory(d, t->memory, nullptr);
        delete t;
        break;
    }
    case GPU_OBJ_SAMPLER:
        vkDestroySampler(d, ((GpuSampler *)o)->sampler, nullptr);
        delete (GpuSampler *)o;
        break;
    case GPU_OBJ_SHADER:
        vkDestroyShaderModule(d, ((GpuShader *)o)->module, nullptr);
        delete (GpuShader *)o;
        break;
    case GPU_OBJ_PIPELINE:
        vkDestroyPipeline(d, ((GpuGraphicsPipeline *)o)->pipeline, nullptr);
        delete (GpuGraphicsPipeline *)o;
        break;
    case GPU_OBJ_BUFFER: {
        GpuBuffer *b = (GpuBuffer *)o;
        vkDestroyBuffer(d, b->buffer, nullptr);
        vkFreeMemory(d, b->memory, nullptr);
        delete b;
        break;
    }
    case GPU_OBJ_TRANSFER: {
        GpuTransferBuffer *tb = (GpuTransferBuffer *)o;
        for (GpuTransferMemory &m : tb->memories) {
            vkDestroyBuffer(d, m.buffer, nullptr);
            vkFreeMemory(d, m.memory, nullptr);
        }
        delete tb;
        break;
    }
    }
}

// Released objects wait until every command buffer that existed at the release
// has finished.
static void release_object(GpuDevice *dev, GpuObject *o)
{
    if (!o) return;
    live_remove(dev, o);
    dev->grave.push_back({o, dev->next_serial - 1});
    gpu_collect(dev);
}

static uint64_t oldest_live_serial(GpuDevice *dev)
{
    uint64_t s = dev->next_serial;
    for (GpuCommandBuffer *c : dev->live_cmds) s = std::min(s, c->serial);
    return s;
}

bool gpu_serial_done(GpuDevice *dev, uint64_t serial)
{
    return serial < oldest_live_serial(dev);
}

void gpu_collect(GpuDevice *dev)
{
    for (size_t i = 0; i < dev->live_cmds.size();) {
        GpuCommandBuffer *c = dev->live_cmds[i];
        if (c->submitted && vkGetFenceStatus(dev->device, c->fence->fence) == VK_SUCCESS) {
            dev->live_cmds.erase(dev->live_cmds.begin() + (long)i);
            gpu_command_buffer_retire(dev, c);
        } else {
            i++;
        }
    }
    uint64_t oldest = oldest_live_serial(dev);
    size_t kept = 0;
    for (GpuGraveEntry &e : dev->grave) {
        if (e.serial < oldest)
            destroy_object(dev, e.obj);
        else
            dev->grave[kept++] = e;
    }
    dev->grave.resize(kept);
}

bool gpu_wait_serial(GpuDevice *dev, uint64_t serial)
{
    for (GpuCommandBuffer *c : dev->live_cmds) {
        if (c->serial != serial) continue;
        if (!c->submitted) {
            gpu_set_error("waiting for a command buffer that was never submitted");
            return false;
        }
        vkWaitForFences(dev->device, 1, &c->fence->fence, VK_TRUE, UINT64_MAX);
        break;
    }
    gpu_collect(dev);
    return true;
}

void gpu_device_destroy(GpuDevice *dev)
{
    if (!dev) return;
    if (dev->device) {
        vkDeviceWaitIdle(dev->device);
        gpu_window_destroy(dev);
        // Anything recorded and never submitted is dropped with the rest.
        for (GpuCommandBuffer *c : dev->live_cmds) c->submitted = true;
        std::vector<GpuCommandBuffer *> live;
        live.swap(dev->live_cmds);
        dev->setup = nullptr;  // one of the live ones
        for (GpuCommandBuffer *c : live) gpu_command_buffer_retire(dev, c);
        for (GpuGraveEntry &e : dev->grave) destroy_object(dev, e.obj);
        for (GpuObject *o : dev->live_objects) destroy_object(dev, o);
        for (GpuCommandBuffer *c : dev->free_cmds) gpu_command_buffer_free(dev, c);
        for (GpuFence *f : dev->free_fences) {
            vkDestroyFence(dev->device, f->fence, nullptr);
            delete f;
        }
        if (dev->command_pool) vkDestroyCommandPool(dev->device, dev->command_pool, nullptr);
        for (uint32_t n = 0; n <= GPU_MAX_FRAGMENT_SAMPLERS; n++) {
            vkDestroyPipelineLayout(dev->device, dev->pipeline_layouts[n], nullptr);
            vkDestroyDescriptorSetLayout(dev->device, dev->set_layouts[n], nullptr);
        }
        vkDestroyDevice(dev->device, nullptr);
    }
    if (dev->messenger) {
        auto destroy = (PFN_vkDestroyDebugUtilsMessengerEXT)vkGetInstanceProcAddr(dev->instance,
                                                                                   "vkDestroyDebugUtilsMessengerEXT");
        if (destroy) destroy(dev->instance, dev->messenger, nullptr);
    }
    if (dev->instance) vkDestroyInstance(dev->instance, nullptr);
    delete dev;
}

// Textures.

static VkImageLayout rest_layout_for(uint32_t usage)
{
    if (usage & GPU_TEXTUREUSAGE_SAMPLER) return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    if (usage & GPU_TEXTUREUSAGE_COLOR_TARGET) return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    if (usage & GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET) return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    return VK_IMAGE_LAYOUT_GENERAL;
}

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

GpuTexture *gpu_texture_create(GpuDevice *dev, const GpuTextureInfo *info)
{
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
    t->aspect = format_is_depth(info->format) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
    t->rest_layout = rest_layout_for(info->usage);

    VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = gpu_vk_format(info->format);
    ii.extent = {info->width, info->height, 1};
    ii.mipLevels = 1;
    ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.tiling = VK_IMAGE_TILING_OPTIMAL;
    ii.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (info->usage & GPU_TEXTUREUSAGE_SAMPLER) ii.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (info->usage & GPU_TEXTUREUSAGE_COLOR_TARGET) ii.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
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
    int type = gpu_find_memory(dev, req.memoryTypeBits, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = (uint32_t)type;
    r = type < 0 ? VK_ERROR_OUT_OF_DEVICE_MEMORY : vkAllocateMemory(dev->device, &ai, nullptr, &t->memory);
    if (r == VK_SUCCESS) r = vkBindImageMemory(dev->device, t->image, t->memory, 0);
    if (r != VK_SUCCESS) gpu_set_error("texture memory: %s", gpu_vk_result(r));
    if (r != VK_SUCCESS || !create_view(dev, t)) {
        GpuObject *o = &t->obj;
        o->kind = GPU_OBJ_TEXTURE;
        destroy_object(dev, o);
        return nullptr;
    }
    live_add(dev, &t->obj, GPU_OBJ_TEXTURE);

    // The first layout is set ahead of the next submission.
    if (!dev->setup) dev->setup = gpu_command_buffer_new(dev);
    if (!dev->setup) {
        release_object(dev, &t->obj);
        return nullptr;
    }
    gpu_image_barrier(dev->setup->cmd, t, VK_IMAGE_LAYOUT_UNDEFINED, t->rest_layout);
    t->layout = t->rest_layout;
    return t;
}

GpuTexture *gpu_texture_wrap(GpuDevice *dev, VkImage image, GpuTextureFormat format, uint32_t width,
                             uint32_t height)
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

void gpu_texture_unwrap(GpuDevice *dev, GpuTexture *t)
{
    if (!t) return;
    vkDestroyImageView(dev->device, t->view, nullptr);
    delete t;
}

void gpu_texture_release(GpuDevice *dev, GpuTexture *texture)
{
    if (texture && texture->swapchain) return;  // owned by the swapchain
    release_object(dev, texture ? &texture->obj : nullptr);
}

uint32_t gpu_texture_width(const GpuTexture *texture)
{
    return texture->width;
}

uint32_t gpu_texture_height(const GpuTexture *texture)
{
    return texture->height;
}

// Samplers and shaders.

// The end of every create: the object on the live list, or the error.
template <class T> static T *created(GpuDevice *dev, T *o, VkResult r, const char *what, GpuObjectKind kind)
{
    if (r != VK_SUCCESS) {
        gpu_set_error("%s: %s", what, gpu_vk_result(r));
        delete o;
        return nullptr;
    }
    live_add(dev, &o->obj, kind);
    return o;
}

GpuSampler *gpu_sampler_create(GpuDevice *dev, const GpuSamplerInfo *info)
{
    static const VkFilter filters[] = {VK_FILTER_NEAREST, VK_FILTER_LINEAR};
    static const VkSamplerAddressMode modes[] = {VK_SAMPLER_ADDRESS_MODE_REPEAT,
                                                 VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE};
    VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    si.magFilter = filters[info->mag_filter & 1];
    si.minFilter = filters[info->min_filter & 1];
    si.mipmapMode = info->mipmap_mode == GPU_SAMPLERMIPMAPMODE_LINEAR ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                                                                       : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    si.addressModeU = modes[info->address_mode_u & 1];
    si.addressModeV = modes[info->address_mode_v & 1];
    si.addressModeW = modes[info->address_mode_w & 1];
    si.anisotropyEnable = info->enable_anisotropy && dev->anisotropy && info->max_anisotropy > 1.0f;
    si.maxAnisotropy =
        si.anisotropyEnable ? std::min(info->max_anisotropy, dev->props.limits.maxSamplerAnisotropy) : 1.0f;
    si.maxLod = VK_LOD_CLAMP_NONE;
    GpuSampler *s = new GpuSampler{};
    return created(dev, s, vkCreateSampler(dev->device, &si, nullptr, &s->sampler), "vkCreateSampler",
                   GPU_OBJ_SAMPLER);
}

void gpu_sampler_release(GpuDevice *dev, GpuSampler *sampler)
{
    release_object(dev, sampler ? &sampler->obj : nullptr);
}

GpuShader *gpu_shader_create(GpuDevice *dev, const GpuShaderInfo *info)
{
    if (!info->code || !info->code_size || info->code_size % 4) {
        gpu_set_error("shader code of %zu bytes is not SPIR-V", info->code_size);
        return nullptr;
    }
    if (info->entrypoint && strcmp(info->entrypoint, "main")) {
        gpu_set_error("shader entry point must be \"main\"");
        return nullptr;
    }
    uint32_t max_samplers = info->stage == GPU_SHADERSTAGE_FRAGMENT ? (uint32_t)GPU_MAX_FRAGMENT_SAMPLERS : 0u;
    if (info->num_samplers > max_samplers || info->num_uniform_buffers > 1) {
        gpu_set_error("shader resources not supported: %u samplers, %u uniform buffers", info->num_samplers,
                      info->num_uniform_buffers);
        return nullptr;
    }
    VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    mi.codeSize = info->code_size;
    mi.pCode = info->code;
    GpuShader *s = new GpuShader{};
    s->stage = info->stage;
    s->num_samplers = info->num_samplers;
    return created(dev, s, vkCreateShaderModule(dev->device, &mi, nullptr, &s->module), "vkCreateShaderModule",
                   GPU_OBJ_SHADER);
}

void gpu_shader_release(GpuDevice *dev, GpuShader *shader)
{
    release_object(dev, shader ? &shader->obj : nullptr);
}

// Graphics pipelines.

static const VkBlendFactor vk_blend_factors[GPU_BLENDFACTOR_COUNT] = {
    VK_BLEND_FACTOR_ZERO,      VK_BLEND_FACTOR_ONE,
    VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
    VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
    VK_BLEND_FACTOR_CONSTANT_COLOR, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
};
static const VkBlendOp vk_blend_ops[] = {VK_BLEND_OP_ADD, VK_BLEND_OP_SUBTRACT, VK_BLEND_OP_REVERSE_SUBTRACT};
static const VkCompareOp vk_compare_ops[] = {
    VK_COMPARE_OP_NEVER,   VK_COMPARE_OP_LESS,      VK_COMPARE_OP_EQUAL,           VK_COMPARE_OP_LESS_OR_EQUAL,
    VK_COMPARE_OP_GREATER, VK_COMPARE_OP_NOT_EQUAL, VK_COMPARE_OP_GREATER_OR_EQUAL, VK_COMPARE_OP_ALWAYS,
};

static bool pipeline_info_valid(const GpuGraphicsPipelineInfo *info)
{
    const GpuColorTargetBlendState &b = info->blend_state;
    if (!info->vertex_shader || info->vertex_shader->stage != GPU_SHADERSTAGE_VERTEX || !info->fragment_shader ||
        info->fragment_shader->stage != GPU_SHADERSTAGE_FRAGMENT)
        gpu_set_error("pipeline needs a vertex and a fragment shader");
    else if (info->num_vertex_attributes > GPU_MAX_VERTEX_ATTRIBUTES ||
             (info->num_vertex_attributes && !info->vertex_pitch))
        gpu_set_error("pipeline vertex input not supported");
    else if (b.src_color_blendfactor >= GPU_BLENDFACTOR_COUNT || b.dst_color_blendfactor >= GPU_BLENDFACTOR_COUNT ||
             b.src_alpha_blendfactor >= GPU_BLENDFACTOR_COUNT || b.dst_alpha_blendfactor >= GPU_BLENDFACTOR_COUNT ||
             b.color_blend_op > GPU_BLENDOP_REVERSE_SUBTRACT || b.alpha_blend_op > GPU_BLENDOP_REVERSE_SUBTRACT ||
             info->compare_op > GPU_COMPAREOP_ALWAYS)
        gpu_set_error("pipeline blend or depth state out of range");
    else if (gpu_vk_format(info->color_format) == VK_FORMAT_UNDEFINED || format_is_depth(info->color_format) ||
             (info->depth_format != GPU_FORMAT_INVALID && !format_is_depth(info->depth_format)))
        gpu_set_error("pipeline target formats not supported");
    else
        return true;
    return false;
}

GpuGraphicsPipeline *gpu_graphics_pipeline_create(GpuDevice *dev, const GpuGraphicsPipelineInfo *info)
{
    if (!pipeline_info_valid(info)) return nullptr;
    VkPipelineShaderStageCreateInfo stages[2] = {};
    stages[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT,
                 info->vertex_shader->module, "main", nullptr};
    stages[1] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT,
                 info->fragment_shader->module, "main", nullptr};

    VkVertexInputBindingDescription binding{0, info->vertex_pitch, VK_VERTEX_INPUT_RATE_VERTEX};
    VkVertexInputAttributeDescription attrs[GPU_MAX_VERTEX_ATTRIBUTES];
    for (uint32_t i = 0; i < info->num_vertex_attributes; i++)
        attrs[i] = {info->vertex_attributes[i].location, 0, VK_FORMAT_R32G32B32A32_SFLOAT,
                    info->vertex_attributes[i].offset};
    VkPipelineVertexInputStateCreateInfo vin{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    if (info->vertex_pitch) {
        vin.vertexBindingDescriptionCount = 1;
        vin.pVertexBindingDescriptions = &binding;
        vin.vertexAttributeDescriptionCount = info->num_vertex_attributes;
        vin.pVertexAttributeDescriptions = attrs;
    }
    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    vp.viewportCount = 1;
    vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    ds.depthTestEnable = info->enable_depth_test;
    ds.depthWriteEnable = info->enable_depth_write;
    ds.depthCompareOp = vk_compare_ops[info->compare_op];
    const GpuColorTargetBlendState &b = info->blend_state;
    VkPipelineColorBlendAttachmentState att{};
    att.blendEnable = b.enable_blend;
    att.srcColorBlendFactor = vk_blend_factors[b.src_color_blendfactor];
    att.dstColorBlendFactor = vk_blend_factors[b.dst_color_blendfactor];
    att.colorBlendOp = vk_blend_ops[b.color_blend_op];
    att.srcAlphaBlendFactor = vk_blend_factors[b.src_alpha_blendfactor];
    att.dstAlphaBlendFactor = vk_blend_factors[b.dst_alpha_blendfactor];
    att.alphaBlendOp = vk_blend_ops[b.alpha_blend_op];
    att.colorWriteMask = b.color_write_mask & 0xF;  // same bit order as Vulkan's R, G, B, A
    VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cb.attachmentCount = 1;
    cb.pAttachments = &att;
    VkDynamicState dyn_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                   VK_DYNAMIC_STATE_BLEND_CONSTANTS};
    VkPipelineDynamicStateCreateInfo dyn{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dyn.dynamicStateCount = 3;
    dyn.pDynamicStates = dyn_states;
    VkFormat color_format = gpu_vk_format(info->color_format);
    VkPipelineRenderingCreateInfo ri{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    ri.colorAttachmentCount = 1;
    ri.pColorAttachmentFormats = &color_format;
    ri.depthAttachmentFormat = gpu_vk_format(info->depth_format);

    uint32_t n = info->fragment_shader->num_samplers;
    VkGraphicsPipelineCreateInfo pi{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, &ri};
    pi.stageCount = 2;
    pi.pStages = stages;
    pi.pVertexInputState = &vin;
    pi.pInputAssemblyState = &ia;
    pi.pViewportState = &vp;
    pi.pRasterizationState = &rs;
    pi.pMultisampleState = &ms;
    pi.pDepthStencilState = info->depth_format != GPU_FORMAT_INVALID ? &ds : nullptr;
    pi.pColorBlendState = &cb;
    pi.pDynamicState = &dyn;
    pi.layout = dev->pipeline_layouts[n];
    GpuGraphicsPipeline *p = new GpuGraphicsPipeline{};
    p->num_samplers = n;
    p->color_format = info->color_format;
    p->depth_format = info->depth_format;
    return created(dev, p, vkCreateGraphicsPipelines(dev->device, VK_NULL_HANDLE, 1, &pi, nullptr, &p->pipeline),
                   "vkCreateGraphicsPipelines", GPU_OBJ_PIPELINE);
}

void gpu_graphics_pipeline_release(GpuDevice *dev, GpuGraphicsPipeline *pipeline)
{
    release_object(dev, pipeline ? &pipeline->obj : nullptr);
}

// Buffers.

static bool make_buffer(GpuDevice *dev, uint32_t size, VkBufferUsageFlags usage, VkMemoryPropertyFlags want,
                        VkMemoryPropertyFlags prefer, VkBuffer *buffer, VkDeviceMemory *memory)
{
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
        r = type < 0 ? VK_ERROR_OUT_OF_DEVICE_MEMORY : vkAllocateMemory(dev->device, &ai, nullptr, memory);
        if (r == VK_SUCCESS) r = vkBindBufferMemory(dev->device, *buffer, *memory, 0);
    }
    if (r != VK_SUCCESS) {
        gpu_set_error("buffer of %u bytes: %s", size, gpu_vk_result(r));
        vkDestroyBuffer(dev->device, *buffer, nullptr);
        vkFreeMemory(dev->device, *memory, nullptr);
        *buffer = VK_NULL_HANDLE;
        *memory = VK_NULL_HANDLE;
    }
    return r == VK_SUCCESS;
}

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
    live_add(dev, &b->obj, GPU_OBJ_BUFFER);
    return b;
}

void gpu_buffer_release(GpuDevice *dev, GpuBuffer *buffer)
{
    release_object(dev, buffer ? &buffer->obj : nullptr);
}

static bool add_transfer_memory(GpuDevice *dev, GpuTransferBuffer *tb)
{
    GpuTransferMemory m{};
    bool up = tb->usage == GPU_TRANSFERBUFFERUSAGE_UPLOAD;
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
    live_add(dev, &tb->obj, GPU_OBJ_TRANSFER);
    return tb;
}

void gpu_transfer_buffer_release(GpuDevice *dev, GpuTransferBuffer *buffer)
{
    release_object(dev, buffer ? &buffer->obj : nullptr);
}

void *gpu_map_transfer_buffer(GpuDevice *dev, GpuTransferBuffer *tb, bool cycle)
{
    if (cycle) {
        gpu_collect(dev);
        if (!gpu_serial_done(dev, tb->memories[tb->current].used_serial)) {
            uint32_t n = (uint32_t)tb->memories.size(), i;
            for (i = 0; i < n && !gpu_serial_done(dev, tb->memories[i].used_serial); i++) {
            }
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
