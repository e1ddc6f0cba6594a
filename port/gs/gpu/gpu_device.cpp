// GPU layer: instance and device, the live objects and their deferred destruction.
#include "gpu_internal.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/log.h"

// Brings up Vulkan for the GPU layer and decides when its objects may really be destroyed. Device
// creation makes an instance, picks the best physical device, turns on just the optional features
// that device reported, and builds the shared pipeline layouts; a failed step tears down what
// exists, leaves a message for gpu_error and returns null. Released objects go from the live list
// to a grave stamped with a command buffer serial, and gpu_collect destroys them once no live
// command buffer is that old. Collection runs on each release and wait. Apart from the error text
// (per thread) and the validation counter (atomic), nothing here locks, so callers must serialise
// use of a device.
static thread_local char gpu_error_text[512];
// The validation layer may report from any thread.
static std::atomic<uint32_t> validation_messages;

// Returns this thread's own buffer, so a failure on another thread doesn't show here. The pointer
// stays the same and a later gpu_set_error on the thread overwrites the text behind it; copy it to
// keep it.
const char *gpu_error()
{
    return gpu_error_text;
}

void gpu_set_error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // Cuts the message at 511 characters plus the terminator. An argument must not point into
    // gpu_error's own buffer, as vsnprintf would be reading the text it is overwriting.
    vsnprintf(gpu_error_text, sizeof gpu_error_text, fmt, ap);
    va_end(ap);
}

// The names are literals, so the pointer stays valid and needs no freeing. A code not listed comes
// out as the generic text, which loses its number.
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

// Indexed by GpuTextureFormat, so the order must follow that enum. An entry left out at the end
// would be zero, which is VK_FORMAT_UNDEFINED and reads as unsupported.
static const VkFormat vk_formats[GPU_FORMAT_COUNT] = {
    VK_FORMAT_UNDEFINED,     VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM,      VK_FORMAT_R8G8B8A8_SRGB,
    VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_D16_UNORM,      VK_FORMAT_X8_D24_UNORM_PACK32, VK_FORMAT_D32_SFLOAT,
};

VkFormat gpu_vk_format(GpuTextureFormat f)
{
    return f < GPU_FORMAT_COUNT ? vk_formats[f] : VK_FORMAT_UNDEFINED;
}

bool gpu_format_is_depth(GpuTextureFormat f)
{
    return f == GPU_FORMAT_D16_UNORM || f == GPU_FORMAT_D24_UNORM || f == GPU_FORMAT_D32_FLOAT;
}

// Returns the index of a memory type, or -1 when none has the wanted flags. Bit i of type_bits
// allows type i: with type_bits 5, types 0 and 2 are looked at and type 1 is skipped whatever its
// flags.
int gpu_find_memory(GpuDevice *dev, uint32_t type_bits, VkMemoryPropertyFlags want, VkMemoryPropertyFlags prefer)
{
    const VkPhysicalDeviceMemoryProperties &m = dev->memory_props;
    for (int pass = 0; pass < 2; pass++) {
        // The first pass asks for the preferred flags too, the second drops them. A preference can
        // therefore steer the choice but never make the search fail.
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
    bool counted =
        (type & (VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT)) !=
        0;
    // A relaxed add is enough: the count orders no other memory, it just must not lose increments
    // from several threads.
    if (counted) validation_messages.fetch_add(1, std::memory_order_relaxed);
    // The messenger subscribes to warnings and errors alone, so whatever is below error severity
    // here is a warning.
    log_printf("gpu", "vulkan %s: %s", severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT ? "error" : "warning",
               data->pMessage ? data->pMessage : "");
    // VK_FALSE lets the Vulkan call that raised the message carry on; VK_TRUE would make it fail.
    return VK_FALSE;
}

static bool has_extension(const std::vector<VkExtensionProperties> &list, const char *name)
{
    for (const VkExtensionProperties &e : list)
        if (!strcmp(e.extensionName, name)) return true;
    return false;
}

// Leaves dev->instance, window_systems, validation and, when possible, messenger set. Missing
// debug support is not an error: without the layer or the debug extension the instance is still
// created, with fewer messages.
static bool create_instance(GpuDevice *dev, bool debug, bool windowless)
{
    uint32_t n = 0;
    // The usual Vulkan pair of calls: the first gives the count, the second fills the array sized
    // from it.
    vkEnumerateInstanceExtensionProperties(nullptr, &n, nullptr);
    std::vector<VkExtensionProperties> avail(n);
    vkEnumerateInstanceExtensionProperties(nullptr, &n, avail.data());

    // Every window system the loader offers, so a window can be claimed later;
    // none for a device that will have no window.
    std::vector<const char *> exts;
    // The platform surface extensions all depend on VK_KHR_surface, so without it none is asked
    // for. choose_physical reads this flag, because a swapchain extension on the device needs the
    // surface one on the instance.
    dev->window_systems = !windowless && has_extension(avail, "VK_KHR_surface");
    if (dev->window_systems)
        for (const char *name :
             {"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_KHR_xcb_surface", "VK_KHR_wayland_surface"})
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
    // The highest version the layer will use, not a minimum for devices: choose_physical still
    // takes 1.1 devices that have the extensions.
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
        // An extension function, so its address is asked of the instance. If it is missing the
        // messenger stays null and gpu_device_destroy skips it.
        auto create =
            (PFN_vkCreateDebugUtilsMessengerEXT)vkGetInstanceProcAddr(dev->instance, "vkCreateDebugUtilsMessengerEXT");
        if (create) create(dev->instance, &dm, nullptr, &dev->messenger);
    }
    return true;
}

// Higher is better. An unknown type ranks 0, still above choose_physical's starting -1, so such a
// device is taken when it is the sole suitable one.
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
        // Before 1.3 dynamic rendering is an extension that itself requires the other two, so all
        // three must be present, and all three are enabled below.
        if (!core13 &&
            !(has_extension(exts, "VK_KHR_dynamic_rendering") && has_extension(exts, "VK_KHR_depth_stencil_resolve") &&
              has_extension(exts, "VK_KHR_create_renderpass2")))
            continue;
        bool has_order = has_extension(exts, VK_EXT_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_EXTENSION_NAME);
        VkPhysicalDeviceRasterizationOrderAttachmentAccessFeaturesEXT order{
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_FEATURES_EXT};
        VkPhysicalDeviceDynamicRenderingFeatures dr{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES,
                                                    has_order ? &order : nullptr};
        VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &dr};
        vkGetPhysicalDeviceFeatures2(pd, &f2);
        // The version or extension being there doesn't settle it; the feature bit must be set as
        // well.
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
        // An equal rank doesn't replace the earlier one, so of two discrete GPUs the first listed
        // wins. A discrete GPU (4) after an integrated one (3) does replace it.
        if (rank <= best_rank) continue;
        best_rank = rank;
        dev->physical = pd;
        dev->props = p;
        dev->queue_family = (uint32_t)family;
        dev->anisotropy = f2.features.samplerAnisotropy;
        dev->dual_source = f2.features.dualSrcBlend;
        dev->depth_clamp = f2.features.depthClamp;
        dev->target_reads = has_order && order.rasterizationOrderColorAttachmentAccess;
        dev->has_swapchain = dev->window_systems && has_extension(exts, VK_KHR_SWAPCHAIN_EXTENSION_NAME);
        // Drops the names a lower-ranked device may have left; asking for an extension the chosen
        // device lacks would make vkCreateDevice fail.
        dev_exts->clear();
        if (dev->has_swapchain) dev_exts->push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
        if (dev->target_reads) dev_exts->push_back(VK_EXT_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_EXTENSION_NAME);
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

// Makes one pipeline layout for each sampler count from 0 to the maximum, and a second set with
// the input attachment if the device can read its target. On failure the layouts already made stay
// in dev for gpu_device_destroy.
static bool create_layouts(GpuDevice *dev)
{
    // Both stages share one push constant block: vertex uniforms in the first half, fragment
    // uniforms in the second. Code that pushes fragment data must use the GPU_UNIFORM_MAX_BYTES
    // offset.
    VkPushConstantRange ranges[2] = {
        {VK_SHADER_STAGE_VERTEX_BIT, 0, GPU_UNIFORM_MAX_BYTES},
        {VK_SHADER_STAGE_FRAGMENT_BIT, GPU_UNIFORM_MAX_BYTES, GPU_UNIFORM_MAX_BYTES},
    };
    // With read, the colour target as an input attachment after the samplers.
    for (int read = 0; read <= (dev->target_reads ? 1 : 0); read++)
        for (uint32_t n = 0; n <= GPU_MAX_FRAGMENT_SAMPLERS; n++) {
            VkDescriptorSetLayoutBinding b[GPU_MAX_FRAGMENT_SAMPLERS + 1];
            for (uint32_t i = 0; i < n; i++)
                b[i] = {i, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
            // The attachment takes the binding after the last sampler: with n = 3 the samplers are
            // 0 to 2 and the attachment is 3, so count is 4. The extra array element is for this
            // at the largest n.
            if (read) b[n] = {n, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
            uint32_t count = n + (uint32_t)read;
            VkDescriptorSetLayout &set = read ? dev->read_set_layouts[n] : dev->set_layouts[n];
            VkDescriptorSetLayoutCreateInfo sl{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
            sl.bindingCount = count;
            sl.pBindings = b;
            if (count && vkCreateDescriptorSetLayout(dev->device, &sl, nullptr, &set) != VK_SUCCESS) return false;
            VkPipelineLayoutCreateInfo pl{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
            // With no samplers and no read there is no set layout at all; set stays null and the
            // count of 0 keeps Vulkan from looking at it.
            pl.setLayoutCount = count ? 1 : 0;
            pl.pSetLayouts = &set;
            pl.pushConstantRangeCount = 2;
            pl.pPushConstantRanges = ranges;
            VkPipelineLayout &layout = read ? dev->read_pipeline_layouts[n] : dev->pipeline_layouts[n];
            if (vkCreatePipelineLayout(dev->device, &pl, nullptr, &layout) != VK_SUCCESS) return false;
        }
    return true;
}

// Returns null on failure, with the reason in gpu_error. A null info means no debugging and window
// support. The device starts zeroed, so gpu_device_destroy can be called from any point on the
// way.
GpuDevice *gpu_device_create(const GpuDeviceInfo *info)
{
    GpuDevice *dev = new GpuDevice{};
    // Starting at 1 keeps next_serial - 1 from wrapping when an object is released before the
    // first command buffer; it gets serial 0, which counts as done.
    dev->next_serial = 1;
    std::vector<const char *> dev_exts;
    if (!create_instance(dev, info && info->debug, info && info->windowless) || !choose_physical(dev, &dev_exts)) {
        gpu_device_destroy(dev);
        return nullptr;
    }
    vkGetPhysicalDeviceMemoryProperties(dev->physical, &dev->memory_props);

    float priority = 1.0f;
    VkDeviceQueueCreateInfo q{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    q.queueFamilyIndex = dev->queue_family;
    q.queueCount = 1;
    q.pQueuePriorities = &priority;
    VkPhysicalDeviceRasterizationOrderAttachmentAccessFeaturesEXT order{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_FEATURES_EXT};
    order.rasterizationOrderColorAttachmentAccess = VK_TRUE;
    // The feature struct may be chained only if its extension is enabled; choose_physical lists
    // the extension under the same target_reads condition.
    VkPhysicalDeviceDynamicRenderingFeatures dr{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES,
                                                dev->target_reads ? &order : nullptr};
    dr.dynamicRendering = VK_TRUE;
    VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &dr};
    // Copies what the device reported. Asking for a feature it lacks would make vkCreateDevice
    // fail.
    f2.features.samplerAnisotropy = dev->anisotropy;
    f2.features.dualSrcBlend = dev->dual_source;
    f2.features.depthClamp = dev->depth_clamp;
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
    // Must stay the same test as in choose_physical: there it decides whether the extension is
    // enabled, here which name its functions are looked up by.
    bool core13 = dev->props.apiVersion >= VK_API_VERSION_1_3;
    dev->begin_rendering = (PFN_vkCmdBeginRendering)vkGetDeviceProcAddr(dev->device, core13 ? "vkCmdBeginRendering"
                                                                                            : "vkCmdBeginRenderingKHR");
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

// Like the next two queries, answers false for a null device.
bool gpu_device_dual_source(const GpuDevice *dev)
{
    return dev && dev->dual_source;
}

bool gpu_device_depth_clamp(const GpuDevice *dev)
{
    return dev && dev->depth_clamp;
}

bool gpu_device_target_reads(const GpuDevice *dev)
{
    return dev && dev->target_reads;
}

const char *gpu_device_driver(GpuDevice *)
{
    return "vulkan";
}

const char *gpu_device_name(GpuDevice *dev)
{
    return dev->props.deviceName;
}

// Counts for the whole process, over every device created, and is not reset when one is destroyed.
uint32_t gpu_validation_messages()
{
    return validation_messages.load(std::memory_order_relaxed);
}

bool gpu_validation_on(GpuDevice *dev)
{
    return dev->validation;
}

// Going idle signals the fences of submitted work, so the collect that follows can retire it. A
// command buffer still being recorded stays live and keeps holding back the grave.
void gpu_wait_idle(GpuDevice *dev)
{
    vkDeviceWaitIdle(dev->device);
    gpu_collect(dev);
}

// Copies in both directions are required of every texture whatever its usage, and a colour target
// must also support blending. A format that renders but can't blend is therefore refused.
static VkFormatFeatureFlags usage_features(uint32_t usage)
{
    VkFormatFeatureFlags f = VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    if (usage & GPU_TEXTUREUSAGE_SAMPLER) f |= VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
    if (usage & GPU_TEXTUREUSAGE_COLOR_TARGET)
        f |= VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT;
    if (usage & GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET) f |= VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
    return f;
}

// Worth asking for depth formats above all: Vulkan guarantees only one of X8_D24 and D32_SFLOAT as
// a depth attachment. Only optimal tiling is looked at.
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

void gpu_live_add(GpuDevice *dev, GpuObject *o, GpuObjectKind kind)
{
    // gpu_destroy_object casts and deletes by this kind, so it must match the object's real type.
    o->kind = kind;
    o->live_index = (uint32_t)dev->live_objects.size();
    dev->live_objects.push_back(o);
}

// Removes in constant time by moving the last object into the gap. With A, B, C, D, removing B
// puts D at index 1, and its live_index must change with it. Removing the last one just assigns it
// to itself before the pop.
static void live_remove(GpuDevice *dev, GpuObject *o)
{
    GpuObject *last = dev->live_objects.back();
    dev->live_objects[o->live_index] = last;
    last->live_index = o->live_index;
    dev->live_objects.pop_back();
}

// Destroys at once, so the GPU must be done with the object. It doesn't touch live_objects or the
// grave; the caller keeps those in order.
void gpu_destroy_object(GpuDevice *dev, GpuObject *o)
{
    VkDevice d = dev->device;
    switch (o->kind) {
    case GPU_OBJ_TEXTURE: {
        GpuTexture *t = (GpuTexture *)o;
        // Before the view goes, since a framebuffer made from it must not outlive it in use.
        gpu_framebuffers_forget(dev, t);
        vkDestroyImageView(d, t->view, nullptr);
        vkDestroyImage(d, t->image, nullptr);
        // Texture memory goes back through the layer's own allocator, while buffers and transfer
        // buffers below each free a VkDeviceMemory directly.
        gpu_memory_free(dev, t->memory);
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
void gpu_release_object(GpuDevice *dev, GpuObject *o)
{
    if (!o) return;
    // Leaving the live list here keeps gpu_device_destroy from destroying the object twice, once
    // from each list. An object must be released once: a second time its live_index would point at
    // another object.
    live_remove(dev, o);
    // next_serial - 1 is the newest serial given out. With next_serial 8 and buffers 5 and 7 live,
    // the object is stamped 7 and waits until both are retired. With none live, 7 < 8 and the
    // collect below destroys it immediately.
    dev->grave.push_back({o, dev->next_serial - 1});
    gpu_collect(dev);
}

static uint64_t oldest_live_serial(GpuDevice *dev)
{
    // With no live command buffer the answer is next_serial, which is above every stamp in the
    // grave.
    uint64_t s = dev->next_serial;
    for (GpuCommandBuffer *c : dev->live_cmds) s = std::min(s, c->serial);
    return s;
}

// May answer false for work that has finished: a buffer counts until gpu_collect retires it, and
// an older live one holds back all later serials. It doesn't poll fences itself.
bool gpu_serial_done(GpuDevice *dev, uint64_t serial)
{
    return serial < oldest_live_serial(dev);
}

// First retires command buffers whose fence has signalled, then destroys what they were holding
// back. It never blocks.
void gpu_collect(GpuDevice *dev)
{
    for (size_t i = 0; i < dev->live_cmds.size();) {
        GpuCommandBuffer *c = dev->live_cmds[i];
        if (c->submitted && vkGetFenceStatus(dev->device, c->fence->fence) == VK_SUCCESS) {
            // The next element moves into slot i, so i is advanced only in the other branch.
            dev->live_cmds.erase(dev->live_cmds.begin() + (long)i);
            gpu_command_buffer_retire(dev, c);
        } else {
            i++;
        }
    }
    uint64_t oldest = oldest_live_serial(dev);
    size_t kept = 0;
    for (GpuGraveEntry &e : dev->grave) {
        // Kept entries are packed towards the front in place; kept never passes the entry being
        // read. Destroying an object must not add to the grave, as growing the vector would
        // invalidate this loop.
        if (e.serial < oldest) gpu_destroy_object(dev, e.obj);
        else dev->grave[kept++] = e;
    }
    dev->grave.resize(kept);
}

// A serial not among the live ones counts as already finished and returns true. False means
// waiting would never end, as nothing was submitted to signal the fence.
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

// Accepts null and half-built devices. Children go before parents, as Vulkan requires: device
// objects, then the device, then the messenger, then the instance.
void gpu_device_destroy(GpuDevice *dev)
{
    if (!dev) return;
    if (dev->device) {
        // With the GPU idle, the grave and the live objects below can be destroyed without looking
        // at serials.
        vkDeviceWaitIdle(dev->device);
        gpu_window_destroy(dev);
        // Anything recorded and never submitted is dropped with the rest.
        for (GpuCommandBuffer *c : dev->live_cmds) c->submitted = true;
        // The list is moved out first, so the loop can't be upset by a change to dev->live_cmds
        // while buffers are retired.
        std::vector<GpuCommandBuffer *> live;
        live.swap(dev->live_cmds);
        dev->setup = nullptr;  // one of the live ones
        for (GpuCommandBuffer *c : live) gpu_command_buffer_retire(dev, c);
        for (GpuGraveEntry &e : dev->grave) gpu_destroy_object(dev, e.obj);
        for (GpuObject *o : dev->live_objects) gpu_destroy_object(dev, o);
        // After the retire loop, so buffers and fences that retiring puts on the free lists are
        // freed too.
        for (GpuCommandBuffer *c : dev->free_cmds) gpu_command_buffer_free(dev, c);
        for (GpuFence *f : dev->free_fences) {
            vkDestroyFence(dev->device, f->fence, nullptr);
            delete f;
        }
        // After the textures, which hand their memory back to this allocator as they are
        // destroyed.
        gpu_memory_destroy_all(dev);
        if (dev->command_pool) vkDestroyCommandPool(dev->device, dev->command_pool, nullptr);
        gpu_framebuffers_forget(dev, nullptr);
        for (const GpuTargetReadPass &rp : dev->read_passes) vkDestroyRenderPass(dev->device, rp.pass, nullptr);
        // Slots never filled, such as set_layouts[0] or the read ones on a device without target
        // reads, are null, which Vulkan's destroy calls ignore.
        for (uint32_t n = 0; n <= GPU_MAX_FRAGMENT_SAMPLERS; n++) {
            vkDestroyPipelineLayout(dev->device, dev->pipeline_layouts[n], nullptr);
            vkDestroyDescriptorSetLayout(dev->device, dev->set_layouts[n], nullptr);
            vkDestroyPipelineLayout(dev->device, dev->read_pipeline_layouts[n], nullptr);
            vkDestroyDescriptorSetLayout(dev->device, dev->read_set_layouts[n], nullptr);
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
